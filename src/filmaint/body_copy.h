// Copies message bodies from one text file to the end of another, in the
// order a job asks for them, through one piece buffer of 5,120 bytes. The
// copies wait in a short queue; the bodies in it that lie back to back in
// the source, as a packet's bodies of one conference do, are read ahead in
// one go (ByteFile::ReadAhead), so the disk sees few and large reads and
// never a byte more than the bodies hold. Every write goes to the
// destination in the order of the calls, on the caller's thread, when the
// queue is full and at Finish().
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dos/dos.h"

namespace qwk::filmaint {

class BodyCopy {
 public:
  // Bodies move in pieces of this size, whatever their length.
  static constexpr std::size_t kPieceBytes = 5120;
  // Bodies queued before the first of them is copied.
  static constexpr std::size_t kQueuedBodies = 256;

  BodyCopy(dos::ByteFile& source, dos::ByteFile& destination)
      : source_(source), destination_(destination) {
    queue_.reserve(kQueuedBodies);
  }

  // Appends the `length` bytes at `offset` of the source to the destination
  // at `at`. "Read fault" when the source holds fewer, raised by this call
  // or a later one.
  void Copy(std::int64_t offset, std::int64_t length, std::int64_t at);
  // Copies what is queued.
  void Finish();

 private:
  struct Body {
    std::int64_t offset;
    std::int64_t length;
    std::int64_t at;
  };
  void CopyInPieces(const Body& body);

  dos::ByteFile& source_;
  dos::ByteFile& destination_;
  std::vector<Body> queue_;
  std::array<std::byte, kPieceBytes> piece_{};
};

}  // namespace qwk::filmaint
