#include "dos/signal_safe.h"

#include <unistd.h>

namespace qwk::dos {

bool ExistsFromSignalHandler(const char* host_path) noexcept {
  return host_path[0] != '\0' && access(host_path, F_OK) == 0;
}

}  // namespace qwk::dos
