/*
 * Tests the disk file layer: the DiskFile lifecycle and its open-file table, reads, writes, seeks
 * and read-ahead, operations by name on files and folders, directory search, and names at the
 * length limit. The FilesTest fixture gives each test its own temporary folder. Its TearDown
 * switches every test hook back off and checks that the tracked-file count is back to where SetUp
 * found it, so a file left in the table fails the test. The death tests run their body again in a
 * child process and find the parent's folder through an environment variable. The helpers look at
 * the disk directly through std::filesystem, bypassing the file layer, after turning backslash
 * paths into native ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/os_files.hpp"
#include "platform/text.hpp"
#include "sfx/settings.hpp"
#include "support/scripted_ui.hpp"

namespace vok {
namespace {

namespace fs = std::filesystem;
using test::ResetRunState;
using test::ScriptedUi;

// The file layer takes backslash paths on every platform; the checks made
// behind its back go through std::filesystem and need the native form.
fs::path Native(const std::string& name) {
#ifdef VOK_TEST_WINDOWS
  // On Windows the backslash form already is the native form.
  return fs::path(name);
#else
  // Each backslash becomes a slash, so "root\C\D" reads as "root/C/D"; forward slashes already in
  // the name pass through unchanged.
  std::string native = name;
  for (char& c : native)
    if (c == '\\') c = '/';
  return fs::path(native);
#endif
}

// Uses the error_code overload, so a path that cannot be checked counts as absent instead of
// throwing.
bool OnDisk(const std::string& name) {
  std::error_code ec;
  return fs::exists(Native(name), ec);
}

// Reads the whole file as bytes; a file that cannot be opened yields an empty string.
std::string Contents(const std::string& name) {
  std::ifstream in(Native(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes through std::ofstream, outside the file layer, so these files never enter the open-file
// table; binary mode keeps the bytes exact.
void WriteFile(const std::string& name, const std::string& data) {
  std::ofstream out(Native(name), std::ios::binary);
  out << data;
}

// Widens each byte to one char16_t unchanged, which is only correct for ASCII input.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

void SetEnv(const char* name, const char* value) {
#ifdef VOK_TEST_WINDOWS
  _putenv_s(name, value);
#else
  // The last argument 1 overwrites an existing value; TearDown relies on this to blank the
  // variable between tests.
  setenv(name, value, 1);
#endif
}

// A fresh folder per test. A death-test child (which may run the test body
// again in a new process) finds its parent's folder through the environment.
class FilesTest : public testing::Test {
 protected:
  // The environment variable through which a death-test child learns the parent's folder.
  static constexpr const char* kSharedFolderVar = "VOK_FILES_TEST_FOLDER";

  void SetUp() override {
    // The baseline is taken after the run state is reset, and TearDown compares against it, so
    // only files this test leaves open are counted.
    ResetRunState();
    baseline_ = TrackedFileCount();
    std::random_device random;
    // A random suffix keeps the tests from sharing a folder; this overload of create_directories
    // throws if the folder cannot be made.
    fs::path folder = fs::temp_directory_path() / ("vok_files_" + std::to_string(random()));
    fs::create_directories(folder);
    root_ = folder.string();
  }

  // Each hook goes back to its off value (null observer, -1, -1, 0) before the folder is removed,
  // so a failed assertion cannot leak a hook into the next test.
  void TearDown() override {
    SetCreateDirObserverForTests(nullptr);
    OverrideNtFamilyForTests(-1);
    SetShortWriteForTests(-1);
    SetReadLimitForTests(0);
    // Blanking the variable stops a later test from adopting this test's folder, which is about to
    // be deleted.
    SetEnv(kSharedFolderVar, "");
    std::error_code ec;
    fs::remove_all(Native(root_), ec);
    // Comparing after remove_all means any file this test left open shows up as an extra slot.
    EXPECT_EQ(TrackedFileCount(), baseline_);
  }

  // For death tests: the folder that parent and child agree on.
  void UseSharedFolder() {
    // In the child the parent has already set the variable, so the child throws away its own fresh
    // folder and takes the parent's; in the parent the variable is empty or unset, so it publishes
    // its own.
    if (const char* shared = std::getenv(kSharedFolderVar); shared != nullptr && *shared != 0) {
      std::error_code ec;
      fs::remove_all(Native(root_), ec);
      root_ = shared;
    } else {
      SetEnv(kSharedFolderVar, root_.c_str());
    }
  }

  // Always joins with a backslash, whatever the platform, because the file layer takes that form.
  std::string Path(const std::string& relative) const { return root_ + "\\" + relative; }

  std::string root_;
  // The tracked-file count seen in SetUp; TearDown expects to find it again.
  int baseline_ = 0;
};

// ---------------------------------------------------------------------------
// Lifecycle and the open-file table

TEST_F(FilesTest, AbandoningDeletesCreatedFilesAndKeepsOpenedOnes) {
  const std::string created = Path("created.txt");
  const std::string opened = Path("opened.txt");
  WriteFile(opened, "keep me");
  {
    // Neither file is closed; leaving the scope deletes the one made by Create and keeps the one
    // made by Open.
    DiskFile a, b;
    ASSERT_TRUE(a.Create(created.c_str(), nullptr));
    EXPECT_EQ(a.Write("half", 4), 4u);
    ASSERT_TRUE(b.Open(opened.c_str(), nullptr));
    EXPECT_TRUE(a.createdHere);
    EXPECT_FALSE(b.createdHere);
    // Each open DiskFile takes one slot in the table.
    EXPECT_EQ(TrackedFileCount(), baseline_ + 2);
    EXPECT_TRUE(OnDisk(created));
  }
  EXPECT_FALSE(OnDisk(created));
  EXPECT_EQ(Contents(opened), "keep me");
}

TEST_F(FilesTest, CloseKeepsTheFileAndCountsEveryCall) {
  const std::string name = Path("closed.txt");
  DiskFile file;
  EXPECT_TRUE(file.Close());  // nothing open: still a success, still counted
  EXPECT_EQ(file.closeCount, 1u);
  ASSERT_TRUE(file.Create(name.c_str(), nullptr));
  EXPECT_EQ(file.Write("abc", 3), 3u);
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.closeCount, 2u);
  // A successful Close frees the slot and keeps the file, with the written bytes, on disk.
  EXPECT_EQ(TrackedFileCount(), baseline_);
  EXPECT_EQ(Contents(name), "abc");
}

TEST_F(FilesTest, CloseAndDeleteRemovesAClosedFileToo) {
  const std::string name = Path("gone.txt");
  DiskFile file;
  ASSERT_TRUE(file.Create(name.c_str(), nullptr));
  ASSERT_TRUE(file.Close());
  // Works after Close because the stored name outlives the handle.
  EXPECT_TRUE(file.CloseAndDelete());
  EXPECT_FALSE(OnDisk(name));
  EXPECT_FALSE(file.CloseAndDelete());  // nothing left to delete
}

TEST_F(FilesTest, CloseAllFilesIsQuietAndDeletesOnlyCreatedFiles) {
  ScriptedUi ui;
  const std::string created = Path("out.bin");
  const std::string opened = Path("in.bin");
  const std::string broken = Path("broken.bin");
  WriteFile(opened, "input");
  WriteFile(broken, "input");
  DiskFile out, in, bad;
  ASSERT_TRUE(out.Create(created.c_str(), nullptr));
  ASSERT_TRUE(in.Open(opened.c_str(), nullptr));
  ASSERT_TRUE(bad.Open(broken.c_str(), nullptr));
  // Its handle goes away behind its back, so closing it fails.
  ASSERT_TRUE(OsCloseFile(bad.handle));
  ASSERT_EQ(TrackedFileCount(), baseline_ + 3);

  // Returns false because one close failed, yet it still closes the other files and deletes the
  // created one.
  EXPECT_FALSE(CloseAllFiles());
  EXPECT_FALSE(OnDisk(created));
  EXPECT_TRUE(OnDisk(opened));
  EXPECT_TRUE(OnDisk(broken));
  EXPECT_FALSE(out.IsOpen());
  EXPECT_FALSE(in.IsOpen());
  EXPECT_FALSE(bad.IsOpen());
  // After CloseAllFiles the broken file no longer reports its errors, which matches the empty log
  // and untouched error state below.
  EXPECT_FALSE(bad.reportErrors);
  // The file whose close failed keeps its slot; the others are out.
  EXPECT_EQ(TrackedFileCount(), baseline_ + 1);
  EXPECT_TRUE(ui.log.empty());
  EXPECT_EQ(g_settings.errorCount, 0);
  EXPECT_EQ(g_errorState.exitCode, Success);
  // A second pass finds nothing open any more and empties the last slot.
  EXPECT_TRUE(CloseAllFiles());
  EXPECT_EQ(TrackedFileCount(), baseline_);
}

TEST_F(FilesTest, FilesBeyondTheTableStillWork) {
  // Three more files than the table has slots, so the last three are never tracked.
  std::vector<DiskFile> files(OpenFileSlots + 3);
  const std::string name = Path("shared.txt");
  WriteFile(name, "x");
  for (DiskFile& file : files) ASSERT_TRUE(file.Open(name.c_str(), nullptr));
  // The count stops at OpenFileSlots; the untracked files below still read and close normally.
  EXPECT_EQ(TrackedFileCount(), OpenFileSlots);
  char byte = 0;
  EXPECT_EQ(files.back().Read(&byte, 1), 1);
  EXPECT_EQ(byte, 'x');
  for (DiskFile& file : files) EXPECT_TRUE(file.Close());
}

TEST_F(FilesTest, FatalExitClosesEverythingAndDeletesCreatedOutput) {
  // The threadsafe style runs the test again from the start in a new process, which is why
  // UseSharedFolder comes first.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  UseSharedFolder();
  const std::string created = Path("partial.bin");
  const std::string opened = Path("archive.bin");
  WriteFile(opened, "archive");
  auto run = [&] {
    // Static, so the open files are not left in a stack frame while FatalExit runs; exit code 99
    // marks a setup failure as distinct from the expected FatalError.
    static DiskFile out, in;
    if (!out.Create(created.c_str(), nullptr) || !in.Open(opened.c_str(), nullptr)) std::exit(99);
    out.Write("partly written", 14);
    FatalExit(FatalError);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(FatalError), "");
  // Checked in the parent after the child has ended: the half-written output is gone and the input
  // is kept.
  EXPECT_FALSE(OnDisk(created));
  EXPECT_EQ(Contents(opened), "archive");
}

// ---------------------------------------------------------------------------
// Opening and creating

TEST_F(FilesTest, OpenFailuresLeaveTheFileClosed) {
  ScriptedUi ui;
  DiskFile file;
  EXPECT_FALSE(file.Open(Path("missing.txt").c_str(), nullptr));
  EXPECT_FALSE(file.IsOpen());
  // A folder is not a file.
  EXPECT_FALSE(file.Open(root_.c_str(), nullptr));
  // Of the three failed opens only OpenOrReport logs, hence a log of exactly one line, and the
  // exit code stays Success.
  EXPECT_FALSE(file.OpenOrReport(Path("missing.txt").c_str(), nullptr));
  ASSERT_EQ(ui.log.size(), 1u);
  EXPECT_EQ(ui.log[0].text, "Cannot open " + Path("missing.txt"));
  EXPECT_EQ(g_errorState.exitCode, Success);
  EXPECT_EQ(TrackedFileCount(), baseline_);
}

TEST_F(FilesTest, CreateOrReportRecordsCreateError) {
  ScriptedUi ui;
  // Two folder levels that do not exist, so the create must fail.
  const std::string name = Path("no\\such\\folder.txt");
  DiskFile file;
  EXPECT_FALSE(file.CreateOrReport(name.c_str(), nullptr));
  EXPECT_FALSE(file.IsOpen());
  // Unlike OpenOrReport, a failed CreateOrReport sets the exit code.
  EXPECT_EQ(g_errorState.exitCode, CreateError);
  ASSERT_EQ(ui.log.size(), 1u);
  EXPECT_EQ(ui.log[0].text, "Cannot create " + name);
}

TEST_F(FilesTest, NamesAreStoredAndTheNarrowOneMadeFromTheWide) {
  const std::string name = Path("named.txt");
  const std::u16string wide = Wide(name);
  {
    DiskFile file;
    // Only the wide name is given; the narrow name is made from it.
    ASSERT_TRUE(file.Create(nullptr, wide.c_str()));
    EXPECT_EQ(std::string(file.name), name);
    EXPECT_EQ(std::u16string(file.wideName), wide);
    ASSERT_TRUE(file.Close());
  }
  DiskFile file;
  ASSERT_TRUE(file.Open(name.c_str(), nullptr, true));
  EXPECT_EQ(std::string(file.name), name);
  // Opening by the narrow name alone leaves the wide name empty.
  EXPECT_EQ(file.wideName[0], 0);
  // Reopening under its own stored names must not trip over the overlap.
  ASSERT_TRUE(file.Close());
  ASSERT_TRUE(file.Open(file.name, file.wideName));
  EXPECT_EQ(std::string(file.name), name);
  EXPECT_TRUE(file.Close());
}

TEST_F(FilesTest, WideNamesReachTheDisk) {
  // A name no single-byte code page holds: only the wide twin can carry it.
  const std::u16string wide = Wide(root_ + "\\") + u"\u03a9\u4e2d.txt";
  {
    DiskFile file;
    ASSERT_TRUE(file.Create(nullptr, wide.c_str()));
    EXPECT_EQ(file.Write("w", 1), 1u);
    ASSERT_TRUE(file.Close());
  }
  // Both the existence check and the later delete go by the wide name alone.
  EXPECT_TRUE(FileExists(nullptr, wide.c_str()));
  DiskFile file;
  ASSERT_TRUE(file.Open(nullptr, wide.c_str()));
  EXPECT_EQ(file.ReadByte(), 'w');
  ASSERT_TRUE(file.Close());
  // The names stay stored after Close, so the file can still be deleted through them.
  EXPECT_TRUE(DeleteFileByName(file.name, file.wideName));
  EXPECT_FALSE(FileExists(nullptr, wide.c_str()));
}

// ---------------------------------------------------------------------------
// Reading, writing, positions

TEST_F(FilesTest, ReadsReturnCountsAndReadByteZeroAtTheEnd) {
  const std::string name = Path("data.bin");
  WriteFile(name, "hello");
  DiskFile file;
  ASSERT_TRUE(file.Open(name.c_str(), nullptr));
  char buffer[16] = {};
  EXPECT_EQ(file.Read(buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "hel");
  // ReadOnce returns what is left, 5 - 3 = 2 bytes, although 16 were asked for.
  EXPECT_EQ(file.ReadOnce(buffer, 16), 2);
  EXPECT_EQ(file.Read(buffer, 16), 0);
  // At the end ReadByte gives 0, which looks the same as a zero byte in the data.
  EXPECT_EQ(file.ReadByte(), 0);
  ASSERT_TRUE(file.Close());
  file.reportErrors = false;
  EXPECT_EQ(file.Read(buffer, 1), -1);  // no file: a failure value, no report
}

TEST_F(FilesTest, WriteRetryRewritesTheWholeBufferFromItsStart) {
  // Bytes that reached the disk before the failure: none, some, all but one.
  for (int32_t partial : {0, 1, 4, 9}) {
    SCOPED_TRACE(partial);
    ScriptedUi ui;
    ui.retryAnswers = {true};
    const std::string name = Path("retry" + std::to_string(partial) + ".bin");
    DiskFile file;
    ASSERT_TRUE(file.Create(name.c_str(), nullptr));
    ASSERT_EQ(file.Write("HEAD", 4), 4u);
    SetShortWriteForTests(partial);
    // Answering yes to the retry rewrites all 10 bytes from where the write began, so the partial
    // bytes are not stored twice; the position ends at 4 + 10 = 14.
    EXPECT_EQ(file.Write("0123456789", 10), 10u);
    EXPECT_EQ(file.Tell(), 14);
    ASSERT_TRUE(file.Close());
    EXPECT_EQ(Contents(name), "HEAD0123456789");
    ASSERT_EQ(ui.retryQuestions.size(), 1u);
    EXPECT_EQ(ui.retryQuestions[0], "Write error in the file " + name + ". Probably the disk is full");
    // The retry question is asked through the UI, not written to the log.
    EXPECT_TRUE(ui.log.empty());
  }
}

TEST_F(FilesTest, WriteWithoutReportingReturnsTheShortCount) {
  ScriptedUi ui;
  const std::string name = Path("short.bin");
  DiskFile file;
  ASSERT_TRUE(file.Create(name.c_str(), nullptr));
  file.reportErrors = false;
  SetShortWriteForTests(3);
  // With reporting off the short count of 3 comes back and no question is asked.
  EXPECT_EQ(file.Write("abcdef", 6), 3u);
  // A zero-length write returns 0.
  EXPECT_EQ(file.Write("", 0), 0u);
  EXPECT_TRUE(ui.retryQuestions.empty());
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(Contents(name), "abc");
}

TEST_F(FilesTest, WriteCancelEndsTheRunAndRemovesTheOutput) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  UseSharedFolder();
  const std::string name = Path("cancelled.bin");
  auto run = [&] {
    static ScriptedUi ui;  // no answers queued: Cancel
    static DiskFile file;
    if (!file.Create(name.c_str(), nullptr)) std::exit(99);
    SetShortWriteForTests(2);
    // Cancel ends the process with WriteError from inside Write; exit code 98 would mean Write
    // returned.
    file.Write("abcdef", 6);
    std::exit(98);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(WriteError), "");
  // The cancelled output is deleted before the process ends.
  EXPECT_FALSE(OnDisk(name));
}

TEST_F(FilesTest, SeekMakesNegativeOffsetsAbsolute) {
  const std::string name = Path("hundred.bin");
  WriteFile(name, std::string(100, 'x'));
  DiskFile file;
  ASSERT_TRUE(file.Open(name.c_str(), nullptr));
  file.reportErrors = false;
  struct Step {
    int method;
    int64_t offset;
    bool ok;
    int64_t position;
  };
  // Traced on 100 bytes: 100-10 = 90, 90-5 = 85, 85+3 = 88, 7, 100, and 120, because seeking past
  // the end succeeds; a target of -1, whether from the start or 120-121 from the current position,
  // fails and leaves 120.
  const Step steps[] = {
      {SeekFromEnd, -10, true, 90},  {SeekFromCurrent, -5, true, 85}, {SeekFromCurrent, 3, true, 88},
      {SeekFromStart, 7, true, 7},   {SeekFromEnd, 0, true, 100},      {SeekFromEnd, 20, true, 120},
      {SeekFromStart, -1, false, 120}, {SeekFromCurrent, -121, false, 120},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << step.method << "," << step.offset);
    EXPECT_EQ(file.Seek(step.method, step.offset), step.ok);
    EXPECT_EQ(file.Tell(), step.position);
  }
  ASSERT_TRUE(file.Close());
  // With nothing open Seek still returns true, and Tell reports -1.
  EXPECT_TRUE(file.Seek(SeekFromStart, 5));  // nothing open: nothing to fail
  EXPECT_EQ(file.Tell(), -1);
}

// Read-ahead changes how often the OS is asked, never what the caller sees: a
// random mix of reads, seeks, tells and writes gives the same results and the
// same file with it and without it.
TEST_F(FilesTest, ReadAheadIsInvisible) {
  // Three buffers plus 1234 bytes, so reads cross buffer boundaries and the last buffer is only
  // partly filled.
  std::string content(3 * DiskFile::ReadAheadSize + 1234, 0);
  // A fixed seed makes every run perform the same sequence of operations.
  std::mt19937 random(7);
  for (char& c : content) c = char(random());
  const std::string plainName = Path("plain.bin"), aheadName = Path("ahead.bin");
  WriteFile(plainName, content);
  WriteFile(aheadName, content);
  DiskFile plain, ahead;
  ASSERT_TRUE(plain.Open(plainName.c_str(), nullptr, true));
  ASSERT_TRUE(ahead.Open(aheadName.c_str(), nullptr, true));
  plain.reportErrors = ahead.reportErrors = false;
  ahead.EnableReadAhead();
  const int64_t size = int64_t(content.size());
  // Twice the read-ahead size, so some reads are larger than the whole buffer.
  std::vector<uint8_t> a(2 * DiskFile::ReadAheadSize), b(a.size());
  for (int step = 0; step < 5000; step++) {
    SCOPED_TRACE(step);
    // Reads take two of the six cases, seek, tell and write one each, and ReadByte the rest.
    switch (random() % 6) {
      case 0:
      case 1: {  // mostly small reads, sometimes one larger than the buffer
        uint32_t count = random() % 8 == 0 ? uint32_t(random() % a.size()) : uint32_t(random() % 64);
        ASSERT_EQ(plain.Read(a.data(), count), ahead.Read(b.data(), count));
        ASSERT_EQ(std::memcmp(a.data(), b.data(), count), 0);
        break;
      }
      case 2: {
        int method = int(random() % 3);
        // The offset falls in [-size/8, size); a negative one from the start should fail in both
        // files alike.
        int64_t offset = int64_t(random() % uint32_t(size + size / 8)) - size / 8;
        // Relative seeks are cut to a quarter, and seeks from the end are shifted back by size/4,
        // so they land in roughly [-size/4 - size/32, 0) around the end.
        if (method != SeekFromStart) offset = offset / 4 - (method == SeekFromEnd ? size / 4 : 0);
        ASSERT_EQ(plain.Seek(method, offset), ahead.Seek(method, offset));
        break;
      }
      case 3:
        ASSERT_EQ(plain.Tell(), ahead.Tell());
        break;
      case 4:
        if (random() % 4 == 0) {
          // The bytes carry the step number, so a write at the wrong position would show in the
          // final comparison of the files.
          uint8_t bytes[3] = {uint8_t(step), uint8_t(step >> 8), 0x5A};
          ASSERT_EQ(plain.Write(bytes, 3), ahead.Write(bytes, 3));
        }
        break;
      default:
        ASSERT_EQ(plain.ReadByte(), ahead.ReadByte());
        break;
    }
    // Compared after every step, so the first step at which the positions part is the one
    // reported.
    ASSERT_EQ(plain.Tell(), ahead.Tell());
  }
  ASSERT_EQ(plain.FileSize(), ahead.FileSize());
  ASSERT_TRUE(plain.Close());
  ASSERT_TRUE(ahead.Close());
  EXPECT_TRUE(Contents(plainName) == Contents(aheadName));
}

TEST_F(FilesTest, SizeTruncateAndReserve) {
  const std::string name = Path("sized.bin");
  DiskFile file;
  ASSERT_TRUE(file.Create(name.c_str(), nullptr));
  std::string data(300, 'd');
  ASSERT_EQ(file.Write(data.data(), uint32_t(data.size())), 300u);
  ASSERT_TRUE(file.Seek(SeekFromStart, 120));
  EXPECT_EQ(file.FileSize(), 300);
  EXPECT_EQ(file.Tell(), 120);  // the size query puts the position back
  // Truncate cuts the file at the current position, 120.
  EXPECT_TRUE(file.Truncate());
  EXPECT_EQ(file.FileSize(), 120);
  // ReserveSize sets the size to exactly the value given, growing here, and leaves the position at
  // 0.
  file.ReserveSize(5000);
  EXPECT_EQ(file.FileSize(), 5000);
  EXPECT_EQ(file.Tell(), 0);
  // A smaller value shrinks the file, and the size stays at 10 after Close.
  file.ReserveSize(10);
  EXPECT_EQ(file.FileSize(), 10);
  ASSERT_TRUE(file.Close());
  EXPECT_EQ(fs::file_size(Native(name)), 10u);
}

TEST_F(FilesTest, PositionGuardLeavesAReopenedFileAlone) {
  const std::string name = Path("guarded.bin");
  WriteFile(name, std::string(64, 'g'));
  DiskFile file;
  ASSERT_TRUE(file.Open(name.c_str(), nullptr));
  ASSERT_TRUE(file.Seek(SeekFromStart, 50));
  {
    FilePositionGuard guard(file);
    ASSERT_TRUE(file.Seek(SeekFromStart, 10));
  }
  EXPECT_EQ(file.Tell(), 50);
  {
    FilePositionGuard guard(file);
    ASSERT_TRUE(file.Close());
    ASSERT_TRUE(file.Open(name.c_str(), nullptr));
  }
  EXPECT_EQ(file.Tell(), 0);
  EXPECT_TRUE(file.Close());
}

TEST_F(FilesTest, CharDevicesAreRecognised) {
  const std::string name = Path("plain.bin");
  WriteFile(name, "p");
  DiskFile plain, device;
  // A DiskFile with nothing open is not a char device.
  EXPECT_FALSE(plain.IsCharDevice());
  ASSERT_TRUE(plain.Open(name.c_str(), nullptr));
  EXPECT_FALSE(plain.IsCharDevice());
#ifdef VOK_TEST_WINDOWS
  const char* deviceName = "NUL";
#else
  const char* deviceName = "/dev/null";
#endif
  ASSERT_TRUE(device.Open(deviceName, nullptr, true));
  EXPECT_TRUE(device.IsCharDevice());
  // A write to the device succeeds like a write to a file.
  EXPECT_EQ(device.Write("x", 1), 1u);
  // Devices are not ours to delete, opened files never are.
  EXPECT_TRUE(device.Close());
  EXPECT_TRUE(plain.Close());
}

TEST_F(FilesTest, RefusedLargeReadsAreRetriedSmallerOnlyOnDevices) {
  const std::string name = Path("big.bin");
  WriteFile(name, std::string(30000, 'b'));
#ifdef VOK_TEST_WINDOWS
  const char* deviceName = "NUL";  // reads as empty
  const int32_t deviceRead = 0;
#else
  const char* deviceName = "/dev/zero";
  const int32_t deviceRead = 20000;
#endif
  std::vector<char> buffer(30000);
  DiskFile plain, device;
  ASSERT_TRUE(plain.Open(name.c_str(), nullptr));
  ASSERT_TRUE(device.Open(deviceName, nullptr));
  plain.reportErrors = device.reportErrors = false;
  // Reads larger than 25000 bytes are refused from here on.
  SetReadLimitForTests(25000);
  // On POSIX the refused 30000-byte device read comes back with 20000 bytes; on a plain file the
  // same refusal stays -1.
  EXPECT_EQ(device.ReadOnce(buffer.data(), 30000), deviceRead);
  EXPECT_EQ(plain.ReadOnce(buffer.data(), 30000), -1);
  // A refused read no larger than the retry size stays a failure.
  SetReadLimitForTests(10000);
  // With the limit at 10000 a 15000-byte device read also fails, and so does a 30000-byte Read.
  EXPECT_EQ(device.ReadOnce(buffer.data(), 15000), -1);
  EXPECT_EQ(device.Read(buffer.data(), 30000), -1);
  SetReadLimitForTests(0);
  // The refused reads did not move the position, since all 30000 bytes are still there to read.
  EXPECT_EQ(plain.Read(buffer.data(), 30000), 30000);
  EXPECT_TRUE(plain.Close());
  EXPECT_TRUE(device.Close());
}

TEST_F(FilesTest, ReadFailureIsFatalWhileReporting) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  UseSharedFolder();
  const std::string name = Path("unreadable.bin");
  WriteFile(name, "data");
  auto run = [&] {
    static DiskFile file;
    if (!file.Open(name.c_str(), nullptr)) std::exit(99);
    // Every read is refused from here on; with reporting on, Read ends the process with FatalError
    // instead of returning.
    SetReadLimitForTests(1);
    char buffer[4];
    file.Read(buffer, sizeof buffer);
    std::exit(98);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(FatalError), "");
  EXPECT_TRUE(OnDisk(name));  // an input file is never deleted
}

// ---------------------------------------------------------------------------
// Operations by name

TEST_F(FilesTest, CreateDirResultCodes) {
  // Result 0 means the folder was made, 1 that it was already there, and 2 that its parent is
  // missing.
  EXPECT_EQ(CreateDir(Path("new").c_str(), nullptr, 0), 0);
  EXPECT_TRUE(IsDirAttributes(GetAttributes(Path("new").c_str(), nullptr)));
  EXPECT_EQ(CreateDir(Path("new").c_str(), nullptr, 0), 1);  // exists already
  EXPECT_EQ(CreateDir(Path("absent\\child").c_str(), nullptr, 0), 2);
}

TEST_F(FilesTest, AttributesAndReadOnlyRoundTrip) {
  const std::string name = Path("attr.txt");
  WriteFile(name, "a");
  EXPECT_TRUE(FileExists(name.c_str(), nullptr));
  // A missing name gives InvalidAttributes, which does not count as a folder.
  EXPECT_EQ(GetAttributes(Path("none").c_str(), nullptr), InvalidAttributes);
  EXPECT_FALSE(IsDirAttributes(InvalidAttributes));
  EXPECT_FALSE(IsDirAttributes(GetAttributes(name.c_str(), nullptr)));
  EXPECT_TRUE(IsDirAttributes(GetAttributes(root_.c_str(), nullptr)));

  uint32_t before = GetAttributes(name.c_str(), nullptr);
  EXPECT_EQ(before & AttrReadOnly, 0u);
  ASSERT_TRUE(SetAttributes(name.c_str(), nullptr, AttrReadOnly));
  EXPECT_NE(GetAttributes(name.c_str(), nullptr) & AttrReadOnly, 0u);
  ASSERT_TRUE(ClearAttributes(name.c_str(), nullptr));
  EXPECT_EQ(GetAttributes(name.c_str(), nullptr) & AttrReadOnly, 0u);
  EXPECT_TRUE(DeleteFileByName(name.c_str(), nullptr));
  EXPECT_FALSE(FileExists(name.c_str(), nullptr));
  // Deleting or setting attributes on a name that is gone returns false.
  EXPECT_FALSE(DeleteFileByName(name.c_str(), nullptr));
  EXPECT_FALSE(SetAttributes(name.c_str(), nullptr, 0));
}

std::vector<std::string> g_createdDirs;
// Records the narrow argument, or "" when only a wide name is passed.
void RecordCreateDir(const char* name, const WideChar*) { g_createdDirs.push_back(name != nullptr ? name : ""); }

TEST_F(FilesTest, FolderChainWalksBackslashes) {
  struct Case {
    const char* path;
    bool parentsOnly;
    std::vector<std::string> made;    // relative to the root, must exist afterwards
    std::vector<std::string> absent;  // must not exist afterwards
    const char* lastCall;             // last CreateDir argument, relative
    bool wholePathTried;
  };
  // The cases share one folder, so the fourth finds A and A\B already made by the first.
  const Case cases[] = {
      // The trailing separator made the last folder; the whole path is not tried again.
      {"A\\B\\", false, {"A", "A\\B"}, {}, "A\\B", false},
      {"C\\D\\file.txt", true, {"C", "C\\D"}, {"C\\D\\file.txt"}, "C\\D", false},
      {"E\\F", false, {"E", "E\\F"}, {}, "E\\F", true},
      // Existing folders are harmless.
      {"A\\B\\G", false, {"A\\B\\G"}, {}, "A\\B\\G", true},
      // A forward slash is not a separator for the walk.
      {"H/I\\J", true, {}, {"H"}, "H/I", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    g_createdDirs.clear();
    SetCreateDirObserverForTests(RecordCreateDir);
    const std::string full = Path(c.path);
    // The observer is installed only around this call, so the record holds just this case's
    // CreateDir calls.
    CreateFolderChain(full.c_str(), nullptr, c.parentsOnly);
    SetCreateDirObserverForTests(nullptr);
    for (const std::string& dir : c.made) EXPECT_TRUE(IsDirAttributes(GetAttributes(Path(dir).c_str(), nullptr))) << dir;
    for (const std::string& name : c.absent) EXPECT_FALSE(OnDisk(Path(name))) << name;
    ASSERT_FALSE(g_createdDirs.empty());
    EXPECT_EQ(g_createdDirs.back(), Path(c.lastCall));
    // Counts the calls made with the full path, which separates a full-path attempt from one that
    // stopped at the parent.
    EXPECT_EQ(std::count(g_createdDirs.begin(), g_createdDirs.end(), full), c.wholePathTried ? 1 : 0);
  }
}

TEST_F(FilesTest, FolderChainInWideMode) {
  const std::u16string wide = Wide(root_ + "\\") + u"\u03a9\\\u4e2d\\x";
  // With parentsOnly false the last part, x, is made as a folder as well.
  CreateFolderChain(nullptr, wide.c_str(), false);
  EXPECT_TRUE(IsDirAttributes(GetAttributes(nullptr, (Wide(root_ + "\\") + u"\u03a9").c_str())));
  EXPECT_TRUE(IsDirAttributes(GetAttributes(nullptr, (Wide(root_ + "\\") + u"\u03a9\\\u4e2d").c_str())));
  EXPECT_TRUE(IsDirAttributes(GetAttributes(nullptr, wide.c_str())));
}

TEST_F(FilesTest, FullPathName) {
  char dest[MaxPath];
  // Lexical: the folder "sub" need not exist to be cancelled by "..".
  FullPathName(Path("sub\\..\\file.txt").c_str(), dest);
  // The result uses native separators, hence the Native conversion before comparing.
  EXPECT_EQ(std::string(dest), Native(Path("file.txt")).string());

  // Relative names are taken from the current folder and need not exist.
  FullPathName("not-there.txt", dest);
  EXPECT_EQ(std::string(dest), (fs::current_path() / "not-there.txt").string());

  // In place.
  char same[MaxPath];
  std::snprintf(same, sizeof same, "%s", Path(".\\x.txt").c_str());
  // Source and destination are the same buffer.
  FullPathName(same, same);
  EXPECT_EQ(std::string(same), Native(Path("x.txt")).string());

  // A result that does not fit: the name is handed back unchanged.
  std::string longName(MaxPath - 1, 'n');
  FullPathName(longName.c_str(), dest);
  EXPECT_EQ(std::string(dest), longName);
}

TEST_F(FilesTest, SetTimesChangesTheFileTimes) {
  TimeRecord mtime;
  mtime.year = 2005, mtime.month = 6, mtime.day = 7, mtime.hour = 8, mtime.minute = 9, mtime.second = 10;
  TimeRecord atime = mtime;
  atime.year = 2006;
  TimeRecord none;  // year 0: left alone

  const std::string byHandle = Path("handle.txt");
  DiskFile file;
  ASSERT_TRUE(file.Create(byHandle.c_str(), nullptr));
  // Sets the modification time first and the access time third; the middle argument is left null.
  file.SetTimes(&mtime, nullptr, &atime);
  ASSERT_TRUE(file.Close());
  DirEntry entry;
  ASSERT_TRUE(FindOne(byHandle.c_str(), nullptr, entry));
  EXPECT_TRUE(TimeEquals(entry.mtime, mtime));
  EXPECT_EQ(entry.atime.year, 2006);
  // The raw and DOS forms of the entry's time equal those converted from the TimeRecord that was
  // set.
  EXPECT_EQ(entry.rawWrite, TimeToFileTime(mtime));
  EXPECT_EQ(entry.dosTime, TimeToDos(mtime));

  // By name, on a read-only file: the attribute is lifted for the call and comes back.
  const std::string byName = Path("name.txt");
  WriteFile(byName, "n");
  ASSERT_TRUE(SetAttributes(byName.c_str(), nullptr, AttrReadOnly));
  // Passing none, with year 0, leaves the access time untouched.
  SetTimesByName(byName.c_str(), &mtime, nullptr, &none);
  ASSERT_TRUE(FindOne(byName.c_str(), nullptr, entry));
  EXPECT_TRUE(TimeEquals(entry.mtime, mtime));
  // Read-only is back on after the call.
  EXPECT_NE(entry.attributes & AttrReadOnly, 0u);
  ASSERT_TRUE(ClearAttributes(byName.c_str(), nullptr));

  // Folders take times by name as well.
  SetTimesByName(root_.c_str(), &mtime, nullptr, nullptr);
  ASSERT_TRUE(FindOne(root_.c_str(), nullptr, entry));
  EXPECT_TRUE(entry.isDirectory);
  EXPECT_TRUE(TimeEquals(entry.mtime, mtime));

  // Only the NT family sets times by name.
  OverrideNtFamilyForTests(0);
  TimeRecord later = mtime;
  later.year = 2010;
  SetTimesByName(byName.c_str(), &later, nullptr, nullptr);
  OverrideNtFamilyForTests(-1);
  ASSERT_TRUE(FindOne(byName.c_str(), nullptr, entry));
  // Still 2005, so the 2010 time was never written.
  EXPECT_EQ(entry.mtime.year, 2005);
}

// ---------------------------------------------------------------------------
// Directory search

struct Listing {
  std::vector<DirEntry> entries;
  // Taken from the entry after the last, failed Next.
  bool error = false;
};

Listing Search(const std::string& mask, const WideChar* wideMask = nullptr) {
  Listing listing;
  DirSearch search;
  // The wide mask is set before the narrow one.
  if (wideMask != nullptr) search.SetMaskW(wideMask);
  search.SetMask(mask.c_str());
  DirEntry entry;
  while (search.Next(entry)) listing.entries.push_back(entry);
  listing.error = entry.error;
  EXPECT_FALSE(search.Next(entry));  // a finished search stays finished
  return listing;
}

const DirEntry* Find(const Listing& listing, const std::string& name) {
  for (const DirEntry& entry : listing.entries)
    if (name == entry.name) return &entry;
  return nullptr;
}

TEST_F(FilesTest, FindOneRefusesWildcardsAndFindsSingleNames) {
  WriteFile(Path("one.txt"), "12345");
  DirEntry entry;
  // Preset to true to show that FindOne clears it.
  entry.error = true;
  // The wildcard would match, but FindOne does not search with one.
  EXPECT_FALSE(FindOne(Path("*.txt").c_str(), nullptr, entry));
  EXPECT_FALSE(entry.error);
  EXPECT_FALSE(FindOne(Path("one.tx?").c_str(), nullptr, entry));

  ASSERT_TRUE(FindOne(Path("one.txt").c_str(), nullptr, entry));
  EXPECT_EQ(std::string(entry.name), Path("one.txt"));
  EXPECT_EQ(entry.wideName[0], 0);
  EXPECT_EQ(entry.size, 5u);
  EXPECT_FALSE(entry.isDirectory);
  EXPECT_EQ(entry.attributes & AttrDirectory, 0u);

  EXPECT_FALSE(FindOne(Path("absent.txt").c_str(), nullptr, entry));
  EXPECT_FALSE(entry.error);
  // A missing parent folder is not an error either.
  EXPECT_FALSE(FindOne(Path("absent\\x.txt").c_str(), nullptr, entry));
  EXPECT_FALSE(entry.error);
}

TEST_F(FilesTest, SearchOfAnEmptyFolderFindsNothing) {
  ASSERT_EQ(CreateDir(Path("empty").c_str(), nullptr, 0), 0);
  // Runs each check on both the NT and the non-NT search path.
  for (int nt : {1, 0}) {
    SCOPED_TRACE(nt);
    OverrideNtFamilyForTests(nt);
    Listing listing = Search(Path("empty\\*"));
    EXPECT_TRUE(listing.entries.empty());
    EXPECT_FALSE(listing.error);
    listing = Search(Path("missing\\*"));
    EXPECT_TRUE(listing.entries.empty());
    EXPECT_FALSE(listing.error);
  }
  DirSearch search;
  // An empty mask finds nothing on the first Next.
  search.SetMask("");
  DirEntry entry;
  EXPECT_FALSE(search.Next(entry));
}

TEST_F(FilesTest, SearchListsEntriesWithTheirDetails) {
  WriteFile(Path("a.txt"), "abc");
  WriteFile(Path("b.bin"), "");
  ASSERT_EQ(CreateDir(Path("sub").c_str(), nullptr, 0), 0);
  TimeRecord mtime;
  mtime.year = 2009, mtime.month = 3, mtime.day = 11, mtime.hour = 11, mtime.minute = 36, mtime.second = 26;
  SetTimesByName(Path("a.txt").c_str(), &mtime, nullptr, nullptr);

  for (int nt : {1, 0}) {
    SCOPED_TRACE(nt);
    OverrideNtFamilyForTests(nt);
    Listing listing = Search(Path("*"));
    EXPECT_FALSE(listing.error);
    // Exactly three entries: the listing holds no entries for the folder itself or its parent.
    ASSERT_EQ(listing.entries.size(), 3u);
    const DirEntry* a = Find(listing, Path("a.txt"));
    const DirEntry* b = Find(listing, Path("b.bin"));
    const DirEntry* sub = Find(listing, Path("sub"));
    ASSERT_TRUE(a && b && sub);
    EXPECT_EQ(a->size, 3u);
    EXPECT_EQ(b->size, 0u);
    EXPECT_FALSE(a->isDirectory);
    EXPECT_TRUE(sub->isDirectory);
    EXPECT_NE(sub->attributes & AttrDirectory, 0u);
    EXPECT_TRUE(TimeEquals(a->mtime, mtime));
    EXPECT_EQ(a->dosTime, TimeToDos(mtime));
    EXPECT_EQ(a->rawWrite, TimeToFileTime(mtime));
    // ASCII names carry no wide name.
    for (const DirEntry& entry : listing.entries) EXPECT_EQ(entry.wideName[0], 0) << entry.name;

    listing = Search(Path("*.txt"));
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(std::string(listing.entries[0].name), Path("a.txt"));
  }
}

TEST_F(FilesTest, SearchKeepsTheWideNameOnlyWhenNeeded) {
  ASSERT_EQ(CreateDir(Path("uni").c_str(), nullptr, 0), 0);
  const std::u16string folder = Wide(Path("uni") + "\\");
  const std::u16string wideFile = folder + u"\u03a9.txt";
  {
    DiskFile file;
    ASSERT_TRUE(file.Create(nullptr, wideFile.c_str()));
    ASSERT_TRUE(file.Close());
  }
  WriteFile(Path("uni\\plain.txt"), "");
  Listing listing = Search(Path("uni\\*"));
  ASSERT_EQ(listing.entries.size(), 2u);
  const DirEntry* plain = Find(listing, Path("uni\\plain.txt"));
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->wideName[0], 0);
  // The other entry is found by elimination, since only two exist.
  const DirEntry& other = &listing.entries[0] == plain ? listing.entries[1] : listing.entries[0];
  EXPECT_EQ(std::u16string(other.wideName), wideFile);

  // A wide mask leads the search on the NT family.
  const std::u16string wideMask = folder + u"\u03a9*";
  // The narrow mask matches nothing, so the single result comes from the wide mask.
  listing = Search(Path("uni\\nothing-narrow"), wideMask.c_str());
  ASSERT_EQ(listing.entries.size(), 1u);
  EXPECT_EQ(std::u16string(listing.entries[0].wideName), wideFile);
}

// ---------------------------------------------------------------------------
// Names at the limit

// Builds root\ccc...\ccc...\...\leaf of exactly `length` characters from
// components the file system accepts.
std::string LongName(const std::string& root, size_t length) {
  // Adds 100-character folders while at least 121 characters remain after one more separator, so
  // the leaf ends up 20 to 120 characters long; with a root of 30 and length 259 that gives 30,
  // 131, 232, then a 26-character leaf.
  std::string name = root;
  while (name.size() + 1 + 120 < length) name += "\\" + std::string(100, 'c');
  name += "\\";
  name += std::string(length - name.size(), 'f');
  return name;
}

TEST_F(FilesTest, NamesOfMaxPathMinusOneCharacters) {
  const std::string name = LongName(root_, MaxPath - 1);
  ASSERT_EQ(name.size(), size_t(MaxPath - 1));
  // With parentsOnly true the folders are made but not the leaf, which Create then makes as a
  // file.
  CreateFolderChain(name.c_str(), nullptr, true);
  DiskFile file;
  bool created = file.Create(name.c_str(), nullptr);
  // The stored name has its full length whether or not Create succeeded.
  EXPECT_EQ(std::strlen(file.name), size_t(MaxPath - 1));
#ifndef VOK_TEST_WINDOWS
  // Windows refuses paths this long without the extended prefix; POSIX takes them.
  ASSERT_TRUE(created);
  ASSERT_TRUE(file.Close());
  std::string folder = name.substr(0, name.rfind('\\'));
  Listing listing = Search(folder + "\\*");
  ASSERT_EQ(listing.entries.size(), 1u);
  EXPECT_EQ(std::string(listing.entries[0].name), name);
  DirEntry entry;
  ASSERT_TRUE(FindOne(name.c_str(), nullptr, entry));
  EXPECT_EQ(std::string(entry.name), name);

  // A file whose full name outgrows the room: the entry's name is cut, not overrun.
  std::string longer = folder + "\\" + std::string(MaxPath - 1 - folder.size() - 1 + 30, 'z');
  WriteFile(longer, "");
  listing = Search(folder + "\\z*");
  ASSERT_EQ(listing.entries.size(), 1u);
  // The entry's name is cut to MaxPath - 1 characters.
  EXPECT_EQ(std::string(listing.entries[0].name), longer.substr(0, MaxPath - 1));
#else
  if (created) {
    ASSERT_TRUE(file.Close());
  }
#endif

  // Longer than the room: the stored name is cut, nothing overflows.
  const std::string tooLong = LongName(Path("absent"), 1500);
  DiskFile other;
  EXPECT_FALSE(other.Create(tooLong.c_str(), nullptr));
  EXPECT_EQ(std::string(other.name), tooLong.substr(0, MaxPath - 1));
  // Open fails on the overlong name as well.
  EXPECT_FALSE(other.Open(tooLong.c_str(), nullptr));
}

}  // namespace
}  // namespace vok
