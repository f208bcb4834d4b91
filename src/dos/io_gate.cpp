/*
 * Gives each gated disk operation a fixed lower-case name, returned as a view of a string literal.
 */
#include "dos/io_gate.h"

namespace qwk::dos {

std::string_view IoOpName(IoOp op) {
  switch (op) {
    case IoOp::kCreate:
      return "create";
    case IoOp::kWrite:
      return "write";
    case IoOp::kTruncate:
      return "truncate";
    case IoOp::kSync:
      return "sync";
    case IoOp::kRename:
      return "rename";
    case IoOp::kLink:
      return "link";
    case IoOp::kDelete:
      return "delete";
    case IoOp::kMakeDirectory:
      return "mkdir";
  }
  // Reached only by a value outside the enumerators.
  return "?";
}

}  // namespace qwk::dos
