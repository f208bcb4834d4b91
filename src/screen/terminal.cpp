// The ncursesw presenter. Two threads touch the terminal: the program's own,
// which changes the virtual screen, reads keys and shows the screen before it
// waits, and a flusher, which shows changes that the program has not shown
// itself once PresentThrottle says they are due, and answers resizes. The
// program's thread copies the screen into `latest_` after every change; the
// flusher never reads the virtual screen. Every ncurses call is made under
// `curses_mutex_`, and that lock is taken before `state_mutex_`.
#define NCURSES_NOMACROS
#include "screen/terminal.h"

#include <curses.h>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "screen/cp437.h"
#include "screen/headless.h"
#include "screen/key_decoder.h"
#include "screen/present_throttle.h"

namespace qwk::screen {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             SteadyClock::now().time_since_epoch())
      .count();
}

int PollTimeout(std::optional<std::int64_t> deadline_ms) {
  if (!deadline_ms) return -1;
  return static_cast<int>(std::clamp<std::int64_t>(*deadline_ms - NowMs(), 0, INT_MAX));
}

// ---------------------------------------------------------------------------
// Giving the terminal back from a signal handler. What the handlers need is
// prepared while the terminal starts, so that they call only write(),
// tcsetattr() and the signal functions. There is one terminal, so this is
// the one piece of state at file level.

struct SignalState {
  std::atomic<bool> program_mode{false};  // the terminal is ours and must be given back
  std::atomic<bool> resized{false};
  std::atomic<bool> continued{false};  // the program came back from a stop
  std::atomic<int> wake_fd{-1};
  termios user_mode{};
  char leave[512] = {};  // resets attributes and cursor, leaves the alternate screen
  std::size_t leave_size = 0;
  struct sigaction previous[NSIG] = {};
  std::atomic<void (*)(int)> stop_report{nullptr};
};
SignalState g_signals;
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

constexpr int kEndingSignals[] = {SIGINT,  SIGTERM, SIGHUP, SIGQUIT, SIGABRT,
                                  SIGSEGV, SIGBUS,  SIGFPE, SIGILL};
constexpr int kFaultSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

void WakeFlusher() {
  const int fd = g_signals.wake_fd.load();
  if (fd < 0) return;
  const char byte = 0;
  [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
}

// Writes straight to the terminal, past the buffers of ncurses and stdio, so
// that it comes out in order with what ncurses has sent so far.
void WriteToTerminal(const char* text, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(STDOUT_FILENO, text + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}
void WriteToTerminal(const std::string& text) {
  WriteToTerminal(text.data(), text.size());
}

// Gives the terminal back unless that is done; true when it was still ours.
bool LeaveProgramMode() {
  if (!g_signals.program_mode.exchange(false)) return false;
  WriteToTerminal(g_signals.leave, g_signals.leave_size);
  tcsetattr(STDIN_FILENO, TCSANOW, &g_signals.user_mode);
  return true;
}

void OnEndingSignal(int signal_number) {
  LeaveProgramMode();
  if (auto* report = g_signals.stop_report.load()) report(signal_number);
  // Then as before the terminal started: the signal is blocked until this
  // handler returns and then takes its former action (mostly: end the program).
  sigaction(signal_number, &g_signals.previous[signal_number], nullptr);
  raise(signal_number);
}

void OnStopSignal(int) {
  const int saved_errno = errno;
  const bool was_ours = LeaveProgramMode();
  struct sigaction stop_default {};
  stop_default.sa_handler = SIG_DFL;
  struct sigaction ours {};
  sigaction(SIGTSTP, &stop_default, &ours);
  raise(SIGTSTP);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);  // the program stops here until SIGCONT
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
  if (was_ours) {
    g_signals.continued = true;
    WakeFlusher();
  }
  errno = saved_errno;
}

void OnResize(int) {
  const int saved_errno = errno;
  g_signals.resized = true;
  WakeFlusher();
  errno = saved_errno;
}

void LeaveAtExit() {
  LeaveProgramMode();
}

// The keys that a PC keyboard gives as characters arrive as characters: Enter
// as 13 and Ctrl-J as 10 (no translation of either), Ctrl-\ as 28 (no quit
// signal), Ctrl-S and Ctrl-Q as 19 and 17 (no flow control). Ctrl-C and Ctrl-Z
// keep their signals. ncurses keeps these settings as its program mode, so
// they come back after the command interpreter and after a stop.
void TakeKeysAsTheyAre() {
  termios mode{};
  if (tcgetattr(STDIN_FILENO, &mode) != 0) return;
  mode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON | IXOFF);
  mode.c_cc[VQUIT] = _POSIX_VDISABLE;
  tcsetattr(STDIN_FILENO, TCSANOW, &mode);
  def_prog_mode();
}

