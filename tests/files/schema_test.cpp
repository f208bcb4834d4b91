/*
 * Checks record layouts, file name derivation and the uniqueness rules of the indexes against a
 * real table store on a temporary drive. The fixture's helpers fill the shared record buffers and
 * insert them through a handle, so a test must open that handle's table first. Index creation
 * comes either before the inserts, to see a repeated key refused, or after them, to see the
 * creation itself fail.
 */
#include "files/schema.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dos/dos_error.h"
#include "files/job_test_support.h"

namespace qwk::files {
namespace {

using test::JobSetup;
using Names = std::vector<std::string>;

class SchemaTest : public ::testing::Test, public JobSetup {
 protected:
  // The tables a test opens live together in this one database file, told apart by handle and
  // table name.
  const std::string path = "C:\\MAIN\\MAILFILE.HDR";

  void Header(int cnum, int mnum, const char* from = "Sender") {
    // The buffer is shared between calls, so it is cleared to keep fields of the last header out
    // of this one.
    buffers.header.Clear();
    buffers.header.SetInt(hdr::CNUM, cnum);
    buffers.header.SetInt(hdr::MNUM, mnum);
    buffers.header.SetText(hdr::MFROM, from);
    buffers.header.SetText(hdr::STATUS, "N");
    store.Insert(kHeaderHandle, buffers.header);
  }
  void CrossRef(int confno, int cnum, int mnum) {
    buffers.cross_reference.SetInt(xref::CONFNO, confno);
    buffers.cross_reference.SetInt(xref::CNUM, cnum);
    buffers.cross_reference.SetInt(xref::MNUM, mnum);
    store.Insert(kCrossRefHandle, buffers.cross_reference);
  }
  // The records of the handle's table, walking it from the first.
  int Count(int handle) {
    int count = 0;
    for (store.MoveFirst(handle); !store.AtEnd(handle); store.MoveNext(handle)) ++count;
    return count;
  }
  void Conference(int rectype, int confno) {
    buffers.conference.Clear();
    buffers.conference.SetInt(conf::RECTYPE, rectype);
    buffers.conference.SetInt(conf::CONFNO, confno);
    store.Insert(kConferenceHandle, buffers.conference);
  }
};

TEST(SchemaLayoutTest, RecordLengthsAndFileNames) {
  EXPECT_EQ(MasterLayout().size(), 53);
  EXPECT_EQ(HeaderLayout().size(), 99);
  EXPECT_EQ(CrossRefLayout().size(), 8);
  EXPECT_EQ(ConferenceLayout().size(), 62);
  // The two alternative layouts are two bytes longer than their base: 64 against 62 here, 101
  // against 99 for headers.
  EXPECT_EQ(AltConferenceLayout().size(), 64);
  EXPECT_EQ(AltHeaderLayout().size(), 101);
  EXPECT_EQ(AltConferenceLayout().FindField("KILLED"), alt_conf::KILLED);
  // The index from hdr also finds EXPDATE here, so that field must keep its place in both header
  // layouts.
  EXPECT_EQ(AltHeaderLayout().field(hdr::EXPDATE).width, 4);

  config::Configuration config;
  config.MainDir = "C:\\MAIN\\";
  config.MessageDir = "D:\\MSG\\";
  config.ScratchDir = "C:\\TMP\\";
  config.DatabaseName = "MAILFILE";
  EXPECT_EQ(DatabaseFile(config, ".HDB"), "C:\\MAIN\\MAILFILE.HDB");
  EXPECT_EQ(TextFile(config, ".FIL"), "D:\\MSG\\MAILFILE.FIL");
  EXPECT_EQ(PacketDatabaseFile(config), "C:\\TMP\\Messages.HDR");

  // "Personal Mail" is padded to the 15 bytes of CONFNAME; a longer text is cut.
  RecordBuffers buffers;
  buffers.conference.SetText(conf::CONFNAME, "Personal Mail");
  EXPECT_EQ(buffers.conference.Text(conf::CONFNAME), "Personal Mail  ");
  buffers.conference.SetText(conf::CONFNAME, "A conference name too long");
  EXPECT_EQ(buffers.conference.Text(conf::CONFNAME), "A conference na");
  // A text field that was not set holds zero bytes, not blanks.
  EXPECT_EQ(buffers.conference.Text(conf::COMMENTS), std::string(30, '\0'));
}

TEST_F(SchemaTest, HeaderIndexesMakeMessagesUniquePerConference) {
  store.Open(kHeaderHandle, path, "MainHdr", HeaderLayout());
  store.Open(kCrossRefHandle, path, "AltHdr", CrossRefLayout());
  CreateHeaderIndexes(store, kHeaderHandle, kCrossRefHandle);
  EXPECT_EQ(store.IndexNames(kHeaderHandle),
            (Names{"ConfIndex", "FromIndex", "ToIndex", "SubjIndex", "SjStIndex", "FrStIndex",
                   "ToStIndex", "MessIndex", "StatIndex"}));
  EXPECT_EQ(store.IndexNames(kCrossRefHandle), (Names{"MessIndex", "PrimeIndex"}));

  Header(1, 100);
  Header(2, 100);  // the same number in another conference
  // The other sender gives this header a FromIndex key of its own, so that index is not what
  // refuses it.
  EXPECT_EQ(qwk::test::KindOf([&] { Header(1, 100, "Someone else"); }),
            dos::ErrorKind::kDuplicateKey);  // MessIndex
  EXPECT_EQ(Count(kHeaderHandle), 2);

  CrossRef(5, 1, 100);
  CrossRef(6, 1, 100);  // the same message in a second further conference
  EXPECT_EQ(qwk::test::KindOf([&] { CrossRef(5, 1, 100); }), dos::ErrorKind::kDuplicateKey);
  EXPECT_EQ(Count(kCrossRefHandle), 2);
  store.CloseAll();
}

TEST_F(SchemaTest, ARefusedHeaderIndexStopsTheCreationThere) {
  store.Open(kHeaderHandle, path, "MainHdr", HeaderLayout());
  store.Open(kCrossRefHandle, path, "AltHdr", CrossRefLayout());
  // Both go in before any index exists; with MessIndex in place the second insert would already be
  // refused.
  Header(1, 7);
  Header(1, 7);  // same conference, sender and number: FromIndex cannot be built
  EXPECT_EQ(qwk::test::KindOf([&] { CreateHeaderIndexes(store, kHeaderHandle, kCrossRefHandle); }),
            dos::ErrorKind::kDuplicateKey);
  // ConfIndex was built before the failure and stays, while the cross-reference table is not
  // reached.
  EXPECT_EQ(store.IndexNames(kHeaderHandle), Names{"ConfIndex"});
  EXPECT_EQ(store.IndexNames(kCrossRefHandle), Names{});
  store.CloseAll();
}

TEST_F(SchemaTest, UsedConfAllowsOneConferencePerKindAndNumber) {
  store.Open(kConferenceHandle, path, "ConfHdr", ConferenceLayout());
  CreateConferenceIndexes(store, kConferenceHandle);
  EXPECT_EQ(store.IndexNames(kConferenceHandle), (Names{"ConfIndex", "UsedConf"}));
  Conference(5, 9001);
  Conference(5, 9002);
  EXPECT_EQ(qwk::test::KindOf([&] { Conference(5, 9001); }), dos::ErrorKind::kDuplicateKey);
  Conference(1, 9001);  // the same number of another kind
  EXPECT_EQ(Count(kConferenceHandle), 3);

  // ConfIndex is not unique: both records numbered 9001, in stored order.
  store.SetIndex(kConferenceHandle, "ConfIndex");
  // The seek lands on the record of kind 5, stored first. The next step along ConfIndex goes to
  // kind 1 and skips 9002, though it was stored in between.
  store.SeekEqual(kConferenceHandle, {9001});
  store.Retrieve(kConferenceHandle, buffers.conference);
  EXPECT_EQ(buffers.conference.Int(conf::RECTYPE), 5);
  store.MoveNext(kConferenceHandle);
  store.Retrieve(kConferenceHandle, buffers.conference);
  EXPECT_EQ(buffers.conference.Int(conf::RECTYPE), 1);
  store.CloseAll();
}

}  // namespace
}  // namespace qwk::files
