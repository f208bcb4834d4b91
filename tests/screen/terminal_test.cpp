// The terminal presenter on a pseudo terminal of its own: the program runs in
// a child process whose standard input and output are the pty, and the test
// plays the user at the other end.
#include "screen/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>

#include "screen/toolkit.h"

namespace qwk::screen {
namespace {

constexpr int kSafetyLimitMs = 10'000;  // only a broken presenter takes this long
// The wait status given for a child that had to be killed: no exit status.
constexpr int kHungChild = -1;
constexpr std::string_view kEnterAlternate = "\x1b[?1049h";
constexpr std::string_view kLeaveAlternate = "\x1b[?1049l";

// What a terminal shows of `output`, as UTF-8: the printed characters in the
// order they come, each of the VT100 line-drawing set (selected by ESC ( 0
// or, after ESC ) 0, by SO) as the line it draws, and CSI b repeating the
// last one; the other escape sequences and control characters are dropped.
// Text on one row of a fresh screen comes out in order, without moves.
std::string ShownText(std::string_view output) {
  constexpr std::string_view kLineLetters = "jklmnqtuvwx";
  const char* const kLines[] = {"┘", "┐", "┌", "└", "┼", "─", "├", "┤", "┴", "┬", "│"};
  std::string shown;
  std::string last;
  char sets[2] = {'B', 'B'};  // G0 and G1
  int in_use = 0;
  auto is_final = [](char c) { return c >= 0x40 && c <= 0x7E; };
  for (std::size_t i = 0; i < output.size(); ++i) {
    const char c = output[i];
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\x1b' && i + 1 < output.size()) {
      const char kind = output[++i];
      if (kind == '[') {
        std::size_t end = i + 1;
        while (end < output.size() && !is_final(output[end])) ++end;
        if (end < output.size() && output[end] == 'b') {
          const std::string count(output.substr(i + 1, end - i - 1));
          for (int n = count.empty() ? 1 : std::atoi(count.c_str()); n > 0; --n) shown += last;
        }
        i = end;
      } else if ((kind == '(' || kind == ')') && i + 1 < output.size()) {
        sets[kind == '(' ? 0 : 1] = output[++i];
      }
      continue;
    }
    if (c == '\x0e' || c == '\x0f') {
      in_use = c == '\x0e' ? 1 : 0;
      continue;
    }
    if (byte < 0x20 || byte == 0x7F) continue;
    if (byte >= 0x80) {
      // The rest of a UTF-8 sequence comes along unchanged.
      std::size_t end = i + 1;
      while (end < output.size() && (static_cast<unsigned char>(output[end]) & 0xC0) == 0x80) ++end;
      last = output.substr(i, end - i);
      i = end - 1;
    } else if (const auto line = kLineLetters.find(c);
               sets[in_use] == '0' && line != std::string_view::npos) {
      last = kLines[line];
    } else {
      last = std::string(1, c);
    }
    shown += last;
  }
  return shown;
}

class PtyTest : public testing::Test {
 protected:
  void TearDown() override { Close(); }

  void Close() {
    if (child_ > 0) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
    for (int* fd : {&master_, &slave_, &release_write_}) {
      if (*fd >= 0) close(*fd);
      *fd = -1;
    }
    child_ = -1;
    output_.clear();
  }

  // Runs `program` in a child on the pty; its result is the exit status. As
  // the session leader with the pty as its controlling terminal the child
  // gets the terminal's signals, as a program started from a shell does.
  void Start(const std::function<int(int release_fd)>& program, bool session_leader = true,
             unsigned short rows = 30, unsigned short columns = 100) {
    winsize size{};
    size.ws_row = rows;
    size.ws_col = columns;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    ASSERT_EQ(tcgetattr(slave_, &user_mode_), 0);
    int release[2];
    ASSERT_EQ(pipe(release), 0);
    release_write_ = release[1];
    std::fflush(stdout);
    child_ = fork();
    ASSERT_GE(child_, 0);
    if (child_ == 0) {
      // The program keeps a signal ignored by whoever started it; the tests
      // send the ending signals, so the child starts with their default
      // actions even when the test runs as a background job of a shell.
      for (int signal_number : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) signal(signal_number, SIG_DFL);
      if (session_leader) {
        setsid();
        ioctl(slave_, TIOCSCTTY, 0);
      }
      dup2(slave_, STDIN_FILENO);
      dup2(slave_, STDOUT_FILENO);
      close(master_);
      close(release[1]);
      setenv("TERM", "xterm-256color", 1);
      int status = 1;
      try {
        status = program(release[0]);
      } catch (const std::exception& error) {
        std::printf("failed: %s\n", error.what());
      }
      std::fflush(stdout);
      _exit(status);
    }
    close(release[0]);
  }

