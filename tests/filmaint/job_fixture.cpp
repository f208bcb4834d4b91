/*
 * Builds small message databases on a temporary drive C: and watches what a job does to them.
 * Records are made from plain structs, inserted through the store under fixed handles and released
 * again, so that a job can then open the same tables. Results are read back through a separate
 * handle as records, raw bytes or index names. Byte files opened through the fixture's DOS
 * services are wrapped so that their transfers land in a shared log, and a screen observer
 * collects the percentages drawn while a job runs.
 */
#include "filmaint/job_fixture.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "dos/dos_error.h"
#include "files/job_progress.h"

namespace qwk::filmaint::test {

namespace {

dos::DriveMap DriveC(const std::filesystem::path& root) {
  dos::DriveMap drives;
  drives.Set('C', root);
  return drives;
}

// Passes every call on to the host file and notes the size of each read and
// write.
class RecordingByteFile : public dos::ByteFile {
 public:
  // Takes ownership of the host file but only refers to the log, so the log must outlive every
  // file opened through it.
  RecordingByteFile(std::unique_ptr<dos::ByteFile> inner, ByteFileLog& log)
      : inner_(std::move(inner)), log_(log) {}
  std::int64_t Length() override { return inner_->Length(); }
  std::size_t ReadAt(std::int64_t offset, std::span<std::byte> out) override {
    // Noted before the call is passed on, so the entry is the size asked for, even when the read
    // returns fewer bytes or throws.
    log_.reads[inner_->dos_path()].push_back(out.size());
    return inner_->ReadAt(offset, out);
  }
  void WriteAt(std::int64_t offset, std::span<const std::byte> data) override {
    log_.writes[inner_->dos_path()].push_back(data.size());
    inner_->WriteAt(offset, data);
  }
  void Sync() override { inner_->Sync(); }
  void GatherWrites(std::size_t bytes) override { inner_->GatherWrites(bytes); }
  void WriteInBackground(std::size_t bytes) override { inner_->WriteInBackground(bytes); }
  void Flush() override { inner_->Flush(); }
  void ReadAhead(std::int64_t offset, std::int64_t length) override {
    // Read-aheads go into a list of their own and do not count as reads.
    log_.read_aheads[inner_->dos_path()].emplace_back(offset, length);
    inner_->ReadAhead(offset, length);
  }
  const std::string& dos_path() const override { return inner_->dos_path(); }

