// The walk over the cross-references: the keys of "PrimeIndex" and the
// header each one names, looked up in the header keys the header walk kept
// or else in "MessIndex", which that walk found sound; and what the message
// file rebuild does with each. Like the header walk, a walk in key order
// keeps only the cross-references of one key; should the keys come out of
// order, it is made again keeping every one.
#include <algorithm>
#include <compare>

#include "filmaint/check_walks.h"

namespace qwk::filmaint::check {

using files::kCrossRefHandle;
using files::kHeaderHandle;

namespace {

// A key of "PrimeIndex": the message, and the conference it is listed in.
struct PrimeKey {
  Key message;
  std::int32_t listed_in = 0;
  auto operator<=>(const PrimeKey&) const = default;
};

std::string PrimeText(const PrimeKey& key) {
  return KeyText(key.message) + ", CONFNO " + std::to_string(key.listed_in);
}

// The keys of "PrimeIndex" as the walk meets them: every one when they are
// kept, else the conferences listed for the current message and the keys
// repeated so far, with their counts.
class PrimeKeys {
 public:
  explicit PrimeKeys(bool keep_all) : keep_all_(keep_all) {}

  // False when a walk in key order meets a key before the one before it.
  bool Add(const Key& message, std::int32_t listed_in) {
    if (keep_all_) {
      all_.push_back({message, listed_in});
      return true;
    }
    if (!run_listed_in_.empty() && message < run_message_) return false;
    if (run_listed_in_.empty() || message != run_message_) {
      EndRun();
      run_message_ = message;
    }
    run_listed_in_.push_back(listed_in);
    return true;
  }

  // After the walk: each repeated key, one finding each.
  void Report(Findings& findings) {
    if (keep_all_) {
      ReportRepeats(findings, all_, "Cross-references", kCrossRefTable, kPrimeIndex, PrimeText);
      return;
    }
    EndRun();
    for (const auto& [key, times] : repeats_) {
      RepeatFinding(findings, "Cross-references", kCrossRefTable, kPrimeIndex, PrimeText(key),
                    times);
    }
  }

 private:
  void EndRun() {
    std::sort(run_listed_in_.begin(), run_listed_in_.end());
    for (auto run = run_listed_in_.begin(); run != run_listed_in_.end();) {
      const auto next =
          std::find_if(run, run_listed_in_.end(), [&](std::int32_t n) { return n != *run; });
      if (next - run > 1) repeats_.push_back({{run_message_, *run}, next - run});
      run = next;
    }
    run_listed_in_.clear();
  }

  const bool keep_all_;
  std::vector<PrimeKey> all_;
  Key run_message_;
  std::vector<std::int32_t> run_listed_in_;
  std::vector<std::pair<PrimeKey, std::int64_t>> repeats_;
};

enum class HeaderLookup { kMissing, kRemoved, kKept };

class CrossReferenceWalk {
 public:
  CrossReferenceWalk(CheckContext& check, const HeaderKeys& keys, Walked& walked)
      : check_(check), keys_(keys), walked_(walked) {}

  void Run(bool in_key_order) {
    TableReads& reads = check_.reads;
    const std::size_t found_before = check_.findings.Mark();
    const auto counts_before = walked_.rebuild_counts;
    const std::int64_t missing_before = walked_.orphans_missing;
    const std::int64_t removed_before = walked_.orphans_removed;
    const bool stopped_before = reads.stopped;
    out_of_order_ = false;
    reads.Guarded(kCrossRefTable, [&] { Read(in_key_order, !in_key_order); });
    header_lookup_.Close();
    if (!in_key_order || !out_of_order_) return;
    check_.findings.TakeSince(found_before);
    walked_.rebuild_counts = counts_before;
    walked_.orphans_missing = missing_before;
    walked_.orphans_removed = removed_before;
    reads.stopped = stopped_before;
    reads.Guarded(kCrossRefTable, [&] { Read(in_key_order, true); });
    header_lookup_.Close();
  }

