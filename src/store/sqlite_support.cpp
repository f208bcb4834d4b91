/*
 * Prepares and steps statements, and turns a failing SQLite result into a thrown DosError. The
 * result code chooses the error kind, helped by the system's errno where the code alone is too
 * vague. Errno and message belong to the connection and are replaced by later calls, so they are
 * fetched before anything else is done with it.
 */
#include "store/sqlite_support.h"

#include <cerrno>

#include "dos/dos_error.h"

namespace qwk::store {

namespace {

dos::ErrorKind KindForResult(int result_code, int system_errno, bool folder_missing) {
  using dos::ErrorKind;
  // Extended codes are matched before the mask below drops their detail: SQLITE_CONSTRAINT_UNIQUE
  // is 2067, whose low byte is 19, plain SQLITE_CONSTRAINT, and would end as kOther.
  switch (result_code) {
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
      return ErrorKind::kDuplicateKey;
    case SQLITE_IOERR_NOMEM:
      return ErrorKind::kInsufficientMemory;
    default:
      break;
  }
  switch (result_code & 0xFF) {
    case SQLITE_FULL:
      return ErrorKind::kDiskFull;
    case SQLITE_CANTOPEN:
      // A missing folder outranks errno, which could not tell it from a missing file.
      if (folder_missing) return ErrorKind::kPathNotFound;
      return system_errno != 0 ? dos::KindForErrno(system_errno) : ErrorKind::kFileNotFound;
    case SQLITE_NOTADB:
      return ErrorKind::kNotADatabaseFile;
    case SQLITE_CORRUPT:
      return ErrorKind::kDatabaseDamaged;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ErrorKind::kFileInUse;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return ErrorKind::kPermissionDenied;
    case SQLITE_NOMEM:
    case SQLITE_TOOBIG:
      return ErrorKind::kInsufficientMemory;
    case SQLITE_IOERR:
      // A write that fails for lack of space, quota or file size can arrive as a general I/O
      // error; errno tells these apart from a device fault.
      if (system_errno == ENOSPC || system_errno == EDQUOT || system_errno == EFBIG) {
        return ErrorKind::kDiskFull;
      }
      return ErrorKind::kDeviceError;
    case SQLITE_ERROR:
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
      return ErrorKind::kOther;
    default:
      return ErrorKind::kDeviceError;
  }
}

}  // namespace

dos::DosError ErrorForResult(int result_code, int system_errno, std::string_view sqlite_message,
                             bool folder_missing, const std::string& dos_path) {
  const dos::ErrorKind kind = KindForResult(result_code, system_errno, folder_missing);
  if (kind == dos::ErrorKind::kOther) {
    // A schema that some other tool changed under the program; the engine's
    // own words are the only useful description.
    return dos::DosError(kind, "Database error (" + std::string(sqlite_message) + ")", dos_path);
  }
  return dos::DosError(kind, dos_path);
}

void RaiseSqliteError(sqlite3* db, int rc, const std::string& dos_path) {
  // Without a connection only the result code is known, so its generic text stands in for the
  // message.
  const int system_errno = db != nullptr ? sqlite3_system_errno(db) : 0;
  const std::string sqlite_message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw ErrorForResult(rc, system_errno, sqlite_message, false, dos_path);
}

std::string Quote(std::string_view identifier) {
  std::string quoted = "\"";
  for (char c : identifier) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

Statement::Statement(sqlite3* db, const std::string& sql, const std::string& dos_path)
    : db_(db), dos_path_(dos_path) {
  const int rc = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr);
  // Throwing here skips the destructor, but nothing leaks: SQLite leaves the statement null when
  // preparing fails.
  if (rc != SQLITE_OK) RaiseSqliteError(db, rc, dos_path_);
}

// A finished statement is not reset here; the caller must do so before binding new values.
bool Statement::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The message has to be taken before the reset clears it.
  const int system_errno = sqlite3_system_errno(db_);
  const std::string sqlite_message = sqlite3_errmsg(db_);
  sqlite3_reset(stmt_);
  throw ErrorForResult(rc, system_errno, sqlite_message, false, dos_path_);
}

void Statement::Run() {
  while (Step()) {
  }
  Reset();
}

}  // namespace qwk::store
