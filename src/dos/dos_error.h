// The one error type of the system: a failure that ends the program unless a
// job passes over it. It carries the message as DOS reports it ("Path not
// found", "Disk full", "Duplicate value for unique index") and the DOS path
// of the file concerned (empty when there is none).
#pragma once

#include <stdexcept>
#include <string>

namespace qwk::dos {

class DosError : public std::runtime_error {
 public:
  DosError(std::string message, std::string dos_path);

  const std::string& message() const { return message_; }
  const std::string& dos_path() const { return dos_path_; }

 private:
  std::string message_;
  std::string dos_path_;
};

// Maps a host errno value onto the DOS message that stands for it.
std::string MessageForErrno(int error_number);

}  // namespace qwk::dos
