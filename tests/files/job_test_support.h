// What the tests of the database jobs share: the world a job runs in (a
// virtual screen, the store, the configuration and a fixed clock on the DOS
// services it is given), a job context on a temporary drive C: with the
// folders C:\MAIN, C:\MSG and C:\SCRATCH, and the plain SQLite connection
// that reads the store files without the store.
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

// One run of the program around the DOS services it is given, all of it in
// memory: a virtual screen with a scripted keyboard and a recording speaker,
// the store, the configuration (empty until the test fills it), the record
// buffers, a clock fixed at 15 March 1996 and the job context over them.
// The DOS services must outlive it.
struct JobWorld {
  explicit JobWorld(dos::Dos& dos) : store(dos), job{dos, ui, store, config, buffers, clock} {}
  JobWorld(const JobWorld&) = delete;
  JobWorld& operator=(const JobWorld&) = delete;

  screen::VirtualScreen screen;
  screen::ScriptedKeyboard keyboard;
  screen::RecordingSpeaker speaker;
  screen::Ui ui{screen, keyboard, speaker};
  store::TableStore store;
  config::Configuration config;
  RecordBuffers buffers;
  dos::FixedClock clock{dos::Date{1996, 3, 15}};
  JobContext job;
};

// A temporary drive C:, made before the world that runs on it.
struct TempDrive {
  qwk::test::TempDir tmp;
  std::unique_ptr<dos::Dos> dos = qwk::test::MakeDos(tmp.path(), "QWK");
};

// A job world on a temporary drive C: with Main Dir C:\MAIN\, Message file
// Dir C:\MSG\, Scratch Dir C:\SCRATCH\ and the database "MAILFILE".
struct JobSetup : TempDrive, JobWorld {
  JobSetup();
  std::filesystem::path Host(const std::string& dos_path) const { return dos->HostPath(dos_path); }
};

using qwk::test::PlainSqlite;

}  // namespace qwk::files::test
