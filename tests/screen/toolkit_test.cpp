/*
 * Tests the screen toolkit by drawing on an in-memory screen and comparing rectangles of it, cell
 * by cell or as dumps of text and colour digits, with written-out goldens. The fixture owns the
 * screen, a scripted keyboard and a recording speaker, and hands them to one Ui, so what a toolkit
 * call does through the Ui can be read back from those objects. Text travels through
 * ui_.message_text: a test sets it before the call, the splitter leaves its pieces in
 * message_lines with line_width and last_line, and the window or menu is laid out from these. Most
 * expected positions follow from that width and line count, so a change in the splitter's rules
 * moves the boxes too.
 */
#include "screen/toolkit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "screen/golden.h"

namespace qwk::screen {
namespace {

using test::Dump;
using test::Layer;
using test::Lines;

// Commas separate the items, and a final digit from 1 to 9 picks the hot letter by position: 9 in
// "Rebuild Headerfile9" is the H, since "Rebuild " takes eight characters. The order here is not
// the order shown, because MenuBox sorts the items.
constexpr char kMainMenu[] =
    "Configure,Exit2,Dos Shell,Rebuild Headerfile9,Rebuild Messagefile9,Special";
// The two added items carry no digit, so they get their first letter as hot letter. Their capitals
// also change on screen, to "Build Db" and "Re-index Files".
constexpr char kMainMenuLll[] =
    "Configure,Exit2,Dos Shell,Rebuild Headerfile9,Rebuild Messagefile9,Special,Build DB,"
    "Re-Index Files";

// Keeps a copy of the lines from every call, so a test can check both how often the sink was
// called and what it was given, even after the Ui's own lines have changed.
class RecordingSink : public MessageSink {
 public:
  void ShowMessageLines(const std::vector<std::string>& lines) override { shown.push_back(lines); }
  std::vector<std::vector<std::string>> shown;
};

// Google Test builds a new fixture for each test, so no screen contents, viewport, keys or notes
// carry over from one test to the next. Within one test they do, which is why loops over cases
// redraw the screen first.
class ToolkitTest : public ::testing::Test {
 protected:
  void ClearScreen(int foreground, int background) {
    // The drawing calls leave the viewport starting at their own top row, as several tests check,
    // so it is set back to the whole screen before clearing.
    screen_.SetViewport(1, 25);
    screen_.SetColor(foreground, background);
    screen_.Clear();
  }

  // Writes a recognisable pattern over the whole screen, so that a shadow's
  // characters can be told apart from blanks.
  void FillPattern() {
    screen_.SetViewport(1, 25);
    screen_.SetColor(7, 0);
    for (int row = 1; row <= 25; ++row) {
      std::string text;
      for (int column = 1; column <= 80; ++column) {
        // Neighbouring cells in a row or column get different letters and no cell gets a blank, so
        // a character that was moved or erased shows up. Row 1, column 1 gives 'A' + 2, a C.
        text.push_back(static_cast<char>('A' + (row + column) % 26));
      }
      screen_.Locate(row, 1);
      // Row 25 is printed one character short, so the pattern does not write the last cell of the
      // screen, row 25, column 80.
      screen_.Print(row == 25 ? text.substr(0, 79) : text);
    }
  }

  // Draws the box at row 8, column 25 with text in 14 on 1, a frame in 15, hot letters in 12, a
  // shadow and a backdrop in colour 3. The golden dumps and the exit question's shadow positions
  // depend on these values.
  void DrawMainMenu(const char* items) {
    ClearScreen(15, 1);
    ui_.message_text = items;
    // A variable and not a literal, because MenuBox can write a replacement colour back through
    // this argument.
    int hot = 12;
    MenuBox(ui_, 8, 25, 14, 1, 7, 15, hot, 3);
  }

  // Every cell outside the rectangle is still a blank in 15 on 1.
  void ExpectUntouchedOutside(int top, int bottom, int left, int right) {
    // The limits are inclusive, and the check holds only after ClearScreen(15, 1). ASSERT stops at
    // the first wrong cell instead of reporting up to 2000 of them, but it leaves only this
    // helper; the calling test goes on.
    for (int row = 1; row <= 25; ++row) {
      for (int column = 1; column <= 80; ++column) {
        if (row >= top && row <= bottom && column >= left && column <= right) continue;
        const Cell& cell = screen_.At(row, column);
        ASSERT_EQ(cell.character, ' ') << row << "," << column;
        ASSERT_EQ(cell.attribute, (Attribute{15, 1, false})) << row << "," << column;
      }
    }
  }

