/*
 * Checks how a SQLite result code, the system's errno and a flag for a missing folder become one
 * error with a kind, a message and a DOS path, and how names are quoted for SQL. The functions are
 * called directly with chosen inputs, so no database is opened and rare failures such as a full
 * disk can be covered.
 */
#include "store/sqlite_support.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace qwk::store {
namespace {

TEST(SqliteSupportTest, ResultCodesBecomeTheSystemsMessages) {
  struct Case {
    int result_code;
    int system_errno;
    bool folder_missing;
    dos::ErrorKind kind;  // what the jobs decide by
    const char* message;  // what the user reads
  };
  // The result code alone does not always decide: a failed write with ENOSPC is a full disk while
  // a failed read with EIO is a device error, and SQLITE_CANTOPEN becomes a missing path or a
  // refused permission depending on the other two inputs.
  const Case cases[] = {
      {SQLITE_CONSTRAINT_UNIQUE, 0, false, dos::ErrorKind::kDuplicateKey,
       "Duplicate value for unique index"},
      {SQLITE_CONSTRAINT_PRIMARYKEY, 0, false, dos::ErrorKind::kDuplicateKey,
       "Duplicate value for unique index"},
      {SQLITE_FULL, 0, false, dos::ErrorKind::kDiskFull, "Disk full"},
      {SQLITE_IOERR_WRITE, ENOSPC, false, dos::ErrorKind::kDiskFull, "Disk full"},
      {SQLITE_IOERR_READ, EIO, false, dos::ErrorKind::kDeviceError, "Device I/O error"},
      {SQLITE_CANTOPEN, ENOENT, true, dos::ErrorKind::kPathNotFound, "Path not found"},
      {SQLITE_CANTOPEN, EACCES, false, dos::ErrorKind::kPermissionDenied, "Permission denied"},
      {SQLITE_NOTADB, 0, false, dos::ErrorKind::kNotADatabaseFile, "Not a database file"},
      {SQLITE_CORRUPT, 0, false, dos::ErrorKind::kDatabaseDamaged, "Database file is damaged"},
      {SQLITE_BUSY, 0, false, dos::ErrorKind::kFileInUse, "File is in use"},
      {SQLITE_LOCKED, 0, false, dos::ErrorKind::kFileInUse, "File is in use"},
      {SQLITE_READONLY, 0, false, dos::ErrorKind::kPermissionDenied, "Permission denied"},
      {SQLITE_NOMEM, 0, false, dos::ErrorKind::kInsufficientMemory, "Insufficient memory"},
      {SQLITE_ERROR, 0, false, dos::ErrorKind::kOther, "Database error (no such table: X)"},
      {SQLITE_PROTOCOL, 0, false, dos::ErrorKind::kDeviceError, "Device I/O error"},
  };
  for (const Case& c : cases) {
    // Every row passes the same SQLite text, but it shows up in the SQLITE_ERROR message alone;
    // the other messages are fixed.
    const dos::DosError error = ErrorForResult(c.result_code, c.system_errno, "no such table: X",
                                               c.folder_missing, "C:\\X");
    EXPECT_EQ(error.kind(), c.kind) << "result code " << c.result_code;
    EXPECT_EQ(error.message(), c.message) << "result code " << c.result_code;
    EXPECT_EQ(error.dos_path(), "C:\\X");
  }
}

TEST(SqliteSupportTest, QuotedIdentifiersDoubleTheirQuotes) {
  // The dot stays inside one pair of quotes, so SQL reads a single name and not a schema and a
  // table.
  EXPECT_EQ(Quote("MainHdr.MessIndex"), "\"MainHdr.MessIndex\"");
  EXPECT_EQ(Quote("a\"b"), "\"a\"\"b\"");
}

}  // namespace
}  // namespace qwk::store
