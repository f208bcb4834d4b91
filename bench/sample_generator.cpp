// The mail of a sample: people, conferences with their posters and threads,
// packets of messages in arrival order with their bodies, cross-references
// and counters. Everything drawn comes from two seeded streams, one for the
// records and one for the words of the bodies.
#include "sample_generator.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "sample_random.h"
#include "sample_store.h"
#include "sample_words.h"

namespace qwk::sample {

namespace {

namespace fs = std::filesystem;

constexpr double kMedianBodyBytes = 1150;  // a mean of about 1,490 bytes
constexpr double kBodySigma = 0.72;
constexpr int kMaxBodyBytes = 64 * 1024;
constexpr int kMinBodyBytes = 24;

int BodyBytes(Random& random) {
  const double bytes = kMedianBodyBytes * Exp(kBodySigma * random.Normal());
  return std::clamp(static_cast<int>(bytes + 0.5), kMinBodyBytes, kMaxBodyBytes);
}

// ---------------------------------------------------------------------------
// Dates

struct Date {
  int year, month, day;
};

constexpr std::array<int, 12> kDaysBeforeMonth = {0,   31,  59,  90,  120, 151,
                                                  181, 212, 243, 273, 304, 334};

Date AddDays(Date date, int days) {
  static constexpr std::array<int, 12> kMonthDays = {31, 28, 31, 30, 31, 30,
                                                     31, 31, 30, 31, 30, 31};
  while (days-- > 0) {
    const bool leap = date.year % 4 == 0 && (date.year % 100 != 0 || date.year % 400 == 0);
    const int length = kMonthDays[date.month - 1] + (date.month == 2 && leap ? 1 : 0);
    if (++date.day > length) {
      date.day = 1;
      if (++date.month > 12) {
        date.month = 1;
        ++date.year;
      }
    }
  }
  return date;
}

// The day number the reader keeps in EXPDATE: (YY - 90) × 365 + the days
// before the month in a year of 365 days + the day.
int DayNumber(Date date) {
  return (date.year % 100 - 90) * 365 + kDaysBeforeMonth[date.month - 1] + date.day;
}

// DOS packed date and time: the date in the high word, the time in the low.
std::int32_t PackedDateTime(Date date, int seconds_of_day) {
  const int hour = seconds_of_day / 3600;
  const int minute = seconds_of_day / 60 % 60;
  const int second = seconds_of_day % 60;
  return static_cast<std::int32_t>(((date.year - 1980) << 25) | (date.month << 21) |
                                   (date.day << 16) | (hour << 11) | (minute << 5) | (second / 2));
}

constexpr Date kFirstPacket = {1996, 1, 8};
constexpr int kDefaultExpiry = 14;

// ---------------------------------------------------------------------------
// The mail

constexpr std::int16_t kPersonalMail = 9001;
constexpr std::int16_t kReplies = 9002;
constexpr std::int64_t kMaxTextBytes = 0x7FFFFFFF;  // MPTR is a 32-bit position from 1
// Most messages a conference counts, well below the 16-bit counters' limit.
constexpr double kMostPerConference = 25000;

struct Thread {
  std::string subject;
  std::string starter;
};

struct Conference {
  std::int16_t number = 0;
  std::string name;
  std::int16_t rectype = 1;
  std::int16_t days_to_expiry = 0;
  std::string comment;  // empty: never assigned
  double weight = 0;    // share of the headers
  std::int32_t next_mnum = 1;
  std::int32_t first_mnum = 1;
  int orphans = 0;                   // cross-references made that name no header
  std::vector<std::string> posters;  // most active first
  std::vector<Thread> threads;       // newest last
  // The counters as the jobs count them.
  int new_count = 0, archived = 0, deleted = 0, killed = 0, total = 0;
};

// A header record, with what its body needs.
struct Header {
  std::int16_t rectype = 1;
  std::string status = "O";
  std::string status2 = " ";
  std::int32_t datetime = 0;
  std::int32_t expdate = 0;
  std::string to, from, subject;
  std::int16_t cnum = 0;
  std::int32_t mnum = 0;
  std::int32_t mptr = 0;
  std::int32_t mlen = 0;
  bool reply = false;
  std::string quoted;  // whom a reply quotes
};

std::string Initials(std::string_view name) {
  std::string initials;
  bool start = true;
  for (char c : name) {
    if (start && c != ' ') initials += c;
    start = c == ' ';
  }
  return initials;
}

std::string FirstName(std::string_view name) {
  return std::string(name.substr(0, name.find(' ')));
}

class Generator {
 public:
  Generator(const Options& options, Database& db, TextFile& text)
      : options_(options),
        random_(options.seed),
        words_(options.seed ^ 0x5EED5EED5EED5EEDull),
        db_(db),
        text_(text),
        header_table_(HeaderTable(options.earlier_layout)),
        conference_table_(ConferenceTable(options.earlier_layout)) {}

