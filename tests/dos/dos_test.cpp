#include "dos/dos.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <functional>
#include <map>

#include "dos/command_interpreter.h"
#include "dos/dos_error.h"
#include "support/test_support.h"

namespace qwk::dos {
namespace {

using test::MakeDos;
using test::TempDir;

TEST(DriveMapTest, ReadsDrivesFromEnvironmentAndDefaultsCToRoot) {
  std::map<std::string, std::string> env = {{"QWKMAINT_DRIVE_D", "/tmp"}};
  // The lookup is passed in, so the test needs no real environment variables. It answers nullptr
  // for a name that is not set, and the pointer it returns otherwise stays good as long as env is
  // unchanged.
  auto drives = DriveMap::FromEnvironment([&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
  EXPECT_EQ(drives.Root('C'), std::filesystem::path("/"));
  // A drive letter may be given in lower case. The root is stored in canonical form, so the
  // expected path is made canonical too, in case /tmp is a link.
  EXPECT_EQ(drives.Root('d'), std::filesystem::weakly_canonical("/tmp"));
  EXPECT_FALSE(drives.Root('E').has_value());
}

TEST(DosTest, CurrentDirectoryIsReportedAsDosDoes) {
  TempDir tmp;
  // Only the root itself ends in a backslash; a folder is reported without one and in the spelling
  // it has on the host.
  EXPECT_EQ(MakeDos(tmp.path(), "QWK")->CurrentDirectory(), "C:\\QWK");
  EXPECT_EQ(MakeDos(tmp.path(), "QWK/Sub")->CurrentDirectory(), "C:\\QWK\\Sub");
  EXPECT_EQ(MakeDos(tmp.path())->CurrentDirectory(), "C:\\");
}

TEST(DosTest, TheLongestDriveRootWins) {
  TempDir tmp;
  // This folder lies below both roots, so C:\d\MAIL would be a valid name for it as well; the
  // deeper root of D: decides.
  std::filesystem::create_directories(tmp.path() / "d" / "MAIL");
  DriveMap drives;
  drives.Set('C', tmp.path());
  drives.Set('D', tmp.path() / "d");
  Dos dos(drives, tmp.path() / "d" / "MAIL");
  EXPECT_EQ(dos.CurrentDirectory(), "D:\\MAIL");
}

TEST(DosTest, AWorkingDirectoryOnNoDriveIsRefused) {
  TempDir tmp;
  DriveMap drives;
  // The working directory is the parent of the root of C:, so no mapped drive contains it.
  drives.Set('C', tmp.path() / "c");
  EXPECT_THROW(Dos(drives, tmp.path()), DosError);
}

TEST(DosTest, ResolvesPathsWithoutRegardToCase) {
  TempDir tmp;
  tmp.Write("qwk/mailfile.hdr", "x");
  tmp.Write("qwk/Sub/Deep.txt", "y");
  auto dos = MakeDos(tmp.path(), "qwk");
  struct Case {
    std::string dos_path;
    std::filesystem::path host;
  } cases[] = {
      {"MAILFILE.HDR", "qwk/mailfile.hdr"},
      {"C:\\QWK\\MAILFILE.HDR", "qwk/mailfile.hdr"},
      {"c:/qwk/sub/DEEP.TXT", "qwk/Sub/Deep.txt"},
      {"\\QWK\\.\\SUB\\..\\MAILFILE.HDR", "qwk/mailfile.hdr"},
      {"..\\..\\..\\QWK\\MAILFILE.HDR", "qwk/mailfile.hdr"},  // ".." stops at the root
      {"C:\\..\\QWK", "qwk"},
      {"NEW\\File.Txt", "qwk/NEW/File.Txt"},  // missing names are kept as given
  };
  for (const auto& c : cases) {
    // The result has the spelling found on disk, not the one asked for: c:/qwk/sub/DEEP.TXT gives
    // qwk/Sub/Deep.txt. The comparison is exact and would fail on a difference in case.
    EXPECT_EQ(dos->HostPath(c.dos_path), tmp.path() / c.host) << c.dos_path;
  }
  EXPECT_TRUE(dos->FileExists("mailFILE.hdr"));
  EXPECT_FALSE(dos->FileExists("SUB"));
}

TEST(DosTest, ExactMatchFirstThenFirstInByteOrder) {
  TempDir tmp;
  tmp.Write("b.TXT", "1");
  tmp.Write("B.txt", "2");
  tmp.Write("b.txt", "3");
  auto dos = MakeDos(tmp.path());
  // The exact name wins although two others also match without regard to case. B.TXT below has no
  // exact match, and among the three B.txt comes first because B (66) sorts before b (98). This
  // needs a host file system that tells the three names apart.
  EXPECT_EQ(dos->HostPath("b.txt"), tmp.path() / "b.txt");
  EXPECT_EQ(dos->HostPath("B.TXT"), tmp.path() / "B.txt");
}

TEST(DosTest, DirectorySearchWithWildcards) {
  TempDir tmp;
  tmp.Write("QWK/mailfile.cfg", "");
  tmp.Write("QWK/Folder/x", "");
  auto dos = MakeDos(tmp.path(), "QWK");
  // Written after the Dos was made, so a search has to look at the folder as it is now.
  tmp.Write("QWK/README", "");
  tmp.Write("QWK/*x.TXT", "");
  EXPECT_TRUE(dos->FindFirst("Mailfile.CFG"));
  EXPECT_TRUE(dos->FindFirst("*.CFG"));
  EXPECT_TRUE(dos->FindFirst("MAIL????.C*"));
  EXPECT_TRUE(dos->FindFirst("MAILFILE.CFG?"));  // "?" at the end matches nothing
  EXPECT_TRUE(dos->FindFirst("READ*.*"));        // a name without an extension
  EXPECT_TRUE(dos->FindFirst("*.TXT"));          // a "*" in the name itself
  EXPECT_FALSE(dos->FindFirst("MAILFILE.CF"));
  EXPECT_FALSE(dos->FindFirst("*.HDR"));
  EXPECT_FALSE(dos->FindFirst("FOLDER"));  // folders are not files
  // A folder that does not exist is an ordinary "not found" here and no error, unlike the empty
  // name in the next test.
  EXPECT_FALSE(dos->FindFirst("NOWHERE\\*.CFG"));
}

TEST(DosTest, FileServicesAndTheirErrors) {
  TempDir tmp;
  auto dos = MakeDos(tmp.path(), "QWK");
  // The kind is what callers decide by; a message is checked where it says
  // more than its kind (what to set for a drive).
  auto expect_error = [](auto&& action, ErrorKind kind, const std::string& message = "") {
    try {
      action();
      ADD_FAILURE() << "no error, expected " << MessageOf(kind);
    } catch (const DosError& error) {
      EXPECT_EQ(error.kind(), kind) << error.what();
      if (!message.empty()) {
        EXPECT_EQ(error.message(), message);
      }
    }
  };
  {
    // Opening creates the missing file. Writing 5 bytes at offset 3 makes it 8 long, and a read of
    // 10 from offset 3 comes back short with 5 instead of failing. The block closes the file
    // before it is renamed.
    auto file = dos->OpenByteFile("A.FIL");
    const std::string text = "hello";
    file->WriteAt(3, std::as_bytes(std::span(text)));
    EXPECT_EQ(file->Length(), 8);
    std::array<std::byte, 10> buffer{};
    EXPECT_EQ(file->ReadAt(3, buffer), 5u);
  }
  tmp.Write("QWK/B.FIL", "b");
  // Names clash without regard to case, so b.fil is taken by the B.FIL written above. The failed
  // rename leaves A.FIL in place for the next line.
  expect_error([&] { dos->Rename("A.FIL", "b.fil"); }, ErrorKind::kFileExists);
  dos->Rename("a.fil", "C.FIL");
  EXPECT_TRUE(dos->FileExists("C.FIL"));
  dos->Delete("C.FIL");
  expect_error([&] { dos->Delete("C.FIL"); }, ErrorKind::kFileNotFound);
  expect_error([&] { dos->OpenByteFile("NODIR\\X.FIL"); }, ErrorKind::kPathNotFound);
  expect_error([&] { dos->MakeDirectory("NODIR\\SUB"); }, ErrorKind::kPathNotFound);
  dos->MakeDirectory("NEWDIR");
  EXPECT_TRUE(std::filesystem::is_directory(tmp.path() / "QWK" / "NEWDIR"));
  expect_error([&] { dos->OpenByteFile("Q:\\X"); }, ErrorKind::kDriveNotMapped,
               "Drive Q: is not mapped: set QWKMAINT_DRIVE_Q");
  // A single name of 304 characters, longer than common host file systems accept.
  expect_error([&] { dos->OpenByteFile(std::string(300, 'N') + ".FIL"); }, ErrorKind::kNameTooLong);
  expect_error([&] { dos->FindFirst(""); }, ErrorKind::kBadFileName);
  // Opening for reading does not create the file, unlike OpenByteFile. When the folder is missing
  // as well, the kind changes from file to path not found.
  expect_error([&] { dos->OpenByteFileForReading("MISSING.FIL"); }, ErrorKind::kFileNotFound);
  expect_error([&] { dos->OpenByteFileForReading("NODIR\\X.FIL"); }, ErrorKind::kPathNotFound);
}

TEST(DosTest, FilesAreReplacedLinkedAndFingerprintedInOneStep) {
  TempDir tmp;
  auto dos = MakeDos(tmp.path(), "QWK");
  tmp.Write("QWK/OLD.FIL", "old");
  tmp.Write("QWK/NEW.FIL", "new");
  // Taken before the link and compared after it. Linking alters the link count of the file on the
  // host, so the fingerprint must not depend on that.
  const std::string before = dos->Fingerprint("OLD.FIL");
  EXPECT_EQ(dos->Fingerprint("NONE.FIL"), "none");

  ASSERT_TRUE(dos->LinkFile("OLD.FIL", "KEPT.FIL"));
  EXPECT_EQ(dos->Fingerprint("OLD.FIL"), before);  // a second name changes nothing
  // The new file comes first and the name it takes over second. Unlike Rename, this accepts a
  // target that exists; KEPT.FIL still leads to the old contents because only the name OLD.FIL was
  // moved to another file.
  dos->ReplaceFile("NEW.FIL", "OLD.FIL");
  dos->SyncFolder("OLD.FIL");
  EXPECT_EQ(tmp.Read("QWK/OLD.FIL"), "new");
  EXPECT_EQ(tmp.Read("QWK/KEPT.FIL"), "old");
  EXPECT_FALSE(dos->FileExists("NEW.FIL"));
  EXPECT_NE(dos->Fingerprint("OLD.FIL"), before);

  // A created byte file starts empty, whatever had the name; a file opened
  // for reading refuses to be written.
  auto created = dos->CreateByteFile("KEPT.FIL");
  EXPECT_EQ(created->Length(), 0);
  auto reading = dos->OpenByteFileForReading("OLD.FIL");
  const std::string text = "x";
  EXPECT_THROW(reading->WriteAt(0, std::as_bytes(std::span(text))), DosError);
  EXPECT_EQ(dos->FileSize("OLD.FIL"), 3);
  EXPECT_GT(dos->FreeBytes("C:\\QWK\\"), 0);
}

TEST(DosTest, ALockFileIsHeldByOneProgramAtATimeAndRemovedAfter) {
  TempDir tmp;
  auto dos = MakeDos(tmp.path(), "QWK");
  {
    // The lock lasts as long as this object. The second argument is the file the user knows, and
    // it is the one named in the error, not the lock file.
    auto lock = dos->LockFile("MAILFILE.LCK", "C:\\QWK\\MAILFILE.HDR");
    EXPECT_TRUE(dos->FileExists("MAILFILE.LCK"));
    try {
      dos->LockFile("MAILFILE.LCK", "C:\\QWK\\MAILFILE.HDR");
      ADD_FAILURE() << "a second lock was granted";
    } catch (const DosError& error) {
      EXPECT_EQ(error.kind(), ErrorKind::kFileInUse);
      EXPECT_EQ(error.what(), std::string("File is in use: C:\\QWK\\MAILFILE.HDR"));
    }
  }
  EXPECT_FALSE(dos->FileExists("MAILFILE.LCK"));
  // A lock file that a killed program left behind is no obstacle.
  tmp.Write("QWK/MAILFILE.LCK", "");
  // What counts is whether a program holds the lock, not whether the file exists. The lock
  // returned here is a temporary and is released at once.
  EXPECT_NO_THROW(dos->LockFile("MAILFILE.LCK", "C:\\QWK\\MAILFILE.HDR"));
}

// Fails every operation of one kind after the first `allowed`.
class RefusingGate : public IoGate {
 public:
  // Before answers 0 to let an operation through or an errno value to make it fail. Only
  // operations of the chosen kind use up the allowance: with allowed = 1 the first passes and the
  // later ones fail, and with 0 the first one fails already.
  RefusingGate(IoOp op, int allowed, int error_number)
      : op_(op), allowed_(allowed), error_number_(error_number) {}
  int Before(IoOp op, const std::filesystem::path&) override {
    if (op != op_) return 0;
    return allowed_-- > 0 ? 0 : error_number_;
  }

 private:
  IoOp op_;
  int allowed_;
  int error_number_;
};

TEST(DosTest, EveryChangeToTheDiskPassesTheGate) {
  TempDir tmp;
  auto dos = MakeDos(tmp.path(), "QWK");
  tmp.Write("QWK/A.FIL", "a");
  const std::string text = "text";
  struct Case {
    IoOp op;
    int error_number;
    std::function<void()> action;
    ErrorKind kind;
  } cases[] = {
      {IoOp::kWrite, ENOSPC,
       [&] { dos->OpenByteFile("A.FIL")->WriteAt(0, std::as_bytes(std::span(text))); },
       ErrorKind::kDiskFull},
      {IoOp::kSync, EIO, [&] { dos->OpenByteFile("A.FIL")->Sync(); }, ErrorKind::kDeviceError},
      {IoOp::kSync, EIO, [&] { dos->SyncFolder("A.FIL"); }, ErrorKind::kDeviceError},
      {IoOp::kCreate, ENOSPC, [&] { dos->CreateByteFile("B.FIL"); }, ErrorKind::kDiskFull},
      {IoOp::kRename, EIO, [&] { dos->ReplaceFile("A.FIL", "C.FIL"); }, ErrorKind::kDeviceError},
      {IoOp::kLink, EIO, [&] { dos->LinkFile("A.FIL", "D.FIL"); }, ErrorKind::kDeviceError},
      {IoOp::kDelete, EIO, [&] { dos->Delete("A.FIL"); }, ErrorKind::kDeviceError},
      {IoOp::kWrite, ENOSPC, [&] { dos->CopyFile("A.FIL", "E.FIL"); }, ErrorKind::kDiskFull},
      {IoOp::kSync, EIO, [&] { dos->CopyFile("A.FIL", "E.FIL"); }, ErrorKind::kDeviceError},
      {IoOp::kMakeDirectory, EACCES, [&] { dos->MakeDirectory("SUB"); },
       ErrorKind::kPermissionDenied},
  };
  for (const Case& c : cases) {
    RefusingGate gate(c.op, 0, c.error_number);
    dos->SetGate(&gate);
    EXPECT_EQ(test::KindOf(c.action), c.kind) << IoOpName(c.op);
    dos->SetGate(nullptr);
  }
  EXPECT_EQ(tmp.Read("QWK/A.FIL"), "a");  // nothing went through
  EXPECT_FALSE(dos->FileExists("B.FIL"));
}

// Counts the writes that reach the disk.
class CountingGate : public IoGate {
 public:
  // Counts but lets everything through, since 0 means no error.
  int Before(IoOp op, const std::filesystem::path&) override {
    if (op == IoOp::kWrite) ++writes;
    return 0;
  }
  int writes = 0;
};

TEST(DosTest, GatheredWritesReachTheDiskAsOneAndAreReadBackBefore) {
  TempDir tmp;
  auto dos = MakeDos(tmp.path(), "QWK");
  CountingGate gate;
  dos->SetGate(&gate);
  auto file = dos->CreateByteFile("NEW.FIL");
  // Up to 8 bytes are held back. The two writes of 3 below join up to 6 bytes and stay in memory,
  // yet Length already counts them.
  file->GatherWrites(8);
  const std::string abc = "abc";
  const auto bytes = std::as_bytes(std::span(abc));
  file->WriteAt(0, bytes);
  file->WriteAt(3, bytes);
  EXPECT_EQ(gate.writes, 0);
  EXPECT_EQ(file->Length(), 6);
  std::array<std::byte, 2> two{};
  EXPECT_EQ(file->ReadAt(2, two), 2u);  // a read of gathered bytes writes them first
  EXPECT_EQ(gate.writes, 1);
  EXPECT_EQ(static_cast<char>(two[0]), 'c');

  file->WriteAt(6, bytes);
  file->WriteAt(9, bytes);
  file->WriteAt(12, bytes);  // beyond 8 bytes: the six before go first
  EXPECT_EQ(gate.writes, 2);
  // The gathered bytes end at 15, so a write at 20 cannot be joined to them and sends them out
  // first. The gap from 15 to 19 reads as five zero bytes in the end.
  file->WriteAt(20, bytes);  // not where the last ended
  EXPECT_EQ(gate.writes, 3);
  const std::string long_text = "0123456789";
  // Two writes at once: the 3 bytes gathered at 20 go first to keep the order, then the 10 new
  // ones directly. Nothing is left for Sync, so the count stays at 5.
  file->WriteAt(23, std::as_bytes(std::span(long_text)));  // longer than the gathering
  EXPECT_EQ(gate.writes, 5);
  file->Sync();
  EXPECT_EQ(gate.writes, 5);
  EXPECT_EQ(tmp.Read("QWK/NEW.FIL"),
            std::string("abcabcabcabcabc") + std::string(5, '\0') + "abc0123456789");
  dos->SetGate(nullptr);

  // A file open for reading only still refuses each write at once.
  auto reading = dos->OpenByteFileForReading("NEW.FIL");
  reading->GatherWrites(8);
  EXPECT_THROW(reading->WriteAt(0, bytes), DosError);
}

// What a read ahead holds serves the reads within it, never bytes the file
// no longer holds: a write, or a read past what it read, goes to the file.
TEST(DosTest, AReadAheadServesReadsWithinItUntilTheFileIsWritten) {
  TempDir tmp;
  tmp.Write("QWK/OLD.FIL", "0123456789");
  auto dos = MakeDos(tmp.path(), "QWK");
  auto file = dos->OpenByteFile("OLD.FIL");
  // An empty read before any read ahead (as of an empty file) reads nothing.
  EXPECT_EQ(file->ReadAt(0, std::span<std::byte>()), 0u);
  file->ReadAhead(2, 100);  // past the end: what is there
  EXPECT_EQ(file->ReadAt(3, std::span<std::byte>()), 0u);
  std::array<std::byte, 3> three{};
  const auto text = [&] { return std::string(reinterpret_cast<const char*>(three.data()), 3); };
  EXPECT_EQ(file->ReadAt(3, three), 3u);
  EXPECT_EQ(text(), "345");
  tmp.Write("QWK/OLD.FIL", "abcdefghij");  // behind the file's back: the read ahead stands
  EXPECT_EQ(file->ReadAt(7, three), 3u);
  EXPECT_EQ(text(), "789");
  EXPECT_EQ(file->ReadAt(0, three), 3u);  // outside it
  EXPECT_EQ(text(), "abc");
  file->ReadAhead(0, 10);
  const std::string xyz = "xyz";
  file->WriteAt(4, std::as_bytes(std::span(xyz)));
  EXPECT_EQ(file->ReadAt(3, three), 3u);
  EXPECT_EQ(text(), "dxy");
  EXPECT_EQ(file->ReadAt(9, three), 1u);  // at the end
}

// A copy is the source byte for byte, in place of what the name held, each
// piece of it a write through the gate and the whole flushed.
TEST(DosTest, ACopyIsTheWholeFileInPiecesThatPassTheGate) {
  TempDir tmp;
  std::string text(2 * Dos::kCopyPieceBytes + 123, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 23);
  tmp.Write("QWK/OLD.FIL", text);
  tmp.Write("QWK/NEW.FIL", "what was here before, and longer than nothing");
  auto dos = MakeDos(tmp.path(), "QWK");
  CountingGate gate;
  dos->SetGate(&gate);
  dos->CopyFile("OLD.FIL", "NEW.FIL");
  dos->SetGate(nullptr);
  EXPECT_EQ(tmp.Read("QWK/NEW.FIL"), text);
  EXPECT_EQ(gate.writes, 3);
  tmp.Write("QWK/EMPTY.FIL", "");
  dos->CopyFile("EMPTY.FIL", "NEW.FIL");
  EXPECT_EQ(tmp.Read("QWK/NEW.FIL"), "");
  EXPECT_EQ(test::KindOf([&] { dos->CopyFile("NONE.FIL", "NEW.FIL"); }), ErrorKind::kFileNotFound);
}

// Writes made in the background reach the file in the order of the calls,
// each passing the gate when it is handed over; a read, a Flush and a Sync
// wait for them, and a write that the disk refuses is heard at the next one.
TEST(DosTest, WritesInTheBackgroundReachTheFileInOrderAndAFailureIsHeard) {
  TempDir tmp;
  auto dos = MakeDos(tmp.path(), "QWK");
  CountingGate gate;
  dos->SetGate(&gate);
  auto file = dos->CreateByteFile("NEW.FIL");
  file->WriteInBackground(8);
  std::string expected;
  for (int i = 0; i < 20; ++i) {
    const std::string piece = std::to_string(100 + i);
    file->WriteAt(static_cast<std::int64_t>(expected.size()), std::as_bytes(std::span(piece)));
    expected += piece;
  }
  EXPECT_EQ(gate.writes, 9);  // 6 bytes gathered at a time; the last 6 still gathered
  EXPECT_EQ(file->Length(), 60);
  std::array<std::byte, 3> three{};
  EXPECT_EQ(file->ReadAt(54, three), 3u);  // waits for what was handed over
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(three.data()), 3), "118");
  file->Sync();
  EXPECT_EQ(gate.writes, 10);
  EXPECT_EQ(tmp.Read("QWK/NEW.FIL"), expected);

  RefusingGate refusing(IoOp::kWrite, 0, ENOSPC);
  dos->SetGate(&refusing);
  const std::string longer = "0123456789";
  EXPECT_EQ(test::KindOf([&] { file->WriteAt(60, std::as_bytes(std::span(longer))); }),
            ErrorKind::kDiskFull);  // refused as it is handed over
  dos->SetGate(nullptr);
  file.reset();
  EXPECT_EQ(tmp.Read("QWK/NEW.FIL"), expected);

  // A disk that refuses the write the thread makes: heard at the Sync.
  DriveMap drives;
  drives.Set('C', tmp.path());
  drives.Set('D', "/dev");
  Dos devices(drives, tmp.path());
  auto full = devices.OpenByteFile("D:\\FULL");
  full->WriteInBackground(8);
  full->WriteAt(0, std::as_bytes(std::span(longer)));
  EXPECT_TRUE(test::KindOf([&] { full->Sync(); }).has_value());
}

TEST(DosTest, AGatheredWriteThatFailsIsHeardAtFlushAndSync) {
  TempDir tmp;
  auto dos = MakeDos(tmp.path(), "QWK");
  const std::string text = "text";
  const auto bytes = std::as_bytes(std::span(text));
  const std::function<void(ByteFile&)> flushes[] = {
      [](ByteFile& file) { file.Flush(); },
      [](ByteFile& file) { file.Sync(); },
  };
  for (int error_number : {ENOSPC, EIO}) {
    for (const auto& flush : flushes) {
      // A file that does not gather serves as the measure: the delayed error must read exactly
      // like the one an immediate write gives.
      auto direct = dos->CreateByteFile("DIRECT.FIL");
      auto file = dos->CreateByteFile("NEW.FIL");
      file->GatherWrites(1024);
      // Succeeds because nothing reaches the disk yet. The gate is set only afterwards, so the
      // failure can first appear in the flush.
      file->WriteAt(0, bytes);
      RefusingGate gate(IoOp::kWrite, 0, error_number);
      dos->SetGate(&gate);
      const std::string expected = test::ErrorOf([&] { direct->WriteAt(0, bytes); });
      EXPECT_EQ(test::ErrorOf([&] { flush(*file); }), expected);
      EXPECT_EQ(expected, error_number == ENOSPC ? "Disk full" : "Device I/O error");
      dos->SetGate(nullptr);
      file->Sync();  // what failed is gone, not written later
      EXPECT_EQ(tmp.Read("QWK/NEW.FIL"), "");
    }
  }
}

TEST(CommandInterpreterTest, AnInterpreterThatCannotStartIsAFailure) {
  const char* saved = std::getenv("SHELL");
  // Copied because setenv may overwrite or free the text that getenv points to.
  const std::string old = saved != nullptr ? saved : "";
  setenv("SHELL", "/nonexistent/shell", 1);
  HostCommandInterpreter interpreter;
  try {
    interpreter.Run();
    ADD_FAILURE() << "no error";
  } catch (const DosError& error) {
    EXPECT_EQ(error.kind(), dos::ErrorKind::kFileNotFound);
    EXPECT_EQ(error.dos_path(), "/nonexistent/shell");
  }
  // The same interpreter object now starts another program, so SHELL is read when Run is called
  // and not when the object is made. /bin/true ends at once with success.
  setenv("SHELL", "/bin/true", 1);
  EXPECT_NO_THROW(interpreter.Run());
  // The environment belongs to the whole test program. A SHELL that was not set before is removed
  // again, not left behind as an empty string.
  if (saved != nullptr) {
    setenv("SHELL", old.c_str(), 1);
  } else {
    unsetenv("SHELL");
  }
}

}  // namespace
}  // namespace qwk::dos
