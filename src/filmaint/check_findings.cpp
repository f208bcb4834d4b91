// What a finding says, what it advises, and the guarded reading of a table
// whose damage and values that do not fit become findings.
#include <algorithm>
#include <iterator>

#include "dos/dos_error.h"
#include "filmaint/check_walks.h"

namespace qwk::filmaint::check {

using dos::DosError;
using dos::ErrorKind;

// A finding reads as the system's errors do: what, the job that mends it
// ("run /REPAIR") or what to do instead, then the file. Every line ends with
// a path, never with a digit, which a message sink would take for a hot
// letter.
std::string LineOf(const std::string& what, const std::string& advice,
                   const std::string& dos_path) {
  return DosError(advice.empty() ? what : what + "; " + advice, dos_path).what();
}

std::string Plural(std::int64_t count, const char* one, const char* many) {
  return files::Thousands(count) + " " + (count == 1 ? one : many);
}

// Where nothing of the database can be saved, the repair refuses.
std::string NothingToSaveAdvice() {
  return "nothing can be saved from it: restore it from a backup, or run " +
         std::string(kNewDatabaseJob) +
         " for a new, empty database (which empties the text file too)";
}

std::string KeyText(const Key& key) {
  return "CNUM " + std::to_string(key.conference) + ", MNUM " + std::to_string(key.message);
}

Finding Findings::At(FindingKind kind, std::string_view table, const char* job) const {
  Finding finding;
  finding.kind = kind;
  finding.table = table;
  finding.file = database_;
  finding.mending_job = job;
  return finding;
}

void Findings::Damage(Finding finding, const std::string& what) {
  finding.damage = true;
  // Where every other job stops, the repair mends what they would: it makes
  // every index anew, and mends keys, bodies and counters.
  if (need.jobs_stop_on_schema && !finding.mending_job.empty()) finding.mending_job = kRepairJob;
  if (need.nothing_to_save && finding.mending_job == kRepairJob) {
    finding.mending_job.clear();
    finding.instead = NothingToSaveAdvice();
  }
  finding.line = LineOf(what, Advice(finding), finding.file);
  found.push_back(std::move(finding));
}

void Findings::Note(Finding finding, const std::string& what) {
  finding.damage = false;
  finding.line = LineOf(what, Advice(finding), finding.file);
  found.push_back(std::move(finding));
}

void Findings::Stopped(FindingKind kind, const std::string& what, const std::string& path,
                       const char* job, bool damage) {
  Finding finding;
  finding.kind = kind;
  finding.damage = damage;
  finding.file = path;
  finding.mending_job = job;
  finding.line = LineOf(what, *job == '\0' ? "" : std::string("run ") + job, path);
  stopped.push_back(std::move(finding));
}

namespace {

// "C:\MSG\MAILFILE.FL~ and C:\MSG\MAILFILE.FB~ are gone".
std::string GoneText(const std::vector<std::string>& paths) {
  std::string names;
  for (std::size_t i = 0; i < paths.size(); ++i) names += (i == 0 ? "" : " and ") + paths[i];
  return names + (paths.size() == 1 ? " is" : " are") + " gone";
}

}  // namespace

std::string Findings::Advice(const Finding& finding) const {
  if (!finding.instead.empty()) return finding.instead;
  const std::string& job = finding.mending_job;
  if (job.empty()) return {};
  std::vector<std::string> first;
  if ((job == kRepairJob || job == kRebuildMessageJob) && need.text_missing) {
    first.push_back("the text file is back");
  }
  // The message file rebuild writes ".FL~" and keeps the old text file as
  // ".FB~": it refuses while another database's are there.
  if (job == kRebuildMessageJob && !need.unplaced.empty()) first.push_back(GoneText(need.unplaced));
  // DOS's read-only attribute: every job refuses the database.
  if (need.database_read_only) first.push_back("the database is no longer read-only");
  if (need.jobs_stop_on_schema && job != kRepairJob) {
    first.push_back(std::string(kRepairJob) + " has mended the database");
  }
  if (job == kRepairJob && need.copies_full) {
    first.push_back("the ten damaged databases it kept (" + files_.damaged_copies.front() +
                    " and the others) are moved away");
  }
  std::string advice = "run " + job;
  for (std::size_t i = 0; i < first.size(); ++i) advice += (i == 0 ? " once " : " and ") + first[i];
  return advice;
}

std::vector<Finding> Findings::TakeSince(std::size_t mark) {
  const auto since = found.begin() + static_cast<std::ptrdiff_t>(mark);
  std::vector<Finding> taken(std::make_move_iterator(since), std::make_move_iterator(found.end()));
  found.erase(since, found.end());
  return taken;
}

void RepeatFinding(Findings& findings, const char* records, std::string_view table,
                   std::string_view index, const std::string& key, std::int64_t times) {
  Finding finding = findings.At(FindingKind::kRepeatedKey, table, kRepairJob);
  finding.key = key;
  findings.Damage(std::move(finding), std::string(records) + " repeat the key of unique index " +
                                          std::string(table) + "." + std::string(index) + ": " +
                                          key + " (" + files::Thousands(times) + " times)");
}

void TableReads::Guarded(std::string_view table, const std::function<void()>& pass) {
  records_read_ = 0;
  keyed_record_ = nullptr;
  try {
    pass();
  } catch (const DosError& error) {
    if (error.kind() != ErrorKind::kDatabaseDamaged) throw;
    stopped = true;
    Finding finding = findings_.At(FindingKind::kIntegrity, table, kRepairJob);
    finding.key = LastKey();
    std::string what = "Reading table " + std::string(table) + " stopped after " +
                       Plural(records_read_, "record", "records");
    if (!finding.key.empty()) what += ", the last " + finding.key;
    findings_.Damage(std::move(finding), what + ": " + error.message());
  }
}

void TableReads::KeyedBy(const store::Record& record, std::initializer_list<int> fields) {
  keyed_record_ = &record;
  key_fields_.assign(fields.begin(), fields.end());
}

void TableReads::Retrieve(int handle, store::Record& record, std::string_view table) {
  ++records_read_;
  unfit_.clear();
  store_.RetrieveAsFound(handle, record, unfit_);
  if (!unfit_.empty()) Unfit(record, table, handle);
}

namespace {

// A number field as read, or what it holds when that does not fit.
std::string FieldText(const store::Record& record, const std::vector<store::UnfitValue>& unfit,
                      int field) {
  for (const store::UnfitValue& value : unfit) {
    if (value.field != field) continue;
    constexpr std::string_view kInteger = "the integer ";
    return value.found.rfind(kInteger, 0) == 0 ? value.found.substr(kInteger.size()) : value.found;
  }
  return std::to_string(record.Int(field));
}

}  // namespace

// "CNUM 1, MNUM 5" of the record read last, as read; empty before one.
std::string TableReads::LastKey() const {
  if (keyed_record_ == nullptr || records_read_ == 0) return {};
  std::string key;
  for (const int field : key_fields_) {
    if (!key.empty()) key += ", ";
    key +=
        keyed_record_->layout().field(field).name + " " + FieldText(*keyed_record_, unfit_, field);
  }
  return key;
}

void TableReads::Unfit(const store::Record& record, std::string_view table, int handle) {
  Finding finding = findings_.At(FindingKind::kValue, table, kRepairJob);
  finding.record = store_.Position(handle);
  finding.key = LastKey();
  const std::string& key = finding.key;
  std::string what = "Record " + std::to_string(finding.record) + " of table " + std::string(table);
  if (!key.empty()) what += " (" + key + ")";
  what += ":";
  for (std::size_t i = 0; i < unfit_.size(); ++i) {
    const store::Field& field = record.layout().field(unfit_[i].field);
    what += std::string(i == 0 ? " " : ", ") + "field " + field.name + " " +
            store::Layout::DeclaredType(field) + " holds " + unfit_[i].found;
  }
  findings_.Damage(std::move(finding), what);
}

}  // namespace qwk::filmaint::check