  Summary Run() {
    MakePeople();
    MakeConferences();
    db_.CreateTable(header_table_);
    db_.CreateTable(CrossRefTable());
    db_.CreateTable(conference_table_);
    db_.CreateTable(MasterTable());
    WriteMessages();
    WriteConferences();
    WriteMaster();
    const Spelling spelling = options_.other_index_spelling ? Spelling::kOther : Spelling::kStore;
    db_.CreateIndexes("MainHdr", HeaderIndexes(options_.earlier_layout), spelling);
    db_.CreateIndexes("AltHdr", CrossRefIndexes(), spelling);
    db_.CreateIndexes("ConfHdr", ConferenceIndexes(options_.earlier_layout), spelling);
    summary_.conferences = static_cast<int>(conferences_.size());
    summary_.text_bytes = text_.length();
    return summary_;
  }

 private:
  // A first and a last name, drawn in that order: the operands of one
  // expression are evaluated in an order that differs between compilers.
  std::string PersonName() {
    std::string name(random_.Pick(words::FirstNames()));
    name += " ";
    name += random_.Pick(words::LastNames());
    return name;
  }

  void MakePeople() {
    user_ = PersonName();
    board_ = std::string(random_.Pick(words::BoardNames()));
    for (int i = 0; i < 900; ++i) {
      std::string name = PersonName();
      if (name != user_ && std::find(people_.begin(), people_.end(), name) == people_.end()) {
        people_.push_back(std::move(name));
      }
    }
  }

