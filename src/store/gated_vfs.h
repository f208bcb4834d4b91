// An SQLite VFS that passes every change that SQLite makes to a file (create,
// write, truncate, flush, delete) through the DOS services' IoGate before the
// default VFS carries it out, so that the store's files and the jobs' own
// files fail, stop and fill the disk at the same gate. One is registered per
// table store under a name of its own and unregistered with it.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

#include "dos/dos.h"

namespace qwk::store {

class GatedVfs {
 public:
  explicit GatedVfs(const dos::Dos& dos);
  ~GatedVfs();
  GatedVfs(const GatedVfs&) = delete;
  GatedVfs& operator=(const GatedVfs&) = delete;

  // The name to open connections with.
  const char* name() const { return name_.c_str(); }

  struct Data;

 private:
  std::string name_;
  std::unique_ptr<Data> data_;
};

}  // namespace qwk::store
