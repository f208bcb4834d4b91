#include <gtest/gtest.h>

#include <functional>

#include "dos/dos_error.h"
#include "filmaint/job_fixture.h"
#include "filmaint/maintenance.h"
#include "support/plain_sqlite.h"

namespace qwk::filmaint {
namespace {

using test::Conference;
using test::CrossRef;
using test::JobFixture;
using test::Message;

// Copies the raw bytes of each record with an explicit length, so that zero bytes inside a record
// are kept. Comparing these strings checks all fields at once, padding included.
std::vector<std::string> Bytes(const std::vector<store::Record>& records) {
  std::vector<std::string> bytes;
  for (const store::Record& r : records) {
    bytes.emplace_back(reinterpret_cast<const char*>(r.bytes().data()), r.bytes().size());
  }
  return bytes;
}

// Passes the expected values through the fixture's own record builder, so that they can be
// compared byte for byte with what the job wrote.
std::vector<std::string> ConferenceBytes(const JobFixture& f, const std::vector<Conference>& cs) {
  std::vector<store::Record> records;
  for (const Conference& c : cs) records.push_back(f.MakeConference(c));
  return Bytes(records);
}

std::vector<std::string> HeaderBytes(const JobFixture& f, const std::vector<Message>& ms) {
  std::vector<store::Record> records;
  for (const Message& m : ms) records.push_back(f.MakeHeader(m));
  return Bytes(records);
}

TEST(SpecialConversionTest, TodaysDayNumberCountsOnlyTheLastTwoDigitsOfTheYear) {
  // The day number is (two-digit year − 90) × 365, plus the days of the months before, plus the
  // day. For 1996-03-15 that is 6 × 365 + 59 + 15 = 2264. January and February count as 59 days
  // even in the leap years 1996 and 2024.
  struct Case {
    dos::Date date;
    int day_number;
  } cases[] = {{{1996, 3, 15}, 2264},  {{2024, 3, 15}, -24016}, {{1990, 1, 1}, 1},
               {{2099, 12, 31}, 3650}, {{2000, 3, 23}, -32768},  // (0 − 90) × 365 + 59 + 23
               {{2000, 1, 1}, -32768}};  // beyond 16 bits: held at the smallest value
  for (const Case& c : cases) {
    // A converted database is refused a second time, so each date needs its own fixture. The clock
    // must be set before the job runs, because a header of status "O" receives today's day number
    // as its EXPDATE.
    JobFixture f;
    f.clock.Set(c.date);
    f.BuildEarlierDatabase({}, {{.cnum = 1, .mnum = 1, .status = "O", .rectype = 10}}, {});
    SpecialConversion(f.job);
    auto headers = f.Headers();
    ASSERT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers[0].Int(files::hdr::EXPDATE), c.day_number)
        << c.date.year << "-" << c.date.month << "-" << c.date.day;
  }
}

// The conversion gives the same result whether the store can move the
// records with their index entries, must build the indexes afresh, or has to
// convert record by record for a value that it reads otherwise than it stands.
TEST(SpecialConversionTest, ConvertsTheEarlierLayoutAndRecountsTheOrdinaryConferences) {
  struct Variant {
    const char* name;
    std::function<void(JobFixture&)> prepare;
    std::function<void(std::vector<Message>&)> expect;
  };
  const Variant variants[] = {
      {"headers without indexes", [](JobFixture&) {}, [](std::vector<Message>&) {}},
      {"headers with their indexes",
       [](JobFixture& f) {
         f.store.Open(files::kHeaderHandle, f.Database(), "MainHdr", files::AltHeaderLayout());
         f.store.Open(files::kCrossRefHandle, f.Database(), "AltHdr", files::CrossRefLayout());
         files::CreateHeaderIndexes(f.store, files::kHeaderHandle, files::kCrossRefHandle);
         f.store.CloseAll();
       },
       [](std::vector<Message>&) {}},
      {"a NULL, read as 0",
       [](JobFixture& f) {
         qwk::test::PlainSqlite(f.Host(f.Database()))
             .Run("UPDATE MainHdr SET MPTR = NULL WHERE CNUM = 3 AND MNUM = 4");
       },
       [](std::vector<Message>& converted) { converted[4].mptr = 0; }},
  };
  for (const Variant& variant : variants) {
    SCOPED_TRACE(variant.name);
    JobFixture f;
    const std::vector<Conference> conferences = {
        {.confno = 3,
         .total = 5,
         .new_count = 4,
         .archived = 4,
         .deleted = 4,
         .expired = 6,
         .killed = 9},
        {.confno = 9001, .total = 3, .new_count = 3, .expired = 2, .rectype = 5, .killed = 1},
        {.confno = 4, .total = 0, .new_count = 2, .archived = 1, .expired = 3},
        {.confno = 5, .total = -1, .new_count = 7, .deleted = 2},
        {.confno = 6, .total = 2, .new_count = 2, .expired = 1, .killed = 4}};
    f.BuildEarlierDatabase(
        conferences,
        {{.cnum = 3, .mnum = 1, .status = "A", .rectype = 10},
         {.cnum = 3, .mnum = 2, .status = "D", .rectype = 10},
         {.cnum = 9001, .mnum = 1, .status = "N", .rectype = 11},
         {.cnum = 3, .mnum = 3, .status = "N", .rectype = 11},
         {.cnum = 3, .mnum = 4, .status = "O", .mptr = 9, .mlen = 4, .rectype = 10},
         {.cnum = 4, .mnum = 1, .status = "N", .rectype = 10},
         {.cnum = 3, .mnum = 5, .status = "a", .rectype = 10},
         {.cnum = 4, .mnum = 2, .status = "O", .rectype = -32768}},
        {{9001, 3, 1}, {4, 3, 3}});
    variant.prepare(f);

    SpecialConversion(f.job);

    std::vector<Message> converted = {
        {.cnum = 3, .mnum = 1, .status = "Z", .expdate = 0, .rectype = 1},
        {.cnum = 3, .mnum = 2, .status = "D", .expdate = -1, .rectype = 1},
        {.cnum = 9001, .mnum = 1, .status = "N", .expdate = 1, .rectype = 2},
        {.cnum = 3, .mnum = 3, .status = "N", .expdate = 1, .rectype = 2},
        {.cnum = 3, .mnum = 4, .status = "O", .expdate = 2264, .mptr = 9, .mlen = 4, .rectype = 1},
        {.cnum = 4, .mnum = 1, .status = "N", .expdate = 1, .rectype = 1},
        {.cnum = 3, .mnum = 5, .status = "a", .expdate = 2264, .rectype = 1},
        // A record type below the 16-bit range wraps, as a record field does.
        {.cnum = 4, .mnum = 2, .status = "O", .expdate = 2264, .rectype = 32759}};
    variant.expect(converted);
    EXPECT_EQ(Bytes(f.Headers()), HeaderBytes(f, converted));
    // Conference 3 counts its headers; 9001 and those without messages keep
    // what they had; 6 lists messages but has none.
    const std::vector<Conference> recounted = {
        {.confno = 3, .total = 4, .new_count = 1, .archived = 1, .deleted = 1, .expired = 0},
        {.confno = 9001, .total = 3, .new_count = 3, .expired = 2, .rectype = 5},
        {.confno = 4, .total = 0, .new_count = 2, .archived = 1, .expired = 3},
        {.confno = 5, .total = -1, .new_count = 7, .deleted = 2},
        {.confno = 6}};
    EXPECT_EQ(Bytes(f.Conferences()), ConferenceBytes(f, recounted));
    ASSERT_EQ(f.CrossRefs().size(), 2u);
    EXPECT_EQ(f.CrossRefs()[1].Int(files::xref::CONFNO), 4);
    EXPECT_EQ(f.Records(f.Database(), "MasterRec", files::MasterLayout()).size(), 1u);
    EXPECT_EQ(
        f.Rows(f.Database(), "MasterRec", files::MasterLayout())[0].Text(files::master::USERNAME),
        "Earlier reader           ");

    // The intermediate copy keeps the counters from before the conversion,
    // without KILLED.
    EXPECT_EQ(f.Records(f.Previous(), "ConfHdr2", files::ConferenceLayout()),
              ConferenceBytes(f, conferences));
    EXPECT_EQ(f.Records(f.Previous(), "MainHdr2", files::HeaderLayout()),
              HeaderBytes(f, converted));
    EXPECT_EQ(f.Records(f.Previous(), "AltHdr2", files::CrossRefLayout()).size(), 2u);

    EXPECT_EQ(f.Indexes(f.Database(), "MainHdr", files::HeaderLayout()).size(), 9u);
    EXPECT_EQ(f.Indexes(f.Database(), "ConfHdr", files::ConferenceLayout()).size(), 2u);
    EXPECT_EQ(f.Indexes(f.Previous(), "MainHdr2", files::HeaderLayout()).size(), 9u);
    EXPECT_NE(f.screen.ToString().find("Re-Building Header File ...."), std::string::npos);
    // The last step is the recount of the new database's conferences.
    EXPECT_EQ(f.screen.RowText(25, 2, 22), "100 %  Recount       ");
  }
}

// An index of the earlier file whose entries are not those of its records
// (the entries of MTO under a declaration over MFROM): the new file's indexes
// are built from the records and pass SQLite's integrity check.
TEST(SpecialConversionTest, AnIndexThatDisagreesWithTheRecordsComesOutMended) {
  JobFixture f;
  f.BuildEarlierDatabase({{.confno = 3, .total = 2}},
                         {{.cnum = 3, .mnum = 1, .rectype = 10}, {.cnum = 3, .mnum = 2}}, {});
  {
    // The inner block closes this connection before the file is opened again below.
    qwk::test::PlainSqlite plain(f.Host(f.Database()));
    // The receivers run against the message numbers: message 1 gets "To 8" and message 2 gets "To
    // 7". The value is padded to 25 characters and stored as a BLOB.
    plain.Run("UPDATE MainHdr SET MTO = CAST(printf('%-25s', 'To ' || (9 - MNUM)) AS BLOB)");
    // The index is filled from MTO first, and then only its SQL text is rewritten to say MFROM.
    // The stored entries stay as they are, so a connection opened later reads a declaration that
    // they do not fit.
    plain.Run(
        "CREATE UNIQUE INDEX \"MainHdr.FromIndex\" ON \"MainHdr\" (\"CNUM\", \"MTO\", "
        "\"MNUM\"); PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = replace(sql, "
        "'MTO', 'MFROM') WHERE name = 'MainHdr.FromIndex'");
  }
  // Proves that the earlier file really is inconsistent; without this, the checks after the
  // conversion could pass for nothing.
  ASSERT_NE(qwk::test::PlainSqlite(f.Host(f.Database())).Rows("PRAGMA integrity_check"),
            std::vector<std::string>{"ok"});

  SpecialConversion(f.job);

  for (const std::string& file : {f.Database(), f.Previous()}) {
    EXPECT_EQ(qwk::test::PlainSqlite(f.Host(file)).Rows("PRAGMA integrity_check"),
              std::vector<std::string>{"ok"})
        << file;
  }
  EXPECT_EQ(f.Headers().size(), 2u);
}

// A conference with more new messages than its 16-bit counters hold counts
// up to 32,767 and stops there.
TEST(SpecialConversionTest, ARecountStopsAtTheLargestCountItsFieldHolds) {
  JobFixture f;
  std::vector<Message> headers;
  // Three more than a signed 16-bit field holds: a count that wrapped would read 32,770 − 65,536 =
  // −32,766.
  for (int n = 1; n <= 32770; ++n) headers.push_back({.cnum = 3, .mnum = n, .status = "N"});
  // The total of 1 has the conference recounted; one with a total of 0 would keep its old
  // counters.
  f.BuildEarlierDatabase({{.confno = 3, .total = 1}}, headers, {});

  SpecialConversion(f.job);

  const std::vector<store::Record> conferences = f.Conferences();
  ASSERT_EQ(conferences.size(), 1u);
  EXPECT_EQ(conferences[0].Int(files::conf::TOTALMSGS), 32767);
  EXPECT_EQ(conferences[0].Int(files::conf::NEW), 32767);
  EXPECT_EQ(conferences[0].Int(files::conf::ARCHIVED), 0);
}

// Where a value (a NULL) has the headers converted one by one, their indexes
// are set aside and made again in their place: the .HDB file lists its
// indexes as one converted inside the store does.
TEST(SpecialConversionTest, HeadersConvertedOneByOneKeepTheFilesIndexOrder) {
  std::vector<std::vector<std::string>> orders;
  for (const bool one_by_one : {false, true}) {
    JobFixture f;
    f.BuildEarlierDatabase({{.confno = 3, .total = 2}},
                           {{.cnum = 3, .mnum = 1}, {.cnum = 3, .mnum = 2}}, {{3, 3, 1}});
    if (one_by_one) {
      // The NULL stands in STATUS2 of one header only, and it alone makes the second pass convert
      // record by record.
      qwk::test::PlainSqlite(f.Host(f.Database()))
          .Run("UPDATE MainHdr SET STATUS2 = NULL WHERE MNUM = 2");
    }
    SpecialConversion(f.job);
    // The rowid order of sqlite_schema is the order in which its entries stand in the file, which
    // sorting by name would hide.
    orders.push_back(
        qwk::test::PlainSqlite(f.Host(f.Previous()))
            .Rows("SELECT name FROM sqlite_schema WHERE type = 'index' ORDER BY rowid"));
    EXPECT_EQ(qwk::test::PlainSqlite(f.Host(f.Previous())).Rows("PRAGMA integrity_check"),
              std::vector<std::string>{"ok"});
  }
  EXPECT_EQ(orders[1], orders[0]);
  // Two empty lists would also be equal, and front() needs an element.
  ASSERT_FALSE(orders[0].empty());
  EXPECT_EQ(orders[0].front(), "MainHdr2.ConfIndex");
}

// Records of one key: refused before the earlier file or the .HDB file
// change, with the key named; no work file is left. Headers are converted
// inside the store, or one by one where a value elsewhere (a NULL) asks for
// it; conferences one by one.
struct RepeatedKeyCase {
  const char* name;
  std::vector<Conference> conferences;
  const char* change;  // SQL run on the earlier file, or nothing
  // The message without its closing advice to run /REPAIR, which the test appends.
  const char* refusal;
};

// Both headers share CNUM 3, MTO "To 1" and MNUM 1 but differ in MFROM, so the key that repeats is
// that of ToIndex. In the last case the headers first get MNUM 1 and 2 from their rowids, which
// leaves the conferences as the only repeated key.
const RepeatedKeyCase kRepeatedKeyCases[] = {
    {"two headers, converted inside the store",
     {{.confno = 3, .total = 2}},
     "",
     "Duplicate value for unique index MainHdr.ToIndex: CNUM 3, MTO \"To 1\", MNUM 1 (2 records)"},
    {"two headers, converted one by one",
     {{.confno = 3, .total = 2}},
     "UPDATE MainHdr SET STATUS2 = NULL WHERE rowid = 1",
     "Duplicate value for unique index MainHdr.ToIndex: CNUM 3, MTO \"To 1\", MNUM 1 (2 records)"},
    {"two conferences",
     {{.confno = 3, .total = 2}, {.confno = 3}},
     "UPDATE MainHdr SET MNUM = rowid",
     "Duplicate value for unique index ConfHdr.UsedConf: RECTYPE 1, CONFNO 3 (2 records)"},
};

TEST(SpecialConversionTest, ARepeatedUniqueKeyIsRefusedWithTheKeyNamedAndRepairSuggested) {
  for (const RepeatedKeyCase& c : kRepeatedKeyCases) {
    SCOPED_TRACE(c.name);
    JobFixture f;
    f.BuildEarlierDatabase(c.conferences,
                           {{.cnum = 3, .mnum = 1, .from = "Ann"}, {.cnum = 3, .mnum = 1}}, {});
    if (*c.change != '\0') qwk::test::PlainSqlite(f.Host(f.Database())).Run(c.change);
    // A recognisable text in place of an .HDB file shows whether the refused job touched it.
    f.WriteHost(f.Previous(), "left over");
    // Read after the case's own change, so that only what the job does can make a difference.
    const std::string before = f.ReadHost(f.Database());

    EXPECT_EQ(qwk::test::ErrorOf([&] { SpecialConversion(f.job); }),
              std::string(c.refusal) + "; run /REPAIR to mend it");
    EXPECT_EQ(f.ReadHost(f.Database()), before);
    EXPECT_EQ(f.ReadHost(f.Previous()), "left over");
    // The two work files must be gone as well once the job has failed.
    EXPECT_FALSE(f.Exists(files::DatabaseFile(f.config, ".HR~")));
    EXPECT_FALSE(f.Exists(files::DatabaseFile(f.config, ".HB~")));
  }
}

TEST(SpecialConversionTest, ADatabaseInTheCurrentLayoutIsRefusedAndLeftAsItWas) {
  // The current layout is reached in two ways: by an earlier conversion, whose .HDB copy must then
  // survive the second call, or by building the database in that layout directly.
  for (bool converted_before : {true, false}) {
    JobFixture f;
    if (converted_before) {
      f.BuildEarlierDatabase({{.confno = 3, .total = 1}}, {{.cnum = 3, .mnum = 1, .rectype = 10}},
                             {});
      SpecialConversion(f.job);
    } else {
      f.BuildDatabase({{.confno = 3, .total = 1}}, {{.cnum = 3, .mnum = 1}});
      f.WriteHost(f.Previous(), "left over");
    }
    const std::string database = f.ReadHost(f.Database());
    const std::string previous = f.ReadHost(f.Previous());

    try {
      SpecialConversion(f.job);
      // Reached only if the job returns normally, which would otherwise let the test pass without
      // a check.
      ADD_FAILURE() << "no error";
    } catch (const dos::DosError& error) {
      EXPECT_EQ(error.dos_path(), f.Database());
      EXPECT_NE(error.message().find("earlier record layout"), std::string::npos)
          << error.message();
    }
    EXPECT_EQ(f.ReadHost(f.Database()), database) << converted_before;
    EXPECT_EQ(f.ReadHost(f.Previous()), previous) << converted_before;
    // A refused job must leave handles 1 to 9 closed, so that a later job can open its files under
    // them.
    for (int handle = 1; handle <= 9; ++handle) EXPECT_FALSE(f.store.IsOpen(handle)) << handle;
  }
}

}  // namespace
}  // namespace qwk::filmaint
