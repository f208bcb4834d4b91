// The conferences: the numbers that have a record, the counters of each,
// the keys of "UsedConf", and after every walk what the message file rebuild
// tidies: the headers and cross-references it removes and the conferences
// whose counters it writes anew.
#include <algorithm>
#include <limits>

#include "filmaint/check_walks.h"

namespace qwk::filmaint::check {

using files::kConferenceHandle;

namespace {

std::string CountersText(const Counters& c) {
  return "NEW " + std::to_string(c.new_count) + ", ARCHIVED " + std::to_string(c.archived) +
         ", DELETED " + std::to_string(c.deleted) + ", TOTALMSGS " + std::to_string(c.total);
}

// The counters as a 16-bit field holds them: the rebuild stops at the largest.
std::int64_t Clamp(std::int64_t count) {
  return std::min<std::int64_t>(count, std::numeric_limits<std::int16_t>::max());
}

// "1, 2, 4, 5, 6 and 197 more": the first few numbers and how many others.
std::string NumbersText(const std::vector<std::int32_t>& numbers) {
  constexpr std::size_t kNumbersShown = 5;
  std::string text;
  const std::size_t shown = std::min(numbers.size(), kNumbersShown);
  for (std::size_t i = 0; i < shown; ++i) {
    const bool last = i + 1 == shown && shown == numbers.size() && shown > 1;
    text += (i == 0 ? "" : last ? " and " : ", ") + std::to_string(numbers[i]);
  }
  if (numbers.size() > shown) {
    text += " and " + files::Thousands(static_cast<std::int64_t>(numbers.size() - shown)) + " more";
  }
  return text;
}

// The cross-references it removes, in one: "2,169 cross-references (188
// whose message is missing, 1,981 whose message it removes)".
std::optional<std::string> RemovedCrossReferences(const Walked& walked, const std::string& missing,
                                                  const std::string& removed) {
  if (walked.orphans_missing > 0 && walked.orphans_removed > 0) {
    return Plural(walked.orphans_missing + walked.orphans_removed, "cross-reference",
                  "cross-references") +
           " (" + files::Thousands(walked.orphans_missing) + " whose message is missing, " +
           files::Thousands(walked.orphans_removed) + " whose message it removes)";
  }
  if (walked.orphans_missing > 0) return missing;
  if (walked.orphans_removed > 0) return removed;
  return std::nullopt;
}

// What the rebuild removes, each as a note says it and the line gives it.
struct Removals {
  explicit Removals(const Walked& walked)
      : headers(Plural(walked.removed_headers, "header", "headers") +
                " of STATUS \"D\" or \"C\" or EXPDATE -1"),
        missing(Plural(walked.orphans_missing, "cross-reference", "cross-references") +
                " whose message is missing"),
        removed(Plural(walked.orphans_removed, "cross-reference", "cross-references") +
                " whose message it removes") {}
  std::string headers;
  std::string missing;
  std::string removed;
};

// Each conference whose counters the rebuild writes with other values, as a
// note; their numbers.
std::vector<std::int32_t> NoteRecounts(CheckContext& check, const Walked& walked) {
  std::vector<std::int32_t> recounted;
  for (const auto& [number, counted] : walked.rebuild_counts) {
    const auto found = walked.counters.find(number);
    if (found == walked.counters.end()) continue;
    const Counters written{Clamp(counted.new_count), Clamp(counted.archived), 0,
                           Clamp(counted.total)};
    if (found->second == written) continue;
    recounted.push_back(number);
    check.findings.Note(
        check.findings.At(FindingKind::kRebuildTidies, kConferenceTable, kRebuildMessageJob),
        "The message file rebuild recounts conference " + std::to_string(number) + " from " +
            CountersText(found->second) + " to " + CountersText(written));
  }
  return recounted;
}

// "The message file rebuild removes … and …, and recounts … conferences (…)".
std::string RebuildText(const Walked& walked, const Removals& removals,
                        const std::vector<std::int32_t>& recounted) {
  std::vector<std::string> removes;
  if (walked.removed_headers > 0) removes.push_back(removals.headers);
  if (const auto cross_references =
          RemovedCrossReferences(walked, removals.missing, removals.removed)) {
    removes.push_back(*cross_references);
  }
  std::string what = "The message file rebuild";
  if (!removes.empty()) {
    what += " removes " + removes.front();
    if (removes.size() > 1) what += " and " + removes.back();
  }
  if (recounted.empty()) return what;
  return what + (removes.empty() ? "" : ", and") + " recounts " +
         Plural(static_cast<std::int64_t>(recounted.size()), "conference", "conferences") + " (" +
         NumbersText(recounted) + ")";
}

}  // namespace

// The conference numbers that have a record, the counters of the first
// record of each number (the one "ConfIndex" finds, which the rebuild
// writes), and the keys of "UsedConf".
void ReadConferences(CheckContext& check, Walked& walked) {
  using namespace files::conf;
  store::TableStore& store = check.store();
  store::Record& conference = check.job.buffers.conference;
  check.reads.KeyedBy(conference, {CONFNO});
  store::OpenTables tables(store);
  tables.Open(kConferenceHandle, check.database, kConferenceTable, files::ConferenceLayout(),
              store::Access::kExisting);
  std::vector<Key> used;  // (RECTYPE, CONFNO)
  std::int64_t records = 0;
  for (store.MoveFirst(kConferenceHandle); !store.AtEnd(kConferenceHandle);
       store.MoveNext(kConferenceHandle)) {
    ++records;
    check.reads.Retrieve(kConferenceHandle, conference, kConferenceTable);
    const std::int32_t number = conference.Int(CONFNO);
    used.push_back({conference.Int(RECTYPE), number});
    walked.counters.try_emplace(
        number, Counters{conference.Int(NEW), conference.Int(ARCHIVED), conference.Int(DELETED),
                         conference.Int(TOTALMSGS)});
  }
  tables.Close();
  if (records == 0) {
    // The rebuild starts from the first conference and stops without one.
    check.findings.Damage(check.findings.At(FindingKind::kTable, kConferenceTable, kRepairJob),
                          "Table " + std::string(kConferenceTable) + " holds no conference");
  }
  ReportRepeats(check.findings, used, "Conferences", kConferenceTable, kUsedConf,
                [](const Key& key) {
                  return "RECTYPE " + std::to_string(key.conference) + ", CONFNO " +
                         std::to_string(key.message);
                });
}

// What the message file rebuild tidies: the headers it removes, the
// cross-references it removes, and the conferences whose counters it writes
// with other values (each that had a header or a cross-reference and has a
// record, as the rebuild recounts them). Each is a note of its own in the
// JSON lines; the text lines give them all in the one line returned.
std::string NoteRebuild(CheckContext& check, const Walked& walked) {
  const Removals removals(walked);
  const auto note = [&](std::string_view table, const std::string& what) {
    check.findings.Note(check.findings.At(FindingKind::kRebuildTidies, table, kRebuildMessageJob),
                        "The message file rebuild removes " + what);
  };
  if (walked.removed_headers > 0) note(kHeaderTable, removals.headers);
  if (walked.orphans_missing > 0) note(kCrossRefTable, removals.missing);
  if (walked.orphans_removed > 0) note(kCrossRefTable, removals.removed);
  const std::vector<std::int32_t> recounted = NoteRecounts(check, walked);
  const Finding any = check.findings.At(FindingKind::kRebuildTidies, "", kRebuildMessageJob);
  return LineOf(RebuildText(walked, removals, recounted), check.findings.Advice(any),
                check.database);
}

}  // namespace qwk::filmaint::check
