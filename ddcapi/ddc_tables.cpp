// The DDC types: sample rate, bandwidth and bits per sample of each.
#include "ddcapi/device.h"

// Holds the fixed properties of the DDC types, with the type number as index; the rate updates
// read it directly and callers get a copy of one row.
const VT84RXDDCInfo DDCTypeTable[ddc_type_count] = {
    {25000, 20000, 32},     {32000, 24000, 32},     {40000, 32000, 32},     {50000, 40000, 32},
    {62500, 50000, 32},     {80000, 64000, 32},     {100000, 80000, 32},    {125000, 100000, 32},
    {160000, 125000, 32},   {200000, 160000, 32},   {250000, 200000, 32},   {312500, 250000, 32},
    {400000, 320000, 32},   {500000, 400000, 32},   {625000, 500000, 32},   {800000, 640000, 32},
    {1000000, 800000, 32},  {1250000, 1000000, 32}, {1666667, 1250000, 32}, {2000000, 1500000, 32},
    {2500000, 2000000, 32},
};

// The arguments are checked before the open flag, so a bad type gives the parameter error on a
// closed device too.
BOOL TDevice::GetDDCInfo(DWORD type, VT84RXDDCInfo* info) {
  if (!info || type >= ddc_type_count) return result_of(ERROR_INVALID_PARAMETER);
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  *info = DDCTypeTable[type];
  return result_of(ERROR_SUCCESS);
}
