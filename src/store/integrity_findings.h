// The store's reading of SQLite's integrity-check messages, the one place that
// looks into their words: a message's page, row and index. The table or index
// a page belongs to comes from the file's structure (IntegrityFindings). A test
// pins this reading on the messages of the library the program is built with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "store/table_store.h"

namespace qwk::store {

struct IntegrityMessage {
  // The page the message is about, where SQLite says where it is ("On tree
  // page 6 cell 3: …", "Page 6: …", "Tree 2 page 6 …") or, without such a
  // place, the page it names last ("Page 6 is never used"); 0 when it names
  // none or a number past the file's `pages` (a damaged pointer's value).
  std::int64_t page = 0;
  std::int64_t row = 0;   // the rowid it names ("row 5 missing from index …")
  std::string index;      // the index it names ("MainHdr.MessIndex"), as written
  std::int64_t tree = 0;  // the root page of the tree it names ("Tree 2 …", SQLite 3.43 on)
  // A page number it calls invalid ("invalid page number 44"): a tree whose
  // root lies past the end of a file cut short, when the message has no page.
  std::int64_t invalid_page = 0;
  bool repeated_key = false;  // a unique index holds a key twice ("non-unique entry …")
};

// Reads one line of SQLite's integrity check of a file of `pages` pages (0
// when the number is not known: every page number counts then).
IntegrityMessage ReadIntegrityMessage(std::string_view text, std::int64_t pages);

// True when the problem is a key that a unique index holds more than once,
// which stays however the index is made again.
bool RepeatsAKey(const IntegrityProblem& problem);

}  // namespace qwk::store
