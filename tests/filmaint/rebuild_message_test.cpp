/*
 * Runs RebuildMessageFile on small sample databases and compares what it leaves behind with
 * results worked out by hand. A test typically writes a text file, builds headers whose MPTR and
 * MLEN point into that text, runs the job, and then reads the text, headers, cross-references and
 * counters back through the fixture. MPTR counts from 1, so the sample positions and the text must
 * be laid out together. The fixture's log, screen, keyboard and message sink let further tests
 * check the sizes of reads and writes and what the user is shown. Several tests run the job twice,
 * because a second run has to find a consistent pair of files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <ostream>

#include "dos/dos_error.h"
#include "filmaint/job_fixture.h"
#include "filmaint/maintenance.h"
#include "support/plain_sqlite.h"

namespace qwk::filmaint {
namespace {

using test::Body;
using test::Conference;
using test::JobFixture;
using test::Message;

// The four counts of one conference record. After a rebuild the total is the kept headers of the
// conference plus the cross-references that remain in it. EXPDATE 1 counts as new and EXPDATE 0 as
// archived, while another value, such as 400, adds to the total alone.
struct Counters {
  int total, new_count, archived, deleted;
  bool operator==(const Counters&) const = default;
};

// GoogleTest finds this operator by argument-dependent lookup, so a failed comparison shows the
// four named counts instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Counters& c) {
  return out << "{total " << c.total << ", new " << c.new_count << ", archived " << c.archived
             << ", deleted " << c.deleted << "}";
}

// Keys the counters by CONFNO; of two records with the same number the later one would stay. The
// result is a plain map, so indexing it with a conference that has no record yields four zeros,
// not an error.
std::map<int, Counters> CountersByConference(JobFixture& f) {
  using namespace files::conf;
  std::map<int, Counters> counters;
  for (const store::Record& c : f.Conferences()) {
    counters[c.Int(CONFNO)] = {c.Int(TOTALMSGS), c.Int(NEW), c.Int(ARCHIVED), c.Int(DELETED)};
  }
  return counters;
}

// Keys the headers by (CNUM, MNUM). emplace keeps the first of two equal keys, so the size of the
// map counts distinct keys, not records.
std::map<std::pair<int, int>, store::Record> HeadersByKey(JobFixture& f) {
  std::map<std::pair<int, int>, store::Record> headers;
  for (const store::Record& h : f.Headers()) {
    headers.emplace(std::pair{h.Int(files::hdr::CNUM), h.Int(files::hdr::MNUM)}, h);
  }
  return headers;
}

// Cuts a body out of the current text file by its header. MPTR counts from 1 and substr from 0,
// hence the minus one: MPTR 101 starts at offset 100. A position more than one past the end makes
// substr throw, which fails the test.
std::string BodyOf(JobFixture& f, const store::Record& header) {
  const std::string text = f.ReadHost(f.Text());
  return text.substr(static_cast<std::size_t>(header.Int(files::hdr::MPTR) - 1),
                     static_cast<std::size_t>(header.Int(files::hdr::MLEN)));
}

// Spells out runs of equal sizes as the flat list that the log holds: {{19, 5120}, {1, 2720}}
// becomes nineteen entries of 5120 and one of 2720.
std::vector<std::size_t> Pieces(std::initializer_list<std::pair<int, std::size_t>> runs) {
  std::vector<std::size_t> pieces;
  for (auto [count, size] : runs)
    pieces.insert(pieces.end(), static_cast<std::size_t>(count), size);
  return pieces;
}

TEST(RebuildMessageFileTest, PutsTheKeptBodiesBackToBackInKeyOrderInPiecesOf5120Bytes) {
  // The headers are given out of key order on purpose, and the bodies lie in yet another order.
  // Only a job that goes by key, not by record or by old position, produces the text expected
  // below.
  JobFixture f;
  // The previous text: a deleted body, then the bodies of messages 3 and 1.
  const std::string old_text = Body(9, 50) + Body(3, 12000) + Body(1, 100);
  f.WriteHost(f.Text(), old_text);
  f.BuildDatabase({{.confno = 1, .total = 9, .new_count = 9}},
                  {{.cnum = 1, .mnum = 3, .expdate = 400, .mptr = 51, .mlen = 12000},
                   {.cnum = 1, .mnum = 1, .expdate = 1, .mptr = 12051, .mlen = 100},
                   {.cnum = 1, .mnum = 4, .status = "D", .mptr = 1, .mlen = 50},
                   {.cnum = 1, .mnum = 2, .expdate = 0, .mptr = 1, .mlen = 0}});

  RebuildMessageFile(f.job);

  EXPECT_EQ(f.ReadHost(f.Text()), Body(1, 100) + Body(3, 12000));
  EXPECT_EQ(f.ReadHost(f.PreviousText()), old_text);
  auto headers = HeadersByKey(f);
  ASSERT_EQ(headers.size(), 3u);
  // Message 2 has no body but still gets a position, the one where the next body begins: 1 + 100 =
  // 101, shared with message 3. EXPDATE 1 turns the status of message 1 into N, and EXPDATE 0
  // gives message 2 an O.
  struct Expected {
    int mnum, mptr, mlen;
    std::string status;
  } expected[] = {{1, 1, 100, "N"}, {2, 101, 0, "O"}, {3, 101, 12000, "O"}};
  for (const Expected& e : expected) {
    const store::Record& h = headers.at({1, e.mnum});
    EXPECT_EQ(h.Int(files::hdr::MPTR), e.mptr) << e.mnum;
    EXPECT_EQ(h.Int(files::hdr::MLEN), e.mlen) << e.mnum;
    EXPECT_EQ(h.Text(files::hdr::STATUS), e.status) << e.mnum;
  }
  // A body is copied in pieces of its own: 100 bytes for message 1, then 5120 + 5120 + 1760 =
  // 12000 for message 3. The empty body of message 2 causes neither a read nor a write.
  EXPECT_EQ(f.log.writes[f.NewText()], (std::vector<std::size_t>{100, 5120, 5120, 1760}));
  EXPECT_EQ(f.log.reads[f.Text()], (std::vector<std::size_t>{100, 5120, 5120, 1760}));
  // Message 1 lies after message 3, not before: two stretches read ahead.
  using Stretches = std::vector<std::pair<std::int64_t, std::int64_t>>;
  // Read-ahead stretches are pairs of offset and length, and offsets count from 0: MPTR 12051
  // becomes 12050 and MPTR 51 becomes 50.
  EXPECT_EQ(f.log.read_aheads[f.Text()], (Stretches{{12050, 100}, {50, 12000}}));
  // Three headers stay. Message 1 is new, message 2 is archived, and message 3 with EXPDATE 400 is
  // neither. The stale nine in total and new must be replaced, not added to.
  EXPECT_EQ(CountersByConference(f)[1], (Counters{3, 1, 1, 0}));
}

// Bodies that lie back to back in the old text file, as a packet's bodies of
// one conference do, are read ahead in one stretch, as far as a read ahead
// holds; the disk never sees a byte more than the bodies hold.
TEST(RebuildMessageFileTest, ReadsBodiesThatLieBackToBackInOneStretch) {
  JobFixture f;
  // Half of the read-ahead limit, so two such bodies fit into one stretch by themselves, but not
  // when the 500 bytes of message 3 come before them.
  constexpr std::int64_t kBig = dos::ByteFile::kReadAheadBytes / 2;
  f.WriteHost(f.Text(), Body(1, 300) + Body(2, 400) + Body(9, 50) + Body(3, 500) + Body(4, kBig) +
                            Body(5, kBig));
  f.BuildDatabase({{.confno = 1}}, {{.cnum = 1, .mnum = 1, .mptr = 1, .mlen = 300},
                                    {.cnum = 1, .mnum = 2, .mptr = 301, .mlen = 400},
                                    {.cnum = 1, .mnum = 9, .status = "D", .mptr = 701, .mlen = 50},
                                    {.cnum = 1, .mnum = 3, .mptr = 751, .mlen = 500},
                                    {.cnum = 1, .mnum = 4, .mptr = 1251, .mlen = kBig},
                                    {.cnum = 1, .mnum = 5, .mptr = 1251 + kBig, .mlen = kBig}});

  RebuildMessageFile(f.job);

  EXPECT_EQ(f.ReadHost(f.Text()),
            Body(1, 300) + Body(2, 400) + Body(3, 500) + Body(4, kBig) + Body(5, kBig));
  using Stretches = std::vector<std::pair<std::int64_t, std::int64_t>>;
  // Messages 1 and 2 join to 300 + 400 = 700 bytes. The 50 bytes of the deleted message 9 at
  // offset 700 break the run, so the next stretch starts at 750. It takes messages 3 and 4; adding
  // message 5 would pass the limit, so that body starts a stretch of its own at 1250 + kBig.
  EXPECT_EQ(f.log.read_aheads[f.Text()],
            (Stretches{{0, 700}, {750, 500 + kBig}, {1250 + kBig, kBig}}));
}

TEST(RebuildMessageFileTest, CopiesALargeBodyThroughOneBufferOf5120Bytes) {
  JobFixture f;
  f.WriteHost(f.Text(), Body(2, 100000) + Body(5, 2720));
  f.BuildDatabase({{.confno = 1}}, {{.cnum = 1, .mnum = 1, .mptr = 1, .mlen = 100000},
                                    {.cnum = 1, .mnum = 2, .mptr = 100001, .mlen = 2720}});

  RebuildMessageFile(f.job);

  EXPECT_EQ(f.ReadHost(f.Text()), Body(2, 100000) + Body(5, 2720));
  // 19 * 5120 + 2720 = 100000, and the second body adds a piece of 2720. The short last piece of
  // one body is not filled up with the start of the next, or the list would show a twentieth piece
  // of 5120.
  EXPECT_EQ(f.log.writes[f.NewText()], Pieces({{19, 5120}, {1, 2720}, {1, 2720}}));
  const auto& reads = f.log.reads[f.Text()];
  EXPECT_EQ(*std::max_element(reads.begin(), reads.end()), 5120u);
}

// Headers whose STATUS changes in number: the indexes over it go for the
// passes and come back, the file's indexes stand as they stood, in their order,
// with the keys of the new records.
// Whatever share of the headers goes or changes STATUS, and however another
// program spelled the indexes, the file keeps every index, in its order,
// with its SQL as it was, sound and in step with the records; nothing of a
// removed header lingers in the file's free pages.
struct IndexCase {
  // Also serves as the suffix of the test's name, where GoogleTest accepts only letters, digits
  // and underscores.
  const char* name;
  int removed_one_in;  // a header in this many has STATUS "D"; 0: none
  // True gives the headers EXPDATE 0 or 1, which makes the job write O or N over the stored Z.
  // False gives them 30, which leaves the Z alone.
  bool statuses_change;
};

// GoogleTest calls this to print the parameter; without it a failure would list the bytes of the
// struct.
void PrintTo(const IndexCase& c, std::ostream* out) {
  *out << c.name;
}

class RebuildMessageIndexTest : public ::testing::TestWithParam<IndexCase> {};

TEST_P(RebuildMessageIndexTest, TheIndexesStandAsBefore) {
  const IndexCase& c = GetParam();
  JobFixture f;
  std::vector<Message> messages;
  std::string text;
  std::string expected_statuses;
  for (int n = 1; n <= 40; ++n) {
    const bool removed = c.removed_one_in > 0 && n % c.removed_one_in == 0;
    // The position is taken from the length of the text before this body is appended below, so it
    // names the body's first byte: message 3 gets 20 + 1 = 21. Removed messages have bodies too,
    // which leaves gaps in the old text for the job to close.
    messages.push_back({.cnum = static_cast<std::int16_t>(n % 3),
                        .mnum = n,
                        .status = removed ? "D" : "Z",
                        .expdate = static_cast<std::int16_t>(!c.statuses_change ? 30
                                                             : n % 2 == 0       ? 0
                                                                                : 1),
                        .mptr = static_cast<std::int32_t>(text.size()) + 1,
                        .mlen = 10,
                        .from = (removed ? "Gone " : "Kept ") + std::to_string(n)});
    text += Body(n, 10);
    if (!removed) expected_statuses += !c.statuses_change ? 'Z' : n % 2 == 0 ? 'O' : 'N';
  }
  std::sort(expected_statuses.begin(), expected_statuses.end());  // in "StatIndex" order
  f.WriteHost(f.Text(), text);
  // The second cross-reference names message 4 of conference 2, but message 4 lies in conference 1
  // (4 % 3), so it is an orphan and AltHdr loses a record even where no header goes.
  f.BuildDatabase({{.confno = 0}, {.confno = 1}, {.confno = 2}}, messages, {{1, 2, 2}, {0, 2, 4}});
  f.AddForeignIndexes();
  // Ordering by rowid makes the comparison cover the order of the indexes as well as their names
  // and their exact SQL text.
  const std::string schema_query =
      "SELECT tbl_name, name, sql FROM sqlite_schema WHERE type = 'index' ORDER BY rowid";
  std::vector<std::string> before;
  {
    qwk::test::PlainSqlite plain(f.Host(f.Database()));
    plain.Run("DROP INDEX \"MainHdr.SjStIndex\"");
    // The same kind of index in another program's spelling: brackets, backquotes, lower case, ASC
    // and no space before the parenthesis. A job that dropped it and wrote its own SQL in its
    // place would change the text that the query returns.
    plain.Run(
        "CREATE UNIQUE INDEX [MainHdr.SjStIndex] on MainHdr(cnum ASC,`status`,\"MSUBJ\",MNUM)");
    plain.Run("DROP INDEX \"MainHdr.StatIndex\"");
    plain.Run("CREATE INDEX \"MainHdr.StatIndex\" ON \"MainHdr\"(\"STATUS\")");
    // A partial index and, on the next line, one over an expression. Neither can be described by a
    // plain list of columns, so they survive only if their own SQL is kept.
    plain.Run("CREATE INDEX ByExpiry ON MainHdr (EXPDATE) WHERE STATUS <> 'X'");
    plain.Run("CREATE INDEX \"MainHdr.Lower\" ON MainHdr (lower(MFROM))");
    before = plain.Rows(schema_query);
  }

  RebuildMessageFile(f.job);

  {
    qwk::test::PlainSqlite plain(f.Host(f.Database()));
    EXPECT_EQ(plain.Rows(schema_query), before);
  }
  EXPECT_EQ(f.store.IntegrityProblems(f.Database()), std::vector<std::string>{});
  const std::string stored = f.ReadHost(f.Database());
  // Shows that sender names can be found in the raw bytes of the database file, which gives the
  // next check its meaning. Message 1 is kept in each of the four cases.
  EXPECT_NE(stored.find("Kept 1"), std::string::npos);
  // Searches the whole file, not just the live records, so a removed header left in a free page or
  // in the unused part of a page is found as well.
  EXPECT_EQ(stored.find("Gone "), std::string::npos);
  f.store.Open(files::kHeaderHandle, f.Database(), "MainHdr", files::HeaderLayout());
  // The records are read in the order of StatIndex, so the letters must come out sorted. With one
  // header in four removed and the statuses changing, that is twenty N from the odd numbers
  // followed by ten O.
  f.store.SetIndex(files::kHeaderHandle, "StatIndex");
  std::string statuses;
  for (; !f.store.AtEnd(files::kHeaderHandle); f.store.MoveNext(files::kHeaderHandle)) {
    f.store.Retrieve(files::kHeaderHandle, f.job.buffers.header);
    statuses += f.job.buffers.header.Text(files::hdr::STATUS);
  }
  f.store.CloseAll();
  EXPECT_EQ(statuses, expected_statuses);
}

INSTANTIATE_TEST_SUITE_P(Shapes, RebuildMessageIndexTest,
                         ::testing::Values(IndexCase{"NothingChanges", 0, false},
                                           IndexCase{"MostStatusLettersChange", 4, true},
                                           IndexCase{"HalfTheHeadersGo", 2, false},
                                           IndexCase{"OneHeaderGoes", 40, false}),
                         [](const ::testing::TestParamInfo<IndexCase>& info) {
                           return std::string(info.param.name);
                         });

// Covers three ways for a message to go: status C, a negative EXPDATE and status D.
// Cross-references to those messages go with them, and so does the one to message 99, which has no
// header. Conferences 2 and 3 own no headers and count just the one reference that each has left.
TEST(RebuildMessageFileTest, RemovesDeletedMessagesWithTheirBodiesAndCrossReferences) {
  JobFixture f;
  f.WriteHost(f.Text(), Body(1, 10) + Body(2, 20) + Body(3, 30) + Body(4, 40));
  f.BuildDatabase({{.confno = 1}, {.confno = 2}, {.confno = 3}},
                  {{.cnum = 1, .mnum = 1, .mptr = 1, .mlen = 10},
                   {.cnum = 1, .mnum = 2, .status = "C", .mptr = 11, .mlen = 20},
                   {.cnum = 1, .mnum = 3, .expdate = -1, .mptr = 31, .mlen = 30},
                   {.cnum = 1, .mnum = 4, .status = "D", .mptr = 61, .mlen = 40}},
                  {{2, 1, 1}, {2, 1, 2}, {3, 1, 3}, {3, 1, 4}, {3, 1, 1}, {2, 1, 99}});

  RebuildMessageFile(f.job);

  EXPECT_EQ(f.ReadHost(f.Text()), Body(1, 10));
  auto headers = HeadersByKey(f);
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_TRUE(headers.contains({1, 1}));
  std::vector<std::tuple<int, int, int>> cross_references;
  for (const store::Record& x : f.CrossRefs()) {
    cross_references.emplace_back(x.Int(files::xref::CONFNO), x.Int(files::xref::CNUM),
                                  x.Int(files::xref::MNUM));
  }
  EXPECT_EQ(cross_references, (std::vector<std::tuple<int, int, int>>{{2, 1, 1}, {3, 1, 1}}));
  auto counters = CountersByConference(f);
  EXPECT_EQ(counters[1], (Counters{1, 0, 0, 0}));
  EXPECT_EQ(counters[2], (Counters{1, 0, 0, 0}));
  EXPECT_EQ(counters[3], (Counters{1, 0, 0, 0}));
}

// Conference 4 has headers before the run but none after it, so its counts must be written as
// zeros. This differs from a conference that never had a header or a cross-reference, whose counts
// are left as they were.
TEST(RebuildMessageFileTest, AConferenceWhoseEveryMessageGoesCountsNothing) {
  JobFixture f;
  f.WriteHost(f.Text(), Body(1, 10) + Body(2, 20));
  f.BuildDatabase({{.confno = 1, .total = 5}, {.confno = 4, .total = 2, .deleted = 2}},
                  {{.cnum = 1, .mnum = 1, .mptr = 1, .mlen = 10},
                   {.cnum = 4, .mnum = 1, .status = "D", .mptr = 11, .mlen = 10},
                   {.cnum = 4, .mnum = 2, .expdate = -1, .mptr = 21, .mlen = 10}});

  RebuildMessageFile(f.job);

  auto counters = CountersByConference(f);
  EXPECT_EQ(counters[1], (Counters{1, 0, 0, 0}));
  EXPECT_EQ(counters[4], (Counters{0, 0, 0, 0}));
}

TEST(RebuildMessageFileTest, PassedOverHeadersKeepTheirBodiesAndChangeOnlyWhereTheyPoint) {
  JobFixture f;
  // The previous text holds the bodies in the opposite order of their keys.
  f.WriteHost(f.Text(), Body(4, 40) + Body(3, 30) + Body(2, 20) + Body(1, 10));
  // Three reasons to be passed over: a negative CNUM, a negative MNUM, and RECTYPE 2. The third
  // has status D and still stays, and none of the statuses follows EXPDATE.
  const std::vector<Message> passed_over = {
      {.cnum = -1, .mnum = 5, .expdate = 1, .mptr = 91, .mlen = 10},
      {.cnum = 0, .mnum = -3, .expdate = 0, .mptr = 71, .mlen = 20},
      {.cnum = 1, .mnum = 2, .status = "D", .expdate = 1, .mptr = 41, .mlen = 30, .rectype = 2}};
  std::vector<Message> messages = passed_over;
  messages.push_back({.cnum = 1, .mnum = 3, .mptr = 1, .mlen = 40});
  f.BuildDatabase({{.confno = 1}}, messages);

  RebuildMessageFile(f.job);

  // Every body that stays, in key order, keys below (0, 0) first.
  EXPECT_EQ(f.ReadHost(f.Text()), Body(1, 10) + Body(2, 20) + Body(3, 30) + Body(4, 40));
  auto headers = HeadersByKey(f);
  ASSERT_EQ(headers.size(), 4u);
  // In key order the bodies take 10, 20 and 30 bytes, so they begin at 1, 11 and 31, and the
  // ordinary message 3 follows at 61.
  const int new_positions[] = {1, 11, 31};
  for (std::size_t i = 0; i < passed_over.size(); ++i) {
    Message moved = passed_over[i];
    moved.mptr = new_positions[i];
    // Compares the whole record with a freshly made one that differs only in MPTR, so a change to
    // the status or to another field would show.
    EXPECT_EQ(headers.at({moved.cnum, moved.mnum}).bytes(), f.MakeHeader(moved).bytes())
        << moved.mnum;
  }
  EXPECT_EQ(headers.at({1, 3}).Int(files::hdr::MPTR), 61);
  // Passed-over headers are not counted: conference 1 has two headers, and its total is 1.
  EXPECT_EQ(CountersByConference(f)[1], (Counters{1, 0, 0, 0}));

  // A second run finds every body where the first one put it.
  RebuildMessageFile(f.job);
  EXPECT_EQ(f.ReadHost(f.Text()), Body(1, 10) + Body(2, 20) + Body(3, 30) + Body(4, 40));
  EXPECT_EQ(HeadersByKey(f).at({-1, 5}).Int(files::hdr::MPTR), 1);
}

TEST(RebuildMessageFileTest, AnEmptyHeaderTableGivesAnEmptyTextFileAndWorkFilesAreReplaced) {
  JobFixture f;
  f.WriteHost(f.Text(), "previous text");
  f.WriteHost(f.PreviousText(), "older text left by an earlier run");
  // A work file left by an earlier run. It must be gone afterwards, even though there is no
  // message to delete.
  f.WriteHost(files::DatabaseFile(f.config, ".DEL"), "deletions");
  f.BuildDatabase({{.confno = 1, .total = 4}, {.confno = 2, .total = 6}}, {});

  RebuildMessageFile(f.job);

  ASSERT_TRUE(f.Exists(f.Text()));
  EXPECT_EQ(f.ReadHost(f.Text()), "");
  EXPECT_EQ(f.ReadHost(f.PreviousText()), "previous text");
  EXPECT_FALSE(f.Exists(files::DatabaseFile(f.config, ".DEL")));
  // Conferences without a header or a cross-reference keep their counts.
  auto counters = CountersByConference(f);
  EXPECT_EQ(counters[1], (Counters{4, 0, 0, 0}));
  EXPECT_EQ(counters[2], (Counters{6, 0, 0, 0}));
}

TEST(RebuildMessageFileTest, CountsEachConferenceFromItsKeptHeadersAndCrossReferences) {
  JobFixture f;
  std::string text;
  std::vector<Message> messages;
  // Fills in position and length so that the bodies lie back to back in the order of the calls.
  // The position has to be set before the text grows.
  auto add = [&](Message m) {
    m.mptr = static_cast<std::int32_t>(text.size()) + 1;
    m.mlen = 5;
    text += Body(m.mnum, 5);
    messages.push_back(m);
  };
  add({.cnum = 3, .mnum = 1, .expdate = 1});
  add({.cnum = 3, .mnum = 2, .expdate = 0});
  add({.cnum = 3, .mnum = 3, .status = "D"});
  add({.cnum = 4, .mnum = 1, .expdate = 1});
  add({.cnum = 4, .mnum = 2, .expdate = 1});
  add({.cnum = 6, .mnum = 1, .expdate = 1});  // conference 6 does not exist
  f.WriteHost(f.Text(), text);
  f.BuildDatabase(
      {{.confno = 1, .total = 5, .new_count = 5},
       {.confno = 3, .total = 30, .new_count = 30, .archived = 30, .deleted = 30},
       {.confno = 4, .total = 40, .new_count = 40, .archived = 40, .deleted = 40},
       {.confno = 5, .total = 50, .new_count = 50, .archived = 50, .deleted = 50},
       {.confno = 7, .total = 70, .new_count = 70, .archived = 70, .deleted = 70}},
      messages,
      // In message order conference 5 is reached twice, conference 3 after
      // the header pass has left it; conference 8 does not exist.
      {{5, 3, 1}, {4, 3, 1}, {8, 3, 2}, {3, 4, 1}, {5, 4, 2}, {4, 6, 1}, {5, 6, 1}, {3, 9, 9}});

  RebuildMessageFile(f.job);

  // Conference 3 keeps two headers and gains the reference to message 1 of conference 4: 2 + 1 =
  // 3. Conference 4 has two headers and two references, which makes 4. Conference 5 has three
  // references and no header; references raise the total but not the new count. Conferences 1 and
  // 7 have neither and keep their old figures.
  std::map<int, Counters> expected = {{1, {5, 5, 0, 0}},
                                      {3, {3, 1, 1, 0}},
                                      {4, {4, 2, 0, 0}},
                                      {5, {3, 0, 0, 0}},
                                      {7, {70, 70, 70, 70}}};
  EXPECT_EQ(CountersByConference(f), expected);
  // The header of the missing conference is kept with its body; the
  // cross-reference into the missing conference stays, the orphan goes.
  EXPECT_EQ(BodyOf(f, HeadersByKey(f).at({6, 1})), Body(1, 5));
  EXPECT_EQ(f.CrossRefs().size(), 7u);

  // A second run over its own output must change nothing: counters are counted afresh rather than
  // added up, and the bodies already lie in key order.
  const auto headers = f.Records(f.Database(), "MainHdr", files::HeaderLayout());
  const auto new_text = f.ReadHost(f.Text());
  RebuildMessageFile(f.job);
  EXPECT_EQ(CountersByConference(f), expected);
  EXPECT_EQ(f.Records(f.Database(), "MainHdr", files::HeaderLayout()), headers);
  EXPECT_EQ(f.ReadHost(f.Text()), new_text);
}

// Bodies that lie wholly or partly outside the previous text file.
void BuildCutBodies(JobFixture& f) {
  f.WriteHost(f.Text(), Body(1, 10) + Body(2, 20) + Body(3, 30));
  const std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  // The text holds 60 bytes. Message 2 asks for 500 from position 41 and finds 20, so 480 are
  // missing. Positions 0, -7 and 61 lie outside the text. Message 5 has a negative length and
  // counts as cut although no byte is missing. Message 7 would overflow 32 bits if position and
  // length were added as such, and so does the sum of missing bytes. Messages 1 and 8 are whole.
  f.BuildDatabase({{.confno = 1}}, {{.cnum = 1, .mnum = 1, .mptr = 1, .mlen = 10},
                                    {.cnum = 1, .mnum = 2, .mptr = 41, .mlen = 500},
                                    {.cnum = 1, .mnum = 3, .mptr = 0, .mlen = 5},
                                    {.cnum = 1, .mnum = 4, .mptr = -7, .mlen = 5},
                                    {.cnum = 1, .mnum = 5, .mptr = 5, .mlen = -5},
                                    {.cnum = 1, .mnum = 6, .mptr = 61, .mlen = 1},
                                    {.cnum = 1, .mnum = 7, .mptr = kMax, .mlen = kMax},
                                    {.cnum = 1, .mnum = 8, .mptr = 11, .mlen = 20}});
}

// 480 + 5 + 5 + 0 + 1 + 2,147,483,647 bytes that the text file does not hold.
constexpr char kCutNote[] =
    "6 bodies cut to the text that exists, 2,147,484,138 bytes missing: CNUM 1, MNUM 2; CNUM 1, "
    "MNUM 3; CNUM 1, MNUM 4 and more";

// At a terminal the note stays in the message window until a key is pressed.
TEST(RebuildMessageFileTest, ABodyOutsideThePreviousTextIsCutToTheBytesThatExist) {
  JobFixture f;
  BuildCutBodies(f);
  // The key that ends the wait at the note. The keyboard must be empty afterwards, which shows
  // that the job did stop to read it.
  f.keyboard.Push("x");

  RebuildMessageFile(f.job);

  EXPECT_TRUE(f.keyboard.empty());
  const std::string shown = f.screen.ToString();
  EXPECT_NE(shown.find("Rebuild Messagefile: 6 message bodies lay outside the text file"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("and were cut to the bytes there: 2147484138 bytes missing"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("Press a key"), std::string::npos) << shown;

  // Body 3 begins at position 31, so position 41 is ten bytes into it, and the remaining 20 bytes
  // are what message 2 keeps.
  const std::string kept_part = Body(3, 30).substr(10);
  EXPECT_EQ(f.ReadHost(f.Text()), Body(1, 10) + kept_part + Body(2, 20));
  auto headers = HeadersByKey(f);
  // Bodies cut to nothing get length 0 and the position where the next kept byte goes, 1 + 10 + 20
  // = 31, so messages 3 to 7 share it with message 8.
  struct Expected {
    int mnum, mptr, mlen;
  } expected[] = {{1, 1, 10}, {2, 11, 20}, {3, 31, 0}, {4, 31, 0},
                  {5, 31, 0}, {6, 31, 0},  {7, 31, 0}, {8, 31, 20}};
  for (const Expected& e : expected) {
    EXPECT_EQ(headers.at({1, e.mnum}).Int(files::hdr::MPTR), e.mptr) << e.mnum;
    EXPECT_EQ(headers.at({1, e.mnum}).Int(files::hdr::MLEN), e.mlen) << e.mnum;
  }
  EXPECT_EQ(BodyOf(f, headers.at({1, 8})), Body(2, 20));
}

// Collects lines over repeated calls, so back() is the last line that the job showed.
class LineSink : public screen::MessageSink {
 public:
  void ShowMessageLines(const std::vector<std::string>& shown) override {
    lines.insert(lines.end(), shown.begin(), shown.end());
  }
  std::vector<std::string> lines;
};

// Without a terminal the summary says so, and so does standard error.
TEST(RebuildMessageFileTest, WithoutATerminalCutBodiesAreToldInTheSummaryAndOnStandardError) {
  JobFixture f;
  BuildCutBodies(f);
  LineSink sink;
  // With a sink in place the job waits for no key, so none is pushed here.
  f.ui.message_sink = &sink;

  testing::internal::CaptureStderr();
  RebuildMessageFile(f.job);
  const std::string errors = testing::internal::GetCapturedStderr();

  ASSERT_FALSE(sink.lines.empty());
  // The new text has 10 + 20 + 20 = 50 bytes. The cut messages still count as kept, since their
  // headers stay.
  EXPECT_EQ(sink.lines.back(),
            "Rebuild Messagefile: 8 messages kept, 0 removed, text 60 bytes to 50 bytes; " +
                std::string(kCutNote));
  EXPECT_EQ(errors, "qwkmaint: Rebuild Messagefile: " + std::string(kCutNote) +
                        ", as they lay wholly or partly outside " + f.Text() + "\n");

  // A text file that holds every body says nothing of it.
  JobFixture whole;
  whole.WriteHost(whole.Text(), Body(1, 10));
  whole.BuildDatabase({{.confno = 1}}, {{.cnum = 1, .mnum = 1, .mptr = 1, .mlen = 10}});
  LineSink quiet;
  whole.ui.message_sink = &quiet;
  testing::internal::CaptureStderr();
  RebuildMessageFile(whole.job);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(quiet.lines.empty());
  EXPECT_EQ(quiet.lines.back().find("cut"), std::string::npos);
}

TEST(RebuildMessageFileTest, ShowsItsNoticeAndTheProgressOfTheLastHeaderOnRows24And25) {
  // Numbers are a blank or a minus sign, the digits and one blank; the
  // status letter goes to the next print zone, column 43.
  struct Case {
    Message message;
    std::string row24, row25;
  } cases[] = {
      {{.cnum = 5, .mnum = 1234, .status = "A", .expdate = 1},
       " 1 " + std::string(10, ' ') + "N",
       "Message 1234  in Conference 5      "},
      {{.cnum = 5, .mnum = 7, .status = "O", .expdate = -1},
       "-1 " + std::string(10, ' ') + "O",
       "Deleted 7  in Conference 5      "},
      {{.cnum = 5, .mnum = -2147483647, .status = "D", .expdate = -32768},
       "-32768 " + std::string(6, ' ') + "D",
       "Deleted-2147483647  in Conference 5      "},
  };
  for (const Case& c : cases) {
    JobFixture f;
    f.BuildDatabase({{.confno = 5}}, {c.message});
    f.WriteHost(f.Text(), "");
    RebuildMessageFile(f.job);

    // Both column bounds are inclusive, so a text of n characters from column 30 ends at 29 + n.
    EXPECT_EQ(f.screen.RowText(24, 30, 29 + static_cast<int>(c.row24.size())), c.row24);
    EXPECT_EQ(f.screen.RowText(25, 30, 29 + static_cast<int>(c.row25.size())), c.row25);
    EXPECT_EQ(f.screen.At(25, 30).attribute, (screen::Attribute{14, 1}));
    EXPECT_EQ(f.screen.At(24, 43).attribute, (screen::Attribute{14, 1}));
    const std::string shown = f.screen.ToString();
    EXPECT_NE(shown.find("Re-Building Message File ...."), std::string::npos);
    EXPECT_NE(shown.find("PLEASE Wait ..."), std::string::npos);
  }
}

TEST(RebuildMessageFileTest, ADatabaseItCannotWorkOnEndsTheJobWithTheTextFileInPlace) {
  struct Case {
    const char* what;
    std::vector<Conference> conferences;
    bool indexed;
    const char* dropped_cross_reference_index;
    const char* message;
  } cases[] = {
      {"empty ConfHdr", {}, true, nullptr, "No current record"},
      {"no indexes", {{.confno = 1}}, false, nullptr, "Index not found"},
      {"no AltHdr MessIndex", {{.confno = 1}}, true, "MessIndex", "Index not found"},
  };
  for (const auto& c : cases) {
    JobFixture f;
    f.BuildDatabase(c.conferences, {{.cnum = 1, .mnum = 1, .mlen = 5}}, {}, c.indexed);
    if (c.dropped_cross_reference_index != nullptr) {
      f.store.Open(files::kCrossRefHandle, f.Database(), "AltHdr", files::CrossRefLayout());
      f.store.DeleteIndex(files::kCrossRefHandle, c.dropped_cross_reference_index);
      // Frees the handle again, so that the job meets the database closed, as in the other cases.
      f.store.Close({files::kCrossRefHandle});
    }
    f.WriteHost(f.Text(), "hello");
    f.WriteHost(f.PreviousText(), "older");
    // The second run must fail with the same message, which shows that the first one left nothing
    // behind that alters the outcome.
    for (int run = 0; run < 2; ++run) {
      try {
        RebuildMessageFile(f.job);
        ADD_FAILURE() << c.what << ": no error";
      } catch (const dos::DosError& error) {
        EXPECT_EQ(error.message(), c.message) << c.what;
      }
      // The error may leave tables open, so they are closed before the files are read and before
      // the next run.
      f.store.CloseAll();
      EXPECT_EQ(f.ReadHost(f.Text()), "hello") << c.what;
      EXPECT_EQ(f.ReadHost(f.PreviousText()), "older") << c.what;
    }
  }
}

}  // namespace
}  // namespace qwk::filmaint
