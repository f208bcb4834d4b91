/*
 * Registers a second SQLite VFS in front of the default one and asks the gate before a write,
 * truncation, flush, creation or deletion goes on to it. The constructor fills and registers the
 * structure. SQLite then calls Open, which places a GatedFile before the default VFS's own file
 * and gives it kGatedMethods, so that later calls on the file arrive here and go on through
 * `real`. When Ask returns a refusal ahead of such a change, the default VFS is not called for it.
 * Connections opened by this name must be closed before the GatedVfs goes, and the Dos must
 * outlive both.
 */
#include "store/gated_vfs.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace qwk::store {

namespace {

// A file of the gated VFS: the default VFS's file follows it in the same
// allocation, which SQLite sizes from szOsFile.
struct GatedFile {
  // Must stay the first member: SQLite knows the file only by this address, and Gated casts it
  // back to the whole structure.
  sqlite3_file base;
  const dos::Dos* dos;
  // Points just behind this structure, into memory that SQLite allocates and frees, so it is
  // closed but not freed here.
  sqlite3_file* real;
  char* host;  // owned, from sqlite3_mprintf
  // A journal's first flush also flushes its folder, which makes its name
  // durable: the default VFS does that inside its own sync.
  bool folder_flushed_with_first_sync;
};

// The folder of a host path, for the gate's note of a folder flush.
std::filesystem::path FolderOfHost(const char* host) {
  return std::filesystem::path(host == nullptr ? "" : host).parent_path();
}

// Forwarded calls must pass this VFS and not the gated one, because the default methods expect
// their own structure.
sqlite3_vfs* Default(sqlite3_vfs* vfs) {
  return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

// Declared ahead because GatedVfs::Data, which it reads, is complete only further down.
const dos::Dos& DosOf(sqlite3_vfs* vfs);

GatedFile* Gated(sqlite3_file* file) {
  return reinterpret_cast<GatedFile*>(file);
}

// Asks the gate; a refusal becomes `code` (or "Disk full") with errno set,
// which is what sqlite3_system_errno then reports.
int Ask(const dos::Dos& dos, dos::IoOp op, const char* host, int code) {
  // A temporary file without a name is asked about under an empty path, so its writes still pass
  // the gate.
  const int refused = dos.Gate(op, host == nullptr ? std::filesystem::path() : host);
  if (refused == 0) return SQLITE_OK;
  errno = refused;
  // The full-disk errors win over the caller's code: at a write, ENOSPC gives SQLITE_FULL, while
  // EIO gives SQLITE_IOERR_WRITE.
  if (refused == ENOSPC || refused == EDQUOT || refused == EFBIG) return SQLITE_FULL;
  return code;
}

int Close(sqlite3_file* file) {
  GatedFile* f = Gated(file);
  // The host name is freed even when closing fails, since SQLite does not use the file again after
  // xClose.
  const int rc = f->real->pMethods != nullptr ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
  sqlite3_free(f->host);
  f->host = nullptr;
  return rc;
}

int Read(sqlite3_file* file, void* out, int amount, sqlite3_int64 offset) {
  GatedFile* f = Gated(file);
  return f->real->pMethods->xRead(f->real, out, amount, offset);
}

int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  GatedFile* f = Gated(file);
  if (int rc = Ask(*f->dos, dos::IoOp::kWrite, f->host, SQLITE_IOERR_WRITE)) return rc;
  return f->real->pMethods->xWrite(f->real, data, amount, offset);
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
  GatedFile* f = Gated(file);
  if (int rc = Ask(*f->dos, dos::IoOp::kTruncate, f->host, SQLITE_IOERR_TRUNCATE)) return rc;
  return f->real->pMethods->xTruncate(f->real, size);
}

// The first successful flush of a newly created journal asks the gate twice, for the journal and
// then for its folder; later flushes ask once. If the flush itself fails, the flag stays set and
// the folder is still due at the next one.
int Sync(sqlite3_file* file, int flags) {
  GatedFile* f = Gated(file);
  if (int rc = Ask(*f->dos, dos::IoOp::kSync, f->host, SQLITE_IOERR_FSYNC)) return rc;
  const int rc = f->real->pMethods->xSync(f->real, flags);
  if (rc != SQLITE_OK || !f->folder_flushed_with_first_sync) return rc;
  // Cleared before the gate is asked, so a refusal for the folder is returned once and not
  // repeated at the next flush.
  f->folder_flushed_with_first_sync = false;
  // The gate hears of the folder's flush once it is done.
  return Ask(*f->dos, dos::IoOp::kSync, FolderOfHost(f->host).c_str(), SQLITE_IOERR_DIR_FSYNC);
}

int FileSize(sqlite3_file* file, sqlite3_int64* size) {
  GatedFile* f = Gated(file);
  return f->real->pMethods->xFileSize(f->real, size);
}

int Lock(sqlite3_file* file, int level) {
  GatedFile* f = Gated(file);
  return f->real->pMethods->xLock(f->real, level);
}

int Unlock(sqlite3_file* file, int level) {
  GatedFile* f = Gated(file);
  return f->real->pMethods->xUnlock(f->real, level);
}

int CheckReservedLock(sqlite3_file* file, int* reserved) {
  GatedFile* f = Gated(file);
  return f->real->pMethods->xCheckReservedLock(f->real, reserved);
}

int FileControl(sqlite3_file* file, int op, void* arg) {
  GatedFile* f = Gated(file);
  return f->real->pMethods->xFileControl(f->real, op, arg);
}

int SectorSize(sqlite3_file* file) {
  GatedFile* f = Gated(file);
  return f->real->pMethods->xSectorSize(f->real);
}

// The default VFS's promises about its device can be passed on as they are, because the writes
// reach it with unchanged sizes and offsets.
int DeviceCharacteristics(sqlite3_file* file) {
  GatedFile* f = Gated(file);
  return f->real->pMethods->xDeviceCharacteristics(f->real);
}

int ShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** mapped) {
  GatedFile* f = Gated(file);
  return f->real->pMethods->xShmMap(f->real, region, size, extend, mapped);
}