// A terminfo string without its padding ("$<5>"), which only tputs understands.
std::string WithoutPadding(const char* value) {
  std::string text;
  if (value == nullptr || value == reinterpret_cast<char*>(-1)) return text;
  for (const char* p = value; *p != '\0'; ++p) {
    const char* end = p[0] == '$' && p[1] == '<' ? std::strchr(p, '>') : nullptr;
    if (end != nullptr) {
      p = end;
    } else {
      text.push_back(*p);
    }
  }
  return text;
}

std::string Capability(const char* name) {
  return WithoutPadding(tigetstr(name));
}

// ---------------------------------------------------------------------------

// The virtual screen as the program left it at one moment.
struct Frame {
  VirtualScreen::Page page{};
  int cursor_row = 1;
  int cursor_column = 1;
  bool cursor_visible = false;
  int cursor_start = 6;
  int cursor_stop = 7;
};

void Capture(const VirtualScreen& screen, Frame& frame) {
  frame.page = screen.page();
  frame.cursor_row = screen.cursor_row();
  frame.cursor_column = screen.cursor_column();
  frame.cursor_visible = screen.cursor_visible();
  frame.cursor_start = screen.cursor_start();
  frame.cursor_stop = screen.cursor_stop();
}

// PC colour numbers 0–7 as curses numbers; 8 added makes them bright.
constexpr short kCursesColors[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

short CursesColor(int pc_color) {
  return static_cast<short>(kCursesColors[pc_color & 7] + (pc_color & 8));
}

// What a terminal without colours shows for a colour pair, so that what the
// screens tell apart by colour stays apart: a blue background (the menu's,
// and the current field of the form on its green screen) is reverse, a light
// grey one (the form's values) underlined; bright foregrounds are bold, but
// for yellow, the colour of plain text in the menu box and the notices, so
// that the hot letters beside it stand out.
attr_t MonochromeAttributes(const Attribute& color) {
  attr_t attributes = A_NORMAL;
  if (color.background == 1) attributes |= A_REVERSE;
  if (color.background == 7) attributes |= A_UNDERLINE;
  if (color.foreground >= 9 && color.foreground != 14) attributes |= A_BOLD;
  return attributes;
}

// What the terminal is given for a code page 437 glyph: a character and, for
// one of the terminal's line-drawing characters, A_ALTCHARSET.
struct TerminalGlyph {
  wchar_t character = L' ';
  attr_t attributes = A_NORMAL;
};

// The terminal's line-drawing character for a box-drawing glyph of code page
// 437, or null: the one whose lines meet as the glyph's do, double lines
// taken as single ones, which is all that a terminal's set has. ncurses
// gives it in the alternate character set where the terminal has one and as
// + - | where it has none; valid once the terminal is set up.
const cchar_t* LineDrawing(char32_t glyph) {
  const std::pair<const cchar_t*, std::u32string_view> lines[] = {
      {WACS_HLINE, U"─═"},      {WACS_VLINE, U"│║"},      {WACS_ULCORNER, U"┌╒╓╔"},
      {WACS_URCORNER, U"┐╕╖╗"}, {WACS_LLCORNER, U"└╘╙╚"}, {WACS_LRCORNER, U"┘╛╜╝"},
      {WACS_LTEE, U"├╞╟╠"},     {WACS_RTEE, U"┤╡╢╣"},     {WACS_TTEE, U"┬╤╥╦"},
      {WACS_BTEE, U"┴╧╨╩"},     {WACS_PLUS, U"┼╪╫╬"}};
  for (const auto& [line, glyphs] : lines) {
    if (glyphs.find(glyph) != std::u32string_view::npos) return line;
  }
  return nullptr;
}

// The locale's character set has `character`, one cell wide.
bool Representable(wchar_t character) {
  char bytes[MB_LEN_MAX];
  std::mbstate_t state{};
  return std::wcrtomb(bytes, character, &state) != static_cast<std::size_t>(-1) &&
         wcwidth(character) == 1;
}

// Whether nl_langinfo(CODESET) names UTF-8, spelt "UTF-8" or "utf8".
bool IsUtf8(std::string_view codeset) {
  std::string name;
  for (char c : codeset) {
    if (c != '-' && c != '_') {
      name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
  }
  return name == "utf8";
}

// How the terminal shows `glyph` in the current locale. A locale whose
// character set is not UTF-8 gets the frames in the terminal's line-drawing
// characters, as its terminal is likely not in UTF-8 mode either. Any other
// glyph is shown as itself where the character set has it, one cell wide,
// and as `?` where it has not.
TerminalGlyph ForTerminal(char32_t glyph, bool utf8_locale) {
  const cchar_t* line = LineDrawing(glyph);
  const auto character = static_cast<wchar_t>(glyph);
  if ((line == nullptr || utf8_locale) && Representable(character)) return {character, A_NORMAL};
  if (line == nullptr) return {L'?', A_NORMAL};
  wchar_t text[CCHARW_MAX + 1] = {};
  TerminalGlyph shown;
  short pair = 0;
  if (getcchar(line, text, &shown.attributes, &pair, nullptr) == ERR || text[0] == L'\0') {
    return {L'?', A_NORMAL};
  }
  shown.character = text[0];
  return shown;
}

// Keys from standard input through the key decoder; waiting shows the screen
// first and sleeps in poll() until a byte, the decoder's deadline or a wake-up
// comes. Keys typed while `blocked` says so (a window too small for the
// screen, which the user cannot see) are never carried out: each is thrown
// away with `reject` (the error buzz), but Esc and x, which stand for the
// exit question and come as one Esc once the screen can be seen. Keys typed
// then and read only later are those the window check counted as waiting
// when the window grew (DiscardWaiting).
class TerminalKeyboard : public Keyboard {
 public:
  TerminalKeyboard(std::function<void()> present, std::function<bool()> blocked,
                   std::function<void()> reject)
      : present_(std::move(present)), blocked_(std::move(blocked)), reject_(std::move(reject)) {}

  // A file descriptor that becomes readable when `blocked` may have changed.
  void SetWakeFd(int wake_fd) { wake_fd_ = wake_fd; }
  // The next `bytes` bytes from standard input were typed while blocked.
  void DiscardWaiting(int bytes) { typed_while_blocked_ = bytes; }

 protected:
  void Fill(std::deque<char>& pending, bool wait) override {
    if (wait && decoded_.empty()) present_();
    for (;;) {
      if (blocked_()) {
        Poll(true, wait ? PollTimeout(decoder_.NextDeadline()) : 0);
        decoder_.Timeout(NowMs());
        if (!wait) return;
        continue;
      }
      if (exit_asked_) {
        exit_asked_ = false;
        decoded_.push_back('\x1b');
      }
      Poll(true, wait && decoded_.empty() ? PollTimeout(decoder_.NextDeadline()) : 0);
      decoder_.Timeout(NowMs());
      if (!decoded_.empty() || !wait) break;
    }
    pending.insert(pending.end(), decoded_.begin(), decoded_.end());
    decoded_.clear();
  }

 private:
  // Waits for the wake-up and, with `keys`, for input, which it decodes.
  void Poll(bool keys, int timeout_ms) {
    pollfd ready[2] = {{wake_fd_, POLLIN, 0}, {keys ? STDIN_FILENO : -1, POLLIN, 0}};
    if (poll(ready, 2, timeout_ms) <= 0) return;  // nothing yet, or a signal came
    if (ready[0].revents != 0) {
      char drained[64];
      while (read(wake_fd_, drained, sizeof drained) > 0) {
      }
    }
    if (ready[1].revents == 0) return;
    if ((ready[1].revents & POLLIN) == 0) throw NoKeyboard("The terminal has gone away");
    char bytes[256];
    const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
    if (n > 0) {
      std::string_view read_now(bytes, static_cast<std::size_t>(n));
      const int waiting = typed_while_blocked_.exchange(0);
      if (waiting > 0) {
        const auto unseen = std::min(read_now.size(), static_cast<std::size_t>(waiting));
        unseen_ = true;
        decoder_.Feed(read_now.substr(0, unseen), NowMs());
        decoder_.Timeout(NowMs() + KeyDecoder::kEscTimeoutMs);  // ends what they began
        unseen_ = false;
        typed_while_blocked_ += waiting - static_cast<int>(unseen);
        read_now.remove_prefix(unseen);
      }
      decoder_.Feed(read_now, NowMs());
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
      throw NoKeyboard("The terminal has gone away");
    }
  }

  void Decoded(std::string_view key) {
    if (!unseen_ && !blocked_()) {
      decoded_.insert(decoded_.end(), key.begin(), key.end());
    } else if (key == "\x1b" || key == "x" || key == "X") {
      exit_asked_ = true;
    } else {
      reject_();
    }
  }

  std::function<void()> present_;
  std::function<bool()> blocked_;
  std::function<void()> reject_;
  int wake_fd_ = -1;
  std::deque<char> decoded_;
  std::atomic<int> typed_while_blocked_{0};  // set by the flusher
  bool unseen_ = false;                      // the bytes being decoded were typed unseen
  bool exit_asked_ = false;
  KeyDecoder decoder_{[this](std::string_view key) { Decoded(key); }};
};

// The terminal cannot sound tones: each sound rings the bell once, and its
// tones last as long as they would on the speaker.
class TerminalSpeaker : public Speaker {
 public:
  explicit TerminalSpeaker(std::function<void()> bell) : bell_(std::move(bell)) {}

  void StartSound() override {
    bell_();
    sounding_until_ = SteadyClock::now();
  }

  void Tone(int /*frequency_hz*/, double duration_ticks) override {
    // Each tone starts where the one before ended, so that oversleeping does
    // not add up over a sound; after a pause it starts now.
    const auto now = SteadyClock::now();
    const auto start = now - sounding_until_ > kSlack ? now : sounding_until_;
    const double seconds = std::max(duration_ticks, 0.0) / kTicksPerSecond;
    sounding_until_ = start + std::chrono::duration_cast<SteadyClock::duration>(
                                  std::chrono::duration<double>(seconds));
    std::this_thread::sleep_until(sounding_until_);
  }

 private:
  static constexpr auto kSlack = std::chrono::milliseconds(100);
  std::function<void()> bell_;
  SteadyClock::time_point sounding_until_{};
};

}  // namespace

// ---------------------------------------------------------------------------

class Terminal::Session {
 public:
  explicit Session(VirtualScreen& screen);
  ~Session() { Stop(); }

  void Changed();
  void Present();
  void Suspend();
  void Resume();
  void Stop();

  TerminalKeyboard keyboard{[this] { Present(); }, [this] { return too_small_.load(); },
                            [this] { Bell(); }};
  TerminalSpeaker speaker{[this] { Bell(); }};

 private:
  void Start();
  void PrepareSignals();
  void RestoreSignals();
  void SetUpColors();
  // The colour pair of PC colours below color_count_.
  short PairNumber(int foreground, int background) const;
  void SetUpGlyphs();
  void FlushLoop();
  void Bell();
  // The following need curses_mutex_.
  void Render(const Frame& frame);
  void DrawCell(int row, int column, const Cell& cell);
  void PlaceCursor(const Frame& frame, int rows, int columns);
  void FitWindowSize();
  void ForgetShown();
  // Notes whether the window can show the whole screen, and tells the
  // keyboard when that changes.
  void CheckWindowSize();
  void ShowTooSmallNotice();

  VirtualScreen& screen_;
  bool running_ = false;  // the program's thread only

  std::mutex state_mutex_;
  Frame latest_;  // written by the program's thread only
  PresentThrottle throttle_;
  bool stopping_ = false;

  std::mutex curses_mutex_;
  SCREEN* curses_ = nullptr;
  bool suspended_ = false;
  std::unique_ptr<Frame> shown_;  // as on the terminal; none: draw everything
  std::unique_ptr<Frame> flushing_ = std::make_unique<Frame>();
  int shown_visibility_ = -1;
  int shown_shape_ = -1;
  int color_count_ = 0;  // 16, 8, or 0 for a terminal without colours
  bool pairs_from_one_ = true;
  bool utf8_locale_ = true;
  TerminalGlyph glyphs_[256] = {};  // by code page 437 byte
  std::string set_cursor_shape_;
  std::string reset_cursor_shape_;
  std::string enter_alternate_screen_;
  std::string bell_;

  std::atomic<bool> too_small_{false};  // written under curses_mutex_
  bool notice_shown_ = false;

  std::string previous_locale_;
  int wake_read_ = -1;
  int keyboard_wake_read_ = -1;
  int keyboard_wake_write_ = -1;
  std::thread flusher_;
  std::vector<int> handled_signals_;
};

Terminal::Session::Session(VirtualScreen& screen) : screen_(screen) {
  try {
    Start();
  } catch (...) {
    Stop();
    throw;
  }
}

void Terminal::Session::Start() {
  if (g_signals.wake_fd.load() >= 0) throw std::logic_error("a terminal is already in use");
  if (tcgetattr(STDIN_FILENO, &g_signals.user_mode) != 0) {
    throw std::runtime_error("Standard input is not a terminal");
  }
  running_ = true;

  // The terminal is taken to use the character set of the user's locale
  // (LC_ALL, else LC_CTYPE, else LANG); only the character type is set, so
  // that the rest of the program keeps the C locale's numbers and order.
  previous_locale_ = std::setlocale(LC_CTYPE, nullptr);
  std::setlocale(LC_CTYPE, "");
  utf8_locale_ = IsUtf8(nl_langinfo(CODESET));

  int wake[2];
  if (pipe2(wake, O_NONBLOCK | O_CLOEXEC) != 0) throw std::runtime_error("Cannot start the screen");
  wake_read_ = wake[0];
  g_signals.wake_fd = wake[1];
  int keyboard_wake[2];
  if (pipe2(keyboard_wake, O_NONBLOCK | O_CLOEXEC) != 0) {
    throw std::runtime_error("Cannot start the screen");
  }
  keyboard_wake_read_ = keyboard_wake[0];
  keyboard_wake_write_ = keyboard_wake[1];
  keyboard.SetWakeFd(keyboard_wake_read_);

  // Before ncurses starts, so that it leaves these signals to us.
  PrepareSignals();
  curses_ = newterm(nullptr, stdout, stdin);
  if (curses_ != nullptr && Capability("cup").empty()) {
    // A terminal that cannot place the cursor cannot show a screen.
    endwin();
    delscreen(curses_);
    curses_ = nullptr;
  }
  if (curses_ == nullptr) {
    const char* name = std::getenv("TERM");
    throw std::runtime_error("Cannot use the terminal \"" + Printable(name != nullptr ? name : "") +
                             "\"");
  }
  cbreak();  // Ctrl-C still interrupts and Ctrl-Z still stops
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  TakeKeysAsTheyAre();
  typeahead(-1);  // keys are read by the program, and never postpone an update
  SetUpColors();
  SetUpGlyphs();
  set_cursor_shape_ = Capability("Ss");
  reset_cursor_shape_ = Capability("Se");
  enter_alternate_screen_ = Capability("smcup");
  bell_ = Capability("bel");

  const std::string leave_alternate_screen = Capability("rmcup");
  std::string leave = reset_cursor_shape_ + Capability("sgr0") + Capability("op") +
                      Capability("cnorm") + leave_alternate_screen;
  if (leave_alternate_screen.empty()) leave += "\r\n";
  leave.resize(std::min(leave.size(), sizeof g_signals.leave));
  std::copy(leave.begin(), leave.end(), g_signals.leave);
  g_signals.leave_size = leave.size();
  g_signals.program_mode = true;
  static const bool at_exit_registered = std::atexit(LeaveAtExit) == 0;
  (void)at_exit_registered;

  Capture(screen_, latest_);
  {
    std::lock_guard curses_lock(curses_mutex_);
    CheckWindowSize();
    Render(latest_);
  }

  // The flusher takes no signals but faults, so that every handler runs on
  // the program's thread.
  sigset_t all, previous;
  sigfillset(&all);
  for (int fault : kFaultSignals) sigdelset(&all, fault);
  pthread_sigmask(SIG_BLOCK, &all, &previous);
  flusher_ = std::thread([this] { FlushLoop(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void Terminal::Session::PrepareSignals() {
  auto handle = [this](int number, void (*handler)(int), int flags) {
    struct sigaction previous {};
    sigaction(number, nullptr, &previous);
    if (previous.sa_handler == SIG_IGN) return;  // ignored by whoever started us
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    g_signals.previous[number] = previous;
    sigaction(number, &action, nullptr);
    handled_signals_.push_back(number);
  };
  for (int number : kEndingSignals) handle(number, OnEndingSignal, 0);
  handle(SIGTSTP, OnStopSignal, SA_RESTART);
  handle(SIGWINCH, OnResize, SA_RESTART);
}

void Terminal::Session::RestoreSignals() {
  for (int number : handled_signals_) sigaction(number, &g_signals.previous[number], nullptr);
  handled_signals_.clear();
}

void Terminal::Session::SetUpColors() {
  // NO_COLOR with a value asks for the presentation of a terminal without
  // colours.
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color != nullptr && no_color[0] != '\0') return;
  if (!has_colors() || start_color() != OK) return;
  if (COLORS >= 16 && COLOR_PAIRS >= 16 * 16) {
    color_count_ = 16;
  } else if (COLORS >= 8 && COLOR_PAIRS >= 8 * 8) {
    color_count_ = 8;  // bright foregrounds through A_BOLD
  } else {
    return;
  }
  // Pair 0 cannot be set; with one pair too few it serves light grey on
  // black, which is what it shows.
  pairs_from_one_ = COLOR_PAIRS > color_count_ * color_count_;
  for (int foreground = 0; foreground < color_count_; ++foreground) {
    for (int background = 0; background < color_count_; ++background) {
      const short pair = PairNumber(foreground, background);
      if (pair != 0) init_pair(pair, CursesColor(foreground), CursesColor(background));
    }
  }
}

short Terminal::Session::PairNumber(int foreground, int background) const {
  const int n = color_count_;
  const int index = foreground * n + background;
  return static_cast<short>(pairs_from_one_ ? index + 1 : (index + n * n - 7 * n) % (n * n));
}

void Terminal::Session::SetUpGlyphs() {
  const auto& glyphs = Cp437Glyphs();
  for (int byte = 0; byte < 256; ++byte) glyphs_[byte] = ForTerminal(glyphs[byte], utf8_locale_);
}

void Terminal::Session::Changed() {
  if (!running_) return;
  bool first;
  {
    std::lock_guard lock(state_mutex_);
    Capture(screen_, latest_);
    first = !throttle_.pending() && throttle_.Changed(NowMs());
  }
  if (first) WakeFlusher();
}

void Terminal::Session::Present() {
  if (!running_) return;
  std::lock_guard curses_lock(curses_mutex_);
  {
    std::lock_guard lock(state_mutex_);
    Capture(screen_, latest_);
    throttle_.Presented();
  }
  // Only this thread writes latest_, so it may read it unlocked.
  Render(latest_);
}

void Terminal::Session::FlushLoop() {
  for (;;) {
    std::optional<std::int64_t> deadline;
    {
      std::lock_guard lock(state_mutex_);
      if (stopping_) return;
      deadline = throttle_.Deadline();
    }
    pollfd wake{wake_read_, POLLIN, 0};
    poll(&wake, 1, PollTimeout(deadline));
    char drained[64];
    while (read(wake_read_, drained, sizeof drained) > 0) {
    }

    std::lock_guard curses_lock(curses_mutex_);
    bool everything = false;
    if (g_signals.continued.exchange(false) && !suspended_) {
      // The stop handler gave the terminal back. Ending the session makes the
      // next update take it again and draw it all; entering the alternate
      // screen first lets the session end there, so that the cursor of the
      // user's screen stays where the user left it.
      WriteToTerminal(enter_alternate_screen_);
      endwin();
      g_signals.program_mode = true;
      g_signals.resized = true;  // the size may have changed meanwhile
    }
    if (g_signals.resized.exchange(false) && !suspended_) {
      FitWindowSize();
      CheckWindowSize();
      everything = true;
    }
    {
      std::lock_guard lock(state_mutex_);
      if (stopping_) return;
      if (!everything && !throttle_.Due(NowMs())) continue;
      throttle_.Presented();
      *flushing_ = latest_;
    }
    Render(*flushing_);
  }
}

void Terminal::Session::Bell() {
  std::lock_guard curses_lock(curses_mutex_);
  if (curses_ != nullptr && !suspended_) WriteToTerminal(bell_);
}

void Terminal::Session::ForgetShown() {
  shown_.reset();
  shown_visibility_ = -1;
  shown_shape_ = -1;
}

void Terminal::Session::FitWindowSize() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0 &&
      (size.ws_row != LINES || size.ws_col != COLS)) {
    resizeterm(size.ws_row, size.ws_col);
  }
  erase();
  clearok(curscr, TRUE);
  ForgetShown();
}

void Terminal::Session::CheckWindowSize() {
  const bool too_small = LINES < VirtualScreen::kRows || COLS < VirtualScreen::kColumns;
  notice_shown_ = false;
  if (too_small_ == too_small) return;
  if (!too_small) {
    // What is waiting now was typed while the notice showed, or before it,
    // unseen too: the keyboard throws it away once it reads it.
    int waiting = 0;
    if (ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 && waiting > 0) {
      keyboard.DiscardWaiting(waiting);
    }
  }
  too_small_ = too_small;
  const char byte = 0;
  [[maybe_unused]] const ssize_t written = write(keyboard_wake_write_, &byte, 1);
}

void Terminal::Session::ShowTooSmallNotice() {
  if (notice_shown_) return;
  const std::string notice = "Please make the window at least " +
                             std::to_string(VirtualScreen::kColumns) + " x " +
                             std::to_string(VirtualScreen::kRows) + " (now " +
                             std::to_string(COLS) + " x " + std::to_string(LINES) + ")";
  erase();
  attrset(A_BOLD);
  mvaddnstr(0, 0, notice.c_str(), COLS);
  attrset(A_NORMAL);
  if (LINES > 1) mvaddnstr(1, 0, "or press Ctrl-C to end", COLS);
  leaveok(stdscr, TRUE);
  wnoutrefresh(stdscr);
  if (shown_visibility_ != 0) {
    curs_set(0);
    shown_visibility_ = 0;
  }
  doupdate();
  ForgetShown();
  shown_visibility_ = 0;
  notice_shown_ = true;
}

void Terminal::Session::Render(const Frame& frame) {
  if (curses_ == nullptr || suspended_) return;
  if (too_small_) return ShowTooSmallNotice();
  const int rows = std::min(LINES, VirtualScreen::kRows);
  const int columns = std::min(COLS, VirtualScreen::kColumns);
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const Cell& cell = frame.page[row][column];
      if (shown_ && shown_->page[row][column] == cell) continue;
      DrawCell(row, column, cell);
    }
  }
  PlaceCursor(frame, rows, columns);
  if (!shown_) shown_ = std::make_unique<Frame>();
  *shown_ = frame;
}