  // Reads what the child writes until `token` has come; false at the safety
  // limit or the end of output.
  bool ReadUntil(std::string_view token) {
    for (int waited_ms = 0; output_.find(token) == std::string::npos;) {
      pollfd ready{master_, POLLIN, 0};
      if (poll(&ready, 1, 100) == 0) {
        waited_ms += 100;
        if (waited_ms >= kSafetyLimitMs) return false;
        continue;
      }
      char bytes[4096];
      const ssize_t n = read(master_, bytes, sizeof bytes);
      if (n <= 0) return false;
      output_.append(bytes, static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads what the child writes for `duration_ms`.
  void ReadFor(int duration_ms) {
    for (int waited_ms = 0; waited_ms < duration_ms; waited_ms += 50) {
      pollfd ready{master_, POLLIN, 0};
      if (poll(&ready, 1, 50) <= 0) continue;
      char bytes[4096];
      const ssize_t n = read(master_, bytes, sizeof bytes);
      if (n <= 0) return;
      output_.append(bytes, static_cast<std::size_t>(n));
    }
  }

  void Write(std::string_view bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  // The child's wait status once it has ended. The pty is read meanwhile, so
  // a child writing to it never blocks; a child still running after the
  // safety limit fails the test, is killed and gives kHungChild.
  int WaitForChild() {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kSafetyLimitMs);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(child_, &status, WNOHANG) == child_) {
        child_ = -1;
        return status;
      }
      ReadFor(10);
    }
    ADD_FAILURE() << "the child process " << child_ << " did not end within " << kSafetyLimitMs
                  << " ms; it is killed";
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
    child_ = -1;
    return kHungChild;
  }

  // Sends `signal_number` to the child until it ends, and its wait status.
  // ThreadSanitizer's runtime can drop a signal that reaches the child at a
  // busy moment; a second one changes nothing for a program that ends on
  // the first, since the signal is blocked while its handler runs.
  int SignalUntilEnded(int signal_number) {
    for (int attempt = 0; attempt < 20; ++attempt) {
      kill(child_, signal_number);
      for (int waited_ms = 0; waited_ms < 1000; waited_ms += 10) {
        int status = 0;
        if (waitpid(child_, &status, WNOHANG) == child_) {
          child_ = -1;
          return status;
        }
        usleep(10 * 1000);
      }
    }
    return WaitForChild();
  }

  // The terminal settings are back as the user had them.
  void ExpectUserMode() {
    termios now{};
    ASSERT_EQ(tcgetattr(slave_, &now), 0);
    EXPECT_EQ(now.c_lflag, user_mode_.c_lflag);
    EXPECT_EQ(now.c_iflag, user_mode_.c_iflag);
    EXPECT_EQ(now.c_oflag, user_mode_.c_oflag);
  }

  int master_ = -1;
  int slave_ = -1;
  int release_write_ = -1;
  pid_t child_ = -1;
  termios user_mode_{};
  std::string output_;
};

TEST_F(PtyTest, KeysArriveAsPcKeysAndTheTerminalComesBack) {
  Start([](int) {
    VirtualScreen screen;
    std::string keys;
    {
      Terminal terminal(screen);
      screen.Print("Press a key");
      for (int i = 0; i < 3; ++i) keys += terminal.keyboard().WaitKey();
      terminal.Stop();
    }
    for (unsigned char c : keys) std::printf("%02X", c);
    std::printf(" ended\n");
    return 0;
  });
  ASSERT_TRUE(ReadUntil("Press a key")) << output_;
  constexpr std::string_view kKeys =
      "\x1b[A"
      "\xc3\xa4"
      "\x1bx";  // Up, ä, Alt-X
  ASSERT_EQ(write(master_, kKeys.data(), kKeys.size()), static_cast<ssize_t>(kKeys.size()));
  ASSERT_TRUE(ReadUntil("ended")) << output_;
  const int status = WaitForChild();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output_;
  EXPECT_NE(output_.find("0048"
                         "84"
                         "002D ended"),
            std::string::npos)
      << output_;
  const auto entered = output_.find(kEnterAlternate);
  const auto shown = output_.find("Press a key");
  const auto left = output_.rfind(kLeaveAlternate);
  EXPECT_TRUE(entered < shown && shown < left && left < output_.find("ended")) << output_;
  ExpectUserMode();
}

// Keys come as a PC gives them: Enter is 13 and Ctrl-J 10, Ctrl-S and Ctrl-Q
// are keys and no flow control, and Ctrl-\ is character 28, not a signal
// that ends the program.
TEST_F(PtyTest, ControlKeysArriveAsCharacters) {
  Start([](int) {
    VirtualScreen screen;
    std::string keys;
    {
      Terminal terminal(screen);
      screen.Print("Press keys");
      for (int i = 0; i < 5; ++i) keys += terminal.keyboard().WaitKey();
      terminal.Stop();
    }
    for (unsigned char c : keys) std::printf("%02X", c);
    std::printf(" ended\n");
    return 0;
  });
  ASSERT_TRUE(ReadUntil("Press keys")) << output_;
  Write("\r\n\x13\x11\x1c");
  ASSERT_TRUE(ReadUntil("ended")) << output_;
  const int status = WaitForChild();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output_;
  EXPECT_NE(output_.find("0D0A13111C ended"), std::string::npos) << output_;
  ExpectUserMode();
}

// Every error buzz rings a bell of its own, also right after another one.
TEST_F(PtyTest, EachBuzzRingsItsOwnBell) {
  Start([](int) {
    VirtualScreen screen;
    Terminal terminal(screen);
    Ui ui(screen, terminal.keyboard(), terminal.speaker());
    screen.Print("Buzzing");
    terminal.Present();
    ErrorBuzz(ui);
    ErrorBuzz(ui);
    screen.Print(" done.");
    terminal.Stop();
    return 0;
  });
  ASSERT_TRUE(ReadUntil("done.")) << output_;
  const auto start = output_.find("Buzzing");
  EXPECT_EQ(std::count(output_.begin() + static_cast<std::ptrdiff_t>(start), output_.end(), '\a'),
            2)
      << output_;
  EXPECT_EQ(WaitForChild(), 0);
}

// A window smaller than the screen shows a notice instead, with the way out.
// Keys typed then are thrown away with the bell, never carried out once the
// window is large enough, but x and Esc, which come as one Esc then: the
// exit question, never a job.
TEST_F(PtyTest, ASmallWindowShowsANoticeAndThrowsTypedKeysAway) {
  Start(
      [](int) {
        VirtualScreen screen;
        std::string key;
        {
          Terminal terminal(screen);
          screen.Print("The screen");
          key = terminal.keyboard().WaitKey();
          terminal.Stop();
        }
        std::printf("key %d ended\n", key.empty() ? -1 : key[0]);
        return 0;
      },
      true, 24, 80);
  ASSERT_TRUE(ReadUntil("at least 80 x 25 (now 80 x 24)")) << output_;
  ASSERT_TRUE(ReadUntil("or press Ctrl-C to end")) << output_;
  output_.clear();
  Write("b");
  ASSERT_TRUE(ReadUntil("\a")) << output_;  // the error buzz
  Write("x");
  ReadFor(300);  // time enough for the program to take a key, which it must not
  EXPECT_EQ(output_.find("ended"), std::string::npos) << output_;
  EXPECT_EQ(output_.find("The screen"), std::string::npos) << output_;

  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &size), 0);
  ASSERT_TRUE(ReadUntil("key 27 ended")) << output_;
  const auto drawn = output_.find("The screen");
  EXPECT_NE(drawn, std::string::npos) << output_;
  EXPECT_LT(drawn, output_.find("key 27 ended"));
  EXPECT_EQ(WaitForChild(), 0);
  ExpectUserMode();
}