  // The ordinary conferences in number order, then 9001 and 9002. Shares fall
  // off as 1 / (rank + k): k = 1 is steep; a larger k flattens them until the
  // largest conference fits its counters.
  void MakeConferences() {
    const double messages = static_cast<double>(options_.messages);
    personal_share_ = std::min(0.01, 6000 / messages);
    replies_share_ = std::min(0.005, 6000 / messages);
    // Of the cross-references: messages to the user, listed in 9001, and the
    // user's own, listed in 9002; fewer in a large sample, for the counters.
    to_user_share_ = std::min(0.15, 15000 / (messages / 5 + 1));
    from_user_share_ = std::min(0.05, 8000 / (messages / 5 + 1));
    const double ordinary_share = 1 - personal_share_ - replies_share_;
    // Headers and the cross-posts into it, which follow the same shares.
    const double load = messages * ordinary_share * (1 + 0.2 * 0.8);
    int count = std::max(2, options_.conferences);
    while (load / count > kMostPerConference && count < 4000) count *= 2;
    count = std::min(count, 4000);
    std::vector<double> shares(static_cast<std::size_t>(count));
    for (double k = 1;; k *= 2) {
      double sum = 0;
      for (int rank = 0; rank < count; ++rank) sum += shares[rank] = 1 / (rank + k);
      for (double& share : shares) share /= sum;
      if (shares[0] * load <= kMostPerConference || k > 1e9) break;
    }
    // Ranks go to the conferences in a shuffled order, so the busiest is not
    // always the first.
    std::vector<int> rank_of(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) rank_of[i] = i;
    for (int i = count - 1; i > 0; --i) std::swap(rank_of[i], rank_of[random_.Int(i + 1)]);

    const auto& topics = words::Topics();
    const auto& networks = words::Networks();
    int number = 0;
    for (int i = 0; i < count; ++i) {
      Conference conference;
      number += 1 + random_.Int(2);
      conference.number = static_cast<std::int16_t>(number);
      const std::size_t topic = static_cast<std::size_t>(i) % topics.size();
      const std::size_t network = static_cast<std::size_t>(i) / topics.size() % networks.size();
      conference.name = std::string(topics[topic]) + std::string(networks[network]);
      if (i >= static_cast<int>(topics.size() * networks.size())) {
        conference.name = conference.name.substr(0, 10) + " " + std::to_string(i);
      }
      conference.weight = shares[rank_of[i]] * ordinary_share;
      conference.days_to_expiry = static_cast<std::int16_t>(random_.Pick(kExpiryDays));
      if (random_.Chance(0.1)) conference.comment = "Moderated by " + random_.Pick(people_);
      StartNumbers(conference);
      const double expected = conference.weight * messages;
      const int pool = std::clamp(static_cast<int>(4 + expected / 6), 4, 400);
      for (int p = 0; p < pool; ++p) conference.posters.push_back(people_[Popular()]);
      conferences_.push_back(std::move(conference));
    }
    for (auto [number_special, name, share] :
         {std::tuple{kPersonalMail, "Personal Mail", personal_share_},
          std::tuple{kReplies, "Replies", replies_share_}}) {
      Conference conference;
      conference.number = number_special;
      conference.name = name;
      conference.rectype = 5;
      conference.weight = share;
      StartNumbers(conference);
      conferences_.push_back(std::move(conference));
    }
    double sum = 0;
    for (const Conference& conference : conferences_)
      cumulative_.push_back(sum += conference.weight);
  }

  void StartNumbers(Conference& conference) {
    conference.first_mnum = 1000 + random_.Int(40000);
    conference.next_mnum = conference.first_mnum;
  }

  // A person of the whole board, the most active ones far more often.
  std::size_t Popular() {
    return static_cast<std::size_t>(random_.Skewed(static_cast<int>(people_.size())));
  }

  std::size_t DrawConference() {
    const double u = random_.Unit() * cumulative_.back();
    const auto it = std::upper_bound(cumulative_.begin(), cumulative_.end(), u);
    return std::min(static_cast<std::size_t>(it - cumulative_.begin()), conferences_.size() - 1);
  }

  // An ordinary conference other than `except`, by the same shares.
  std::size_t DrawOtherOrdinary(std::size_t except) {
    for (;;) {
      const std::size_t c = DrawConference();
      if (c != except && conferences_[c].rectype != 5) return c;
    }
  }

  // The number of messages in each packet, first to last.
  std::vector<long> PacketSizes() {
    const long messages = options_.messages;
    std::vector<long> sizes;
    if (options_.packet_min <= 0) {
      const long packets = std::clamp(messages / 100, 1L, 60L);
      for (long p = 0; p < packets; ++p) {
        sizes.push_back(messages / packets + (p < messages % packets ? 1 : 0));
      }
      return sizes;
    }
    const long least = options_.packet_min;
    const long spread = std::max(options_.packet_max, least) - least + 1;
    for (long left = messages; left > 0;) {
      const long size = std::min(
          left, least + static_cast<long>(random_.Below(static_cast<std::uint64_t>(spread))));
      sizes.push_back(size);
      left -= size;
    }
    if (sizes.empty()) sizes.push_back(0);
    return sizes;
  }

