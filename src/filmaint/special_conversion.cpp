// The special conversion: a message database of the earlier record layout
// (conferences with a KILLED counter, headers with a 32-bit EXPDATE and a
// record type 9 higher) is rebuilt through the .HDB file into the current
// layout. Each header's expiry value is derived from its status letter, and
// the ordinary conferences are recounted on the way back. Both copies are
// built under work-file names while the old database stays in place and
// locked; a plan then puts them in place, as the header file rebuild does. A
// database that is not in the earlier layout is refused before anything
// changes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/dos_error.h"
#include "files/generation.h"
#include "files/job_options.h"
#include "files/job_start.h"
#include "files/message_database.h"
#include "files/schema.h"
#include "filmaint/job_steps.h"
#include "filmaint/maintenance.h"
#include "screen/toolkit.h"

namespace qwk::filmaint {

namespace {

using files::kConferenceHandle;
using files::kCrossRefHandle;
using files::kHeaderHandle;

// Conferences numbered from here on are the reader's own and keep their
// counters.
constexpr std::int32_t kFirstSpecialConference = 9000;

// What converting a header (its record and its entries in the nine indexes)
// and recounting by one cost against copying a header, measured on the
// 1,000,000-message sample: the recount reads each header once in stored
// order.
constexpr double kConversionCostPerHeader = 1.45;
constexpr double kRecountCostPerHeader = 0.04;
// The phases after the conversion, as row 25 names them.
constexpr std::string_view kCopyPhase = "Copy";
constexpr std::string_view kRecountPhase = "Recount";

// Copies every field of a record of one layout into the field of the same
// name of another layout; the pairs are found once.
class FieldMap {
 public:
  FieldMap(const store::Layout& from, const store::Layout& to) {
    for (std::size_t i = 0; i < to.fields().size(); ++i) {
      const int source = from.FindField(to.fields()[i].name);
      if (source >= 0) pairs_.emplace_back(source, static_cast<int>(i));
    }
  }

  void Copy(const store::Record& from, store::Record& to) const {
    for (const auto& [source, target] : pairs_) {
      if (to.layout().field(target).type == store::FieldType::kChar) {
        to.SetText(target, from.Text(source));
      } else {
        to.SetInt(target, from.Int(source));
      }
    }
  }