  // Members are initialised in the order they are declared, so the screen, keyboard and speaker
  // must stay above ui_, which is built from them.
  VirtualScreen screen_;
  ScriptedKeyboard keyboard_;
  RecordingSpeaker speaker_;
  Ui ui_{screen_, keyboard_, speaker_};
};

// --- Shaded window and frame -------------------------------------------------

TEST_F(ToolkitTest, ShadedWindowOfHeightZeroFillsOneRow) {
  ClearScreen(15, 1);
  // The height counts the rows below the top one: the window covers rows top to top + height, so 0
  // still fills row 5. The dump takes in one more cell on every side to show that the fill stops
  // there.
  ShadedWindow(screen_, 5, 0, 10, 4, 2);
  EXPECT_EQ(Dump(screen_, Layer::kBackground, 4, 6, 9, 14), Lines({"111111", "122221", "111111"}));
  EXPECT_EQ(Dump(screen_, Layer::kForeground, 5, 5, 10, 13), Lines({"0000"}));
  EXPECT_EQ(screen_.viewport_top(), 5);
  EXPECT_EQ(screen_.viewport_bottom(), 25);
}

// A window in colour 0 acts as a shadow. With its bottom row at 24 or less and left + width at 78
// or less, its visible edge keeps the old characters in dark grey; beyond either limit the whole
// rectangle becomes black blanks.
TEST_F(ToolkitTest, ShadowShowsTheOldCharactersOnlyWhereItStaysInsideTheLimits) {
  struct Case {
    int top, height, left, width;
    bool grey;
  };
  // The cases stand in pairs on both sides of a limit: 20 + 4 = 24 is still grey and 20 + 5 = 25
  // is not; 58 + 20 = 78 is still grey and 59 + 20 = 79 is not.
  const Case cases[] = {
      {5, 3, 10, 20, true},    // ordinary shadow
      {20, 4, 10, 20, true},   // ends on row 24
      {20, 5, 10, 20, false},  // would end on row 25
      {5, 3, 58, 20, true},    // reaches column 77 (left + width = 78)
      {5, 3, 59, 20, false},   // reaches column 78 (left + width = 79)
      {5, 3, 60, 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.top << "+" << c.height << ", " << c.left << "+" << c.width);
    FillPattern();
    // A full copy taken before the call, since the old characters must be compared with the screen
    // after it has been drawn over.
    const VirtualScreen before = screen_;
    ShadedWindow(screen_, c.top, c.height, c.left, c.width, 0);
    const int bottom = c.top + c.height;
    const int right = c.left + c.width - 1;
    for (int row = c.top; row <= bottom; ++row) {
      for (int column = c.left; column <= right; ++column) {
        // The bottom row and the last two columns are the part of a shadow that sticks out from
        // under a window placed one row higher and two columns further left. The rest is expected
        // blank even when the shadow is grey.
        const bool edge = row == bottom || column >= right - 1;
        const Cell& cell = screen_.At(row, column);
        if (c.grey && edge) {
          EXPECT_EQ(cell.character, before.CharAt(row, column)) << row << "," << column;
          EXPECT_EQ(cell.attribute, (Attribute{8, 0, false})) << row << "," << column;
        } else {
          EXPECT_EQ(cell.character, ' ') << row << "," << column;
          EXPECT_EQ(cell.attribute, (Attribute{0, 0, false})) << row << "," << column;
        }
      }
    }
    // Nothing beyond the rectangle changes.
    EXPECT_EQ(screen_.At(c.top - 1, c.left), before.At(c.top - 1, c.left));
    EXPECT_EQ(screen_.At(c.top, c.left - 1), before.At(c.top, c.left - 1));
    if (right < 80) {
      EXPECT_EQ(screen_.At(c.top, right + 1), before.At(c.top, right + 1));
    }
  }
}

TEST_F(ToolkitTest, DoubleFrameLeavesOneColumnFreeOnEachSide) {
  ClearScreen(7, 0);
  // Top 3 and height 3 give rows 3 to 6. Left 10 and width 8 span columns 10 to 17, and the frame
  // stands in columns 11 and 16, that is left + 1 and left + width - 2.
  DoubleFrame(screen_, 3, 3, 10, 8, 15, 4);
  EXPECT_EQ(Dump(screen_, Layer::kText, 3, 6, 10, 17),
            Lines({" +====+ ", " |    | ", " |    | ", " +====+ "}));
  // The dump shows the four corners alike as '+', so their character codes are checked one by one.
  EXPECT_EQ(screen_.CharAt(3, 11), 201);
  EXPECT_EQ(screen_.CharAt(3, 16), 187);
  EXPECT_EQ(screen_.CharAt(6, 11), 200);
  EXPECT_EQ(screen_.CharAt(6, 16), 188);
  EXPECT_EQ(Dump(screen_, Layer::kForeground, 3, 6, 10, 17),
            Lines({"7FFFFFF7", "7F7777F7", "7F7777F7", "7FFFFFF7"}));
  // The colours show that the frame call paints the frame's cells and nothing else: the free
  // columns and the inside keep background 0, and only columns 11 and 16 turn to 4.
  EXPECT_EQ(Dump(screen_, Layer::kBackground, 4, 4, 10, 17), Lines({"04000040"}));
  EXPECT_EQ(screen_.viewport_top(), 3);
}

TEST_F(ToolkitTest, FullScreenFrameDrawsAlongTheScreenEdges) {
  ClearScreen(15, 10);
  // Left 0 and width 82 reach past the screen on both sides, but the frame itself falls on columns
  // 0 + 1 = 1 and 0 + 82 - 2 = 80. Rows run from 1 to 1 + 24 = 25.
  DoubleFrame(screen_, 1, 24, 0, 82, 15, 10);
  EXPECT_EQ(screen_.CharAt(1, 1), 201);
  EXPECT_EQ(screen_.CharAt(1, 80), 187);
  // The bottom right corner is the last cell of the screen. Finding both the top and the bottom
  // row in place shows that drawing there does not scroll the picture.
  EXPECT_EQ(screen_.CharAt(25, 1), 200);
  EXPECT_EQ(screen_.CharAt(25, 80), 188);
  EXPECT_EQ(screen_.RowText(1, 2, 79), std::string(78, static_cast<char>(205)));
  EXPECT_EQ(screen_.RowText(25, 2, 79), std::string(78, static_cast<char>(205)));
  for (int row = 2; row <= 24; ++row) {
    EXPECT_EQ(screen_.CharAt(row, 1), 186);
    EXPECT_EQ(screen_.CharAt(row, 80), 186);
    EXPECT_EQ(screen_.RowText(row, 2, 79), std::string(78, ' '));
  }
}

TEST_F(ToolkitTest, PanelWithoutShadowAndBackdropDrawsOnlyWindowAndFrame) {
  for (int frame : {1, 2}) {
    SCOPED_TRACE(frame);
    ClearScreen(15, 1);
    // The 16 asks for no shadow and the last 0 for no backdrop. The frame argument draws a frame
    // when it is above 1, so 1 must give a plain filled window of the same size.
    Panel(screen_, 5, 2, 10, 6, 4, 16, frame, 0);
    const char* middle = frame > 1 ? " |  | " : "      ";
    const char* edge = frame > 1 ? " +==+ " : "      ";
    EXPECT_EQ(Dump(screen_, Layer::kText, 5, 7, 10, 15), Lines({edge, middle, edge}));
    EXPECT_EQ(Dump(screen_, Layer::kBackground, 5, 7, 10, 15),
              Lines({"444444", "444444", "444444"}));
    ExpectUntouchedOutside(5, 7, 10, 15);
    EXPECT_EQ(screen_.viewport_top(), 5);
  }
}

// --- Text splitter -----------------------------------------------------------

TEST_F(ToolkitTest, SplitterCentresWithHalvesRoundedToEven) {
  struct Case {
    std::string text;
    int width;
    std::vector<std::string> lines;
  };
  const std::string l31(31, 'a'), l19(19, 'b');
  // W is the longest piece plus one, and a piece shorter by d gets d / 2 blanks on both sides,
  // halves going to the even number. For "abcdef,abcd" W is 7, d is 3 and 1.5 becomes 2, so the
  // line grows to 8. In the last case W is 32: 19 letters give 6.5, thus 6 blanks, and one letter
  // gives 15.5, thus 16.
  const Case cases[] = {
      {"", 1, {""}},
      {"ab", 3, {"ab"}},                           // d = 1: no blanks
      {"abcd,a", 5, {"abcd", "  a  "}},            // d = 1 and d = 4
      {"abcdef,abc", 7, {"abcdef", "  abc  "}},    // d = 4
      {"abcdef,abcd", 7, {"abcdef", "  abcd  "}},  // d = 3: p = 2, one longer than W
      {"x,", 2, {"x", "  "}},                      // an empty last piece, d = 2
      {"abc,,", 4, {"abc", "    ", "    "}},
      {"a, ", 2, {"a", " "}},
      {l31 + "," + l19 + ",c",
       32,
       {l31, std::string(6, ' ') + l19 + std::string(6, ' '),
        std::string(16, ' ') + "c" + std::string(16, ' ')}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ui_.message_text = c.text;
    SplitText(ui_);
    EXPECT_EQ(ui_.line_width, c.width);
    // last_line is an index and not a count: empty text still makes one empty line and gives 0.
    EXPECT_EQ(ui_.last_line, static_cast<int>(c.lines.size()) - 1);
    EXPECT_EQ(ui_.message_lines, c.lines);
  }
}

TEST_F(ToolkitTest, SplitterRoundsOddDifferencesToTheEvenNeighbour) {
  // One long line fixes W; the short line's difference d gives p blanks a side.
  struct Case {
    int difference, blanks;
  };
  // The odd differences halve to 0.5, 1.5, 2.5, 3.5 and 4.5 and become 0, 2, 2, 4 and 4. The 6
  // shows that an exact half is left alone, even when it is odd.
  for (const Case c : {Case{1, 0}, Case{3, 2}, Case{5, 2}, Case{7, 4}, Case{9, 4}, Case{6, 3}}) {
    SCOPED_TRACE(c.difference);
    const int width = 12;
    // The long line has width - 1 characters because the splitter adds one to the longest piece;
    // with 11 letters W comes out as 12.
    ui_.message_text = std::string(width - 1, 'w') + "," + std::string(width - c.difference, 's');
    SplitText(ui_);
    ASSERT_EQ(ui_.line_width, width);
    const std::string pad(c.blanks, ' ');
    EXPECT_EQ(ui_.message_lines[1], pad + std::string(width - c.difference, 's') + pad);
  }
}

// --- Message window ----------------------------------------------------------

// clang-format off
TEST_F(ToolkitTest, ExitConfirmationOverTheMainMenu) {
  DrawMainMenu(kMainMenu);
  const VirtualScreen before = screen_;
  // In a message the final digit counts from the end of the text: the seventh character from the
  // end, trailing blanks included, is the Y. A line marked this way also loses its leading blanks
  // and is left-aligned.
  ui_.message_text = "   Do you want to Exit? (Y/N):  7";
  MessageWindow(ui_, 15, 4, 0, 15, 14, 0);

  EXPECT_EQ(Dump(screen_, Layer::kText, 10, 12, 17, 59),
            Lines({" +=======================================+ ",
                   " |   Do you want to Exit? (Y/N):         | ",
                   " +=======================================+ "}));
  EXPECT_EQ(Dump(screen_, Layer::kForeground, 10, 12, 17, 59),
            Lines({"0FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF0",
                   "0F000FFFFFFFFFFFFFFFFFFFFFFEFFFFFF0000000F0",
                   "0FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF0"}));
  EXPECT_EQ(Dump(screen_, Layer::kBackground, 10, 12, 17, 59),
            Lines({"4444444444444444444444444444444444444444444",
                   "4444444444444444444444444444444444444444444",
                   "4444444444444444444444444444444444444444444"}));
  EXPECT_EQ(screen_.CharAt(11, 44), 'Y');

  // The shadow: row 13 from column 19 to 61 and columns 60–61 of rows 11–12
  // show what was there, in dark grey on black.
  std::vector<std::pair<int, int>> shadow;
  // The window covers rows 10 to 12 and columns 17 to 59. Its shadow lies one row lower and two
  // columns further right, so row 13 shows it from 19 to 61 and the two columns beyond the right
  // edge show it from row 11 on.
  for (int column = 19; column <= 61; ++column) shadow.emplace_back(13, column);
  for (int row : {11, 12}) {
    shadow.emplace_back(row, 60);
    shadow.emplace_back(row, 61);
  }
  for (auto [row, column] : shadow) {
    EXPECT_EQ(screen_.CharAt(row, column), before.CharAt(row, column)) << row << "," << column;
    EXPECT_EQ(screen_.At(row, column).attribute, (Attribute{8, 0, false})) << row << "," << column;
  }
  // The shadow crosses the menu's fifth item and its left frame line, and both must still be
  // readable under it.
  EXPECT_EQ(screen_.RowText(13, 28, 34), "Special");
  EXPECT_EQ(screen_.CharAt(13, 26), 186);

  // Everything else is the menu screen as it was.
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const bool window = row >= 10 && row <= 12 && column >= 17 && column <= 59;
      const bool in_shadow = (row == 13 && column >= 19 && column <= 61) ||
                             (row >= 11 && row <= 12 && column >= 60 && column <= 61);
      if (window || in_shadow) continue;
      ASSERT_EQ(screen_.At(row, column), before.At(row, column)) << row << "," << column;
    }
  }