  // Packets of messages in arrival order, each sorted by conference and
  // message number, their bodies written as they arrive.
  void WriteMessages() {
    const long messages = options_.messages;
    const std::vector<long> sizes = PacketSizes();
    const long packets = static_cast<long>(sizes.size());
    Inserter headers(db_, header_table_);
    Inserter cross_references(db_, CrossRefTable());
    cross_references_left_ = messages / 5;
    messages_left_ = messages;
    for (long p = 0; p < packets; ++p) {
      const long in_packet = sizes[static_cast<std::size_t>(p)];
      std::vector<long> counts(conferences_.size(), 0);
      for (long i = 0; i < in_packet; ++i) ++counts[DrawConference()];
      const int day = static_cast<int>(p);
      const double age =
          packets > 1 ? static_cast<double>(p) / static_cast<double>(packets - 1) : 1;
      for (std::size_t c = 0; c < conferences_.size(); ++c) {
        for (long i = 0; i < counts[c]; ++i) {
          Header header = MakeHeader(c, day, age);
          MaybeCrossReference(c, header, cross_references);
          WriteBody(header);
          Count(c, header);
          InsertHeader(headers, header);
        }
      }
    }
  }

  // A message of conference `c` in the packet of day `day` (0 for the
  // first); `age` runs from 0 for the first packet to 1 for the last.
  Header MakeHeader(std::size_t c, int day, double age) {
    Conference& conference = conferences_[c];
    Header header;
    header.cnum = conference.number;
    header.mnum = conference.next_mnum;
    conference.next_mnum += random_.Chance(0.05) ? 2 + random_.Int(3) : 1;
    // Posted up to two days before the packet was fetched.
    const Date posted = DayOf(std::max(0, day - random_.Int(3)));
    header.datetime = PackedDateTime(posted, random_.Int(86400));
    if (conference.number == kPersonalMail) {
      header.to = user_;
      header.from = people_[Popular()];
      header.subject = std::string(random_.Pick(words::Subjects()));
    } else if (conference.number == kReplies) {
      const Conference& elsewhere = conferences_[DrawOtherOrdinary(c)];
      header.from = user_;
      header.to = elsewhere.posters.empty() ? "All" : random_.Pick(elsewhere.posters);
      header.subject = "Re: " + std::string(random_.Pick(words::Subjects()));
      header.reply = true;
      header.quoted = header.to;
    } else {
      const int pool = static_cast<int>(conference.posters.size());
      header.from = conference.posters[static_cast<std::size_t>(random_.Skewed(pool))];
      auto& threads = conference.threads;
      if (threads.empty() || random_.Chance(0.2)) {
        std::string subject(random_.Pick(words::Subjects()));
        if (random_.Chance(0.15)) subject += random_.Chance(0.5) ? "?" : " (again)";
        threads.push_back({subject, header.from});
        header.to = random_.Chance(0.7) ? "All" : random_.Pick(conference.posters);
        header.subject = subject;
      } else {
        // Recent threads are answered most.
        const int recent = std::min(30, static_cast<int>(threads.size()));
        const Thread& thread =
            threads[threads.size() - 1 - static_cast<std::size_t>(random_.Skewed(recent))];
        header.subject = "Re: " + thread.subject;
        header.to = random_.Chance(0.6) ? thread.starter : random_.Pick(conference.posters);
        header.reply = true;
        header.quoted = header.to;
      }
    }
    if (header.to == header.from) header.to = "All";
    header.status2 = random_.Chance(0.1) ? "R" : " ";
    SetStatus(header, DayOf(day), age);
    if (options_.status_changes >= 0 && !options_.earlier_layout && header.rectype != 2 &&
        !Removable(header)) {
      ShapeStatusChange(header, DayOf(day));
    }
    return header;
  }

  // The date of the packet of day `day`, counted from the first.
  Date DayOf(int day) {
    if (days_.empty()) days_.push_back(kFirstPacket);
    while (static_cast<int>(days_.size()) <= day) days_.push_back(AddDays(days_.back(), 1));
    return days_[static_cast<std::size_t>(day)];
  }

