// The entry points of the WD-Dask digitizer library as the PCIe-9842
// driver binds them by name. A result with bit 15 set, or with non-zero low
// 16 bits, is a failure (WD_Register_Card: bit 15 only, else the card).
#pragma once

#include <cstdint>

extern "C" {
using WdHalfBufferCallback = void (*)();

using WdRegisterCard = int32_t (*)(uint16_t card_type, uint16_t card_index);
using WdAiConfig = int32_t (*)(uint16_t card, uint16_t time_base, uint32_t options);
using WdReleaseCard = int32_t (*)(uint16_t card);
using WdAiContBufferSetup = int32_t (*)(uint16_t card, void* buffer, uint32_t samples, uint16_t* buffer_id);
using WdAiEventCallBack = int32_t (*)(uint16_t card, int16_t mode, int16_t event_type,
                                      WdHalfBufferCallback callback);
using WdAiContReadChannel = int32_t (*)(uint16_t card, uint16_t channel, uint16_t buffer_id, uint32_t samples,
                                        uint32_t scan_interval, uint32_t sample_interval, uint16_t sync_mode);
using WdAiContReadMultiChannels = int32_t (*)(uint16_t card, uint16_t channels, uint16_t* channel_list,
                                              uint16_t buffer_id, uint32_t samples, uint32_t scan_interval,
                                              uint32_t sample_interval, uint16_t sync_mode);
using WdAiAsyncClear = int32_t (*)(uint16_t card, uint32_t* count, uint32_t* position);
using WdAiContBufferReset = int32_t (*)(uint16_t card);
using WdAiSetMode = int32_t (*)(uint16_t card, uint16_t mode, uint16_t repeat);
using WdAiAsyncDblBufferMode = int32_t (*)(uint16_t card, int16_t enable);
using WdAiAsyncDblBufferHandled = int32_t (*)(uint16_t card);
using WdAiInitialMemoryAllocated = int32_t (*)(uint16_t card, uint32_t* kilobytes);
using WdAiAsyncDblBufferHalfReady = int32_t (*)(uint16_t card, int16_t* half_ready, int16_t* stopped);
}