 private:
  // The keys of "PrimeIndex", and what the rebuild does with each
  // cross-reference into a conference that has a record: one whose message
  // is gone, or goes with the rebuild, is removed; the others count.
  void Read(bool in_key_order, bool keep_all) {
    using namespace files::xref;
    store::TableStore& store = check_.store();
    store::Record& cross_reference = check_.job.buffers.cross_reference;
    check_.reads.KeyedBy(cross_reference, {CNUM, MNUM, CONFNO});
    check_.progress.Begin(kCrossRefTable);
    store::OpenTables tables(store);
    tables.Open(kCrossRefHandle, check_.database, kCrossRefTable, files::CrossRefLayout(),
                store::Access::kExisting);
    if (in_key_order) {
      store.SetIndex(kCrossRefHandle, kMessIndex);
    } else {
      store.MoveFirst(kCrossRefHandle);
    }
    PrimeKeys prime(keep_all);
    for (; !store.AtEnd(kCrossRefHandle); store.MoveNext(kCrossRefHandle)) {
      check_.progress.Advance(check_.reads.records_read(), false);
      check_.reads.Retrieve(kCrossRefHandle, cross_reference, kCrossRefTable);
      const Key key{cross_reference.Int(CNUM), cross_reference.Int(MNUM)};
      const std::int32_t listed_in = cross_reference.Int(CONFNO);
      if (!prime.Add(key, listed_in)) {
        out_of_order_ = true;
        tables.Close();
        return;
      }
      Count(key, listed_in);
    }
    check_.progress.Advance(check_.reads.records_read(), true);
    tables.Close();
    prime.Report(check_.findings);
  }

  // What the rebuild counts of the conference it is listed in, which the
  // rebuild recounts; into a conference without a record, it is kept and
  // counted nowhere.
  void Count(const Key& key, std::int32_t listed_in) {
    walked_.rebuild_counts.try_emplace(listed_in);
    if (walked_.counters.count(listed_in) == 0) return;
    switch (LookUpHeader(key)) {
      case HeaderLookup::kMissing:
        ++walked_.orphans_missing;
        break;
      case HeaderLookup::kRemoved:
        ++walked_.orphans_removed;
        break;
      case HeaderLookup::kKept:
        ++walked_.rebuild_counts[listed_in].total;
        break;
    }
  }

  // Whether the header a cross-reference names is there, and whether any
  // header of that key stays after the message file rebuild: from the keys
  // in memory, else from "MessIndex", which the header walk found sound.
  HeaderLookup LookUpHeader(const Key& key) {
    if (keys_.collected) {
      const auto [first, last] =
          std::equal_range(keys_.keys.begin(), keys_.keys.end(), HeaderKey{key, false},
                           [](const HeaderKey& a, const HeaderKey& b) { return a.key < b.key; });
      if (first == last) return HeaderLookup::kMissing;
      return std::any_of(first, last, [](const HeaderKey& h) { return h.survives; })
                 ? HeaderLookup::kKept
                 : HeaderLookup::kRemoved;
    }
    using namespace files::hdr;
    store::TableStore& store = check_.store();
    store::Record& header = check_.job.buffers.header;
    if (!store.IsOpen(kHeaderHandle)) {
      header_lookup_.Open(kHeaderHandle, check_.database, kHeaderTable, files::HeaderLayout(),
                          store::Access::kExisting);
      store.SetIndex(kHeaderHandle, kMessIndex);
    }
    HeaderLookup found = HeaderLookup::kMissing;
    for (store.SeekEqual(kHeaderHandle, {key.conference, key.message}); !store.AtEnd(kHeaderHandle);
         store.MoveNext(kHeaderHandle)) {
      lookup_unfit_.clear();
      store.RetrieveAsFound(kHeaderHandle, header, lookup_unfit_);
      if (Key{header.Int(CNUM), header.Int(MNUM)} != key) break;
      if (!FateOfHeader(header).removed) return HeaderLookup::kKept;
      found = HeaderLookup::kRemoved;
    }
    return found;
  }

  CheckContext& check_;
  const HeaderKeys& keys_;
  Walked& walked_;
  bool out_of_order_ = false;  // a walk in key order met keys out of order
  std::vector<store::UnfitValue> lookup_unfit_;
  // "MainHdr", opened at the first header looked up, for the walk.
  store::OpenTables header_lookup_{check_.store()};
};

}  // namespace

void WalkCrossReferences(CheckContext& check, bool in_key_order, const HeaderKeys& keys,
                         Walked& walked) {
  CrossReferenceWalk(check, keys, walked).Run(in_key_order);
}

}  // namespace qwk::filmaint::check