 private:
  std::vector<std::pair<int, int>> pairs_;
};

// Days since the start of 1990 as the reader counts them: only the last two
// digits of the year count, every year has 365 days. Dates whose count does
// not fit in 16 bits (early 2000) are held at the smallest value.
std::int16_t TodayDayNumber(const dos::Clock& clock) {
  const dos::Date today = clock.Today();
  const double days = (today.year % 100 - 90) * 365.0 +
                      screen::DaysBeforeMonth(static_cast<std::int16_t>(today.month)) + today.day;
  const double clamped = std::fmax(-32768.0, std::fmin(32767.0, std::nearbyint(days)));
  return static_cast<std::int16_t>(clamped);
}

std::int64_t ConvertConferences(files::JobContext& job, const std::string& from,
                                const std::string& to) {
  store::TableStore& store = job.store;
  store::Record earlier(files::AltConferenceLayout());
  store::Record& current = job.buffers.conference;
  const FieldMap map(earlier.layout(), current.layout());

  store::OpenTables tables(store);
  tables.Open(kConferenceHandle, to, files::kConferenceCopyTable, current.layout());
  std::int64_t count = 0;
  if (store.HasTable(from, files::kConferenceTable)) {
    tables.Open(kSourceHandle, from, files::kConferenceTable, earlier.layout(),
                store::Access::kExisting);
    store.MoveFirst(kSourceHandle);
    while (!store.AtEnd(kSourceHandle)) {
      store.Retrieve(kSourceHandle, earlier);
      current.Clear();
      map.Copy(earlier, current);  // KILLED has no place to go
      try {
        store.Insert(kConferenceHandle, current);
      } catch (const dos::DosError& error) {
        if (error.kind() != dos::ErrorKind::kDuplicateKey) throw;
        RefuseRepeatedKey(store, kSourceHandle, from, files::kConferenceTable,
                          files::ConferenceIndexPair(), error);
      }
      ++count;
      store.MoveNext(kSourceHandle);
    }
  }
  tables.Close();
  return count;
}

// A header of the earlier layout as the current layout has it: every field
// unchanged but these. The earlier 32-bit EXPDATE is not used: the status
// letter decides.
std::vector<store::FieldChange> HeaderConversion(std::int16_t today) {
  return {
      store::AddToField{"RECTYPE", -9},
      store::SetFieldByKey{"EXPDATE", "STATUS", {{"D", -1}, {"A", 0}, {"N", 1}}, today},
      store::SetFieldByKey{"STATUS", "STATUS", {{"A", "Z"}}, std::nullopt},
  };
}

// The same, record by record, for a table whose values the store reads
// otherwise than they stand: into the table with its indexes set aside,
// which are built again in their place once every record is in.
std::int64_t ConvertHeadersOneByOne(files::JobContext& job, const std::string& from,
                                    const std::string& to, std::int16_t today) {
  store::TableStore& store = job.store;
  store::Record earlier(files::AltHeaderLayout());
  store::Record& current = job.buffers.header;
  const FieldMap map(earlier.layout(), current.layout());
  const std::vector<store::FieldChange> conversion = HeaderConversion(today);

  const std::int64_t total = store.CountRecords(from, files::kHeaderTable);
  const std::int64_t report_every = std::max<std::int64_t>(1024, total / 200);
  store::OpenTables source(store);
  store::OpenTables target(store);
  source.Open(kSourceHandle, from, files::kHeaderTable, earlier.layout(), store::Access::kExisting);
  target.Open(kHeaderHandle, to, files::kHeaderCopyTable, current.layout());
  const std::vector<std::string> aside = store.SetIndexesAside(kHeaderHandle);
  std::int64_t count = 0;
  store.MoveFirst(kSourceHandle);
  while (!store.AtEnd(kSourceHandle)) {
    store.Retrieve(kSourceHandle, earlier);
    current.Clear();
    map.Copy(earlier, current);
    store::ApplyFieldChanges(conversion, earlier, current);
    store.Insert(kHeaderHandle, current);
    if (++count % report_every == 0) ShowCopyProgress(job, files::kHeaderTable, count, total);
    store.MoveNext(kSourceHandle);
  }
  ShowCopyProgress(job, files::kHeaderTable, count, total);
  source.Close();
  try {
    store.MakeIndexesAgain(kHeaderHandle, aside);
  } catch (const dos::DosError& error) {
    if (error.kind() != dos::ErrorKind::kDuplicateKey) throw;
    // The converted records are those that repeat a key.
    RefuseRepeatedKey(store, kHeaderHandle, from, files::kHeaderTable, files::HeaderIndexSet(),
                      error);
  }
  target.Close();
  return count;
}

// The headers are converted inside the store, which moves the records and
// the index entries they share with the earlier layout and then changes the
// converted fields in place.
std::int64_t ConvertHeaders(files::JobContext& job, const std::string& from, const std::string& to,
                            std::int16_t today) {
  const auto progress = [&](std::int64_t done, std::int64_t total) {
    ShowCopyProgress(job, files::kHeaderTable, done, total);
  };
  if (const auto converted = job.store.ConvertWholeTable(
          from, files::kHeaderTable, files::AltHeaderLayout(), to, files::kHeaderCopyTable,
          files::HeaderLayout(), HeaderConversion(today), store::SourceValues::kUnchecked,
          progress)) {
    return *converted;
  }
  return ConvertHeadersOneByOne(job, from, to, today);
}

// Recounts, in the database at `path`, each ordinary conference that lists
// messages from its headers: one grouped count over the headers in
// "ConfIndex" order, which reads each header once, in place of a walk that
// hands every header's record to the job. Every conference keeps its place.
std::int64_t RecountConferences(files::JobContext& job, const std::string& path) {
  using namespace files::conf;
  store::TableStore& store = job.store;
  store::Record& conference = job.buffers.conference;

  struct Counts {
    std::int64_t total = 0, new_count = 0, deleted = 0, archived = 0;
  };
  std::map<std::int64_t, Counts> counts;
  const auto& header_layout = files::HeaderLayout();
  // Expiry values: archived, deleted, new.
  constexpr std::int64_t kExpiries[] = {0, -1, 1};
  store.CountByKey(
      path, files::kHeaderTable, header_layout.field(files::hdr::CNUM).name,
      header_layout.field(files::hdr::EXPDATE).name, kExpiries,
      [&](std::int64_t number, std::int64_t records, std::span<const std::int64_t> with_expiry) {
        counts[number] = {.total = records - with_expiry[1],
                          .new_count = with_expiry[2],
                          .deleted = with_expiry[1],
                          .archived = with_expiry[0]};
      });
  // A count stops where its 16-bit field does.
  const auto clamp = [](std::int64_t count) {
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(count, std::numeric_limits<std::int16_t>::max()));
  };

