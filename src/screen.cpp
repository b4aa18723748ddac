// placeholder
#include "screen.h"
