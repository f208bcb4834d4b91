/*
 * Goes straight to the system calls access and write, with no stream buffers between.
 */
#include "dos/signal_safe.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace qwk::dos {

bool ExistsFromSignalHandler(const char* host_path) noexcept {
  return host_path[0] != '\0' && access(host_path, F_OK) == 0;
}

void WriteErrorFromSignalHandler(const char* text) noexcept {
  std::size_t size = 0;
  while (text[size] != '\0') ++size;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(STDERR_FILENO, text + done, size - done);
    // A signal that came before any byte was written is no failure, so the same piece is tried
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace qwk::dos
