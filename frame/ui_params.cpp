#include "frame/ui_params.h"

UiParams ui;
UiParams ui_backup;
int32_t ui_not_saved;
