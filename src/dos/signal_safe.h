// File questions that a signal handler may ask: each makes only
// async-signal-safe calls and allocates nothing, on host paths prepared in
// advance as NUL-terminated texts.
#pragma once

namespace qwk::dos {

// True when something exists at the host path.
bool ExistsFromSignalHandler(const char* host_path) noexcept;
// Writes the NUL-terminated text to standard error, as far as it goes.
void WriteErrorFromSignalHandler(const char* text) noexcept;

}  // namespace qwk::dos
