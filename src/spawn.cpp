// placeholder
#include "spawn.h"
