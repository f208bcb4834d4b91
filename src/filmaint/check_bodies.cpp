// The bodies of the headers in the text file: those that lie outside it,
// those that overlap another, and the bytes that the bodies of the headers
// the rebuild keeps cover, which says what its compaction would free. The
// bodies are checked for overlaps in the header walk when they come in file
// order; else in a second reading in stored order or, failing that, one that
// SQLite's sorter orders. Memory does not grow with the number of headers
// but where the header walk keeps every body anyway.
#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <span>

#include "filmaint/check_walks.h"

namespace qwk::filmaint::check {

namespace {

// A body of at least one byte that starts inside the file's positions.
struct Body {
  std::int64_t start = 0;  // offset of the first byte
  std::int64_t end = 0;    // offset after the last byte
  Key key;
  bool kept = false;  // its header stays after the message file rebuild
};

// The bytes of the text file that bodies cover, each byte once, from bodies
// handed over in the order of their first bytes: one number, whatever the
// number of bodies.
class Coverage {
 public:
  Coverage() = default;
  explicit Coverage(std::int64_t file_bytes) : file_bytes_(file_bytes) {}
  void Add(std::int64_t start, std::int64_t end) {
    start = std::max(start, reach_);
    end = std::min(end, file_bytes_);
    if (end > start) covered_ += end - start;
    reach_ = std::max(reach_, end);
  }
  std::int64_t covered() const { return covered_; }

 private:
  std::int64_t file_bytes_ = 0;
  std::int64_t reach_ = 0;  // the furthest end so far
  std::int64_t covered_ = 0;
};

// Sorted by start, a body overlaps an earlier one exactly when it starts
// before the furthest end seen so far.
class OverlapFinder {
 public:
  void Add(const Body& body, std::vector<std::pair<Body, Body>>& overlaps) {
    if (furthest_ && body.start < furthest_->end) overlaps.emplace_back(body, *furthest_);
    if (!furthest_ || body.end > furthest_->end) furthest_ = body;
  }