void Terminal::Session::DrawCell(int row, int column, const Cell& cell) {
  const Attribute& color = cell.attribute;
  attr_t attributes = color.blink ? A_BLINK : A_NORMAL;
  short pair = 0;
  if (color_count_ == 0) {
    attributes |= MonochromeAttributes(color);
  } else {
    if (color_count_ == 8 && (color.foreground & 8)) attributes |= A_BOLD;
    pair = PairNumber(color.foreground % color_count_, color.background % color_count_);
  }
  const TerminalGlyph& glyph = glyphs_[cell.character];
  attributes |= glyph.attributes;
  const wchar_t text[2] = {glyph.character, L'\0'};
  cchar_t character;
  setcchar(&character, text, attributes, pair, nullptr);
  mvwadd_wch(stdscr, row, column, &character);
}

void Terminal::Session::PlaceCursor(const Frame& frame, int rows, int columns) {
  const bool shown =
      frame.cursor_visible && frame.cursor_row <= rows && frame.cursor_column <= columns;
  // A PC cursor of three scan lines or more is a block, a thinner one an
  // underline; both blink.
  const bool block = frame.cursor_stop - frame.cursor_start >= 2;
  int visibility = shown ? 1 : 0;
  if (shown && !set_cursor_shape_.empty()) {
    const int shape = block ? 1 : 3;
    if (shape != shown_shape_) {
      WriteToTerminal(WithoutPadding(tiparm(set_cursor_shape_.c_str(), shape)));
      shown_shape_ = shape;
    }
  } else if (shown && block) {
    visibility = 2;
  }
  leaveok(stdscr, shown ? FALSE : TRUE);
  if (shown) wmove(stdscr, frame.cursor_row - 1, frame.cursor_column - 1);
  wnoutrefresh(stdscr);
  if (visibility != shown_visibility_) {
    curs_set(visibility);
    shown_visibility_ = visibility;
  }
  doupdate();
}

