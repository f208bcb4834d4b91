/*
 * Turns failures into errors with a kind, a message and a DOS path. An errno is first reduced to
 * an ErrorKind, the kind supplies the standard message, and the constructors join message and path
 * into the text that what() returns. The tables are plain switches, so a new kind needs its
 * message here and, if the host can report it, its errno.
 */
#include "dos/dos_error.h"

#include <cerrno>

namespace qwk::dos {

namespace {

// Control characters would reach the terminal raw: a path or message read
// from a damaged file shows them as ^[ instead.
std::string Printable(const std::string& text) {
  std::string shown;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Adding 0x40 gives the usual caret form: 0x1B becomes "^[" and 0x0A becomes "^J". 0x7F has no
    // such partner and is shown as "^?". Bytes of 0x80 and up pass unchanged, so names in UTF-8
    // stay readable.
    if (byte < 0x20 || byte == 0x7F) {
      shown += '^';
      shown += static_cast<char>(byte == 0x7F ? '?' : byte + 0x40);
    } else {
      shown += c;
    }
  }
  return shown;
}

// Without a path the message stands alone, with no dangling colon.
std::string Describe(const std::string& message, const std::string& dos_path) {
  return dos_path.empty() ? Printable(message) : Printable(message) + ": " + Printable(dos_path);
}

}  // namespace

DosError::DosError(ErrorKind kind, std::string dos_path)
    : DosError(kind, MessageOf(kind), std::move(dos_path)) {}

// The other two constructors end here. The base class is initialised first, so Describe reads both
// strings before they are moved into the members. Only the what() text is made printable; the
// members keep the strings as given.
DosError::DosError(ErrorKind kind, std::string message, std::string dos_path)
    : std::runtime_error(Describe(message, dos_path)),
      kind_(kind),
      message_(std::move(message)),
      dos_path_(std::move(dos_path)) {}

DosError::DosError(std::string message, std::string dos_path)
    : DosError(ErrorKind::kOther, std::move(message), std::move(dos_path)) {}

// The switch has no default, so that compilers which check enum switches can warn about a kind
// without a message. The return after it serves values outside the enum.
std::string MessageOf(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kOther:
      return "Error";
    case ErrorKind::kFileNotFound:
      return "File not found";
    case ErrorKind::kPathNotFound:
      return "Path not found";
    case ErrorKind::kDriveNotMapped:
      return "Drive is not mapped";
    case ErrorKind::kNameTooLong:
      return "Name too long for the host";
    case ErrorKind::kBadFileName:
      return "Bad file name";
    case ErrorKind::kFileExists:
      return "File already exists";
    case ErrorKind::kPermissionDenied:
      return "Permission denied";
    case ErrorKind::kDiskFull:
      return "Disk full";
    case ErrorKind::kDeviceError:
      return "Device I/O error";
    case ErrorKind::kInsufficientMemory:
      return "Insufficient memory";
    case ErrorKind::kFileInUse:
      return "File is in use";
    case ErrorKind::kNotADatabaseFile:
      return "Not a database file";
    case ErrorKind::kDatabaseDamaged:
      return "Database file is damaged";
    case ErrorKind::kDuplicateKey:
      return "Duplicate value for unique index";
    case ErrorKind::kTableNotFound:
      return "Table not found";
    case ErrorKind::kIndexNotFound:
      return "Index not found";
    case ErrorKind::kIndexExists:
      return "Index already exists";
    case ErrorKind::kNoCurrentRecord:
      return "No current record";
    case ErrorKind::kLayoutMismatch:
      return "Table does not have the record layout asked for";
    case ErrorKind::kValueOutOfRange:
      return "Value does not fit its field";
    case ErrorKind::kDatabaseNotFound:
      return "Message database not found";
    case ErrorKind::kNotAMessageDatabase:
      return "Not a message database";
    case ErrorKind::kTextFileNotFound:
      return "Message text file not found";
    case ErrorKind::kTextFileTooLarge:
      return "Message text file too large";
    case ErrorKind::kPlanDamaged:
      return "Plan file damaged";
    case ErrorKind::kConfigurationDamaged:
      return "Configuration file damaged";
  }
  return "Error";
}

// Several errnos share a kind: a used-up quota (EDQUOT) and a file grown too large (EFBIG) both
// count as a full disk. ENOENT alone cannot tell a missing file from a missing folder, so callers
// that know the path refine it.
ErrorKind KindForErrno(int error_number) {
  switch (error_number) {
    case ENOENT:
      return ErrorKind::kFileNotFound;
    case ENOTDIR:
      return ErrorKind::kPathNotFound;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return ErrorKind::kDiskFull;
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EISDIR:
      return ErrorKind::kPermissionDenied;
    case EBUSY:
    // On Linux EAGAIN is the same number, so it is covered here, and a case of its own would not
    // compile.
    case EWOULDBLOCK:
      return ErrorKind::kFileInUse;
    case EEXIST:
    case ENOTEMPTY:
      return ErrorKind::kFileExists;
    case ENAMETOOLONG:
      return ErrorKind::kNameTooLong;
    case EINVAL:
      return ErrorKind::kBadFileName;
    case ENOMEM:
      return ErrorKind::kInsufficientMemory;
    default:
      return ErrorKind::kDeviceError;
  }
}

std::string MessageForErrno(int error_number) {
  return MessageOf(KindForErrno(error_number));
}

}  // namespace qwk::dos
