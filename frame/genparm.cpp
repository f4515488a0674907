#include "frame/genparm.h"

GenparmRecord genparm;
