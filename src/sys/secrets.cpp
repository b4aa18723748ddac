// Keeping passwords that the process holds out of core files and away from other processes.
#include "sys/secrets.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace platform {

bool guardSecrets() {
  const rlimit none{0, 0};
  const bool limited = ::setrlimit(RLIMIT_CORE, &none) == 0;
  return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && limited;
}

}  // namespace platform
