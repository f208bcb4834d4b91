// What the maintenance job tests share: a job world on a temporary drive C:
// (main directory C:\MAIN\, message directory C:\MSG\, database "MAILFILE")
// with a virtual screen, scripted keyboard, recording speaker and fixed clock;
// DOS services that record the size of every read and write of a byte file;
// and helpers that build small databases through the store and read them back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"
#include "files/job_test_support.h"
#include "files/schema.h"
#include "store/table_store.h"
#include "support/test_support.h"

namespace qwk::filmaint::test {

// The sizes of the reads and writes done on byte files, by DOS path as opened.
struct ByteFileLog {
  std::map<std::string, std::vector<std::size_t>> reads;
  std::map<std::string, std::vector<std::size_t>> writes;
  // The stretches read ahead, as (offset, length).
  std::map<std::string, std::vector<std::pair<std::int64_t, std::int64_t>>> read_aheads;
};

class RecordingDos : public dos::Dos {
 public:
  RecordingDos(const std::filesystem::path& root, ByteFileLog& log);
  std::unique_ptr<dos::ByteFile> OpenByteFile(std::string_view path) override;
  std::unique_ptr<dos::ByteFile> OpenByteFileForReading(std::string_view path) override;
  std::unique_ptr<dos::ByteFile> CreateByteFile(std::string_view path) override;

 private:
  ByteFileLog& log_;
};

// A message header with the fields the jobs look at; the texts follow from
// the key unless given.
struct Message {
  std::int16_t cnum = 1;
  std::int32_t mnum = 1;
  std::string status = "O";
  std::int16_t expdate = 5;
  std::int32_t mptr = 1;
  std::int32_t mlen = 0;
  std::int16_t rectype = 1;
  std::string from = "";  // "From <mnum>" when empty
};

struct Conference {
  std::int16_t confno = 1;
  std::int16_t total = 0;
  std::int16_t new_count = 0;
  std::int16_t archived = 0;
  std::int16_t deleted = 0;
  std::int16_t expired = 0;
  std::int16_t rectype = 1;
  std::int16_t killed = 0;  // only in the earlier layout
};

struct CrossRef {
  std::int16_t confno;
  std::int16_t cnum;
  std::int32_t mnum;
};

// The drive C: of a fixture, made before the job world that runs on it.
struct FixtureDrive {
  qwk::test::TempDir tmp;
  ByteFileLog log;
  RecordingDos dos{tmp.path(), log};
};

class JobFixture : public FixtureDrive, public files::test::JobWorld {
 public:
  JobFixture();

  std::string Database() const { return files::DatabaseFile(config, ".HDR"); }
  std::string Previous() const { return files::DatabaseFile(config, ".HDB"); }
  std::string Text() const { return files::TextFile(config, ".FIL"); }
  std::string PreviousText() const { return files::TextFile(config, ".FIB"); }
  // The text file as the message file rebuild writes it, before it takes
  // its name.
  std::string NewText() const { return files::TextFile(config, ".FL~"); }
  std::filesystem::path Host(std::string_view dos_path) const { return dos.HostPath(dos_path); }
  bool Exists(std::string_view dos_path) const { return dos.FileExists(dos_path); }
  std::string ReadHost(std::string_view dos_path) const;
  void WriteHost(std::string_view dos_path, const std::string& contents) const;

  // A database in the current layout: master records, conferences, headers
  // and cross-references, with all indexes unless `indexed` is false.
  void BuildDatabase(const std::vector<Conference>& conferences,
                     const std::vector<Message>& messages,
                     const std::vector<CrossRef>& cross_references = {}, bool indexed = true,
                     int master_records = 1);
  // "StatIndex2" and "Expiry" on "MainHdr", "KilledIndex" on "ConfHdr": the
  // indexes that other programs leave.
  void AddForeignIndexes();
  // A database in the earlier layout (no indexes are needed to convert it).
  void BuildEarlierDatabase(const std::vector<Conference>& conferences,
                            const std::vector<Message>& messages,
                            const std::vector<CrossRef>& cross_references);

  store::Record MakeHeader(const Message& message) const;
  store::Record MakeConference(const Conference& conference) const;

  // A table's records in stored order, each as its bytes.
  std::vector<std::string> Records(const std::string& path, std::string_view table,
                                   const store::Layout& layout);
  std::vector<store::Record> Rows(const std::string& path, std::string_view table,
                                  const store::Layout& layout);
  // The names of the table's indexes.
  std::set<std::string> Indexes(const std::string& path, std::string_view table,
                                const store::Layout& layout);
  // The records of the message database's tables, in stored order.
  std::vector<store::Record> Conferences() {
    return Rows(Database(), "ConfHdr", files::ConferenceLayout());
  }
  std::vector<store::Record> Headers() {
    return Rows(Database(), "MainHdr", files::HeaderLayout());
  }
  std::vector<store::Record> CrossRefs() {
    return Rows(Database(), "AltHdr", files::CrossRefLayout());
  }
};

// Text of `length` bytes that differs from the text of every other seed.
std::string Body(int seed, std::size_t length);

// The shares that row 25 shows while `job` runs in the fixture, each time it
// is drawn, with the job's clock moved on past the next drawing at every
// change of the screen.
std::vector<int> SharesWhile(JobFixture& fixture, const std::function<void()>& job);
// Success when the shares, at least `at_least` of them, rise from 0 to
// exactly 100 and never fall.
testing::AssertionResult RisesToAHundred(const std::vector<int>& shares, std::size_t at_least);

}  // namespace qwk::filmaint::test
