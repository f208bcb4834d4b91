// The field editor: edits one line of text in place in a field of fixed width
// on one row, scrolling when the text is longer than the field, always in
// insert mode. Returns when Tab, Enter or Esc ends the edit; `key` then holds
// the ending key. A control character or an extended key that means nothing
// to the editor (Ctrl-J, Up, F1) sounds the error buzz.
#pragma once

#include <cstdint>
#include <string>

#include "screen/ui.h"

namespace qwk::screen {

// `key` is the key the caller has already read, or empty to wait for the
// first one. `column` is raised to at least 1 and `width` lowered to at most
// 78, both written back. `kind` is accepted and not used. Returns the edited
// text, or `text` exactly as passed in after Esc.
std::string FieldEditor(Ui& ui, const std::string& text, std::string& key, std::int16_t& row,
                        std::int16_t& column, std::int16_t& width, char& kind);

}  // namespace qwk::screen
