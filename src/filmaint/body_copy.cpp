/*
 * Carries out queued copies in batches. Copy only queues a body until the queue is full; Finish
 * joins neighbours into runs for reading ahead, and CopyInPieces moves the bytes. The caller must
 * end with Finish(), since nothing else copies a partly filled queue.
 */
#include "filmaint/body_copy.h"

#include <algorithm>
#include <span>

#include "dos/dos_error.h"

namespace qwk::filmaint {

void BodyCopy::Copy(std::int64_t offset, std::int64_t length, std::int64_t at) {
  if (length <= 0) return;
  queue_.push_back({offset, length, at});
  if (queue_.size() == kQueuedBodies) Finish();
}

void BodyCopy::Finish() {
  constexpr auto kAhead = static_cast<std::int64_t>(dos::ByteFile::kReadAheadBytes);
  std::size_t first = 0;
  while (first < queue_.size()) {
    // A run of bodies that follow each other in the source, as far as one
    // read ahead holds them.
    std::size_t last = first;
    std::int64_t run = queue_[first].length;
    // Only a joining body is tested against the limit, so one longer than kAhead still forms a run
    // alone. With 100 bytes at 0 and 50 at 100 the run is 150.
    while (last + 1 < queue_.size() &&
           queue_[last + 1].offset == queue_[last].offset + queue_[last].length &&
           run + queue_[last + 1].length <= kAhead) {
      run += queue_[++last].length;
    }
    source_.ReadAhead(queue_[first].offset, run);
    for (std::size_t i = first; i <= last; ++i) CopyInPieces(queue_[i]);
    first = last + 1;
  }
  queue_.clear();
}

void BodyCopy::CopyInPieces(const Body& body) {
  std::int64_t offset = body.offset;
  std::int64_t at = body.at;
  for (std::int64_t left = body.length; left > 0;) {
    const auto size = static_cast<std::size_t>(
        std::min<std::int64_t>(left, static_cast<std::int64_t>(kPieceBytes)));
    const std::span<std::byte> piece(piece_.data(), size);
    if (source_.ReadAt(offset, piece) != size) {
      // Emptied first, so that a later Finish() does not repeat these bodies. `body` refers into
      // the queue and is invalid from here.
      queue_.clear();
      throw dos::DosError(dos::ErrorKind::kDeviceError, "Read fault", source_.dos_path());
    }
    destination_.WriteAt(at, piece);
    offset += static_cast<std::int64_t>(size);
    at += static_cast<std::int64_t>(size);
    left -= static_cast<std::int64_t>(size);
  }
}

}  // namespace qwk::filmaint
