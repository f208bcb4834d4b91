/*
 * Feeds terminal bytes with made-up times into a KeyDecoder and compares the keys it emits with
 * the PC keys expected. No test sleeps: Feed and Timeout are given the time, and NextDeadline
 * tells when a half-read sequence must be settled. A lone Esc is the hard case, since the same
 * byte also starts arrow and function keys, so several tests work exactly at the edge of the
 * timeout.
 */
#include "screen/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen/keyboard.h"

namespace qwk::screen {
namespace {

using Keys = std::vector<std::string>;

// An extended key is two characters, a NUL and then the scan code, so Up is X(72), the bytes 0 and
// 72.
std::string X(int scan_code) {
  return ExtendedKey(static_cast<char>(scan_code));
}

// Collects what the decoder emits.
struct Recorder {
  Keys keys;
  // The callback holds this, so a Recorder has to stay where it was built. It turns the view into
  // a string of its own, and keys is declared first so that it exists before the decoder does.
  KeyDecoder decoder{[this](std::string_view key) { keys.emplace_back(key); }};
};

struct Case {
  const char* name;
  // A std::string and not a char pointer, because one case holds a NUL that would end a C string
  // early.
  std::string bytes;
  Keys expected;
};

// Every case arrives in one piece at time 0; the test then lets any deadline pass.
const Case kCases[] = {
    {"plain characters", "aZ5 ~", {"a", "Z", "5", " ", "~"}},
    {"enter is cr alone, ctrl-j stays 10", "\r\n", {"\r", "\n"}},
    {"tab and control letters", "\t\x01", {"\t", "\x01"}},
    {"backspace and delete both give 8", std::string("\x7f\x08"), {"\b", "\b"}},
    {"a lone nul is the pc's ctrl-@", std::string("a\0b", 3), {"a", X(3), "b"}},
    {"lone esc", "\x1b", {"\x1b"}},
    {"esc twice", "\x1b\x1b", {"\x1b", "\x1b"}},
    {"csi arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {X(72), X(80), X(77), X(75)}},
    {"ss3 arrows", "\x1bOA\x1bOB\x1bOC\x1bOD", {X(72), X(80), X(77), X(75)}},
    {"home and end, xterm", "\x1b[H\x1b[F\x1bOH\x1bOF", {X(71), X(79), X(71), X(79)}},
    {"home and end, vt220 and rxvt", "\x1b[1~\x1b[4~\x1b[7~\x1b[8~", {X(71), X(79), X(71), X(79)}},
    {"insert delete pgup pgdn", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {X(82), X(83), X(73), X(81)}},
    {"f1 to f4, ss3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {X(59), X(60), X(61), X(62)}},
    {"f1 to f5, vt220",
     "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~",
     {X(59), X(60), X(61), X(62), X(63)}},
    {"f6 to f10", "\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~", {X(64), X(65), X(66), X(67), X(68)}},
    {"f1 to f5, linux console",
     "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
     {X(59), X(60), X(61), X(62), X(63)}},
    {"modifiers are dropped",
     "\x1b[1;5A\x1b[3;2~\x1b[1;2P\x1bO5D\x1b[5^",
     {X(72), X(83), X(59), X(75), X(73)}},
    {"shift tab", "\x1b[Z", {X(15)}},
    {"alt letters, either case",
     "\x1bx\x1bX\x1bq\x1bm\x1b"
     "a",
     {X(45), X(45), X(16), X(50), X(30)}},
    {"alt o alone", "\x1bO", {X(24)}},
    {"unknown sequences are swallowed whole",
     "\x1b[99~a\x1b[?1;2cb\x1b[200~c\x1b[Md",
     {"a", "b", "c", "d"}},
    {"alt with digits, signs, enter, tab and backspace as the pc gives them",
     "\x1b"
     "1\x1b!\x1b=\x1b/\x1b\\\x1b\r\x1b\t\x1b\x7f",
     {X(120), X(120), X(131), X(53), X(43), X(28), X(165), X(14)}},
    {"alt beyond ascii is a key without a pc code, alt with a control is swallowed",
     "\x1b\xc3\xa4\x1b\x01z",
     {X(0), "z"}},
    {"control inside a sequence breaks it off", "\x1b[1\r", {"\r"}},
    {"esc inside a sequence starts a new one", "\x1b[1\x1b[A", {X(72)}},
    {"overlong parameters are swallowed", "\x1b[11111111111111111111111111~q", {"q"}},
    {"keypad in application mode", "\x1bOM\x1bOq\x1bOk", {"\r", "1", "+"}},
    {"utf-8 mapped to code page 437",
     "\xc3\xa4\xc3\x9f\xe2\x96\x91\xc2\xa0",
     {"\x84", "\xe1", "\xb0", "\xff"}},
    {"utf-8 without a mapping is a key without a pc code",
     "\xe2\x82\xac"
     "a\xf0\x9f\x98\x80"
     "b",
     {X(0), "a", X(0), "b"}},
    {"broken utf-8 is dropped", "\xc3z\x80\xff\xc0\xafy\xed\xa0\x80x", {"z", "y", "x"}},
};

TEST(KeyDecoderTest, DecodesTable) {
  for (const auto& c : kCases) {
    Recorder recorder;
    recorder.decoder.Feed(c.bytes, 0);
    // Settles what waits for more bytes: the lone Esc of its case comes out only here, and so does
    // the second one of "esc twice" or the Alt-O.
    recorder.decoder.Timeout(1000);
    EXPECT_EQ(recorder.keys, c.expected) << c.name;
    EXPECT_FALSE(recorder.decoder.NextDeadline()) << c.name;
  }
}

TEST(KeyDecoderTest, LoneEscArrivesExactlyAtItsDeadline) {
  Recorder recorder;
  EXPECT_FALSE(recorder.decoder.NextDeadline());
  // Starting at 1000 instead of 0 shows that the deadline is a point in time and not a duration.
  recorder.decoder.Feed("\x1b", 1000);
  ASSERT_EQ(recorder.decoder.NextDeadline(), 1000 + KeyDecoder::kEscTimeoutMs);
  recorder.decoder.Timeout(1000 + KeyDecoder::kEscTimeoutMs - 1);
  EXPECT_TRUE(recorder.keys.empty());
  recorder.decoder.Timeout(1000 + KeyDecoder::kEscTimeoutMs);
  EXPECT_EQ(recorder.keys, Keys{"\x1b"});
  EXPECT_FALSE(recorder.decoder.NextDeadline());
}

TEST(KeyDecoderTest, SequenceJustInsideTheTimeoutIsOneKey) {
  Recorder recorder;
  recorder.decoder.Feed("\x1b", 0);
  recorder.decoder.Feed("[", KeyDecoder::kEscTimeoutMs - 1);
  // The deadline counts from the last byte, so a slow sequence still completes.
  EXPECT_EQ(recorder.decoder.NextDeadline(), 2 * KeyDecoder::kEscTimeoutMs - 1);
  // With T for the timeout: Esc at 0 would expire at T, the bracket at T - 1 moves that to 2T - 1,
  // and A at 2T - 2 is one millisecond inside.
  recorder.decoder.Feed("A", 2 * KeyDecoder::kEscTimeoutMs - 2);
  EXPECT_EQ(recorder.keys, Keys{X(72)});
}

TEST(KeyDecoderTest, ByteAfterTheTimeoutEndsTheEscFirst) {
  Recorder recorder;
  recorder.decoder.Feed("\x1b", 0);
  // A byte at exactly the deadline is already too late, so Feed first emits the Esc and then x,
  // not Alt-X, although nobody called Timeout.
  recorder.decoder.Feed("x", KeyDecoder::kEscTimeoutMs);
  EXPECT_EQ(recorder.keys, (Keys{"\x1b", "x"}));

  Recorder late_bracket;
  late_bracket.decoder.Feed("\x1b", 0);
  late_bracket.decoder.Feed("[A", KeyDecoder::kEscTimeoutMs + 5);
  EXPECT_EQ(late_bracket.keys, (Keys{"\x1b", "[", "A"}));
}

TEST(KeyDecoderTest, UnfinishedSequencesAndCharactersAreDroppedAtTheTimeout) {
  // One stop at each stage: after the bracket, within parameters, after the second bracket, within
  // an SS3 sequence, and two bytes into a three-byte UTF-8 character.
  for (std::string bytes : {"\x1b[", "\x1b[1;5", "\x1b[[", "\x1bO5", "\xe2\x96"}) {
    Recorder recorder;
    recorder.decoder.Feed(bytes, 0);
    recorder.decoder.Timeout(KeyDecoder::kEscTimeoutMs);
    // Fed at the same instant, k must come out as itself, which shows that nothing of the dropped
    // bytes is left in the decoder.
    recorder.decoder.Feed("k", KeyDecoder::kEscTimeoutMs);
    EXPECT_EQ(recorder.keys, Keys{"k"}) << testing::PrintToString(bytes);
  }
}

TEST(KeyDecoderTest, SplitSequenceAcrossFeeds) {
  Recorder recorder;
  // One byte per call, so state has to survive between calls both within an escape sequence (F10)
  // and within a UTF-8 character (é, 0x82 in code page 437).
  for (char c : std::string("\x1b[21~\xc3\xa9")) recorder.decoder.Feed(std::string(1, c), 0);
  EXPECT_EQ(recorder.keys, (Keys{X(68), "\x82"}));
}

// Arbitrary bytes never crash the decoder, never leave it waiting past the
// timeout, and never emit an empty key or a 0 that is not followed by a scan code.
TEST(KeyDecoderTest, SurvivesArbitraryBytes) {
  // A fixed seed makes a failure repeatable, and unsigned arithmetic wraps without undefined
  // behaviour.
  std::uint32_t seed = 12345;
  Recorder recorder;
  std::int64_t now = 0;
  for (int round = 0; round < 20000; ++round) {
    seed = seed * 1103515245 + 12345;
    // The top four bits give 0 to 15, so a piece has 1 to 16 bytes and is never empty.
    std::string bytes(1 + (seed >> 28), '\0');
    for (char& b : bytes) {
      seed = seed * 1103515245 + 12345;
      // Mostly the bytes that sequences are made of.
      static constexpr char kAlphabet[] = "\x1b[O;1234567~ABCDPHFaz\xc3\xa4\xe2\x80\r\x7f";
      // About one byte in four is arbitrary; the others come from the alphabet, whose closing NUL
      // the - 1 leaves out.
      b = (seed >> 24) % 4 == 0 ? static_cast<char>(seed >> 16)
                                : kAlphabet[(seed >> 16) % (sizeof kAlphabet - 1)];
    }
    now += (seed >> 20) % 60;
    recorder.decoder.Feed(bytes, now);
  }
  recorder.decoder.Timeout(now + KeyDecoder::kEscTimeoutMs);
  EXPECT_FALSE(recorder.decoder.NextDeadline());
  for (const auto& key : recorder.keys) {
    ASSERT_FALSE(key.empty());
    if (key[0] == '\0')
      ASSERT_EQ(key.size(), 2u);
    else
      ASSERT_EQ(key.size(), 1u);
  }
}

}  // namespace
}  // namespace qwk::screen
