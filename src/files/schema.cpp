/*
 * Defines the record layouts, file names and indexes that the jobs on a message database share.
 * The layout functions describe the fields of a record in order, and RecordBuffers builds its
 * buffers from the current layouts. The index sets are plain data, which CreateIndexes applies to
 * a table through its handle. Layouts and index sets are function-local statics, built on first
 * use and handed out by reference, so callers may keep the reference while the program runs.
 */
#include "files/schema.h"

namespace qwk::files {

using store::FieldType;
using store::Layout;

namespace {

// Short names that keep the layout tables below readable; the layouts use these three field types
// and no others.
constexpr FieldType kInt16 = FieldType::kInt16;
constexpr FieldType kInt32 = FieldType::kInt32;
constexpr FieldType kChar = FieldType::kChar;

}  // namespace

// MasterRec, 53 bytes: one record per message database.
const Layout& MasterLayout() {
  // The number after a field is its byte offset, the sum of the sizes before it: 2 for a kInt16, 4
  // for a kInt32 and the stated length for a kChar. VERSION is at 2 + 2 + 25 + 8... less nothing:
  // 37. Inserting or resizing a field moves all fields after it.
  static const Layout layout("MasterRec", {
                                              {"NOCONFS", kInt16},       // 0
                                              {"CURRENTREPLY", kInt16},  // 2
                                              {"USERNAME", kChar, 25},   // 4
                                              {"BBSNAME", kChar, 8},     // 29
                                              {"VERSION", kInt16},       // 37
                                              {"DEFEXPIRY", kInt16},     // 39
                                              {"KILLDELAY", kInt16},     // 41
                                              {"PADDING", kChar, 10},    // 43
                                          });
  return layout;
}

// A header table, 99 bytes: one record per message.
const Layout& HeaderLayout() {
  // Fields follow each other without alignment gaps, so MNUM, a 32-bit number, starts at the odd
  // offset 87. A C++ struct with default alignment would not match this record.
  static const Layout layout("MainHdr", {
                                            {"RECTYPE", kInt16},    // 0
                                            {"STATUS", kChar, 1},   // 2
                                            {"STATUS2", kChar, 1},  // 3
                                            {"DATETIME", kInt32},   // 4
                                            {"EXPDATE", kInt16},    // 8
                                            {"MTO", kChar, 25},     // 10
                                            {"MFROM", kChar, 25},   // 35
                                            {"MSUBJ", kChar, 25},   // 60
                                            {"CNUM", kInt16},       // 85
                                            {"MNUM", kInt32},       // 87
                                            {"MPTR", kInt32},       // 91
                                            {"MLEN", kInt32},       // 95
                                        });
  return layout;
}

// A cross-reference table, 8 bytes: one record per further conference that
// lists a message.
const Layout& CrossRefLayout() {
  // CNUM and MNUM together point to the message, as in the header table; CONFNO is the further
  // conference that lists it. The same message can therefore have several records here.
  static const Layout layout("AltHdr", {
                                           {"CONFNO", kInt16},  // 0
                                           {"CNUM", kInt16},    // 2
                                           {"MNUM", kInt32},    // 4
                                       });
  return layout;
}

// A conference table, 62 bytes: one record per conference.
const Layout& ConferenceLayout() {
  // The counters are 16-bit fields, so a value above 32,767 does not fit one as a signed number.
  // CONFNAME starts at 15, after the 3 bytes of RECTYPE and STATUS and six counters of 2 bytes.
  static const Layout layout("ConfHdr", {
                                            {"RECTYPE", kInt16},       // 0
                                            {"STATUS", kChar, 1},      // 2
                                            {"NEW", kInt16},           // 3
                                            {"ARCHIVED", kInt16},      // 5
                                            {"DELETED", kInt16},       // 7
                                            {"EXPIRED", kInt16},       // 9
                                            {"TOTALMSGS", kInt16},     // 11
                                            {"DAYSTOEXPIRY", kInt16},  // 13
                                            {"CONFNAME", kChar, 15},   // 15
                                            {"CONFNO", kInt16},        // 30
                                            {"COMMENTS", kChar, 30},   // 32
                                        });
  return layout;
}

// The conference table of the alternative layout, 64 bytes: KILLED between
// DELETED and EXPIRED.
const Layout& AltConferenceLayout() {
  // KILLED takes offset 9, so EXPIRED and all fields after it lie 2 bytes further on than in
  // ConferenceLayout: CONFNAME at 17, CONFNO at 32, COMMENTS at 34. Reading such a record with the
  // other layout would give wrong values from offset 9 on.
  static const Layout layout("ConfHdr (alternative layout)", {
                                                                 {"RECTYPE", kInt16},
                                                                 {"STATUS", kChar, 1},
                                                                 {"NEW", kInt16},
                                                                 {"ARCHIVED", kInt16},
                                                                 {"DELETED", kInt16},
                                                                 {"KILLED", kInt16},
                                                                 {"EXPIRED", kInt16},
                                                                 {"TOTALMSGS", kInt16},
                                                                 {"DAYSTOEXPIRY", kInt16},
                                                                 {"CONFNAME", kChar, 15},
                                                                 {"CONFNO", kInt16},
                                                                 {"COMMENTS", kChar, 30},
                                                             });
  return layout;
}

// The header table of the alternative layout, 101 bytes: EXPDATE in 32 bits.
const Layout& AltHeaderLayout() {
  // The wider EXPDATE covers offsets 8 to 11, so MTO starts at 12 instead of 10 and MLEN at 97
  // instead of 95. This is another form of the MainHdr table and has nothing to do with the
  // cross-reference table AltHdr.
  static const Layout layout("MainHdr (alternative layout)", {
                                                                 {"RECTYPE", kInt16},
                                                                 {"STATUS", kChar, 1},
                                                                 {"STATUS2", kChar, 1},
                                                                 {"DATETIME", kInt32},
                                                                 {"EXPDATE", kInt32},
                                                                 {"MTO", kChar, 25},
                                                                 {"MFROM", kChar, 25},
                                                                 {"MSUBJ", kChar, 25},
                                                                 {"CNUM", kInt16},
                                                                 {"MNUM", kInt32},
                                                                 {"MPTR", kInt32},
                                                                 {"MLEN", kInt32},
                                                             });
  return layout;
}

// The buffers take the current layouts only; records of the alternative layouts differ in length
// and need buffers of their own.
RecordBuffers::RecordBuffers()
    : master(MasterLayout()),
      conference(ConferenceLayout()),
      header(HeaderLayout()),
      cross_reference(CrossRefLayout()) {}

// The parts are joined as they are: MainDir must end with its separator and the extension must
// bring its dot, as in ".HDR".
std::string DatabaseFile(const config::Configuration& config, const std::string& extension) {
  return config.MainDir + config.DatabaseName + extension;
}

// Same name as the database but in MessageDir, so the two files of a pair may lie on different
// drives.
std::string TextFile(const config::Configuration& config, const std::string& extension) {
  return config.MessageDir + config.DatabaseName + extension;
}

// The name is fixed and does not depend on DatabaseName, so configurations that share a ScratchDir
// share this file too.
std::string PacketDatabaseFile(const config::Configuration& config) {
  return config.ScratchDir + "Messages.HDR";
}

// Each entry gives the index name, whether it is unique, and its columns from the most significant
// on. MessIndex allows a message number once per conference. The other unique indexes contain the
// same CNum and MNum, so they hold whenever MessIndex does; their middle columns set the order by
// sender, addressee or subject, with or without the status in front. ConfIndex and StatIndex
// cannot be unique, as many messages share a conference or a status.
const std::vector<store::StoredIndex>& HeaderIndexSet() {
  static const std::vector<store::StoredIndex> indexes = {
      {"ConfIndex", false, {"CNum"}},
      {"FromIndex", true, {"CNum", "MFrom", "MNum"}},
      {"ToIndex", true, {"CNum", "MTo", "MNum"}},
      {"SubjIndex", true, {"CNum", "MSubj", "MNum"}},
      {"SjStIndex", true, {"CNum", "Status", "MSubj", "MNum"}},
      {"FrStIndex", true, {"CNum", "Status", "MFrom", "MNum"}},
      {"ToStIndex", true, {"CNum", "Status", "MTo", "MNum"}},
      {"MessIndex", true, {"CNum", "MNum"}},
      {"StatIndex", false, {"Status"}},
  };
  return indexes;
}

// MessIndex finds all the listings of one message and so must allow duplicates. PrimeIndex adds
// ConfNo, which lets message 120 of conference 5 be listed in conferences 7 and 9 but not twice in
// 7.
const std::vector<store::StoredIndex>& CrossRefIndexSet() {
  static const std::vector<store::StoredIndex> indexes = {
      {"MessIndex", false, {"CNum", "MNum"}},
      {"PrimeIndex", true, {"CNum", "MNum", "ConfNo"}},
  };
  return indexes;
}

// A conference number may occur under more than one RecType, but only once within the same one:
// (1, 5) and (2, 5) can stand together, a second (1, 5) cannot.
const std::vector<store::StoredIndex>& ConferenceIndexPair() {
  static const std::vector<store::StoredIndex> indexes = {
      {"ConfIndex", false, {"ConfNo"}},
      {"UsedConf", true, {"RecType", "ConfNo"}},
  };
  return indexes;
}

// Works on the table open under `handle` and creates the indexes in list order. Nothing here
// removes those already made when a later one fails; that is left to the caller.
void CreateIndexes(store::TableStore& store, int handle,
                   const std::vector<store::StoredIndex>& indexes) {
  for (const store::StoredIndex& index : indexes) {
    store.CreateIndex(handle, index.name, index.unique, index.columns);
  }
}

// Both tables must be open, and the handles must not be swapped: MessIndex is in both sets, unique
// for headers but not for cross references.
void CreateHeaderIndexes(store::TableStore& store, int header_handle, int cross_reference_handle) {
  CreateIndexes(store, header_handle, HeaderIndexSet());
  CreateIndexes(store, cross_reference_handle, CrossRefIndexSet());
}

// Kept apart from the header indexes, so a job can index a conference table without having the
// other two open.
void CreateConferenceIndexes(store::TableStore& store, int conference_handle) {
  CreateIndexes(store, conference_handle, ConferenceIndexPair());
}

}  // namespace qwk::files
