// placeholder
#include "wiki.h"
