#include "files/database_jobs.h"

#include <memory>

#include "dos/dos.h"
#include "dos/dos_error.h"
#include "files/generation.h"
#include "files/job_options.h"
#include "files/job_start.h"

namespace qwk::files {

namespace {

// A new database and its empty tables are a few pages.
constexpr std::int64_t kRoomForNewDatabase = 1 << 20;

// A database that another program has open is never replaced under it.
void RequireNotInUse(JobContext& job, const std::string& path) {
  if (job.store.Probe(path) == store::FileState::kDatabase) job.store.RequireNotInUse(path);
}

// The two conferences of a new database; every field not set here is zero.
void WriteConference(JobContext& job, const char* name, int number) {
  store::Record& record = job.buffers.conference;
  record.Clear();
  record.SetInt(conf::RECTYPE, 5);
  record.SetText(conf::CONFNAME, name);
  record.SetInt(conf::CONFNO, number);
  record.SetInt(conf::NEW, 0);
  record.SetInt(conf::TOTALMSGS, 0);
  record.SetInt(conf::DELETED, 0);
  job.store.Insert(kConferenceHandle, record);
}

void BuildInWorkFiles(JobContext& job, const ReaderFiles& files, ReaderJob& run) {
  store::TableStore& store = job.store;
  RequireNotInUse(job, files.database);
  RequireRoom(job, {{files.new_database, kRoomForNewDatabase}, {files.new_text, 0}});

  const std::string& database = files.new_database;
  store::OpenTables tables(store);
  tables.Open(kHeaderHandle, database, kHeaderTable, HeaderLayout());
  tables.Open(kCrossRefHandle, database, kCrossRefTable, CrossRefLayout());
  CreateHeaderIndexes(store, kHeaderHandle, kCrossRefHandle);
  tables.Open(kConferenceHandle, database, kConferenceTable, ConferenceLayout());
  CreateConferenceIndexes(store, kConferenceHandle);

  std::unique_ptr<dos::ByteFile> text_file = job.dos.CreateByteFile(files.new_text);  // handle 5
  text_file->Sync();

  WriteConference(job, "Personal Mail", 9001);
  WriteConference(job, "Replies", 9002);
  store.Checkpoint();

  tables.Open(kMasterHandle, database, kMasterTable, MasterLayout());
  store::Record& master = job.buffers.master;
  master.Clear();
  master.SetInt(master::NOCONFS, 2);
  master.SetInt(master::CURRENTREPLY, 0);
  master.SetText(master::BBSNAME, "");
  master.SetText(master::USERNAME, "");
  master.SetInt(master::DEFEXPIRY, 14);
  master.SetInt(master::KILLDELAY, 2);
  store.Insert(kMasterHandle, master);

  tables.Close();
  text_file.reset();

  Plan plan;
  plan.job = kNewDatabaseOption;
  plan.steps.push_back(
      {.from = files.new_database, .to = files.database, .keep_as = "", .database = true});
  plan.steps.push_back(
      {.from = files.new_text, .to = files.text, .keep_as = "", .database = false});
  run.WritePlan(plan);
  run.Finish();
  Summarize(job, "Build DB: new message database " + files.database + " and empty text file " +
                     files.text);
}

}  // namespace

// The new database and text file are made under their work-file names and
// put in place together by a plan, so that a stop leaves the previous pair
// or the new one.
void BuildDatabase(JobContext& job) {
  const ReaderFiles files(job.config);
  RunReaderJob(job, files,
               {.notice = "   Building Database ....",
                .option = kNewDatabaseOption,
                .completed = "Build DB: the new database that was stopped is in place"},
               [&](ReaderJob& run) { BuildInWorkFiles(job, files, run); });
}

// A single file: the new one is built under its work-file name and renamed
// over the old one, which is the commit point.
void UpdatePacketDatabase(JobContext& job) {
  store::TableStore& store = job.store;
  dos::Dos& dos = job.dos;
  const std::string packet = PacketDatabaseFile(job.config);
  const std::string new_packet = job.config.ScratchDir + "Messages.HR~";

  ShowProgressNotice(job, "   Updating Conference Table   ,and creating Index ....");
  const auto lock = dos.LockFile(job.config.ScratchDir + "Messages.LCK", packet);
  try {
    DeleteStoreFile(dos, new_packet);
    RequireNotInUse(job, packet);
    RequireRoom(job, {{new_packet, kRoomForNewDatabase}});
    store::OpenTables tables(store);
    tables.Open(kHeaderHandle, new_packet, kPacketHeaderTable, HeaderLayout());
    tables.Open(kCrossRefHandle, new_packet, kPacketCrossRefTable, CrossRefLayout());
    CreateHeaderIndexes(store, kHeaderHandle, kCrossRefHandle);
    tables.Close();
    dos.SyncFolder(new_packet);
    store.SettleJournal(packet);
    dos.ReplaceFile(new_packet, packet);
    dos.SyncFolder(packet);
  } catch (...) {
    store.Abandon();
    try {
      DeleteStoreFile(dos, new_packet);
    } catch (const dos::DosError&) {
      // The next run removes it.
    }
    throw;
  }
  Summarize(job, "Packet database: new empty " + packet);
}

}  // namespace qwk::files
