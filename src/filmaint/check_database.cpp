// The database as a whole: whether it is a message database of the current
// layout at all, its list of tables and indexes as the jobs read it, its
// tables' layouts and indexes, the one master record, and the text file
// beside it.
#include <optional>

#include "dos/dos_error.h"
#include "dos/text.h"
#include "files/message_database.h"
#include "filmaint/check_walks.h"
#include "store/table_store.h"

namespace qwk::filmaint::check {

using dos::DosError;
using dos::ErrorKind;
using files::kMasterHandle;

namespace {

// Damage of the database as a whole, that the repair mends unless it would
// find nothing to save.
void DatabaseDamage(CheckContext& check, Finding finding, const std::string& what) {
  if (NothingToSave(check)) {
    finding.mending_job.clear();
    finding.instead = NothingToSaveAdvice();
  }
  check.findings.Damage(std::move(finding), what);
}

// A finding about page 1, where the list of tables and indexes starts.
Finding OfTheSchema(CheckContext& check, FindingKind kind, const char* job) {
  Finding finding = check.findings.At(kind, store::kSchemaTree, job);
  finding.page = 1;
  return finding;
}

// What the jobs meet where the check reads the list of tables and indexes as
// far as it goes: a list that names pages past the end of the file, or that
// does not parse, stops every job that opens the file as SQLite does.
std::optional<std::string> SchemaRefusal(CheckContext& check) {
  try {
    check.store().RequireSchemaAsJobsReadIt(check.database);
  } catch (const DosError& error) {
    if (error.kind() == ErrorKind::kDatabaseDamaged ||
        error.kind() == ErrorKind::kNotADatabaseFile) {
      return error.message();
    }
    if (error.kind() == ErrorKind::kFileInUse) throw;
  }
  return std::nullopt;
}

std::string SchemaDamageText(const std::string& list, const std::string& refusal) {
  return list +
         ", from page 1 on, is damaged: the check reads it as far as it goes, and every job but "
         "the repair stops on it (" +
         refusal + ")";
}

// A file that is no message database of the current layout: empty, no
// database (or its first page damaged), no message database, or one of the
// earlier layout, which Special converts unless the jobs cannot read its
// list of tables.
void NotOfTheCurrentLayout(CheckContext& check, const DosError& error) {
  Findings& findings = check.findings;
  if (check.job.dos.FileSize(check.database) == 0) {
    Finding finding = findings.At(FindingKind::kDatabase, "", "");
    finding.instead = NothingToSaveAdvice();
    findings.Damage(std::move(finding), "The message database is an empty file (0 bytes)");
    return;
  }
  if (check.store().Probe(check.database) == store::FileState::kNotADatabase) {
    // The first page says what the file is: damaged, or never one.
    Finding finding = findings.At(FindingKind::kDatabase, "", kRepairJob);
    finding.page = 1;
    DatabaseDamage(check, std::move(finding), error.message() + ", or its first page is damaged");
    return;
  }
  try {
    files::RequireMessageDatabase(check.job, check.database, files::RecordLayouts::kEarlier);
  } catch (const DosError& earlier) {
    if (earlier.kind() != ErrorKind::kNotAMessageDatabase) throw;
    DatabaseDamage(check, findings.At(FindingKind::kTable, "", kRepairJob), error.message());
    return;
  }
  if (const auto refusal = SchemaRefusal(check)) {
    // Special stops on it, and the repair reads only the current layout.
    Finding finding = OfTheSchema(check, FindingKind::kEarlierLayout, "");
    finding.instead =
        "restore it from a backup: Special, which converts the earlier record "
        "layout, stops on it, and the repair reads only the current one";
    findings.Damage(std::move(finding),
                    SchemaDamageText("The message database has the earlier record layout, and "
                                     "its list of tables and indexes",
                                     *refusal));
    return;
  }
  findings.Damage(findings.At(FindingKind::kEarlierLayout, "", kSpecialJob),
                  "The message database has the earlier record layout, which Special converts");
}

std::string IndexText(bool unique, const std::vector<std::string>& columns) {
  std::string text = unique ? "unique on " : "not unique on ";
  if (columns.empty()) return text + "expressions";
  for (std::size_t i = 0; i < columns.size(); ++i) text += (i > 0 ? ", " : "") + columns[i];
  return text;
}

bool SameColumns(const std::vector<std::string>& defined, const std::vector<std::string>& stored) {
  if (defined.size() != stored.size()) return false;
  for (std::size_t i = 0; i < defined.size(); ++i) {
    if (CompareNoCase(defined[i], stored[i]) != 0) return false;
  }
  return true;
}

}  // namespace

// A message database of the current layout goes on to be checked; one of
// the earlier layout, a file that is no database and a database that is no
// message database are each one finding. A missing one is raised.
bool RecogniseDatabase(CheckContext& check) {
  try {
    files::RequireMessageDatabase(check.job, check.database, files::RecordLayouts::kCurrent);
    if (const auto refusal = SchemaRefusal(check)) {
      // Read as far as it goes, the rest is still checked, and every
      // finding names the one job that can open the file.
      check.findings.need.jobs_stop_on_schema = true;
      DatabaseDamage(check, OfTheSchema(check, FindingKind::kDatabase, kRepairJob),
                     SchemaDamageText("The list of tables and indexes of the database", *refusal));
    }
    return true;
  } catch (const DosError& error) {
    if (error.kind() == ErrorKind::kDatabaseDamaged) {
      // The list of tables and indexes, whose tree starts in page 1, cannot
      // be read; the repair reads the pages without it.
      DatabaseDamage(check, OfTheSchema(check, FindingKind::kDatabase, kRepairJob),
                     "The list of tables and indexes of the database, from page 1 on, cannot be "
                     "read (" +
                         error.message() + ")");
      return false;
    }
    if (error.kind() != ErrorKind::kNotAMessageDatabase) throw;
    NotOfTheCurrentLayout(check, error);
    return false;
  }
}

// True when the repair would find nothing to save: it reads the file page by
// page, as this does, and refuses when not one record comes, or when they
// are of the earlier layout.
bool NothingToSave(CheckContext& check) {
  return !files::PagesHoldMessageRecords(check.job, check.database);
}

// The tables of a database that is recognised hold no record at all: the
// first count that is not 0 answers, so a sound file costs one count of its
// one master record.
bool TablesEmpty(CheckContext& check) {
  for (const std::string_view table :
       {kMasterTable, kConferenceTable, kHeaderTable, kCrossRefTable}) {
    try {
      if (check.store().HasTable(check.database, table) &&
          check.store().CountRecords(check.database, table) > 0) {
        return false;
      }
    } catch (const DosError& error) {
      if (error.kind() == ErrorKind::kFileInUse) throw;
      return false;  // the walks say what kept it from being counted
    }
  }
  return true;
}

// "MasterRec" holds exactly one record, of values that fit.
void CheckMasterRecords(CheckContext& check) {
  check.reads.Guarded(kMasterTable, [&] {
    store::TableStore& store = check.store();
    store::Record& master = check.job.buffers.master;
    store::OpenTables tables(store);
    tables.Open(kMasterHandle, check.database, kMasterTable, files::MasterLayout(),
                store::Access::kExisting);
    std::int64_t records = 0;
    for (store.MoveFirst(kMasterHandle); !store.AtEnd(kMasterHandle);
         store.MoveNext(kMasterHandle)) {
      ++records;
      check.reads.Retrieve(kMasterHandle, master, kMasterTable);
    }
    tables.Close();
    const std::string table(kMasterTable);
    if (records == 0) {
      check.findings.Damage(check.findings.At(FindingKind::kTable, table, kRepairJob),
                            "Table " + table + " holds no record");
    } else if (records > 1) {
      check.findings.Damage(
          check.findings.At(FindingKind::kTable, table, kRepairJob),
          "Table " + table + " holds " + files::Thousands(records) + " records instead of one");
    }
  });
}

// True when the table is there in its layout.
bool CheckTable(CheckContext& check, std::string_view table, const store::Layout& layout) {
  const std::string name(table);
  switch (check.store().TableLayout(check.database, table, layout)) {
    case store::TableState::kMissing:
      check.findings.Damage(check.findings.At(FindingKind::kTable, table, kRepairJob),
                            "Table " + name + " is missing");
      return false;
    case store::TableState::kOtherLayout:
      check.findings.Damage(check.findings.At(FindingKind::kTable, table, kRepairJob),
                            "Table " + name + " does not have the record layout asked for");
      return false;
    case store::TableState::kSameLayout:
      break;
  }
  return true;
}

// Every index of `defined` is there as defined. True when the table's
// "MessIndex" is, so that a pass can follow it.
bool CheckIndexes(CheckContext& check, std::string_view table,
                  const std::vector<store::StoredIndex>& defined) {
  const std::vector<store::StoredIndex> stored =
      check.store().IndexDefinitions(check.database, table);
  bool key_order = false;
  for (const store::StoredIndex& definition : defined) {
    const std::string name = std::string(table) + "." + std::string(definition.name);
    const auto found = std::find_if(stored.begin(), stored.end(), [&](const auto& index) {
      return CompareNoCase(index.name, definition.name) == 0;
    });
    if (found == stored.end()) {
      check.findings.Damage(check.findings.At(FindingKind::kIndex, table, kReindexJob),
                            "Index " + name + " is missing");
      continue;
    }
    if (found->unique != definition.unique || !SameColumns(definition.columns, found->columns)) {
      check.findings.Damage(check.findings.At(FindingKind::kIndex, table, kReindexJob),
                            "Index " + name + " is " + IndexText(found->unique, found->columns) +
                                " instead of " + IndexText(definition.unique, definition.columns));
      continue;
    }
    if (definition.name == kMessIndex) key_order = true;
  }
  return key_order;
}

// No job makes the text file again: the headers point into it. The previous
// one that a message file rebuild kept is the nearest there is.
void CheckTextFile(CheckContext& check, Walked& walked) {
  const files::ReaderFiles& files = check.files;
  walked.text_exists = check.job.dos.FileExists(files.text);
  if (walked.text_exists) {
    walked.text_length = check.job.dos.FileSize(files.text);
    return;
  }
  Finding finding = check.findings.At(FindingKind::kTextFile, "", "");
  finding.file = files.text;
  finding.instead = "restore it from a backup, or run " + std::string(kNewDatabaseJob) +
                    " for a new, empty database and text file";
  if (check.job.dos.FileExists(files.previous_text)) {
    finding.instead = "the previous one, " + files.previous_text +
                      ", is still there: give it the name of the text file to use it, or " +
                      finding.instead;
  }
  check.findings.Damage(std::move(finding), dos::MessageOf(ErrorKind::kTextFileNotFound));
}

}  // namespace qwk::filmaint::check