int ShmLock(sqlite3_file* file, int offset, int count, int flags) {
  GatedFile* f = Gated(file);
  return f->real->pMethods->xShmLock(f->real, offset, count, flags);
}

void ShmBarrier(sqlite3_file* file) {
  GatedFile* f = Gated(file);
  f->real->pMethods->xShmBarrier(f->real);
}

int ShmUnmap(sqlite3_file* file, int delete_flag) {
  GatedFile* f = Gated(file);
  return f->real->pMethods->xShmUnmap(f->real, delete_flag);
}

// The page belongs to the default file's mapping, so Unfetch has to hand it back to that same
// file.
int Fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** page) {
  GatedFile* f = Gated(file);
  return f->real->pMethods->xFetch(f->real, offset, amount, page);
}

int Unfetch(sqlite3_file* file, sqlite3_int64 offset, void* page) {
  GatedFile* f = Gated(file);
  return f->real->pMethods->xUnfetch(f->real, offset, page);
}

// Filled by position, so the entries must keep the order of sqlite3_io_methods. Version 3 tells
// SQLite that the shared-memory methods and Fetch and Unfetch are there to call.
const sqlite3_io_methods kGatedMethods = {
    3,
    Close,
    Read,
    Write,
    Truncate,
    Sync,
    FileSize,
    Lock,
    Unlock,
    CheckReservedLock,
    FileControl,
    SectorSize,
    DeviceCharacteristics,
    ShmMap,
    ShmLock,
    ShmBarrier,
    ShmUnmap,
    Fetch,
    Unfetch,
};

// A failed query counts as "not there", so in doubt Open asks the gate for a creation.
bool FileExists(sqlite3_vfs* vfs, const char* host) {
  int exists = 0;
  return host != nullptr &&
         Default(vfs)->xAccess(Default(vfs), host, SQLITE_ACCESS_EXISTS, &exists) == SQLITE_OK &&
         exists != 0;
}

int Open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  GatedFile* f = Gated(file);
  // SQLite calls xClose after a failed open only if pMethods is set. Leaving it null until the
  // default file is open keeps the early returns from being closed a second time.
  f->base.pMethods = nullptr;
  f->dos = &DosOf(vfs);
  f->real = reinterpret_cast<sqlite3_file*>(f + 1);
  f->host = name == nullptr ? nullptr : sqlite3_mprintf("%s", name);
  f->folder_flushed_with_first_sync =
      name != nullptr && (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL)) != 0 &&
      (flags & SQLITE_OPEN_CREATE) != 0;
  // Looked up before the default VFS opens the file, because afterwards a new file could not be
  // told from an old one. Opening an existing file with the create flag asks nothing here.
  if ((flags & SQLITE_OPEN_CREATE) != 0 && name != nullptr && !FileExists(vfs, name)) {
    if (int rc = Ask(*f->dos, dos::IoOp::kCreate, name, SQLITE_CANTOPEN)) {
      sqlite3_free(f->host);
      f->host = nullptr;
      return rc;
    }
  }
  // Passes SQLite's own pointer, not the copy in `host`: SQLite keeps URI parameters behind the
  // end of a database name, and a plain copy loses them.
  const int rc = Default(vfs)->xOpen(Default(vfs), name, f->real, flags, out_flags);
  // The methods decide, not the return code: a failed open that still set them must be closed by
  // SQLite, and Close then frees `host`.
  if (f->real->pMethods == nullptr) {
    sqlite3_free(f->host);
    f->host = nullptr;
    return rc;
  }
  f->base.pMethods = &kGatedMethods;
  return rc;
}