  store::OpenTables tables(store);
  tables.Open(kConferenceHandle, path, files::kConferenceTable, files::ConferenceLayout(),
              store::Access::kExisting);
  std::int64_t recounted = 0;
  store.MoveFirst(kConferenceHandle);
  while (!store.AtEnd(kConferenceHandle)) {
    store.Retrieve(kConferenceHandle, conference);
    const std::int32_t number = conference.Int(CONFNO);
    if (conference.Int(TOTALMSGS) > 0 && number < kFirstSpecialConference) {
      ++recounted;
      const auto found = counts.find(number);
      const Counts of = found == counts.end() ? Counts{} : found->second;
      conference.SetInt(TOTALMSGS, clamp(of.total));
      conference.SetInt(NEW, clamp(of.new_count));
      conference.SetInt(DELETED, clamp(of.deleted));
      conference.SetInt(ARCHIVED, clamp(of.archived));
      conference.SetInt(EXPIRED, 0);
      store.Update(kConferenceHandle, conference);
    }
    store.MoveNext(kConferenceHandle);
  }
  tables.Close();
  return recounted;
}

void Convert(files::JobContext& job, const files::ReaderFiles& files, files::ReaderJob& run,
             std::int16_t today) {
  store::TableStore& store = job.store;
  files::RecordBuffers& buffers = job.buffers;
  store::OpenTables hold(store);
  const std::int32_t generation = StartRebuild(job, files, files::RecordLayouts::kEarlier, hold);
  std::vector<files::ProgressPhase> phases =
      RebuildPhases(job, files, kConversionCostPerHeader, kCopyPhase);
  // The recount reads every header once more, through "ConfIndex".
  phases.push_back({std::string(kRecountPhase), phases[1].units, kRecountCostPerHeader, false});
  files::JobProgress progress(job, std::move(phases));

  std::int64_t conferences = 0, headers = 0, recounted = 0;
  SuggestingRepair([&] {
    // First half: the database of the earlier layout is converted into the
    // intermediate copy.
    const std::string& old = files.database;
    const std::string& intermediate = files.new_previous;
    CreateIndexedTables(store, intermediate, files::kHeaderCopyTable, files::kCrossRefCopyTable,
                        files::kConferenceCopyTable);
    conferences = ConvertConferences(job, old, intermediate);
    headers = ConvertHeaders(job, old, intermediate, today);
    CopyTable(job, old, files::kCrossRefTable, kCrossRefHandle, intermediate,
              files::kCrossRefCopyTable, buffers.cross_reference);

    // Second half: the final database is the intermediate copy page for
    // page under its own names, its conferences then recounted in place.
    const std::string& converted = files.new_database;
    CopyIntoNewDatabase(job, intermediate, converted, kCopyPhase);
    BeginPhase(job, kRecountPhase);
    recounted = RecountConferences(job, converted);
    SetGeneration(job, converted, generation + 1);
  });

  InstallRebuiltDatabase(job, run, hold, files, files::kSpecialOption,
                         "Special: " + Thousands(headers) + " headers and " +
                             Thousands(conferences) + " conferences converted, " +
                             Thousands(recounted) + " conferences recounted");
}

}  // namespace

void SpecialConversion(files::JobContext& job) {
  const files::ReaderFiles files(job.config);
  const std::int16_t today = TodayDayNumber(job.clock);
  files::RunReaderJob(job, files,
                      {.notice = "   Re-Building Header File ....",
                       .option = files::kSpecialOption,
                       .completed = "Special: the conversion that was stopped is complete"},
                      [&](files::ReaderJob& run) { Convert(job, files, run, today); });
}

}  // namespace qwk::filmaint