  // With the chance asked for, gives a kept header a status letter that the
  // message file rebuild replaces, else the letter it keeps. Only expiry
  // values 0, 1 and day numbers decide the letter, so a header with a number
  // of days is read and kept for the default days instead when it is to change.
  void ShapeStatusChange(Header& header, Date date) {
    const bool change = random_.Chance(options_.status_changes);
    const bool decides = header.expdate == 0 || header.expdate == 1 || header.expdate > 366;
    if (!decides) {
      if (!change) return;
      header.expdate = DayNumber(AddDays(date, kDefaultExpiry));
    }
    if (change) {
      header.status = header.expdate == 1 ? "O" : header.expdate == 0 ? "Z" : "N";
    } else {
      header.status = header.expdate == 1 ? "N" : "O";
    }
  }

  // Status letters and expiry values: newer packets are more often unread.
  void SetStatus(Header& header, Date date, double age) {
    const int read_expiry = DayNumber(AddDays(date, kDefaultExpiry));
    const bool earlier = options_.earlier_layout;
    header.rectype = 1;
    if (random_.Chance(0.01)) {
      header.rectype = 2;
      header.status = "O";
      header.expdate = read_expiry;
    } else if (random_.Chance(options_.removed)) {
      const double kind = random_.Unit();
      if (kind < 0.6 || (earlier && kind < 0.8)) {
        header.status = "D";
        header.expdate = -1;
      } else if (kind < 0.8) {
        header.status = "O";
        header.expdate = -1;
      } else {
        header.status = "C";
        header.expdate = read_expiry;
      }
    } else {
      const double kind = random_.Unit();
      const double unread = 0.1 + 0.6 * age * age;
      if (kind < unread) {
        header.status = "N";
        header.expdate = 1;
      } else if (kind < unread + 0.08) {
        header.status = earlier ? "A" : (random_.Chance(0.4) ? "Z" : "O");
        header.expdate = 0;
      } else if (kind < unread + 0.12) {
        header.status = "O";
        header.expdate = 2 + random_.Int(365);
      } else {
        header.status = "O";
        header.expdate = read_expiry;
      }
    }
    if (earlier) header.rectype = static_cast<std::int16_t>(header.rectype + 9);
  }

  // Whether the message file rebuild removes the header; in the earlier
  // layout, once the special conversion has set the expiry from the status.
  bool Removable(const Header& header) const {
    if (options_.earlier_layout) {
      return header.rectype != 11 && (header.status == "D" || header.status == "C");
    }
    return header.rectype != 2 &&
           (header.status == "D" || header.status == "C" || header.expdate == -1);
  }

  // Exactly N/5 cross-references over the whole run: each message is chosen
  // with the chance of what is left to make over what is left to see.
  void MaybeCrossReference(std::size_t c, Header& header, Inserter& cross_references) {
    const bool chosen = random_.Below(static_cast<std::uint64_t>(messages_left_--)) <
                        static_cast<std::uint64_t>(cross_references_left_);
    if (!chosen) return;
    --cross_references_left_;
    const Conference& conference = conferences_[c];
    std::int16_t cnum = header.cnum;
    std::int32_t mnum = header.mnum;
    std::size_t listed_in;
    bool orphan = false;
    if (conference.number == kPersonalMail) {
      // Netmail that was once listed in an ordinary conference and is gone:
      // a cross-reference that names no header.
      Conference& gone_from = conferences_[DrawOtherOrdinary(c)];
      cnum = gone_from.number;
      mnum = gone_from.first_mnum - 1 - gone_from.orphans++;
      listed_in = c;
      orphan = true;
    } else if (conference.number == kReplies) {
      listed_in = DrawOtherOrdinary(c);  // where the reply was posted
    } else {
      const double kind = random_.Unit();
      if (kind < to_user_share_) {
        header.to = user_;
        listed_in = Index(kPersonalMail);
      } else if (kind < to_user_share_ + from_user_share_) {
        header.from = user_;
        listed_in = Index(kReplies);
      } else {
        listed_in = DrawOtherOrdinary(c);
      }
    }
    cross_references.Int(conferences_[listed_in].number).Int(cnum).Int(mnum).Insert();
    ++summary_.cross_references;
    if (orphan) {
      ++summary_.orphan_cross_references;
      return;
    }
    // The message rebuild counts a cross-reference whose header stays; the
    // earlier layout's counters count headers only.
    pending_listing_ = options_.earlier_layout ? kNoListing : listed_in;
  }