TEST_F(PtyTest, AnUnknownTerminalTypeIsNamedWithoutItsControlCharacters) {
  Start([](int) {
    setenv("TERM", "\x1b[2Jno-such-terminal", 1);
    VirtualScreen screen;
    try {
      Terminal terminal(screen);
    } catch (const std::runtime_error& error) {
      std::printf("refused: %s\n", error.what());
      return 0;
    }
    return 1;
  });
  ASSERT_TRUE(ReadUntil("refused: ")) << output_;
  ASSERT_TRUE(ReadUntil("no-such-terminal\"")) << output_;
  EXPECT_NE(output_.find("Cannot use the terminal \"^[[2Jno-such-terminal\""), std::string::npos)
      << output_;
  EXPECT_EQ(WaitForChild(), 0);
}

TEST_F(PtyTest, ChangesAreShownWhileTheProgramWorksWithoutWaitingForKeys) {
  Start([](int release_fd) {
    VirtualScreen screen;
    Terminal terminal(screen);
    usleep(200'000);  // lets the presenter settle into its idle wait first
    screen.Print("Working ....");
    char byte;
    return read(release_fd, &byte, 1) == 1 ? 0 : 1;  // busy elsewhere until released
  });
  EXPECT_TRUE(ReadUntil("Working ....")) << output_;
  ASSERT_EQ(write(release_write_, "x", 1), 1);
  EXPECT_EQ(WaitForChild(), 0);
  ExpectUserMode();
}

TEST_F(PtyTest, EndingSignalGivesTheTerminalBack) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    Close();
    Start([](int) {
      VirtualScreen screen;
      Terminal terminal(screen);
      screen.Print("Waiting");
      terminal.keyboard().WaitKey();
      return 0;
    });
    ASSERT_TRUE(ReadUntil("Waiting")) << output_;
    const auto shown_at = output_.size();
    const int status = SignalUntilEnded(signal_number);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number);
    ReadUntil(kLeaveAlternate);
    EXPECT_NE(output_.find(kLeaveAlternate, shown_at), std::string::npos) << output_;
    ExpectUserMode();
  }
}

