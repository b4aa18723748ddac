// placeholder
#include "steps.h"