  std::size_t Index(std::int16_t number) const {
    for (std::size_t c = 0; c < conferences_.size(); ++c) {
      if (conferences_[c].number == number) return c;
    }
    throw std::logic_error("sample: no conference " + std::to_string(number));
  }

  void Count(std::size_t c, const Header& header) {
    Conference& conference = conferences_[c];
    const std::size_t listing = pending_listing_;
    pending_listing_ = kNoListing;
    ++summary_.headers;
    if (Removable(header)) ++summary_.removable;
    if (options_.earlier_layout) {
      // As the special conversion recounts: every header that is not "D".
      if (header.status == "D") {
        ++conference.deleted;
      } else {
        ++conference.total;
        if (header.status == "N") ++conference.new_count;
        if (header.status == "A") ++conference.archived;
        if (header.status == "C") ++conference.killed;
      }
      return;
    }
    if (header.rectype == 2) {
      if (listing != kNoListing) ++conferences_[listing].total;
      return;
    }
    if (Removable(header)) {
      ++conference.deleted;
      return;
    }
    ++conference.total;
    if (header.expdate == 1) ++conference.new_count;
    if (header.expdate == 0) ++conference.archived;
    if (listing != kNoListing) ++conferences_[listing].total;
  }

  void InsertHeader(Inserter& headers, const Header& header) {
    headers.Int(header.rectype)
        .Text(header.status)
        .Text(header.status2)
        .Int(header.datetime)
        .IntNamed("EXPDATE", header.expdate)
        .Text(header.to)
        .Text(header.from)
        .Text(header.subject)
        .Int(header.cnum)
        .Int(header.mnum)
        .Int(header.mptr)
        .Int(header.mlen)
        .Insert();
  }

  // ---- Bodies

  void AppendSentence(std::string& paragraph) {
    const auto& vocabulary = words::Vocabulary();
    const int length = 5 + words_.Int(12);
    for (int w = 0; w < length; ++w) {
      std::string word(words_.Pick(vocabulary));
      if (w == 0 && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 32);
      if (w > 0) paragraph += ' ';
      paragraph += word;
    }
    paragraph += words_.Chance(0.1) ? "?" : ".";
  }

  // Lines of at most `width` characters, each ended by CR LF and `prefix` first.
  static void Wrap(std::string& out, const std::string& paragraph, const std::string& prefix,
                   std::size_t width) {
    std::size_t start = 0;
    while (start < paragraph.size()) {
      std::size_t end = std::min(paragraph.size(), start + width);
      if (end < paragraph.size()) {
        const std::size_t blank = paragraph.rfind(' ', end);
        if (blank != std::string::npos && blank > start) end = blank;
      }
      out += prefix + paragraph.substr(start, end - start) + "\r\n";
      start = end + 1;
    }
  }

  std::string Paragraph() {
    std::string paragraph;
    const int sentences = 1 + words_.Int(5);
    for (int s = 0; s < sentences; ++s) {
      if (s > 0) paragraph += ' ';
      AppendSentence(paragraph);
    }
    return paragraph;
  }

  void WriteBody(Header& header) {
    const std::size_t size = static_cast<std::size_t>(BodyBytes(words_));
    std::string body;
    body.reserve(size + 512);
    body += header.to == "All" ? "Hello All,\r\n\r\n" : "Hi " + FirstName(header.to) + ",\r\n\r\n";
    if (header.reply) {
      const std::string prefix = " " + Initials(header.quoted) + "> ";
      const int quotes = 1 + words_.Int(3);
      for (int q = 0; q < quotes; ++q) Wrap(body, Paragraph(), prefix, 70);
      body += "\r\n";
    }
    // Drawn one after the other, not inside one expression.
    const std::string tagline(words_.Pick(words::Taglines()));
    const int node = 1 + words_.Int(300);
    std::string tail = "\r\n" + FirstName(header.from) + "\r\n\r\n" + tagline +
                       "\r\n--- QWK 1.0\r\n * Origin: " + board_ +
                       " (1:" + std::to_string(100 + header.cnum % 400) + "/" +
                       std::to_string(node) + ")\r\n";
    while (body.size() + tail.size() < size) {
      Wrap(body, Paragraph(), "", 72);
      body += "\r\n";
    }
    body += tail;
    body.resize(size);
    if (text_.length() + static_cast<std::int64_t>(size) > kMaxTextBytes) {
      throw std::runtime_error(text_.path().string() +
                               ": would grow past 2 GiB, beyond what 32-bit positions address");
    }
    header.mptr = static_cast<std::int32_t>(text_.length() + 1);
    header.mlen = static_cast<std::int32_t>(size);
    text_.Write(body);
  }

