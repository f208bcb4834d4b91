/*
 * Prints to a page of 25 rows and 80 columns counted from 1, then reads cells, colours and cursor
 * back. Each test builds its own screen, so nothing carries over between them. Inside a test the
 * order of calls matters, because Print writes at the cursor and in the colours that earlier calls
 * left.
 */
#include "screen/virtual_screen.h"

#include <gtest/gtest.h>

namespace qwk::screen {
namespace {

TEST(VirtualScreenTest, PrintsInTheCurrentColoursWithoutALineFeed) {
  VirtualScreen screen;
  // 31 is 16 + 15: the 16 turns into the blink flag and 15 stays as the foreground.
  screen.SetColor(31, 4);  // blinking bright white on red
  screen.Locate(3, 10);
  screen.Print("AB");
  EXPECT_EQ(screen.RowText(3, 10, 11), "AB");
  EXPECT_EQ(screen.At(3, 10).attribute, (Attribute{15, 4, true}));
  EXPECT_EQ(screen.cursor_row(), 3);
  EXPECT_EQ(screen.cursor_column(), 12);
  screen.SetForeground(14);
  EXPECT_EQ(screen.color(), (Attribute{14, 4, false}));
}

TEST(VirtualScreenTest, WrapsAfterColumn80AndScrollsInsideTheViewport) {
  VirtualScreen screen;
  screen.Locate(1, 1);
  screen.Print("top");
  screen.SetViewport(20, 25);
  screen.Locate(25, 79);
  screen.Print("XYZ");  // X and Y on row 25, Z wraps and scrolls
  // The scroll lifts row 25 to row 24, so X and Y are looked for there.
  EXPECT_EQ(screen.RowText(24, 79, 80), "XY");
  EXPECT_EQ(screen.CharAt(25, 1), 'Z');
  EXPECT_EQ(screen.RowText(1, 1, 3), "top");  // above the viewport
}

TEST(VirtualScreenTest, TheBottomRightCellDoesNotScroll) {
  VirtualScreen screen;
  screen.Locate(25, 80);
  screen.Print("Q");
  EXPECT_EQ(screen.CharAt(25, 80), 'Q');
  EXPECT_EQ(screen.cursor_row(), 25);
}

TEST(VirtualScreenTest, ClearFillsTheViewportOnlyAndHomesTheCursor) {
  VirtualScreen screen;
  screen.Print("keep");
  screen.SetColor(15, 1);
  screen.SetViewport(2, 25);
  screen.Clear();
  EXPECT_EQ(screen.RowText(1, 1, 4), "keep");
  EXPECT_EQ(screen.At(2, 1).attribute.background, 1);
  // Column 5 follows "keep" and was never printed on; background 0 shows that the fill left row 1
  // alone.
  EXPECT_EQ(screen.At(1, 5).attribute.background, 0);
  EXPECT_EQ(screen.cursor_row(), 2);
  EXPECT_EQ(screen.cursor_column(), 1);
}

TEST(VirtualScreenTest, PositionsAreKeptInsideTheScreenAndTheViewport) {
  VirtualScreen screen;
  screen.SetViewport(10, 25);
  screen.Locate(3, 0);
  EXPECT_EQ(screen.cursor_row(), 10);
  EXPECT_EQ(screen.cursor_column(), 1);
  screen.Locate(30, 99);
  EXPECT_EQ(screen.cursor_row(), 25);
  EXPECT_EQ(screen.cursor_column(), 80);
  EXPECT_EQ(screen.CharAt(0, 0), screen.CharAt(1, 1));
}

TEST(VirtualScreenTest, TheSecondPageSavesAndRestoresTheScreen) {
  VirtualScreen screen;
  screen.Print("menu");
  screen.SaveToSecondPage();
  // This copies the page, so printing over it later cannot change the value compared.
  const auto saved = screen.page();
  screen.Locate(1, 1);
  screen.Print("window");
  screen.RestoreFromSecondPage();
  EXPECT_EQ(screen.page(), saved);
}

TEST(VirtualScreenTest, TellsItsObserverOfChanges) {
  struct Counter : ScreenObserver {
    void ScreenChanged() override { ++changes; }
    int changes = 0;
  } counter;
  VirtualScreen screen;
  // counter is declared before screen, so it is destroyed after it and the pointer stays valid.
  screen.SetObserver(&counter);
  screen.Print("x");
  screen.Clear();
  EXPECT_EQ(counter.changes, 2);
}

}  // namespace
}  // namespace qwk::screen
