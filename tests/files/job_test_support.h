// What the tests of the database jobs share: a job context on a temporary
// drive C: with the folders C:\MAIN, C:\MSG and C:\SCRATCH, and a plain
// SQLite connection that reads the store files without the store.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "dos/clock.h"
#include "files/job_context.h"
#include "files/schema.h"
#include "screen/keyboard.h"
#include "screen/speaker.h"
#include "screen/ui.h"
#include "screen/virtual_screen.h"
#include "store/table_store.h"
#include "support/test_support.h"

namespace qwk::files::test {

struct JobSetup {
  JobSetup();
  std::filesystem::path Host(const std::string& dos_path) const { return dos->HostPath(dos_path); }

  qwk::test::TempDir tmp;
  std::unique_ptr<dos::Dos> dos = qwk::test::MakeDos(tmp.path(), "QWK");
  screen::VirtualScreen screen;
  screen::ScriptedKeyboard keyboard;
  screen::RecordingSpeaker speaker;
  screen::Ui ui{screen, keyboard, speaker};
  store::TableStore store{*dos};
  config::Configuration config;
  RecordBuffers buffers;
  dos::FixedClock clock{dos::Date{1996, 3, 15}};
  JobContext job{*dos, ui, store, config, buffers, clock};
};

// The rows of a query, each as its columns joined by "|" (NULL as "NULL").
class PlainSqlite {
 public:
  explicit PlainSqlite(const std::filesystem::path& file);
  ~PlainSqlite();
  PlainSqlite(const PlainSqlite&) = delete;
  PlainSqlite& operator=(const PlainSqlite&) = delete;

  std::vector<std::string> Rows(const std::string& sql);
  void Run(const std::string& sql);

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace qwk::files::test