void Terminal::Session::Suspend() {
  if (!running_) return;
  std::lock_guard curses_lock(curses_mutex_);
  if (suspended_) return;
  if (shown_shape_ >= 0 && !reset_cursor_shape_.empty()) WriteToTerminal(reset_cursor_shape_);
  endwin();
  g_signals.program_mode = false;
  suspended_ = true;
}

void Terminal::Session::Resume() {
  if (!running_) return;
  std::lock_guard curses_lock(curses_mutex_);
  if (!suspended_) return;
  suspended_ = false;
  g_signals.program_mode = true;
  g_signals.resized = false;
  FitWindowSize();
  CheckWindowSize();
  {
    std::lock_guard lock(state_mutex_);
    Capture(screen_, latest_);
    throttle_.Presented();
  }
  Render(latest_);
}

void Terminal::Session::Stop() {
  if (!running_) return;
  running_ = false;
  screen_.SetObserver(nullptr);
  if (flusher_.joinable()) {
    {
      std::lock_guard lock(state_mutex_);
      stopping_ = true;
    }
    WakeFlusher();
    flusher_.join();
  }
  if (curses_ != nullptr) {
    std::lock_guard curses_lock(curses_mutex_);
    if (!suspended_) {
      Capture(screen_, latest_);
      Render(latest_);
      if (shown_shape_ >= 0 && !reset_cursor_shape_.empty()) WriteToTerminal(reset_cursor_shape_);
      endwin();
    }
    g_signals.program_mode = false;
    delscreen(curses_);
    curses_ = nullptr;
  }
  RestoreSignals();
  const int wake_write = g_signals.wake_fd.exchange(-1);
  if (wake_write >= 0) close(wake_write);
  for (int* fd : {&wake_read_, &keyboard_wake_read_, &keyboard_wake_write_}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  if (!previous_locale_.empty()) std::setlocale(LC_CTYPE, previous_locale_.c_str());
}

// ---------------------------------------------------------------------------

Terminal::Terminal(VirtualScreen& screen) : session_(std::make_unique<Session>(screen)) {
  screen.SetObserver(this);
}

Terminal::~Terminal() = default;

Keyboard& Terminal::keyboard() {
  return session_->keyboard;
}
Speaker& Terminal::speaker() {
  return session_->speaker;
}
void Terminal::ScreenChanged() {
  session_->Changed();
}
void Terminal::Present() {
  session_->Present();
}
void Terminal::Suspend() {
  session_->Suspend();
}
void Terminal::Resume() {
  session_->Resume();
}
void Terminal::Stop() {
  session_->Stop();
}
void Terminal::SetStopReport(void (*report)(int signal_number)) {
  g_signals.stop_report = report;
}

}  // namespace qwk::screen
