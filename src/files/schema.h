// The message database schema: the record layouts of every table (the current
// ones and the alternative layout that the special conversion reads), the
// field numbers the jobs use, the handles the jobs open the tables under, the
// file names, one record buffer per layout, and CreateHeaderIndexes, the only
// definition of the header index set.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/configuration.h"
#include "store/record.h"
#include "store/table_store.h"

namespace qwk::files {

// Field numbers, in layout order.
namespace master {
enum : int { NOCONFS, CURRENTREPLY, USERNAME, BBSNAME, VERSION, DEFEXPIRY, KILLDELAY, PADDING };
}
namespace hdr {
enum : int {
  RECTYPE,
  STATUS,
  STATUS2,
  DATETIME,
  EXPDATE,
  MTO,
  MFROM,
  MSUBJ,
  CNUM,
  MNUM,
  MPTR,
  MLEN
};
}
namespace xref {
enum : int { CONFNO, CNUM, MNUM };
}
namespace conf {
enum : int {
  RECTYPE,
  STATUS,
  NEW,
  ARCHIVED,
  DELETED,
  EXPIRED,
  TOTALMSGS,
  DAYSTOEXPIRY,
  CONFNAME,
  CONFNO,
  COMMENTS
};
}
// The alternative layout: KILLED between DELETED and EXPIRED; a 32-bit
// EXPDATE in the header (its field numbers are those of hdr).
namespace alt_conf {
enum : int {
  RECTYPE,
  STATUS,
  NEW,
  ARCHIVED,
  DELETED,
  KILLED,
  EXPIRED,
  TOTALMSGS,
  DAYSTOEXPIRY,
  CONFNAME,
  CONFNO,
  COMMENTS
};
}

// The tables of a message database; the rebuilds and the conversion build an
// intermediate copy of the last three beside them ("MainHdr2"), and the
// packet database holds the headers and cross-references of new mail.
inline constexpr std::string_view kMasterTable = "MasterRec";
inline constexpr std::string_view kHeaderTable = "MainHdr";
inline constexpr std::string_view kCrossRefTable = "AltHdr";
inline constexpr std::string_view kConferenceTable = "ConfHdr";
inline constexpr std::string_view kHeaderCopyTable = "MainHdr2";
inline constexpr std::string_view kCrossRefCopyTable = "AltHdr2";
inline constexpr std::string_view kConferenceCopyTable = "ConfHdr2";
inline constexpr std::string_view kPacketHeaderTable = "QWKHdr";
inline constexpr std::string_view kPacketCrossRefTable = "QWKAltHdr";

const store::Layout& MasterLayout();         // MasterRec, 53 bytes
const store::Layout& HeaderLayout();         // MainHdr, MainHdr2, QWKHdr, 99 bytes
const store::Layout& CrossRefLayout();       // AltHdr, AltHdr2, QWKAltHdr, 8 bytes
const store::Layout& ConferenceLayout();     // ConfHdr, ConfHdr2, 62 bytes
const store::Layout& AltConferenceLayout();  // ConfHdr of the alternative layout, 64 bytes
const store::Layout& AltHeaderLayout();      // MainHdr of the alternative layout, 101 bytes

// The handles the jobs open their tables under.
inline constexpr int kMasterHandle = 1;
// The handle a job reads a table of the other file under while it writes the
// table of the same role under that role's own handle.
inline constexpr int kSourceHandle = 2;
inline constexpr int kConferenceHandle = 3;
inline constexpr int kHeaderHandle = 4;
inline constexpr int kCrossRefHandle = 7;
// The handle that keeps the database being replaced open and locked until
// its replacement is in place.
inline constexpr int kHoldHandle = 8;

// One record buffer per layout, shared by the jobs.
struct RecordBuffers {
  RecordBuffers();
  store::Record master;
  store::Record conference;
  store::Record header;
  store::Record cross_reference;
};

// MainDir + DatabaseName + extension (".HDR", ".HDB", ".DEL").
std::string DatabaseFile(const config::Configuration& config, const std::string& extension);
// MessageDir + DatabaseName + extension (".FIL", ".FIB").
std::string TextFile(const config::Configuration& config, const std::string& extension);
// ScratchDir + "Messages.HDR".
std::string PacketDatabaseFile(const config::Configuration& config);

// The header index set and the cross-reference pair that CreateHeaderIndexes
// creates, and the conference index pair, each in creation order.
const std::vector<store::StoredIndex>& HeaderIndexSet();
const std::vector<store::StoredIndex>& CrossRefIndexSet();
const std::vector<store::StoredIndex>& ConferenceIndexPair();

// Gives an open header table its nine indexes and then the cross-reference
// table its two, one by one; a refused index ends the creation there and the
// error goes to the caller.
void CreateHeaderIndexes(store::TableStore& store, int header_handle, int cross_reference_handle);
// Creates `indexes` on the handle's table in their order.
void CreateIndexes(store::TableStore& store, int handle,
                   const std::vector<store::StoredIndex>& indexes);
// "ConfIndex" and then "UsedConf" on an open conference table.
void CreateConferenceIndexes(store::TableStore& store, int conference_handle);

}  // namespace qwk::files
