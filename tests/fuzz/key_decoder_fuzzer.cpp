// Fuzzes the key decoder with bytes in timed pieces: every key that comes out
// is one character other than 0, or 0 and a scan code; the decoder never
// waits past its deadline, and once that has passed it waits for nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "screen/key_decoder.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qwk::screen::KeyDecoder decoder([](std::string_view key) {
    Check(key.size() == 1 || key.size() == 2);
    Check((key[0] == '\0') == (key.size() == 2));
  });
  // Pieces of: a delay in milliseconds, a length, that many bytes.
  std::int64_t now_ms = 0;
  std::size_t at = 0;
  while (at + 2 <= size) {
    now_ms += data[at] % 64;
    const std::size_t length = std::min<std::size_t>(data[at + 1] % 16, size - at - 2);
    if (const auto deadline = decoder.NextDeadline()) {
      Check(*deadline <= now_ms + qwk::screen::KeyDecoder::kEscTimeoutMs + 63);
    }
    decoder.Timeout(now_ms);
    decoder.Feed(std::string_view(reinterpret_cast<const char*>(data + at + 2), length), now_ms);
    at += 2 + length;
  }
  const auto deadline = decoder.NextDeadline();
  if (deadline) Check(*deadline <= now_ms + qwk::screen::KeyDecoder::kEscTimeoutMs);
  decoder.Timeout(now_ms + qwk::screen::KeyDecoder::kEscTimeoutMs);
  Check(!decoder.NextDeadline());
  return 0;
}