 private:
  std::unique_ptr<dos::ByteFile> inner_;
  ByteFileLog& log_;
};

}  // namespace

RecordingDos::RecordingDos(const std::filesystem::path& root, ByteFileLog& log)
    : dos::Dos(DriveC(root), root), log_(log) {}

// The qualified call reaches the base class; an unqualified one would come straight back here and
// recurse without end. The other two overrides work the same way.
std::unique_ptr<dos::ByteFile> RecordingDos::OpenByteFile(std::string_view path) {
  return std::make_unique<RecordingByteFile>(dos::Dos::OpenByteFile(path), log_);
}

std::unique_ptr<dos::ByteFile> RecordingDos::OpenByteFileForReading(std::string_view path) {
  return std::make_unique<RecordingByteFile>(dos::Dos::OpenByteFileForReading(path), log_);
}

std::unique_ptr<dos::ByteFile> RecordingDos::CreateByteFile(std::string_view path) {
  return std::make_unique<RecordingByteFile>(dos::Dos::CreateByteFile(path), log_);
}

// FixtureDrive is the first base class, so `dos` already exists when JobWorld receives it. The
// directories are made here because the config names them and WriteHost creates none.
JobFixture::JobFixture() : JobWorld(dos) {
  std::filesystem::create_directories(tmp.path() / "MAIN");
  std::filesystem::create_directories(tmp.path() / "MSG");
  config.MainDir = "C:\\MAIN\\";
  config.MessageDir = "C:\\MSG\\";
  config.ScratchDir = "C:\\MAIN\\";
  config.DatabaseName = "MAILFILE";
}

// Binary mode keeps line ends as they are on disk. A file that cannot be opened gives an empty
// string, just as an empty file does; use Exists to tell them apart.
std::string JobFixture::ReadHost(std::string_view dos_path) const {
  std::ifstream in(Host(dos_path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {
// A date and time that tells the messages apart, without overflow for any
// message number.
std::int32_t DateTimeOf(const Message& message) {
  // The product is formed in 64 bits and reduced below 1000000007, so it fits the 32-bit field.
  // Message 2 of conference 3 gives 2003; message 2000000 of conference 1 gives 2000000001,
  // reduced to 999999994.
  return static_cast<std::int32_t>((std::int64_t{message.mnum} * 1000 + message.cnum) % 1000000007);
}

// A record of another layout of the same table: each of its fields takes
// the value of the field of that name in `record`; a field that `record`
// lacks stays zero.
store::Record InLayout(const store::Record& record, const store::Layout& layout) {
  store::Record other(layout);
  for (int field = 0; field < static_cast<int>(layout.fields().size()); ++field) {
    // Fields are matched by name because their positions may differ between the two layouts.
    const int from = record.layout().FindField(layout.field(field).name);
    if (from < 0) continue;
    // The target field's type picks the accessor for both sides, so a name shared by two layouts
    // must be text in both or a number in both.
    if (layout.field(field).type == store::FieldType::kChar) {
      other.SetText(field, record.Text(from));
    } else {
      other.SetInt(field, record.Int(from));
    }
  }
  return other;
}

// Needs kCrossRefHandle to be open already. One record serves for all rows, since each pass
// overwrites the three key fields.
void InsertCrossRefs(store::TableStore& store, const std::vector<CrossRef>& cross_references) {
  store::Record record(files::CrossRefLayout());
  for (const CrossRef& x : cross_references) {
    record.SetInt(files::xref::CONFNO, x.confno);
    record.SetInt(files::xref::CNUM, x.cnum);
    record.SetInt(files::xref::MNUM, x.mnum);
    store.Insert(files::kCrossRefHandle, record);
  }
}
}  // namespace

// Replaces any earlier contents and writes the bytes unchanged. The directory must already exist.
void JobFixture::WriteHost(std::string_view dos_path, const std::string& contents) const {
  std::ofstream out(Host(dos_path), std::ios::binary | std::ios::trunc);
  out << contents;
}

// The texts are derived from the message number, so a row read back shows which message it came
// from: message 12 has the subject "Subject 12". Only the sender can be overridden.
store::Record JobFixture::MakeHeader(const Message& message) const {
  using namespace files::hdr;
  store::Record record(files::HeaderLayout());
  record.SetInt(RECTYPE, message.rectype);
  record.SetText(STATUS, message.status);
  record.SetText(STATUS2, "x");
  record.SetInt(DATETIME, DateTimeOf(message));
  record.SetInt(EXPDATE, message.expdate);
  record.SetText(MTO, "To " + std::to_string(message.mnum));
  record.SetText(MFROM,
                 message.from.empty() ? "From " + std::to_string(message.mnum) : message.from);
  record.SetText(MSUBJ, "Subject " + std::to_string(message.mnum));
  record.SetInt(CNUM, message.cnum);
  record.SetInt(MNUM, message.mnum);
  record.SetInt(MPTR, message.mptr);
  record.SetInt(MLEN, message.mlen);
  return record;
}

// `killed` is not stored here; BuildEarlierDatabase adds it after changing the layout.
store::Record JobFixture::MakeConference(const Conference& conference) const {
  using namespace files::conf;
  store::Record record(files::ConferenceLayout());
  record.SetInt(RECTYPE, conference.rectype);
  record.SetText(STATUS, "u");
  record.SetInt(NEW, conference.new_count);
  record.SetInt(ARCHIVED, conference.archived);
  record.SetInt(DELETED, conference.deleted);
  record.SetInt(EXPIRED, conference.expired);
  record.SetInt(TOTALMSGS, conference.total);
  record.SetInt(DAYSTOEXPIRY, 7);
  record.SetText(CONFNAME, "Conference " + std::to_string(conference.confno));
  record.SetInt(CONFNO, conference.confno);
  record.SetText(COMMENTS, "about " + std::to_string(conference.confno));
  return record;
}

void JobFixture::BuildDatabase(const std::vector<Conference>& conferences,
                               const std::vector<Message>& messages,
                               const std::vector<CrossRef>& cross_references, bool indexed,
                               int master_records) {
  const std::string path = Database();
  store.Open(files::kMasterHandle, path, "MasterRec", files::MasterLayout());
  store::Record master(files::MasterLayout());
  for (int i = 0; i < master_records; ++i) {
    // Only the first master record holds the true conference count. With two conferences and three
    // master records the counts are 2, 3 and 4, so a test can tell which record a job used.
    master.SetInt(files::master::NOCONFS, static_cast<std::int32_t>(conferences.size()) + i);
    master.SetText(files::master::USERNAME, "Reader " + std::to_string(i));
    store.Insert(files::kMasterHandle, master);
  }
  store.Open(files::kHeaderHandle, path, "MainHdr", files::HeaderLayout());
  store.Open(files::kCrossRefHandle, path, "AltHdr", files::CrossRefLayout());
  store.Open(files::kConferenceHandle, path, "ConfHdr", files::ConferenceLayout());
  for (const Conference& conference : conferences) {
    store.Insert(files::kConferenceHandle, MakeConference(conference));
  }
  for (const Message& message : messages) {
    store.Insert(files::kHeaderHandle, MakeHeader(message));
  }
  InsertCrossRefs(store, cross_references);
  // The indexes are made after the rows are in and before CloseAll, because the index helpers work
  // on the open handles.
  if (indexed) {
    files::CreateHeaderIndexes(store, files::kHeaderHandle, files::kCrossRefHandle);
    files::CreateConferenceIndexes(store, files::kConferenceHandle);
  }
  // Releases the handles so that a job, or another helper here, can open the tables again.
  store.CloseAll();
}

void JobFixture::BuildEarlierDatabase(const std::vector<Conference>& conferences,
                                      const std::vector<Message>& messages,
                                      const std::vector<CrossRef>& cross_references) {
  const std::string path = Database();
  store.Open(files::kMasterHandle, path, "MasterRec", files::MasterLayout());
  store::Record master(files::MasterLayout());
  master.SetText(files::master::USERNAME, "Earlier reader");
  store.Insert(files::kMasterHandle, master);

  // The records of the current layout, with what only the earlier one has.
  store.Open(files::kConferenceHandle, path, "ConfHdr", files::AltConferenceLayout());
  for (const Conference& c : conferences) {
    store::Record conference = InLayout(MakeConference(c), files::AltConferenceLayout());
    // Must follow InLayout, which has no value for this field to copy from a record of the current
    // layout.
    conference.SetInt(files::alt_conf::KILLED, c.killed);
    store.Insert(files::kConferenceHandle, conference);
  }

  store.Open(files::kHeaderHandle, path, "MainHdr", files::AltHeaderLayout());
  for (const Message& m : messages) {
    store::Record header = InLayout(MakeHeader(m), files::AltHeaderLayout());
    // Replaces the date copied from the message. 777777 is beyond the 16-bit range of
    // Message::expdate, so it would stand out if it turned up in a converted record.
    header.SetInt(files::hdr::EXPDATE, 777777);  // never used by the conversion
    store.Insert(files::kHeaderHandle, header);
  }

  store.Open(files::kCrossRefHandle, path, "AltHdr", files::CrossRefLayout());
  InsertCrossRefs(store, cross_references);
  store.CloseAll();
}

// Opens the tables in the current layout, so it belongs after BuildDatabase, not
// BuildEarlierDatabase. It uses the same handles as the builders and ends by closing everything
// open in the store.
void JobFixture::AddForeignIndexes() {
  store.Open(files::kHeaderHandle, Database(), "MainHdr", files::HeaderLayout());
  store.Open(files::kConferenceHandle, Database(), "ConfHdr", files::ConferenceLayout());
  store.CreateIndex(files::kHeaderHandle, "StatIndex2", false, {"Status", "Status2"});
  store.CreateIndex(files::kHeaderHandle, "Expiry", false, {"ExpDate"});
  store.CreateIndex(files::kConferenceHandle, "KilledIndex", false, {"Deleted"});
  store.CloseAll();
}

std::vector<store::Record> JobFixture::Rows(const std::string& path, std::string_view table,
                                            const store::Layout& layout) {
  // Indexes uses the same handle; each function closes it before returning, so they can be called
  // one after the other.
  constexpr int kHandle = 9;
  std::vector<store::Record> rows;
  store.Open(kHandle, path, table, layout);
  store::Record record(layout);
  store.MoveFirst(kHandle);
  while (!store.AtEnd(kHandle)) {
    store.Retrieve(kHandle, record);
    // Stores a copy, as `record` is filled anew for the next row.
    rows.push_back(record);
    store.MoveNext(kHandle);
  }
  // Closes only this handle, leaving other open tables alone.
  store.Close({kHandle});
  return rows;
}

std::vector<std::string> JobFixture::Records(const std::string& path, std::string_view table,
                                             const store::Layout& layout) {
  std::vector<std::string> records;
  for (const store::Record& row : Rows(path, table, layout)) {
    // The length is passed explicitly because a record may contain zero bytes, which would
    // otherwise cut the string short.
    records.emplace_back(reinterpret_cast<const char*>(row.bytes().data()), row.bytes().size());
  }
  return records;
}

std::set<std::string> JobFixture::Indexes(const std::string& path, std::string_view table,
                                          const store::Layout& layout) {
  constexpr int kHandle = 9;
  store.Open(kHandle, path, table, layout);
  const std::vector<std::string> names = store.IndexNames(kHandle);
  store.Close({kHandle});
  // Returned as a set, so tests compare names without depending on the order in which the indexes
  // were made.
  return {names.begin(), names.end()};
}

// The seed shifts the alphabet by seven letters per step, and the pattern restarts every 251
// bytes, which is not a multiple of 26. With seed 3, position 1 is 'W', position 5 is 'A',
// position 250 is 'L' and position 251 starts over with 'V'. Seeds should not be negative, or
// characters outside the letters appear.
std::string Body(int seed, std::size_t length) {
  std::string text(length, ' ');
  for (std::size_t i = 0; i < length; ++i) {
    text[i] = static_cast<char>('A' + (seed * 7 + static_cast<int>(i % 251)) % 26);
  }
  // A digit occurs nowhere else in the text, so it marks where a body starts. Seed 13 gives '3';
  // an empty body has no place for it.
  if (length > 0) text[0] = static_cast<char>('0' + seed % 10);
  return text;
}

namespace {

class ShareWatch : public screen::ScreenObserver {
 public:
  ShareWatch(screen::VirtualScreen& screen, dos::FixedClock& clock)
      : screen_(screen), clock_(clock) {}
  void ScreenChanged() override {
    // Comes before the row is examined, so the clock also moves on for changes elsewhere on the
    // screen.
    clock_.Advance(files::JobProgress::kDrawEveryMs + 50);
    std::smatch share;
    const std::string row = screen_.RowText(25);
    // Rows without a percentage at the start are passed over; "  42 %  " gives 42.
    if (!std::regex_search(row, share, std::regex(R"(^ *(\d+) %  )"))) return;
    const int percent = std::stoi(share[1]);
    // Drops only immediate repeats: 0, 0, 5, 5 becomes 0, 5. A fall such as 10, 5 is kept, so
    // RisesToAHundred can detect it.
    if (shares.empty() || shares.back() != percent) shares.push_back(percent);
  }
  std::vector<int> shares;

 private:
  screen::VirtualScreen& screen_;
  dos::FixedClock& clock_;
};

}  // namespace

// The observer lives on this stack frame while the screen belongs to the fixture, so it is
// detached on both ways out. An exception from the job is passed on and the shares are lost.
std::vector<int> SharesWhile(JobFixture& fixture, const std::function<void()>& job) {
  ShareWatch watch(fixture.screen, fixture.clock);
  fixture.screen.SetObserver(&watch);
  try {
    job();
  } catch (...) {
    fixture.screen.SetObserver(nullptr);
    throw;
  }
  fixture.screen.SetObserver(nullptr);
  return watch.shares;
}

// Pass an `at_least` of 1 or more: the size test comes first so that front() and back() have an
// element to read. {0, 40, 100} passes with 3, while {0, 60, 40, 100} fails because it falls.
testing::AssertionResult RisesToAHundred(const std::vector<int>& shares, std::size_t at_least) {
  if (shares.size() >= at_least && std::is_sorted(shares.begin(), shares.end()) &&
      shares.front() == 0 && shares.back() == 100) {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure() << "row 25 showed " << testing::PrintToString(shares);
}

}  // namespace qwk::filmaint::test