// The gate is asked before it is known whether the file exists. If the default VFS reports an
// error, that code goes back and no folder flush is announced.
int Delete(sqlite3_vfs* vfs, const char* name, int sync_dir) {
  if (int rc = Ask(DosOf(vfs), dos::IoOp::kDelete, name, SQLITE_IOERR_DELETE)) return rc;
  const int rc = Default(vfs)->xDelete(Default(vfs), name, sync_dir);
  if (rc != SQLITE_OK || sync_dir == 0) return rc;
  // A journal deleted at a commit (synchronous = EXTRA) has its folder
  // flushed by the default VFS; the gate hears of it once it is done.
  return Ask(DosOf(vfs), dos::IoOp::kSync, FolderOfHost(name).c_str(), SQLITE_IOERR_DIR_FSYNC);
}

int Access(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
  return Default(vfs)->xAccess(Default(vfs), name, flags, result);
}

int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
  return Default(vfs)->xFullPathname(Default(vfs), name, size, out);
}

void* DlOpen(sqlite3_vfs* vfs, const char* name) {
  return Default(vfs)->xDlOpen(Default(vfs), name);
}

void DlError(sqlite3_vfs* vfs, int size, char* out) {
  Default(vfs)->xDlError(Default(vfs), size, out);
}

void (*DlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
  return Default(vfs)->xDlSym(Default(vfs), handle, symbol);
}

void DlClose(sqlite3_vfs* vfs, void* handle) {
  Default(vfs)->xDlClose(Default(vfs), handle);
}

int Randomness(sqlite3_vfs* vfs, int size, char* out) {
  return Default(vfs)->xRandomness(Default(vfs), size, out);
}

int Sleep(sqlite3_vfs* vfs, int microseconds) {
  return Default(vfs)->xSleep(Default(vfs), microseconds);
}

int CurrentTime(sqlite3_vfs* vfs, double* now) {
  return Default(vfs)->xCurrentTime(Default(vfs), now);
}

int GetLastError(sqlite3_vfs* vfs, int size, char* out) {
  return Default(vfs)->xGetLastError(Default(vfs), size, out);
}

int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now) {
  return Default(vfs)->xCurrentTimeInt64(Default(vfs), now);
}

// Atomic, so that stores opened on different threads get different names; the first is
// "qwkmaint-0". SQLite finds a VFS by name, so two must not share one.
std::atomic<unsigned> next_id{0};

}  // namespace

// The registered structure with what the methods need beside it; the VFS
// comes first, so a pointer to it is a pointer to the whole.
struct GatedVfs::Data {
  sqlite3_vfs vfs;
  const dos::Dos* dos;
};

namespace {
// Holds only for a structure inside a GatedVfs::Data; the default VFS must not be passed here.
const dos::Dos& DosOf(sqlite3_vfs* vfs) {
  return *reinterpret_cast<GatedVfs::Data*>(vfs)->dos;
}
}  // namespace

GatedVfs::GatedVfs(const dos::Dos& dos)
    : name_("qwkmaint-" + std::to_string(next_id++)), data_(std::make_unique<Data>()) {
  // Comes before the lookup, since the built-in VFSes are registered during initialization.
  sqlite3_initialize();
  // Finds the default VFS. Registration below does not make the gated one the default, so a second
  // GatedVfs wraps the same base and not the first wrapper.
  sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
  sqlite3_vfs& vfs = data_->vfs;
  vfs.iVersion = 3;
  // SQLite allocates this many bytes per file. With a GatedFile of 40 bytes and a default file of
  // 120, that is 160, and `real` starts at byte 40.
  vfs.szOsFile = static_cast<int>(sizeof(GatedFile)) + base->szOsFile;
  vfs.mxPathname = base->mxPathname;
  // SQLite keeps this pointer, so name_ must not change while the VFS is registered.
  vfs.zName = name_.c_str();
  vfs.pAppData = base;
  vfs.xOpen = Open;
  vfs.xDelete = Delete;
  vfs.xAccess = Access;
  vfs.xFullPathname = FullPathname;
  vfs.xDlOpen = DlOpen;
  vfs.xDlError = DlError;
  vfs.xDlSym = DlSym;
  vfs.xDlClose = DlClose;
  vfs.xRandomness = Randomness;
  vfs.xSleep = Sleep;
  vfs.xCurrentTime = CurrentTime;
  vfs.xGetLastError = GetLastError;
  vfs.xCurrentTimeInt64 = CurrentTimeInt64;
  // Set before registration, because Open reads it through DosOf as soon as the name can be used.
  data_->dos = &dos;
  sqlite3_vfs_register(&vfs, 0);
}

// Runs before name_ and data_ are destroyed, so SQLite's list does not keep a pointer to freed
// memory.
GatedVfs::~GatedVfs() {
  sqlite3_vfs_unregister(&data_->vfs);
}

}  // namespace qwk::store