TEST_F(PtyTest, ClosedTerminalEndsTheWaitWithNoKeyboard) {
  // Not the session leader, so that closing the terminal sends no SIGHUP.
  Start(
      [](int) {
        VirtualScreen screen;
        Terminal terminal(screen);
        screen.Print("Waiting");
        try {
          terminal.keyboard().WaitKey();
        } catch (const NoKeyboard&) {
          return 7;
        }
        return 0;
      },
      false);
  ASSERT_TRUE(ReadUntil("Waiting")) << output_;
  close(master_);
  master_ = -1;
  const int status = WaitForChild();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
}

// The frames follow the character set of the locale: in one that is not
// UTF-8 (the terminal is then likely not in UTF-8 mode either) they are drawn
// with the terminal's line-drawing characters, double lines as single ones,
// or as + - | on a terminal without them; the other glyphs that the
// character set lacks are shown as ?. In a UTF-8 locale every glyph is shown
// as itself. Every box-drawing glyph of code page 437 is drawn, in byte order.
TEST_F(PtyTest, FramesAndGlyphsFollowTheLocale) {
  std::string frames = "<";
  for (int byte = 0xB3; byte <= 0xDA; ++byte) frames.push_back(static_cast<char>(byte));
  frames += ">";
  const std::string others = "<A\x84\x01\xB0\xE1\x9C>";  // A ä ☺ ░ ß £
  const std::string single_lines = "<│┤┤┤┐┐┤│┐┘┘┘┐└┴┬├─┼├├└┌┴┬├─┼┴┴┬┬└└┌┌┼┼┘┌>";
  const std::string none_known = "<A" + std::string(5, '?') + ">";
  const std::string ascii_lines = "<|++++++|+++++++++-++++++++-+++++++++++++>";
  const struct {
    const char* locale;
    const char* terminal;
    std::string frames;
    std::string others;
  } cases[] = {
      {"C", "xterm-256color", single_lines, none_known},
      {"C", "xterm-r5", ascii_lines, none_known},  // no line-drawing set
      {"C.UTF-8", "xterm-256color", "<│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌>", "<Aä☺░ß£>"},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(std::string(entry.locale) + " on " + entry.terminal);
    Close();
    Start([&](int) {
      setenv("LC_ALL", entry.locale, 1);
      setenv("TERM", entry.terminal, 1);
      VirtualScreen screen;
      {
        Terminal terminal(screen);
        screen.Locate(1, 1);
        screen.Print(frames);
        screen.Locate(2, 1);
        screen.Print(others);
        terminal.Stop();
      }
      std::printf("ended\n");
      return 0;
    });
    ASSERT_TRUE(ReadUntil("ended")) << output_;
    EXPECT_EQ(WaitForChild(), 0);
    const std::string shown = ShownText(output_);
    EXPECT_NE(shown.find(entry.frames), std::string::npos) << shown;
    EXPECT_NE(shown.find(entry.others), std::string::npos) << shown;
    if (std::string_view(entry.locale) == "C") {
      const auto above_127 = std::find_if(output_.begin(), output_.end(), [](char c) {
        return static_cast<unsigned char>(c) > 127;
      });
      EXPECT_EQ(above_127, output_.end()) << "a byte above 127 at " << above_127 - output_.begin();
    }
  }
}

}  // namespace
}  // namespace qwk::screen
