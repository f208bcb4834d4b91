// An SQL function that tells whether the values of one record, given as its
// arguments in layout order, are what the store reads back as they stand:
// integers of their field's range, blobs of their field's width. A scan asks
// it of every record for a fraction of what the same test costs in SQL.
#pragma once

#include <string>

#include "store/record.h"
#include "store/sqlite_support.h"

namespace qwk::store {

// Registers the function on `db` for the life of the object, under Name().
class LayoutFitFunction {
 public:
  LayoutFitFunction(sqlite3* db, const Layout& layout, const std::string& dos_path);
  ~LayoutFitFunction();
  LayoutFitFunction(const LayoutFitFunction&) = delete;
  LayoutFitFunction& operator=(const LayoutFitFunction&) = delete;

  static const char* Name() { return "qwk_fits_layout"; }
  // "qwk_fits_layout("RECTYPE", "STATUS", …)" over every field of the layout.
  std::string CallOverColumns() const;

 private:
  sqlite3* db_;
  const Layout& layout_;
};

}  // namespace qwk::store