  // The cursor waits right behind the question for the answer: the text starts at column 22 and
  // has 29 characters with its two trailing blanks, so it ends at column 50.
  EXPECT_EQ(screen_.cursor_row(), 11);
  EXPECT_EQ(screen_.cursor_column(), 51);
  EXPECT_EQ(screen_.viewport_top(), 10);
  EXPECT_EQ(screen_.viewport_bottom(), 25);
  // The window uses up the message text, so a caller has to set it again before the next window or
  // menu.
  EXPECT_TRUE(ui_.message_text.empty());
}
// clang-format on

TEST_F(ToolkitTest, EmptyMessageGivesTheNarrowestWindow) {
  ClearScreen(15, 1);
  ui_.message_text = "";
  // Empty text gives W = 1 and a single line. The window is W + 9 = 10 columns wide, here 34 to
  // 43, and has three rows.
  MessageWindow(ui_, 14, 4, 16, 0, 15, 0);
  EXPECT_EQ(ui_.line_width, 1);
  EXPECT_EQ(ui_.last_line, 0);
  EXPECT_EQ(
      Dump(screen_, Layer::kBackground, 9, 13, 33, 44),
      Lines({"111111111111", "144444444441", "144444444441", "144444444441", "111111111111"}));
}

TEST_F(ToolkitTest, ProgressNoticeCentresPlainLinesAndLeftAlignsMarkedOnes) {
  ClearScreen(15, 1);
  RecordingSink sink;
  ui_.message_sink = &sink;
  // Lines: blank, a title, a line ending in 0, one ending in a non-digit, a
  // marked line, and a last line of one blank.
  ui_.message_text = " ,   Re-Building Header File ....,Level 0,Wait!,  Press any key3, ";
  // Only a digit from 1 to 9 marks a line. "Level 0" is therefore centred with its 0 kept, while
  // "Press any key3" loses the digit and its leading blanks.
  MessageWindow(ui_, 14, 4, 0, 15, 15, 0);

  // W = 32 (the title line has 31 characters), N = 5: left column 18, top row 8,
  // the window 41 columns wide on rows 8–15.
  ASSERT_EQ(ui_.line_width, 32);
  ASSERT_EQ(ui_.last_line, 5);
  const int top = 8, left = 18, text = left + 5;
  const std::string window = "1" + std::string(41, '4');
  EXPECT_EQ(Dump(screen_, Layer::kBackground, 7, 16, 17, 61),
            Lines({std::string(45, '1').c_str(), (window + "111").c_str(), (window + "001").c_str(),
                   (window + "001").c_str(), (window + "001").c_str(), (window + "001").c_str(),
                   (window + "001").c_str(), (window + "001").c_str(), (window + "001").c_str(),
                   ("111" + std::string(41, '0') + "1").c_str()}));
  // A single blank has d = 31, and 15.5 rounds to 16 on both sides, so this line is 33 characters
  // long, one more than W.
  EXPECT_EQ(screen_.RowText(top + 1, text, text + 32), std::string(33, ' '));
  EXPECT_EQ(screen_.RowText(top + 2, text, text + 30), "   Re-Building Header File ....");
  // "Level 0" has 7 characters, so d is 25 and 12.5 becomes 12; "Wait!" has 5, so d is 27 and 13.5
  // becomes 14.
  EXPECT_EQ(screen_.RowText(top + 3, text, text + 30),
            std::string(12, ' ') + "Level 0" + std::string(12, ' '));
  EXPECT_EQ(screen_.RowText(top + 4, text, text + 32),
            std::string(14, ' ') + "Wait!" + std::string(14, ' '));
  EXPECT_EQ(screen_.RowText(top + 5, text, text + 13), "Press any Key ");
  EXPECT_EQ(screen_.RowText(top + 6, left + 2, left + 38), std::string(37, ' '));
  EXPECT_EQ(screen_.CharAt(top + 7, left + 1), 200);
  EXPECT_EQ(screen_.CharAt(top + 7, left + 39), 188);

  // The third character from the end ("k") is the hot letter, upper-cased.
  EXPECT_EQ(screen_.CharAt(top + 5, text + 10), 'K');
  EXPECT_EQ(screen_.At(top + 5, text + 10).attribute, (Attribute{15, 4, false}));
  EXPECT_EQ(screen_.At(top + 5, text + 9).attribute, (Attribute{14, 4, false}));
  EXPECT_EQ(screen_.At(top + 5, text + 11).attribute, (Attribute{14, 4, false}));

  // The sink is called once for the whole window, with the lines already centred. The count is
  // asserted first because the checks after it index into the list.
  ASSERT_EQ(sink.shown.size(), 1u);
  EXPECT_EQ(sink.shown[0], ui_.message_lines);
  EXPECT_EQ(sink.shown[0][3], std::string(14, ' ') + "Wait!" + std::string(14, ' '));
}

// --- Menu box ----------------------------------------------------------------

// clang-format off
TEST_F(ToolkitTest, MainMenu) {
  DrawMainMenu(kMainMenu);
  // The longest item, "Rebuild Messagefile9", has 20 characters with its digit, which gives W =
  // 21. The box is W + 5 = 26 columns wide, 25 to 50.
  EXPECT_EQ(ui_.line_width, 21);
  EXPECT_EQ(ui_.last_line, 5);
  // The box fills rows 8 to 15, the shadow ends on row 16 and column 52, and the backdrop covers
  // rows 7 to 17 and columns 23 to 53. The dump reaches at least one cell further on every side.
  // Exit stands last although the other items are sorted.
  EXPECT_EQ(Dump(screen_, Layer::kText, 6, 18, 21, 56),
            Lines({"                                    ",
                   "                                    ",
                   "     +======================+       ",
                   "     | Configure            |       ",
                   "     | Dos Shell            |       ",
                   "     | Rebuild Headerfile   |       ",
                   "     | Rebuild Messagefile  |       ",
                   "     | Special              |       ",
                   "     | EXit                 |       ",
                   "     +======================+       ",
                   "                                    ",
                   "                                    ",
                   "                                    "}));
  EXPECT_EQ(Dump(screen_, Layer::kForeground, 6, 18, 21, 56),
            Lines({"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
                   "FF0000000000000000000000000000000FFF",
                   "FF000FFFFFFFFFFFFFFFFFFFFFFFF0000FFF",
                   "FF000F0CEEEEEEEE000000000000F0880FFF",
                   "FF000F0CEEEEEEEE000000000000F0880FFF",
                   "FF000F0EEEEEEEECEEEEEEEEE000F0880FFF",
                   "FF000F0EEEEEEEECEEEEEEEEEE00F0880FFF",
                   "FF000F0CEEEEEE00000000000000F0880FFF",
                   "FF000F0ECEE00000000000000000F0880FFF",
                   "FF000FFFFFFFFFFFFFFFFFFFFFFFF0880FFF",
                   "FF0000888888888888888888888888880FFF",
                   "FF0000000000000000000000000000000FFF",
                   "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"}));
  EXPECT_EQ(Dump(screen_, Layer::kBackground, 6, 18, 21, 56),
            Lines({"111111111111111111111111111111111111",
                   "113333333333333333333333333333333111",
                   "113311111111111111111111111111333111",
                   "113311111111111111111111111111003111",
                   "113311111111111111111111111111003111",
                   "113311111111111111111111111111003111",
                   "113311111111111111111111111111003111",
                   "113311111111111111111111111111003111",
                   "113311111111111111111111111111003111",
                   "113311111111111111111111111111003111",
                   "113333000000000000000000000000003111",
                   "113333333333333333333333333333333111",
                   "111111111111111111111111111111111111"}));
  ExpectUntouchedOutside(6, 18, 21, 56);
  EXPECT_TRUE(ui_.message_text.empty());
  EXPECT_EQ(screen_.viewport_top(), 8);
}
// clang-format on

// clang-format off
TEST_F(ToolkitTest, MainMenuWithTheExtraItems) {
  DrawMainMenu(kMainMenuLll);
  EXPECT_EQ(ui_.line_width, 21);
  // Two more items make the box two rows higher and leave its width alone, as neither is longer
  // than the longest one. The hyphen sorts before letters, which puts "Re-index Files" above both
  // Rebuild items.
  EXPECT_EQ(ui_.last_line, 7);
  EXPECT_EQ(Dump(screen_, Layer::kText, 6, 20, 21, 56),
            Lines({"                                    ",
                   "                                    ",
                   "     +======================+       ",
                   "     | Build Db             |       ",
                   "     | Configure            |       ",
                   "     | Dos Shell            |       ",
                   "     | Re-index Files       |       ",
                   "     | Rebuild Headerfile   |       ",
                   "     | Rebuild Messagefile  |       ",
                   "     | Special              |       ",
                   "     | EXit                 |       ",
                   "     +======================+       ",
                   "                                    ",
                   "                                    ",
                   "                                    "}));
  EXPECT_EQ(Dump(screen_, Layer::kForeground, 6, 20, 21, 56),
            Lines({"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
                   "FF0000000000000000000000000000000FFF",
                   "FF000FFFFFFFFFFFFFFFFFFFFFFFF0000FFF",
                   "FF000F0CEEEEEEE0000000000000F0880FFF",
                   "FF000F0CEEEEEEEE000000000000F0880FFF",
                   "FF000F0CEEEEEEEE000000000000F0880FFF",
                   "FF000F0CEEEEEEEEEEEEE0000000F0880FFF",
                   "FF000F0EEEEEEEECEEEEEEEEE000F0880FFF",
                   "FF000F0EEEEEEEECEEEEEEEEEE00F0880FFF",
                   "FF000F0CEEEEEE00000000000000F0880FFF",
                   "FF000F0ECEE00000000000000000F0880FFF",
                   "FF000FFFFFFFFFFFFFFFFFFFFFFFF0880FFF",
                   "FF0000888888888888888888888888880FFF",
                   "FF0000000000000000000000000000000FFF",
                   "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"}));
  EXPECT_EQ(Dump(screen_, Layer::kBackground, 6, 20, 21, 56),
            Lines({"111111111111111111111111111111111111",
                   "113333333333333333333333333333333111",
                   "113311111111111111111111111111333111",
                   "113311111111111111111111111111003111",
                   "113311111111111111111111111111003111",
                   "113311111111111111111111111111003111",
                   "113311111111111111111111111111003111",
                   "113311111111111111111111111111003111",
                   "113311111111111111111111111111003111",
                   "113311111111111111111111111111003111",
                   "113311111111111111111111111111003111",
                   "113311111111111111111111111111003111",
                   "113333000000000000000000000000003111",
                   "113333333333333333333333333333333111",
                   "111111111111111111111111111111111111"}));
  ExpectUntouchedOutside(6, 20, 21, 56);
}
// clang-format on

TEST_F(ToolkitTest, MenuItemsAndTheirHotLetters) {
  struct Case {
    const char* items;
    std::vector<std::string> rows;  // as shown, the hot letter in brackets
  };
  // Hot letters are given out from the top of the sorted list, and an item skips letters already
  // taken: with Cold on C, Copy moves on to O and Cut to U. In "Avocado,Apple2" the A before
  // Apple's marked letter counts as taken, so Avocado gets V.
  const Case cases[] = {
      {"Only", {"[O]nly"}},
      {"Level0,Apply", {"[A]pply", "[L]evel0"}},
      {"Zulu,Alpha3", {"Al[P]ha", "[Z]ulu"}},
      // A marked item hands its text before the hot letter on.
      {"Avocado,Apple2", {"A[P]ple", "A[V]ocado"}},
      {"Cut,Copy", {"[C]opy", "C[U]t"}},
      {"Cut,Copy,Cold", {"[C]old", "C[O]py", "C[U]t"}},
      {"quit now,Zed,Exit,Alpha", {"[A]lpha", "[Z]ed", "[Q]uit Now", "[E]xit"}},
      // Only the first of two QUIT items travels; the second keeps the letter Q.
      {"Quit B,Quit A,Zed", {"[Q]uit B", "[Z]ed", "Q[U]it A"}},
      {"  padded  ,BUILD DB", {"[B]uild Db", "[P]added"}},
      {"Rebuild Headerfile9,Rebuild Messagefile9,Re-Index Files",
       {"[R]e-index Files", "Rebuild [H]eaderfile", "Rebuild [M]essagefile"}},
      {"Ab9", {"Ab[]"}},  // a marker beyond the item shows no letter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    ClearScreen(15, 1);
    ui_.message_text = c.items;
    int hot = 12;
    // Text in 14 and a frame in 0 leave colour 12 to the hot letter alone, which is how it is
    // recognised below. The top frame line is on row 3, so the items start on row 4, with their
    // text from column 13.
    MenuBox(ui_, 3, 10, 14, 1, 16, 0, hot, 0);
    ASSERT_EQ(ui_.last_line + 1, static_cast<int>(c.rows.size()));
    for (std::size_t i = 0; i < c.rows.size(); ++i) {
      std::string shown;
      const int row = 4 + static_cast<int>(i);
      bool in_hot = false;
      for (int column = 13; column < 10 + ui_.line_width + 4; ++column) {
        const Cell& cell = screen_.At(row, column);
        const bool is_hot = cell.attribute.foreground == 12;
        // A bracket is added wherever the hot colour starts or stops, so the screen row can be
        // compared with the notation of the table.
        if (is_hot != in_hot) shown.push_back(is_hot ? '[' : ']');
        in_hot = is_hot;
        shown.push_back(static_cast<char>(cell.character));
      }
      if (in_hot) shown.push_back(']');
      while (!shown.empty() && shown.back() == ' ') shown.pop_back();
      std::string expected = c.rows[i];
      // The empty brackets in the table stand for an item without a hot letter. No cell has the
      // hot colour then, so they are taken off before comparing.
      if (expected.ends_with("[]")) expected.resize(expected.size() - 2);
      EXPECT_EQ(shown, expected) << "row " << i;
    }
  }
}

TEST_F(ToolkitTest, HotColourBelowOneBecomesTheTextColour) {
  for (int given : {0, -3}) {
    ClearScreen(15, 1);
    ui_.message_text = "Beta,Alpha";
    int hot = given;
    MenuBox(ui_, 3, 10, 14, 1, 16, 0, hot, 0);
    // The replacement is written back to the caller's variable as well as used for drawing, so the
    // caller can see which colour the hot letters really have. A colour of 1 or more, like the 12
    // below, comes back unchanged.
    EXPECT_EQ(hot, 14);
    EXPECT_EQ(screen_.At(4, 13).attribute, (Attribute{14, 1, false}));
    EXPECT_EQ(screen_.At(5, 13).attribute, (Attribute{14, 1, false}));
  }
  int hot = 12;
  ui_.message_text = "Alpha";
  MenuBox(ui_, 3, 10, 14, 1, 16, 0, hot, 0);
  EXPECT_EQ(hot, 12);
}

TEST_F(ToolkitTest, SingleItemMakesABoxThreeRowsHigh) {
  ClearScreen(15, 1);
  ui_.message_text = "Exit2";
  int hot = 12;
  MenuBox(ui_, 8, 25, 14, 1, 16, 15, hot, 0);
  // W = 6: the box is 11 columns wide, rows 8–10.
  EXPECT_EQ(Dump(screen_, Layer::kText, 8, 10, 25, 35),
            Lines({" +=======+ ", " | EXit  | ", " +=======+ "}));
  ExpectUntouchedOutside(8, 10, 25, 35);
}

// --- Error buzz and days table -------------------------------------------------

TEST_F(ToolkitTest, ErrorBuzzRisesInTwoHundredTonesAndSwallowsPendingKeys) {
  keyboard_.TypeAhead("a");
  keyboard_.TypeAhead(ExtendedKey(scan::kF1));
  // TypeAhead keys are already waiting when the buzz starts and must be gone after it. This one
  // must survive, which shows that the buzz drops pending keys without waiting for further ones.
  keyboard_.Push("z");  // arrives only later, when the program waits
  ErrorBuzz(ui_);
  EXPECT_EQ(speaker_.sounds, 1);
  ASSERT_EQ(speaker_.notes.size(), 200u);
  double total_ticks = 0;
  for (std::size_t i = 0; i < 200; ++i) {
    // Each step sounds twice, so notes 0 and 1 belong to step 1 at 38 Hz and notes 198 and 199 to
    // step 100 at 137 Hz. The notes also grow longer, by 1/2000 tick a step.
    const int step = static_cast<int>(i / 2) + 1;
    EXPECT_EQ(speaker_.notes[i].frequency_hz, step + 37);
    EXPECT_DOUBLE_EQ(speaker_.notes[i].duration_ticks, step / 2000.0);
    total_ticks += speaker_.notes[i].duration_ticks;
  }
  EXPECT_EQ(speaker_.notes.front().frequency_hz, 38);
  EXPECT_EQ(speaker_.notes.back().frequency_hz, 137);
  // Twice the sum of 1 to 100 is 10100, and divided by 2000 that makes 5.05 ticks for the whole
  // buzz.
  EXPECT_NEAR(total_ticks, 5.05, 1e-9);
  EXPECT_EQ(keyboard_.ReadKeyNoWait(), "");
  EXPECT_EQ(keyboard_.WaitKey(), "z");
}

// Counted by the calendar of the standard library, in a common year (1995):
// the days from 1 January to the first of each month.
TEST(DaysBeforeMonthTest, MatchesTheCalendarOfACommonYear) {
  using namespace std::chrono;
  constexpr year kCommonYear{1995};
  // A leap year would put every month from March on one day later than the table, so the choice of
  // year is checked before it is used.
  ASSERT_FALSE(kCommonYear.is_leap());
  const sys_days new_year{kCommonYear / January / 1};
  for (unsigned month = 1; month <= 12; ++month) {
    // The type needs its full name here because the loop variable month hides it. For March the
    // difference is 31 + 28 = 59 days.
    const sys_days first{kCommonYear / std::chrono::month{month} / 1};
    EXPECT_EQ(DaysBeforeMonth(static_cast<std::int16_t>(month)), (first - new_year).count())
        << month;
  }
  // Month 0 lies outside the calendar and gives 0, the same as January.
  EXPECT_EQ(DaysBeforeMonth(0), 0);
}

}  // namespace
}  // namespace qwk::screen