 private:
  std::optional<Body> furthest_;
};

// The overlaps and the kept bytes of bodies handed over in file order.
struct InFileOrder {
  explicit InFileOrder(std::int64_t file_bytes) : kept(file_bytes) {}
  void Add(const Body& body) {
    finder.Add(body, overlaps);
    if (body.kept) kept.Add(body.start, body.end);
  }
  OverlapFinder finder;
  std::vector<std::pair<Body, Body>> overlaps;
  Coverage kept;
};

std::string BytesText(std::int64_t start, std::int64_t end) {
  return "bytes " + std::to_string(start + 1) + " to " + std::to_string(end);
}

std::string BodyText(const Key& key, std::int64_t position, std::int64_t length) {
  return "body of message " + KeyText(key) + " at MPTR " + std::to_string(position) + ", MLEN " +
         std::to_string(length);
}

Finding BodyFinding(const CheckContext& check, const Key& key, std::int64_t start,
                    std::int64_t end) {
  Finding finding = check.findings.At(FindingKind::kBodyOutside, kHeaderTable, kRebuildMessageJob);
  finding.key = KeyText(key);
  finding.file = check.files.text;
  finding.first_byte = start + 1;
  finding.last_byte = end;
  return finding;
}

void OverlapFinding(CheckContext& check, const Body& body, const Body& furthest) {
  Finding finding = BodyFinding(check, body.key, body.start, body.end);
  finding.kind = FindingKind::kBodyOverlap;
  check.findings.Damage(std::move(finding),
                        "The " + BodyText(body.key, body.start + 1, body.end - body.start) +
                            " overlaps that of message " + KeyText(furthest.key) + " at MPTR " +
                            std::to_string(furthest.start + 1) + ", MLEN " +
                            std::to_string(furthest.end - furthest.start) + " in " +
                            BytesText(body.start, std::min(body.end, furthest.end)));
}

// The walk met no value that does not fit, so SQLite's values are the
// store's reading of them. Bodies written back to back in the order the
// headers were stored come in file order in stored order, which needs no
// sort; else SQLite's sorter orders them, ties in key order.
InFileOrder FromTheTable(CheckContext& check, std::int64_t file_bytes) {
  using namespace files::hdr;
  const store::Layout& layout = files::HeaderLayout();
  const std::array<std::string_view, 7> columns{
      layout.field(MPTR).name,   layout.field(MLEN).name,    layout.field(CNUM).name,
      layout.field(MNUM).name,   layout.field(RECTYPE).name, layout.field(STATUS).name,
      layout.field(EXPDATE).name};
  const std::span<const std::string_view> order(columns.data(), 4);
  InFileOrder bodies(file_bytes);
  bool in_file_order = true;
  std::optional<std::pair<std::int64_t, std::int64_t>> last;
  const auto add = [&](std::span<const std::int64_t> row, bool check_order) {
    const std::int64_t position = row[0], length = row[1];
    if (!in_file_order || position < 1 || length <= 0) return;
    const Key key{static_cast<std::int32_t>(row[2]), static_cast<std::int32_t>(row[3])};
    const bool removed = FateOf(static_cast<std::int32_t>(row[4]), key.conference, key.message,
                                static_cast<char>(row[5]), static_cast<std::int32_t>(row[6]))
                             .removed;
    const Body body{position - 1, position - 1 + length, key, !removed};
    // Strictly: ties would come in stored order, not in key order.
    if (check_order && last && std::pair(body.start, body.end) <= *last) {
      in_file_order = false;
      return;
    }
    last = std::pair(body.start, body.end);
    bodies.Add(body);
  };
  check.store().ForEachInOrder(check.database, kHeaderTable, columns,
                               std::span<const std::string_view>(),
                               [&](std::span<const std::int64_t> row) { add(row, true); });
  if (in_file_order) return bodies;
  bodies = InFileOrder(file_bytes);
  in_file_order = true;
  check.store().ForEachInOrder(check.database, kHeaderTable, columns, order,
                               [&](std::span<const std::int64_t> row) { add(row, false); });
  return bodies;
}

}  // namespace

struct BodyCheck::Bodies {
  explicit Bodies(std::int64_t file_bytes, bool collect)
      : collected(collect), streamed(file_bytes) {}
  bool collected = false;  // every body is kept in `all`
  std::vector<Body> all;
  // While they come in file order: the last one, and what they found.
  bool out_of_order = false;
  std::optional<Body> last;
  InFileOrder streamed;
};

BodyCheck::BodyCheck(CheckContext& check, Walked& walked) : check_(check), walked_(walked) {
  Restart(false);
}

BodyCheck::~BodyCheck() = default;

void BodyCheck::Restart(bool collect) {
  bodies_ = std::make_unique<Bodies>(walked_.text_length, collect);
}

void BodyCheck::Add(const Key& key, std::int32_t position, std::int32_t length, bool kept) {
  const std::int64_t start = static_cast<std::int64_t>(position) - 1;
  if (length < 0) {
    Finding finding = BodyFinding(check_, key, start, start);
    finding.first_byte = 0;
    finding.last_byte = 0;
    check_.findings.Damage(std::move(finding),
                           "The " + BodyText(key, position, length) + " has a negative length");
    return;
  }
  if (length == 0) return;  // an empty body lies nowhere
  const std::int64_t end = start + length;
  if (position < 1 || (walked_.text_exists && end > walked_.text_length)) {
    check_.findings.Damage(BodyFinding(check_, key, start, end),
                           "The " + BodyText(key, position, length) + " (" + BytesText(start, end) +
                               ") lies outside the text file of " +
                               Plural(walked_.text_length, "byte", "bytes"));
  }
  if (position < 1) return;
  Bodies& bodies = *bodies_;
  const Body body{start, end, key, kept};
  if (bodies.collected) {
    bodies.all.push_back(body);
    return;
  }
  if (bodies.out_of_order) return;
  if (bodies.last && std::pair(start, end) < std::pair(bodies.last->start, bodies.last->end)) {
    bodies.out_of_order = true;
    bodies.streamed.overlaps.clear();
    return;
  }
  bodies.last = body;
  bodies.streamed.Add(body);
}

// Ties (bodies of the same bytes) go in the order of the walk, which in key
// order is that of the second reading too. The bytes that the kept headers'
// bodies cover are counted from the same bodies in the same order.
void BodyCheck::Finish() {
  Bodies& bodies = *bodies_;
  std::optional<InFileOrder> found;
  if (bodies.collected) {
    std::stable_sort(bodies.all.begin(), bodies.all.end(), [](const Body& a, const Body& b) {
      return std::pair(a.start, a.end) < std::pair(b.start, b.end);
    });
    found.emplace(walked_.text_length);
    for (const Body& body : bodies.all) found->Add(body);
    bodies.all.clear();
    bodies.all.shrink_to_fit();
  } else if (!bodies.out_of_order) {
    found = std::move(bodies.streamed);
  } else {
    found = FromTheTable(check_, walked_.text_length);
  }
  walked_.kept_bytes = found->kept.covered();
  for (const auto& [body, furthest] : found->overlaps) OverlapFinding(check_, body, furthest);
}

// What the compaction would free, and its share of the text file.
Compaction MeasureCompaction(CheckContext& check, const Walked& walked) {
  Compaction compaction;
  if (!walked.text_exists) return compaction;
  const std::int64_t text_length = walked.text_length;
  compaction.known = true;
  compaction.text_bytes = text_length;
  compaction.free_bytes = text_length - walked.kept_bytes;
  const std::string& text = check.files.text;
  if (compaction.free_bytes == 0) {
    compaction.line = LineOf("The message file rebuild would free nothing of the text file's " +
                                 Plural(text_length, "byte", "bytes"),
                             "", text);
    return compaction;
  }
  // "12.5 %", to a tenth; a share above 0 never reads as 0.
  const double share =
      100.0 * static_cast<double>(compaction.free_bytes) / static_cast<double>(text_length);
  char percent[16];
  std::snprintf(percent, sizeof percent, "%.1f %%", std::max(share, 0.1));
  const Finding any = check.findings.At(FindingKind::kRebuildTidies, "", kRebuildMessageJob);
  compaction.line = LineOf("The message file rebuild would free " +
                               Plural(compaction.free_bytes, "byte", "bytes") + ", " + percent +
                               " of the text file's " + files::Thousands(text_length) +
                               " (the bodies no kept header points at)",
                           check.findings.Advice(any), text);
  return compaction;
}

}  // namespace qwk::filmaint::check
