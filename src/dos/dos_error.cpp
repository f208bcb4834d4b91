#include "dos/dos_error.h"

#include <cerrno>

namespace qwk::dos {

DosError::DosError(std::string message, std::string dos_path)
    : std::runtime_error(dos_path.empty() ? message : message + ": " + dos_path),
      message_(std::move(message)),
      dos_path_(std::move(dos_path)) {}

std::string MessageForErrno(int error_number) {
  switch (error_number) {
    case ENOENT:
      return "File not found";
    case ENOTDIR:
      return "Path not found";
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return "Disk full";
    case EACCES:
    case EPERM:
    case EROFS:
    case EBUSY:
    case ETXTBSY:
    case EISDIR:
      return "Permission denied";
    case EEXIST:
    case ENOTEMPTY:
      return "File already exists";
    case ENAMETOOLONG:
    case EINVAL:
      return "Bad file name";
    default:
      return "Device I/O error";
  }
}

}  // namespace qwk::dos
