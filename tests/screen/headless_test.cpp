/*
 * Pins down what a program gets when it runs without a terminal: the keyboard has no keys and
 * throws on any wait, messages go to standard output as trimmed lines, and Printable turns control
 * characters into visible text.
 */
#include "screen/headless.h"

#include <gtest/gtest.h>

namespace qwk::screen {
namespace {

TEST(HeadlessKeyboardTest, NothingPendingAndWaitingEndsWithAClearMessage) {
  HeadlessKeyboard keyboard;
  EXPECT_EQ(keyboard.ReadKeyNoWait(), "");
  // One pass per waiting call, since a throw leaves the try block and the second call would never
  // run behind the first.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      attempt == 0 ? static_cast<void>(keyboard.WaitKey()) : static_cast<void>(keyboard.ReadChar());
      ADD_FAILURE() << "a wait returned";
    } catch (const NoKeyboard& error) {
      EXPECT_STREQ(error.what(), HeadlessKeyboard::kNoKeyMessage);
    }
  }
}

TEST(StdoutMessageSinkTest, PrintsTheShownLinesTrimmed) {
  StdoutMessageSink sink;
  testing::internal::CaptureStdout();
  sink.ShowMessageLines({"                                 ", "   Re-Building Header File ....  ",
                         "        PLEASE Wait ...        ", "", "   Do you want to Exit? (Y/N):  7",
                         "  Build 2000 ", "  0 "});
  // Blank lines print nothing and the closing 7 goes, but the 0 of "Build 2000" and the lone 0
  // stay.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Re-Building Header File ....\nPLEASE Wait ...\nDo you want to Exit? (Y/N):\n"
            "Build 2000\n0\n");
}

TEST(PrintableTest, ControlCharactersAreShownAsText) {
  struct Case {
    std::string text, shown;
  } cases[] = {
      {"C:\\MAIL\\X.HDR", "C:\\MAIL\\X.HDR"},
      {"\x1b[31mred", "^[[31mred"},
      {std::string("a\0b\x7f\x07", 5), "a^@b^?^G"},
      {"\x9b"
       "2J\x80\xa0\xe1",
       "\\x9b"
       "2J\\x80\xa0\xe1"},  // C1 bytes; code page 437 letters stay
  };
  for (const auto& c : cases) EXPECT_EQ(Printable(c.text), c.shown) << c.shown;
}

}  // namespace
}  // namespace qwk::screen
