// The one error type of the system: a failure that ends the program unless a
// job passes over it. It carries its kind, the message as DOS reports it
// ("Path not found", "Disk full", "Duplicate value for unique index") and the
// DOS path of the file concerned (empty when there is none). Code decides by
// the kind; the message is for people.
#pragma once

#include <stdexcept>
#include <string>

namespace qwk::dos {

enum class ErrorKind {
  kOther,
  // Files and folders.
  kFileNotFound,
  kPathNotFound,
  kDriveNotMapped,
  kNameTooLong,
  kBadFileName,
  kFileExists,
  kPermissionDenied,
  kDiskFull,
  kDeviceError,
  kInsufficientMemory,
  kFileInUse,
  // Store files.
  kNotADatabaseFile,
  kDatabaseDamaged,
  kDuplicateKey,
  kTableNotFound,
  kIndexNotFound,
  kIndexExists,
  kNoCurrentRecord,
  kLayoutMismatch,
  kValueOutOfRange,
  // The reader's files as a whole.
  kDatabaseNotFound,
  kNotAMessageDatabase,
  kTextFileNotFound,
  kTextFileTooLarge,
  kPlanDamaged,
  kConfigurationDamaged,
};

class DosError : public std::runtime_error {
 public:
  // The kind's own message ("Disk full" for kDiskFull).
  DosError(ErrorKind kind, std::string dos_path);
  DosError(ErrorKind kind, std::string message, std::string dos_path);
  // An error of no particular kind.
  DosError(std::string message, std::string dos_path);

  ErrorKind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  const std::string& dos_path() const { return dos_path_; }

 private:
  ErrorKind kind_;
  std::string message_;
  std::string dos_path_;
};

// The message that stands for a kind: "Disk full", "File is in use", …
std::string MessageOf(ErrorKind kind);
// The kind that a host errno value stands for, and its message.
ErrorKind KindForErrno(int error_number);
std::string MessageForErrno(int error_number);

}  // namespace qwk::dos
