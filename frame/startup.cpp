#include "frame/startup.h"

int32_t no_of_processors = 1;
