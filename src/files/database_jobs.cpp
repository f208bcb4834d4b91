#include "files/database_jobs.h"

#include <memory>

#include "dos/dos.h"

namespace qwk::files {

namespace {

void DeleteIfPresent(dos::Dos& dos, const std::string& path) {
  if (dos.FileExists(path)) dos.Delete(path);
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

}  // namespace

void BuildDatabase(JobContext& job) {
  store::TableStore& store = job.store;
  const std::string database = DatabaseFile(job.config, ".HDR");
  const std::string text = TextFile(job.config, ".FIL");

  ShowProgressNotice(job, "   Building Database ....");
  DeleteIfPresent(job.dos, database);
  DeleteIfPresent(job.dos, text);
  store.Close({kMasterHandle, kConferenceHandle, kHeaderHandle, kCrossRefHandle});

  store.Open(kHeaderHandle, database, "MainHdr", HeaderLayout());
  store.Open(kCrossRefHandle, database, "AltHdr", CrossRefLayout());
  CreateHeaderIndexes(store, kHeaderHandle, kCrossRefHandle);
  store.Open(kConferenceHandle, database, "ConfHdr", ConferenceLayout());
  CreateConferenceIndexes(store, kConferenceHandle);

  std::unique_ptr<dos::ByteFile> text_file = job.dos.OpenByteFile(text);  // handle 5, empty

  WriteConference(job, "Personal Mail", 9001);
  WriteConference(job, "Replies", 9002);
  store.Checkpoint();

  store.Open(kMasterHandle, database, "MasterRec", MasterLayout());
  store::Record& master = job.buffers.master;
  master.Clear();
  master.SetInt(master::NOCONFS, 2);
  master.SetInt(master::CURRENTREPLY, 0);
  master.SetText(master::BBSNAME, "");
  master.SetText(master::USERNAME, "");
  master.SetInt(master::DEFEXPIRY, 14);
  master.SetInt(master::KILLDELAY, 2);
  store.Insert(kMasterHandle, master);

  store.Close({kMasterHandle, kConferenceHandle, kHeaderHandle, kCrossRefHandle});
  text_file.reset();
}

void UpdatePacketDatabase(JobContext& job) {
  store::TableStore& store = job.store;
  const std::string packet = PacketDatabaseFile(job.config);

  store.Close({kHeaderHandle, kCrossRefHandle});
  ShowProgressNotice(job, "   Updating Conference Table   ,and creating Index ....");
  DeleteIfPresent(job.dos, packet);

  store.Open(kHeaderHandle, packet, "QWKHdr", HeaderLayout());
  store.Open(kCrossRefHandle, packet, "QWKAltHdr", CrossRefLayout());
  CreateHeaderIndexes(store, kHeaderHandle, kCrossRefHandle);
  store.Close({kHeaderHandle, kCrossRefHandle});
}

}  // namespace qwk::files
