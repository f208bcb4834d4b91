// The walk over the headers: their keys and the keys they repeat, their
// bodies (handed to the body check), and what the message file rebuild
// would do with each. In "MessIndex" order the keys come sorted, so a
// repeated key is the one before it again and nothing is kept per header;
// only a walk in stored order, or one that meets keys out of order, values
// that do not fit or damage, keeps every key and body and sorts them.
#include <algorithm>

#include "filmaint/check_walks.h"

namespace qwk::filmaint::check {

using files::kHeaderHandle;

HeaderFate FateOf(std::int32_t record_type, std::int32_t conference, std::int32_t message,
                  char status, std::int32_t expiry) {
  const bool passed_over = record_type == 2 || conference < 0 || (conference == 0 && message < 0);
  return {passed_over, !passed_over && (status == 'D' || status == 'C' || expiry == -1)};
}

HeaderFate FateOfHeader(const store::Record& header) {
  using namespace files::hdr;
  return FateOf(header.Int(RECTYPE), header.Int(CNUM), header.Int(MNUM), header.Text(STATUS)[0],
                header.Int(EXPDATE));
}

namespace {

bool ByKey(const HeaderKey& a, const HeaderKey& b) {
  return a.key < b.key;
}

class HeaderWalk {
 public:
  HeaderWalk(CheckContext& check, Walked& walked, HeaderKeys& keys, BodyCheck& bodies)
      : check_(check), walked_(walked), keys_(keys), bodies_(bodies) {}

  // A walk in key order keeps nothing per header unless it meets what only
  // the sorts in memory answer as before: keys out of order, values that do
  // not fit (the store's reading of them is not what SQLite orders and
  // finds) or damage. Then it is made again, keeping every key and body,
  // with the same findings.
  void Run(bool in_key_order) {
    TableReads& reads = check_.reads;
    const std::size_t found_before = check_.findings.Mark();
    const auto counts_before = walked_.rebuild_counts;
    const bool stopped_before = reads.stopped;
    Restart(!in_key_order);
    reads.stopped = false;
    reads.Guarded(kHeaderTable, [&] { Read(in_key_order); });
    const bool stopped = reads.stopped;
    reads.stopped = stopped_before || stopped;
    if (keys_.collected || !(stream_.keys_out_of_order || stream_.unfit || stopped)) return;
    check_.findings.TakeSince(found_before);
    walked_.rebuild_counts = counts_before;
    reads.stopped = stopped_before;
    walked_.removed_headers = 0;
    Restart(true);
    reads.Guarded(kHeaderTable, [&] { Read(in_key_order); });
  }

  // Every unique index of a header table holds CNUM and MNUM, so a header
  // that repeats the key of one of them repeats the key of "MessIndex".
  void FindRepeatedKeys() {
    if (!keys_.collected) {
      EndKeyRun();
      for (const auto& [key, times] : stream_.repeats) {
        RepeatFinding(check_.findings, "Headers", kHeaderTable, kMessIndex, KeyText(key), times);
      }
      return;
    }
    std::vector<Key> keys;
    keys.reserve(keys_.keys.size());
    for (const HeaderKey& header : keys_.keys) keys.push_back(header.key);
    ReportRepeats(check_.findings, keys, "Headers", kHeaderTable, kMessIndex, KeyText);
    // The survivors are looked up by key in the cross-reference walk.
    if (!std::is_sorted(keys_.keys.begin(), keys_.keys.end(), ByKey)) {
      std::sort(keys_.keys.begin(), keys_.keys.end(), ByKey);
    }
  }

 private:
  void Restart(bool collect) {
    stream_ = {};
    keys_.collected = collect;
    bodies_.Restart(collect);
  }

  // One walk over the headers: their keys, their bodies, and what the
  // message file rebuild would do with each (the same rules as the rebuild).
  void Read(bool in_key_order) {
    using namespace files::hdr;
    store::TableStore& store = check_.store();
    store::Record& header = check_.job.buffers.header;
    check_.reads.KeyedBy(header, {CNUM, MNUM});
    check_.progress.Begin(kHeaderTable);
    store::OpenTables tables(store);
    tables.Open(kHeaderHandle, check_.database, kHeaderTable, files::HeaderLayout(),
                store::Access::kExisting);
    if (in_key_order) {
      store.SetIndex(kHeaderHandle, kMessIndex);
    } else {
      store.MoveFirst(kHeaderHandle);
    }
    for (; !store.AtEnd(kHeaderHandle); store.MoveNext(kHeaderHandle)) {
      check_.progress.Advance(check_.reads.records_read(), false);
      check_.reads.Retrieve(kHeaderHandle, header, kHeaderTable);
      if (check_.reads.RecordUnfit()) stream_.unfit = true;
      const Key key{header.Int(CNUM), header.Int(MNUM)};
      const HeaderFate fate = FateOfHeader(header);
      if (keys_.collected) {
        keys_.keys.push_back({key, !fate.removed});
      } else {
        StreamKey(key);
      }
      Count(key.conference, fate, header.Int(EXPDATE));
      bodies_.Add(key, header.Int(MPTR), header.Int(MLEN), !fate.removed);
    }
    check_.progress.Advance(check_.reads.records_read(), true);
    tables.Close();
  }

  // What the rebuild counts of the header's conference, which it recounts.
  void Count(std::int32_t conference, const HeaderFate& fate, std::int32_t expiry) {
    Counters& counts = walked_.rebuild_counts[conference];
    if (fate.removed) {
      ++walked_.removed_headers;
    } else if (!fate.passed_over) {
      if (expiry == 0) ++counts.archived;
      if (expiry == 1) ++counts.new_count;
      ++counts.total;
    }
  }

  // A key of the walk in key order: the same key again makes a run, a
  // smaller one ends the streaming.
  void StreamKey(const Key& key) {
    if (stream_.keys_out_of_order) return;
    if (stream_.run_length > 0 && key < stream_.run_key) {
      stream_.keys_out_of_order = true;
      return;
    }
    if (stream_.run_length > 0 && key == stream_.run_key) {
      ++stream_.run_length;
      return;
    }
    EndKeyRun();
    stream_.run_key = key;
    stream_.run_length = 1;
  }

  void EndKeyRun() {
    if (stream_.run_length > 1) stream_.repeats.push_back({stream_.run_key, stream_.run_length});
    stream_.run_length = 0;
  }

  CheckContext& check_;
  Walked& walked_;
  HeaderKeys& keys_;
  BodyCheck& bodies_;
  // What the walk in key order keeps: the key read last, and the repeats.
  struct Streamed {
    bool unfit = false;  // a value that does not fit
    bool keys_out_of_order = false;
    Key run_key;
    std::int64_t run_length = 0;  // headers of run_key so far
    std::vector<std::pair<Key, std::int64_t>> repeats;
  } stream_;
};

}  // namespace

void WalkHeaders(CheckContext& check, bool in_key_order, Walked& walked, HeaderKeys& keys,
                 BodyCheck& bodies) {
  HeaderWalk walk(check, walked, keys, bodies);
  walk.Run(in_key_order);
  walk.FindRepeatedKeys();
}

}  // namespace qwk::filmaint::check
