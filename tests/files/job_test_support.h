// What the tests of the database jobs share: a job context on a temporary
// drive C: with the folders C:\MAIN, C:\MSG and C:\SCRATCH, and the plain
// SQLite connection that reads the store files without the store.
#pragma once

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
#include "support/plain_sqlite.h"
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

using qwk::test::PlainSqlite;

}  // namespace qwk::files::test