  // ---- Conferences and the master record

  void WriteConferences() {
    Inserter rows(db_, conference_table_);
    // The two that a new database starts with come first, as they were made.
    std::vector<const Conference*> order;
    for (const Conference& conference : conferences_) {
      if (conference.rectype == 5) order.push_back(&conference);
    }
    for (const Conference& conference : conferences_) {
      if (conference.rectype != 5) order.push_back(&conference);
    }
    for (const Conference* conference : order) {
      const int expired = conference->total > 0 && conference->rectype != 5 ? random_.Int(4) : 0;
      rows.Int(conference->rectype).Zeros();
      rows.Int(conference->new_count).Int(conference->archived).Int(conference->deleted);
      if (options_.earlier_layout) rows.IntNamed("KILLED", conference->killed);
      rows.Int(expired).Int(conference->total).Int(conference->days_to_expiry);
      rows.Text(conference->name).Int(conference->number);
      if (conference->comment.empty()) {
        rows.Zeros();
      } else {
        rows.Text(conference->comment);
      }
      rows.Insert();
    }
  }

  void WriteMaster() {
    Inserter row(db_, MasterTable());
    row.Int(static_cast<std::int64_t>(conferences_.size()))
        .Int(0)
        .Text(user_)
        .Text(BoardTag())
        .Int(0)
        .Int(kDefaultExpiry)
        .Int(2)
        .Zeros()
        .Insert();
  }

  // The board's name for the 8 bytes of BBSNAME: its first word after "The".
  std::string BoardTag() const {
    std::string_view name = board_;
    if (name.starts_with("The ")) name.remove_prefix(4);
    return std::string(name.substr(0, name.find(' ')));
  }

  static constexpr std::size_t kNoListing = static_cast<std::size_t>(-1);
  static inline const std::vector<int> kExpiryDays = {0, 7, 14, 14, 30, 60};

  const Options& options_;
  Random random_;  // the records
  Random words_;   // the bodies, apart so that texts do not move the records
  Database& db_;
  TextFile& text_;
  TableDef header_table_;
  TableDef conference_table_;
  std::string user_;
  std::string board_;
  std::vector<std::string> people_;
  std::vector<Conference> conferences_;
  std::vector<double> cumulative_;
  std::vector<Date> days_;  // by day number from the first packet
  double personal_share_ = 0;
  double replies_share_ = 0;
  double to_user_share_ = 0;
  double from_user_share_ = 0;
  long messages_left_ = 0;
  long cross_references_left_ = 0;
  std::size_t pending_listing_ = kNoListing;
  Summary summary_;
};

void Remove(const fs::path& path) {
  std::error_code error;
  fs::remove(path, error);
  if (error) throw std::runtime_error(path.string() + ": " + error.message());
}

}  // namespace

Summary Generate(const Options& options, const fs::path& database, const fs::path& text) {
  if (options.messages < 0) throw std::invalid_argument("the number of messages is negative");
  Remove(database);
  Remove(database.string() + "-journal");
  Remove(text);
  Database db(database);
  TextFile text_file(text);
  Summary summary = Generator(options, db, text_file).Run();
  text_file.Close();
  db.Commit();
  return summary;
}

}  // namespace qwk::sample
