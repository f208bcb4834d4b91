// The text-screen toolkit: shaded windows with their transparent shadows,
// double frames, the panel that combines them, the text splitter and the
// message window, the menu box, the error buzz and the days-before-month
// table. Positions and colours are those of the PC text screen (rows 1–25,
// columns 1–80, colour numbers 0–15, 16 added for blink).
#pragma once

#include <cstdint>
#include <string>

#include "screen/ui.h"

namespace qwk::screen {

// Fills rows top … top + height and columns left … left + width − 1 with blanks
// in `background`; background 0 makes it a transparent shadow.
void ShadedWindow(VirtualScreen& screen, int top, int height, int left, int width, int background);
// A double-line frame on rows top and top + height, columns left + 1 and
// left + width − 2.
void DoubleFrame(VirtualScreen& screen, int top, int height, int left, int width, int foreground,
                 int background);
// Backdrop, shadow, window and frame, in that order.
void Panel(VirtualScreen& screen, int top, int height, int left, int width, int background,
           int shadow_selector, int frame_color, int backdrop_color);

// Splits ui.message_text at its commas into centred ui.message_lines; sets
// ui.line_width and ui.last_line.
void SplitText(Ui& ui);
// Draws the centred message window of ui.message_text and empties it.
void MessageWindow(Ui& ui, int text_color, int background, int shadow_selector, int frame_color,
                   int hot_color, int backdrop_color);
// Draws the sorted, title-cased menu of ui.message_text and empties it. A hot
// colour below 1 is replaced by the text colour, written back to `hot_color`.
void MenuBox(Ui& ui, int top, int left, int text_color, int background, int shadow_selector,
             int frame_color, int& hot_color, int backdrop_color);

// 100 steps of two rising tones, each step discarding one pending key.
void ErrorBuzz(Ui& ui);
// Days of a common year before the first of `month` (0–12; 0 gives 0).
std::int16_t DaysBeforeMonth(std::int16_t month);

}  // namespace qwk::screen
