/*
 * End-to-end tests of Extractor: each test builds an archive in memory with the archive_builder
 * helpers, writes it into a private Sandbox tree and runs ExtractAll through Extract. It then
 * checks the recorded exit code, the files under dest, the log lines ScriptedUi collected, and
 * that nothing appeared outside dest. The death tests swap in ActingUi to bring about fatal ends,
 * then inspect from the parent process what is left on disk. Each test first calls ResetRunState,
 * because the exit code, the error count, the run state and overwriteAll are globals shared by all
 * tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crypt/crc32.hpp"
#include "extract/extractor.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/os_files.hpp"
#include "platform/paths.hpp"
#include "sfx/settings.hpp"
#include "sfx/sfx_bridge.hpp"
#include "support/archive_builder.hpp"
#include "support/scripted_ui.hpp"
#include "support/wine.hpp"

namespace vok {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::RawFile;
using test::ScriptedUi;

// The time the tests expect on an extracted file whose entry sets no time of its own.
constexpr uint32_t DefaultDosTime = 0x3A6B5D2D;

// Goes through u8string so that non-ASCII names reach the char-based APIs as UTF-8 bytes on every
// platform.
std::string Utf8(const fs::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path FromUtf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

// Binary mode keeps the bytes unchanged; a missing file gives an empty string, because the stream
// fails and both iterators compare equal.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// An empty value removes the variable: unsetenv does so here, and _putenv_s does the same on
// Windows. This is how a Sandbox gives up its root.
void SetEnv(const std::string& name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value.c_str());
#else
  if (value.empty())
    unsetenv(name.c_str());
  else
    setenv(name.c_str(), value.c_str(), 1);
#endif
}

// A private tree: root/outer/inner/dest is where entries go, and every level
// above it holds a sentinel folder, so a name that climbs out of dest by up to
// three levels shows up as a change in the tree. A death test's child runs the
// test body again: the root travels to it in the environment, so parent and
// child see the same tree.
class Sandbox {
 public:
  // The variable name depends on key, so sandboxes of different tests never share a root.
  explicit Sandbox(const std::string& key) : envName_("VOK_EXTRACTOR_SANDBOX_" + key) {
    const char* inherited = std::getenv(envName_.c_str());
    // A death test's child finds the parent's root and reuses it without owning it, so only the
    // parent deletes the tree.
    if (inherited != nullptr && inherited[0] != 0) {
      root = FromUtf8(inherited);
      owner_ = false;
    } else {
      std::random_device random;
      // A random suffix keeps separate runs and iterations from colliding in the temp directory.
      root = fs::temp_directory_path() / ("vok-extract-" + key + "-" + std::to_string(random()));
      SetEnv(envName_, Utf8(root));
    }
    dest = root / "outer" / "inner" / "dest";
    // This also creates root, outer and inner, in which the sentinels are placed next.
    fs::create_directories(dest);
    fs::create_directories(root / "archives");
    for (const fs::path& level : {root, root / "outer", root / "outer" / "inner"}) {
      fs::create_directories(level / "sentinel");
      WriteText(level / "sentinel" / "keep.txt", "sentinel");
    }
  }
  // Clearing the variable lets the next Sandbox with the same key, such as the next case of a
  // loop, make a fresh root.
  ~Sandbox() {
    if (!owner_) return;
    SetEnv(envName_, "");
    std::error_code error;
    // Read-only entries would stop the removal on Windows.
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
      fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, error);
    // Uses the error_code overload, so a failed removal cannot throw out of the destructor.
    fs::remove_all(root, error);
  }

  // The destination prefix as the settings take it: backslash-terminated.
  std::string DestFolder() const { return Utf8(dest) + "\\"; }
  // Archives sit beside dest, not in it, so they never appear in DestContents, and OutsideDest
  // skips them.
  fs::path Archive(const std::string& name = "test.vok") const { return root / "archives" / name; }

  // Every path in the tree outside dest, relative to root.
  std::set<std::string> OutsideDest() const {
    // Neither dest nor archives is inserted or entered; everything else, the sentinels included,
    // is. Any path created above dest therefore changes the set.
    std::set<std::string> paths;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
      if (it->path() == dest || it->path() == root / "archives") {
        it.disable_recursion_pending();
        continue;
      }
      paths.insert(Utf8(fs::relative(it->path(), root)));
    }
    return paths;
  }

  // Files and folders below dest, relative to it, with '/' between names.
  std::map<std::string, std::string> DestContents() const {
    // Folders map to "<dir>" and files to their content, so a single map comparison checks both
    // the structure and the data.
    std::map<std::string, std::string> contents;
    for (auto it = fs::recursive_directory_iterator(dest); it != fs::recursive_directory_iterator(); ++it) {
      std::u8string generic = fs::relative(it->path(), dest).generic_u8string();
      std::string relative(generic.begin(), generic.end());
      contents[relative] = it->is_directory() ? "<dir>" : ReadText(it->path());
    }
    return contents;
  }

  fs::path root, dest;

 private:
  std::string envName_;
  bool owner_ = true;
};

// The tweak runs after name and data are set, so it can override either, as CompactEntry does with
// the name area.
Bytes Entry(const std::string& name, const std::string& content, const std::function<void(RawFile&)>& tweak = {}) {
  RawFile file;
  file.nameArea.assign(name.begin(), name.end());
  file.data.assign(content.begin(), content.end());
  if (tweak) tweak(file);
  return test::FileBlockBytes(file);
}

// A block of type 0x7A with a name and no data; the authenticity tests pick the marker by its
// name.
Bytes ServiceBlock(const std::string& name) {
  RawFile block;
  block.blockType = 0x7A;
  block.nameArea.assign(name.begin(), name.end());
  return test::FileBlockBytes(block);
}

// mainFlags go into the main header; the tests pass 0x0008 for a solid archive.
Bytes Archive(std::initializer_list<Bytes> blocks, uint16_t mainFlags = 0) {
  return test::SimpleArchive(blocks, mainFlags);
}

Bytes StoredFileAfter() { return Entry("after.txt", "after"); }

using Tweak = std::function<void(ExtractionSettings&)>;

// Extracts archive (written next to the tree) into the sandbox's dest and
// returns the exit code recorded.
int Extract(const Sandbox& box, const Bytes& archive, const Tweak& tweak = {}, const std::string& fileName = "test.vok") {
  EXPECT_TRUE(test::WriteBytes(Utf8(box.Archive(fileName)), archive));
  ExtractionSettings settings;
  settings.fileMasks.AddText("*");
  std::string archiveName = Utf8(box.Archive(fileName));
  settings.archiveNames.AddText(archiveName.c_str());
  std::string destFolder = box.DestFolder();
  // The copy is bounded by MaxPath.
  CopyString(settings.destFolder, destFolder.c_str(), MaxPath);
  if (tweak) tweak(settings);
  auto extractor = std::make_unique<Extractor>();
  extractor->ExtractAll(settings);
  return g_errorState.exitCode;
}

// Both the text and the highlight must match; a plain "Extracting" line is not highlighted.
bool Logged(const ScriptedUi& ui, const std::string& text, bool highlight) {
  for (const test::LogLine& line : ui.log)
    if (line.text == text && line.highlight == highlight) return true;
  return false;
}

std::string LogDump(const ScriptedUi& ui) {
  std::string text;
  // Highlighted lines are marked "! " so failure output shows which lines were errors.
  for (const test::LogLine& line : ui.log) text += (line.highlight ? "! " : "  ") + line.text + "\n";
  return text;
}

// Stored names use backslashes; on non-Windows builds they are turned into '/' to form paths on
// the host.
std::string Native(const std::string& backslashed) {
#ifdef VOK_TEST_WINDOWS
  return backslashed;
#else
  std::string native = backslashed;
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
#endif
}

// Gives 0 when the file cannot be found, a value none of the expected times have.
uint32_t DosTimeOf(const fs::path& path) {
  DirEntry entry;
  if (!FindOne(Utf8(path).c_str(), nullptr, entry)) return 0;
  return entry.dosTime;
}

// ---------------------------------------------------------------------------

TEST(Extractor, RoundTripOfStoredFilesAndFolders) {
  test::ResetRunState();
  ScriptedUi ui;
  Sandbox box("roundtrip");
  // A varying pattern, so a misplaced or repeated block would change the content.
  std::string big(200000, '\0');
  for (size_t i = 0; i < big.size(); i++) big[i] = char((i * 131) ^ (i >> 7));
  const uint32_t folderTime = 0x3C2A4C00;  // 2010-01-10 09:32:00

  Bytes archive = Archive({
      Entry("docs\\readme.txt", "hello"),
      // The folder entry follows its content: the folder exists and still
      // gets its own time.
      Entry("docs", "",
            [&](RawFile& f) {
              // These flag and attribute values mark the entry as a folder, the same pair the
              // other tests use.
              f.flags = 0x00E0;
              f.attributes = 0x10;
              f.dosTime = folderTime;
            }),
      Entry("deep\\er\\still\\big.bin", big),  // three missing folders
      Entry("new\\made\\by\\entry", "",
            [](RawFile& f) {
              f.flags = 0x00E0;
              f.attributes = 0x10;
            }),
      Entry("empty.txt", ""),
      Entry("readonly.txt", "locked", [](RawFile& f) { f.attributes = 0x21; }),
      Entry("unix/style/name.txt", "slashes", [](RawFile& f) { f.hostOs = 3; }),
      // Never written: an older version, a volume label, a reserved name.
      Entry("old.txt;2", "v2", [](RawFile& f) { f.flags = 0x0800; }),
      Entry("LABEL", "", [](RawFile& f) { f.attributes = 0x08; }),
      Entry("__vok_0001.tmp", "internal"),
  });
  // The log is printed only on failure, to show what the extractor reported.
  EXPECT_EQ(Extract(box, archive), Success) << LogDump(ui);

  // old.txt;2, LABEL and __vok_0001.tmp are absent: each of them must be skipped.
  std::map<std::string, std::string> expected = {
      {"docs", "<dir>"},
      {"docs/readme.txt", "hello"},
      {"deep", "<dir>"},
      {"deep/er", "<dir>"},
      {"deep/er/still", "<dir>"},
      {"deep/er/still/big.bin", big},
      {"new", "<dir>"},
      {"new/made", "<dir>"},
      {"new/made/by", "<dir>"},
      {"new/made/by/entry", "<dir>"},
      {"empty.txt", ""},
      {"readonly.txt", "locked"},
      {"unix", "<dir>"},
      {"unix/style", "<dir>"},
      {"unix/style/name.txt", "slashes"},
  };
  EXPECT_EQ(box.DestContents(), expected);

  EXPECT_EQ(DosTimeOf(box.dest / "docs" / "readme.txt"), DefaultDosTime);
  EXPECT_EQ(DosTimeOf(box.dest / "deep" / "er" / "still" / "big.bin"), DefaultDosTime);
  EXPECT_EQ(DosTimeOf(box.dest / "docs"), folderTime);
  // The read-only attribute comes through, while entries without it stay writable.
  uint32_t readOnly = GetAttributes(Utf8(box.dest / "readonly.txt").c_str(), nullptr);
  EXPECT_NE(readOnly & AttrReadOnly, 0u);
  EXPECT_EQ(GetAttributes(Utf8(box.dest / "empty.txt").c_str(), nullptr) & AttrReadOnly, 0u);

  EXPECT_TRUE(Logged(ui, "Extracting docs\\readme.txt", false));
  // The entry stored with '/' is logged with backslashes, as every name is.
  EXPECT_TRUE(Logged(ui, "Extracting unix\\style\\name.txt", false));
  EXPECT_EQ(g_settings.errorCount, 0);
  // Every file the extractor opened must be closed again by the end of the run.
  EXPECT_EQ(TrackedFileCount(), 0);
}

TEST(Extractor, HostileNamesStayBelowTheDestination) {
  struct Case {
    std::string stored;
    std::string created;  // relative to dest, '/' between names; "" for nothing
  };
  // Each stored name loses drive, share, root and climbing parts; for example,
  // "a\\..\\..\\..\\..\\..\\b" climbs past dest and keeps only "b".
  const Case cases[] = {
      {"..\\..\\x", "x"},
      {"C:\\w\\f", "w/f"},
      {"c:f", "f"},
      {"\\\\srv\\share\\d\\f", "d/f"},
      {"/etc/x", "etc/x"},
      {"a/../../b", "b"},
      {"a\\..\\..\\..\\..\\..\\b", "b"},
      {".\\..\\.\\y", "y"},
      {"...\\z", "z"},
      {"C:..\\..\\q", "q"},
      {"..", ""},
      {"sub\\..", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    test::ResetRunState();
    ScriptedUi ui;
    // Keeping an existing file is the quiet way through any prompt.
    ui.replaceAnswers = {ReplaceNo, ReplaceNo};
    // Created anew per case: the previous case's destructor cleared the variable, so this gets a
    // new root.
    Sandbox box("hostile");
    std::set<std::string> before = box.OutsideDest();
    Extract(box, Archive({Entry(c.stored, "payload")}));
    // Unchanged sentinels and no new paths above dest show that nothing escaped, whatever was
    // created inside.
    EXPECT_EQ(box.OutsideDest(), before);
    std::map<std::string, std::string> contents = box.DestContents();
    if (c.created.empty()) {
      // A name that reduces to nothing would name the destination itself: the
      // entry is passed over without a replace prompt.
      EXPECT_TRUE(ui.replaceQuestions.empty()) << ui.replaceQuestions[0] << LogDump(ui);
      // Folders made along the way are allowed, but no file may appear.
      for (const auto& [path, content] : contents) EXPECT_EQ(content, "<dir>") << path;
    } else {
      EXPECT_EQ(contents[c.created], "payload") << LogDump(ui);
    }
  }
}

// A name area that is UTF-8 (flag 0x0200, no NUL) or a narrow name followed by
// the compact Unicode form.
Bytes Utf8Entry(const std::string& utf8, const std::string& content) {
  // Flag 0x0200 and a name area without NUL make the whole name area UTF-8.
  return Entry(utf8, content, [](RawFile& f) { f.flags |= 0x0200; });
}

Bytes CompactEntry(const std::string& narrow, const std::string& wideAscii, const std::string& content) {
  return Entry("", content, [&](RawFile& f) {
    f.flags |= 0x0200;
    f.nameArea.assign(narrow.begin(), narrow.end());
    f.nameArea.push_back(0);
    // For example, "..\\..\\wide.txt" has 14 units, so flag bytes go before units 0, 4, 8 and 12.
    f.nameArea.push_back(0);  // shared high byte
    // Opcode 0 (one byte per unit) throughout: a flag byte of 0 before every
    // run of four units.
    for (size_t i = 0; i < wideAscii.size(); i++) {
      if (i % 4 == 0) f.nameArea.push_back(0);
      f.nameArea.push_back(uint8_t(wideAscii[i]));
    }
  });
}

TEST(Extractor, WideNamesAreMadeSafeToo) {
  struct Case {
    const char* what;
    Bytes entry;
    std::string created;
  };
  // A climbing wide name is reduced just as a narrow one is, and the narrow name is ignored while
  // a usable wide name exists.
  const Case cases[] = {
      {"utf8 climbing", Utf8Entry("..\\..\\gr\xC3\xBC\xC3\x9F.txt", "w1"), "gr\xC3\xBC\xC3\x9F.txt"},
      {"utf8 drive", Utf8Entry("C:\\w\\\xE2\x82\xAC.txt", "w2"), "w/\xE2\x82\xAC.txt"},
      {"utf8 share", Utf8Entry("\\\\srv\\share\\d\\u.txt", "w3"), "d/u.txt"},
      {"wide climbs, narrow is plain", CompactEntry("plain.txt", "..\\..\\wide.txt", "w4"), "wide.txt"},
      {"narrow climbs, wide is plain", CompactEntry("..\\..\\narrow.txt", "safe.txt", "w5"), "safe.txt"},
      // The wide name reduces to nothing: the narrow one is all there is.
      {"wide is dot-dot", CompactEntry("fallback.txt", "..", "w6"), "fallback.txt"},
      {"wide is a share root", CompactEntry("fallback2.txt", "\\\\srv\\share\\..", "w7"), "fallback2.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ResetRunState();
    ScriptedUi ui;
    Sandbox box("wide");
    std::set<std::string> before = box.OutsideDest();
    EXPECT_EQ(Extract(box, Archive({c.entry})), Success) << LogDump(ui);
    EXPECT_EQ(box.OutsideDest(), before);
    std::map<std::string, std::string> contents = box.DestContents();
    EXPECT_TRUE(contents.count(c.created)) << LogDump(ui);
    // Besides folders, the only file is the one expected, so the rejected name produced nothing.
    for (const auto& [path, content] : contents)
      if (content != "<dir>") {
        EXPECT_EQ(path, c.created);
      }
  }
}

// Changes into a folder for the scope and back again.
class CurrentDirectory {
 public:
  // Both directions throw on failure; the destructor restores the saved directory when the scope
  // ends.
  explicit CurrentDirectory(const fs::path& path) : saved_(fs::current_path()) { fs::current_path(path); }
  ~CurrentDirectory() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

TEST(Extractor, RandomNamesNeverLeaveTheDestination) {
#ifdef VOK_TEST_WINDOWS
  // Wine creates names that Windows refuses or trims (':' inside a name,
  // trailing spaces and dots), and a directory walk over what it made does not
  // come back. The table of hostile names above runs here; this one on Linux.
  GTEST_SKIP() << "the directory walk over Wine's odd names does not return";
#endif
  test::ResetRunState();
  ScriptedUi ui;
  // Random names collide, and overwriting avoids running out of scripted replace answers.
  g_settings.overwriteAll = true;  // collisions are expected; no prompts
  Sandbox box("random");
  // Distinctive plain parts, so that an escape would be found by name too.
  const std::vector<std::string> parts = {
      "..", ".", "...", "vqa", "vqb", "C:", "z:", "\\", "/", "\\\\", ":", "vqs\\vqt", " ", ". ", ".. ",
      "..\\", "\\..", "?", "*", "\x01", "\x84", "vq.x", "__vok_t", "\\\\vqsrv\\vqshare\\",
  };
  const int entryCount = 3000;
  // A fixed seed gives the same 3000 names on every run, so a failure can be repeated.
  std::mt19937 random(20240611);
  // Built by hand because SimpleArchive takes an initializer_list, which a loop cannot fill.
  Bytes archive = test::Concat({test::Signature(), test::MainBlockBytes()});
  for (int i = 0; i < entryCount; i++) {
    std::string name;
    // Between one and seven parts, with a separator after about one part in three.
    int count = 1 + int(random() % 7);
    for (int k = 0; k < count; k++) {
      name += parts[random() % parts.size()];
      if (random() % 3 == 0) name += (random() % 2 == 0) ? "\\" : "/";
    }
    bool folder = random() % 6 == 0;
    std::string content;
    // A distinct content for each entry; folders, about one in six, have none.
    if (!folder) content.append("r").append(std::to_string(i));
    Bytes entry = Entry(name, content, [&](RawFile& f) {
      if (folder) {
        f.flags = 0x00E0;
        f.attributes = 0x10;
      }
    });
    archive.insert(archive.end(), entry.begin(), entry.end());
  }
  Bytes end = test::EndBlockBytes();
  archive.insert(archive.end(), end.begin(), end.end());

  std::set<std::string> before = box.OutsideDest();
  fs::path workingBefore = fs::current_path();
  {
    // As in a real run: names relative to the current directory.
    CurrentDirectory inDest(box.dest);
    // An empty destination makes the extractor use names relative to the current directory, which
    // is dest for this block.
    Extract(box, archive, [](ExtractionSettings& s) { s.destFolder[0] = 0; });
  }
  EXPECT_EQ(box.OutsideDest(), before);
  // The extractor must leave the working directory as it found it.
  EXPECT_EQ(fs::current_path(), workingBefore);
  size_t created = 0;
  for (auto it = fs::recursive_directory_iterator(box.dest); it != fs::recursive_directory_iterator(); ++it) {
    fs::path relative = fs::relative(it->path(), box.dest);
    // Every created path must lie inside dest; an empty relative path or a leading ".." would mean
    // it does not.
    EXPECT_FALSE(relative.empty() || *relative.begin() == "..") << Utf8(it->path());
    created++;
  }
  // At least 300 entries must produce something, so the test cannot pass by extracting nothing.
  EXPECT_GT(created, size_t(entryCount / 10));
  // The distinctive plain parts are searched for where an escaped name could land: root, the temp
  // directory, the old working directory and the file-system root.
  for (const char* name : {"vqa", "vqb", "vqs", "vq.x", "vqsrv", "vqshare"}) {
    EXPECT_FALSE(fs::exists(box.root / name)) << name;
    EXPECT_FALSE(fs::exists(fs::temp_directory_path() / name)) << name;
    EXPECT_FALSE(fs::exists(workingBefore / name)) << name;
#ifndef VOK_TEST_WINDOWS
    EXPECT_FALSE(fs::exists(fs::path("/") / name)) << name;
#endif
  }
  EXPECT_EQ(TrackedFileCount(), 0);
}

TEST(Extractor, InvalidNamesAreRetriedWithFixedNames) {
  struct Case {
    std::string stored;
    std::string fixed;
  };
  // Each character the host refuses becomes '_'; for example, "p<i>p|e\"" has four such characters
  // and becomes "p_i_p_e_".
  const Case cases[] = {
      {"sub\\a:b", "sub/a_b"},
      {"ctl\x01name", "ctl_name"},
      {"q?x*y", "q_x_y"},
      {"p<i>p|e\"", "p_i_p_e_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixed);
    test::ResetRunState();
    ScriptedUi ui;
    Sandbox box("invalid");
#ifdef VOK_TEST_WINDOWS
    if (test::RunningUnderWine()) GTEST_SKIP() << "Wine accepts these names";
#else
    // These names are legal here; a folder in the way makes the first
    // attempt fail as it would there.
    fs::create_directories(box.dest / Native(c.stored));
    // The scripted Yes answers the prompt about the folder that is in the way.
    ui.replaceAnswers = {ReplaceYes};
#endif
    // The retry succeeds, yet the failed first attempt leaves CreateError recorded and logs the
    // name as stored.
    EXPECT_EQ(Extract(box, Archive({Entry(c.stored, "fixed")})), CreateError) << LogDump(ui);
    EXPECT_EQ(ReadText(box.dest / Native(c.fixed)), "fixed") << LogDump(ui);
    EXPECT_TRUE(Logged(ui, "Cannot create " + box.DestFolder() + c.stored, true)) << LogDump(ui);
  }
}

// Large stored entries are copied from a view of the archive instead of
// being read: the results must be those of the read loop, also when the
// archive is cut inside the data, when the header claims fewer unpacked bytes
// than are stored, and in test mode.
TEST(Extractor, LargeStoredEntriesComeOutExactly) {
  // Several megabytes and not a round size, so the copy from the view ends with a partial block.
  std::string big(3 * 1024 * 1024 + 12345, 0);
  std::mt19937 random(5);
  for (char& c : big) c = char(random());
  struct Case {
    const char* what;
    // 1 MiB + 100 bytes removes the end block, all of after.txt and the end of big.bin's data.
    int cutFromEnd;         // bytes taken off the end of the archive
    uint32_t unpSize;       // 0: the data's size
    char command;
    int exitCode;
    std::string expected;   // contents of big.bin afterwards; "-" absent
  };
  const std::string shorter = big.substr(0, 2 * 1024 * 1024 + 7);
  const Case cases[] = {
      {"whole", 0, 0, 'X', Success, big},
      {"cut inside the data", 1024 * 1024 + 100, 0, 'X', CrcError, "-"},
      {"fewer unpacked bytes than stored", 0, uint32_t(shorter.size()), 'X', Success, shorter},
      {"test mode", 0, 0, 'T', Success, "-"},
      {"test mode, cut", 1024 * 1024 + 100, 0, 'T', CrcError, "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ResetRunState();
    ScriptedUi ui;
    Sandbox box("large");
    Bytes entry = Entry("big.bin", big, [&](RawFile& f) {
      if (c.unpSize != 0) {
        // The header keeps the full packed size but claims only shorter.size() unpacked bytes,
        // with the CRC of those bytes.
        f.keepSizes = f.keepCrc = true;
        f.packSizeLow = uint32_t(big.size());
        f.unpSizeLow = c.unpSize;
        f.fileCrc = Crc32(shorter.data(), shorter.size());
      }
    });
    Bytes archive = Archive({entry, StoredFileAfter()});
    // Cutting the archive ends the data inside big.bin, which leads to CrcError and no file left
    // behind.
    archive.resize(archive.size() - size_t(c.cutFromEnd));
    EXPECT_EQ(Extract(box, archive, [&](ExtractionSettings& s) { s.command[0] = c.command; }), c.exitCode)
        << LogDump(ui);
    std::map<std::string, std::string> contents = box.DestContents();
    if (c.expected == "-") {
      EXPECT_EQ(contents.count("big.bin"), 0u);
    } else {
      ASSERT_EQ(contents.count("big.bin"), 1u);
      // EXPECT_TRUE rather than EXPECT_EQ, so a failure does not print megabytes of content.
      EXPECT_TRUE(contents["big.bin"] == c.expected);
      // The walk went on after the copy, from the right place.
      EXPECT_EQ(contents["after.txt"], "after");
    }
    EXPECT_EQ(TrackedFileCount(), 0);
  }
}

TEST(Extractor, CrcMismatchLeavesNoFileAndTheWalkGoesOn) {
  struct Case {
    uint16_t flags;
    std::string message;
  };
  const Case cases[] = {
      {0, "CRC failed in bad.bin"},
      {0x0004, "CRC failed in the encrypted file bad.bin (wrong password ?)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    test::ResetRunState();
    ScriptedUi ui;
    Sandbox box("crc");
    Bytes archive = Archive({
        Entry("bad.bin", std::string(70000, 'b'),
              [&](RawFile& f) {
                f.flags |= c.flags;
                f.keepCrc = true;
                f.fileCrc = 0x12345678;
              }),
        Entry("good.txt", "good"),
    });
    int exitCode = Extract(box, archive, [](ExtractionSettings& s) { CopyString(s.password, "pw", MaxPassword); });
    EXPECT_EQ(exitCode, CrcError);
    EXPECT_TRUE(Logged(ui, c.message, true)) << LogDump(ui);
    // A file whose CRC fails is removed, and the next entry is extracted anyway.
    EXPECT_FALSE(fs::exists(box.dest / "bad.bin"));
    EXPECT_EQ(ReadText(box.dest / "good.txt"), "good");
    EXPECT_EQ(TrackedFileCount(), 0);
  }
}

TEST(Extractor, UnknownMethodIsReportedAndTheNextEntryExtracted) {
  for (uint16_t mainFlags : {uint16_t(0), uint16_t(0x0008)}) {
    SCOPED_TRACE(mainFlags ? "solid" : "not solid");
    test::ResetRunState();
    ScriptedUi ui;
    Sandbox box("method");
    Bytes archive = Archive(
        {
            Entry("old.bin", "xxxxxxxx",
                  [](RawFile& f) {
                    // Version 20 with method '3' is not handled; the run goes on in solid and
                    // non-solid archives alike and ends as a Warning.
                    f.unpVer = 20;
                    f.method = '3';
                  }),
            Entry("next.txt", "next"),
        },
        mainFlags);
    EXPECT_EQ(Extract(box, archive), Warning);
    EXPECT_TRUE(Logged(ui, "Unknown method in old.bin", true)) << LogDump(ui);
    EXPECT_FALSE(fs::exists(box.dest / "old.bin"));
    EXPECT_EQ(ReadText(box.dest / "next.txt"), "next");
  }
}

TEST(Extractor, ReplacePromptAnswers) {
  struct Case {
    const char* what;
    std::vector<int> answers;
    std::vector<std::string> renames;
    size_t questions;
    std::map<std::string, std::string> expected;
    int exitCode;
  };
  // "no to all" ends as a Warning because nothing at all was extracted, while "no keeps it" still
  // extracts b.txt and succeeds.
  const Case cases[] = {
      {"yes replaces a read-only file", {ReplaceYes}, {}, 1,
       {{"sub", "<dir>"}, {"sub/a.txt", "new a"}, {"b.txt", "new b"}}, Success},
      {"no keeps it", {ReplaceNo}, {}, 1, {{"sub", "<dir>"}, {"sub/a.txt", "old a"}, {"b.txt", "new b"}}, Success},
      {"yes to all asks once", {ReplaceYesToAll}, {}, 1,
       {{"sub", "<dir>"}, {"sub/a.txt", "new a"}, {"b.txt", "new b"}}, Success},
      {"no to all asks once", {ReplaceNoToAll}, {}, 1,
       {{"sub", "<dir>"}, {"sub/a.txt", "old a"}, {"b.txt", "old b"}}, Warning},
      {"rename keeps the folder", {ReplaceRename}, {"c.txt"}, 1,
       {{"sub", "<dir>"}, {"sub/a.txt", "old a"}, {"sub/c.txt", "new a"}, {"b.txt", "new b"}}, Success},
      {"rename cancelled asks again", {ReplaceRename, ReplaceYes}, {""}, 2,
       {{"sub", "<dir>"}, {"sub/a.txt", "new a"}, {"b.txt", "new b"}}, Success},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ResetRunState();
    ScriptedUi ui;
    ui.replaceAnswers.assign(c.answers.begin(), c.answers.end());
    ui.renames.assign(c.renames.begin(), c.renames.end());
    Sandbox box("replace");
    fs::create_directories(box.dest / "sub");
    WriteText(box.dest / "sub" / "a.txt", "old a");
    // The existing a.txt is read-only, so Yes must replace a read-only file.
    SetAttributes(Utf8(box.dest / "sub" / "a.txt").c_str(), nullptr, AttrReadOnly);
    // b.txt exists only when the answer covers it as well.
    bool bothExist = c.answers[0] == ReplaceYesToAll || c.answers[0] == ReplaceNoToAll;
    if (bothExist) WriteText(box.dest / "b.txt", "old b");
    int exitCode = Extract(box, Archive({Entry("sub\\a.txt", "new a"), Entry("b.txt", "new b")}));
    EXPECT_EQ(exitCode, c.exitCode) << LogDump(ui);
    EXPECT_EQ(ui.replaceQuestions.size(), c.questions);
    if (!ui.replaceQuestions.empty()) {
      // The prompt names the full target, the destination folder plus the stored name with
      // backslashes.
      EXPECT_EQ(ui.replaceQuestions[0], box.DestFolder() + "sub\\a.txt");
    }
    EXPECT_EQ(box.DestContents(), c.expected);
  }
}

TEST(Extractor, EntriesAfterAnAuthenticityBlockAreNotExtracted) {
  struct Case {
    const char* what;
    Bytes marker;
  };
  // Any of these blocks stops extraction of the entries after it, and the run still ends in
  // Success because before.txt was extracted.
  const Case cases[] = {
      {"service block AV", ServiceBlock("AV")},
      {"block 0x76", test::GenericBlockBytes(0x76, 0, {})},
      {"block 0x79", test::GenericBlockBytes(0x79, 0, {})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ResetRunState();
    ScriptedUi ui;
    Sandbox box("auth");
    EXPECT_EQ(Extract(box, Archive({Entry("before.txt", "1"), c.marker, Entry("after.txt", "2")})), Success);
    std::map<std::string, std::string> expected = {{"before.txt", "1"}};
    EXPECT_EQ(box.DestContents(), expected);
  }
  // Other service blocks change nothing.
  test::ResetRunState();
  ScriptedUi ui;
  Sandbox box("auth");
  EXPECT_EQ(Extract(box, Archive({Entry("a.txt", "1"), ServiceBlock("XYZ"), Entry("b.txt", "2")})), Success);
  EXPECT_EQ(box.DestContents().size(), 2u);
}

TEST(Extractor, NothingExtractedIsAWarning) {
  struct Case {
    const char* what;
    Bytes archive;
    Tweak tweak;
  };
  // Each case extracts no file, which is reported only as a Warning.
  const Case cases[] = {
      {"empty archive", Archive({}), {}},
      {"only an old version", Archive({Entry("v.txt;1", "1", [](RawFile& f) { f.flags = 0x0800; })}), {}},
      {"no name matches", Archive({Entry("a.txt", "1")}),
       [](ExtractionSettings& s) {
         s.fileMasks.Clear();
         s.fileMasks.AddText("*.doc");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ResetRunState();
    ScriptedUi ui;
    Sandbox box("nothing");
    EXPECT_EQ(Extract(box, c.archive, c.tweak), Warning);
    EXPECT_TRUE(box.DestContents().empty());
  }
}

TEST(Extractor, EntryThatCannotBeCreatedDoesNotStopTheWalk) {
  struct Case {
    const char* what;
    std::string name;
    std::function<void(const Sandbox&)> prepare;
    bool overwrite;
  };
  // The first case fails because a file stands where a folder is needed. In the second, a folder
  // takes the name, and overwriteAll removes the prompt from the path.
  const Case cases[] = {
      {"parent is a file", "blocker\\x.txt", [](const Sandbox& b) { WriteText(b.dest / "blocker", "file"); }, false},
      {"a folder has the name", "taken.txt", [](const Sandbox& b) { fs::create_directories(b.dest / "taken.txt"); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ResetRunState();
    ScriptedUi ui;
    g_settings.overwriteAll = c.overwrite;
    Sandbox box("create");
    c.prepare(box);
    // The failure is recorded as CreateError and logged with the full name, and next.txt is
    // extracted after it.
    EXPECT_EQ(Extract(box, Archive({Entry(c.name, "lost"), Entry("next.txt", "next")})), CreateError);
    EXPECT_TRUE(Logged(ui, "Cannot create " + box.DestFolder() + c.name, true)) << LogDump(ui);
    EXPECT_EQ(ReadText(box.dest / "next.txt"), "next");
  }
}

TEST(Extractor, FolderWhereAFileStands) {
  struct Case {
    int answer;
    bool folderMade;
    int exitCode;
  };
  // Yes replaces the file with the folder; No keeps the file and logs that the folder could not be
  // created.
  const Case cases[] = {{ReplaceYes, true, Success}, {ReplaceNo, false, CreateError}};
  for (const Case& c : cases) {
    test::ResetRunState();
    ScriptedUi ui;
    ui.replaceAnswers = {c.answer};
    Sandbox box("folderfile");
    WriteText(box.dest / "dir", "a file");
    Bytes archive = Archive({Entry("dir", "", [](RawFile& f) {
      f.flags = 0x00E0;
      f.attributes = 0x10;
    })});
    EXPECT_EQ(Extract(box, archive), c.exitCode) << LogDump(ui);
    EXPECT_EQ(fs::is_directory(box.dest / "dir"), c.folderMade);
    if (!c.folderMade) {
      EXPECT_EQ(ReadText(box.dest / "dir"), "a file");
      EXPECT_TRUE(Logged(ui, "Cannot create folder " + box.DestFolder() + "dir", true)) << LogDump(ui);
    }
  }
}

TEST(Extractor, TruncatedArchiveReportsUnexpectedEnd) {
  struct Case {
    const char* what;
    int answer;  // for the existing cut.bin
    bool cutExists;
    int exitCode;
    bool crcReported;
  };
  // The scripted answer is used only when cut.bin exists. Kept data is not checked, so there is no
  // CRC failure and the result is only a Warning.
  const Case cases[] = {
      {"cut inside an entry being written", ReplaceYes, false, CrcError, true},
      {"cut inside an entry kept on disk", ReplaceNo, true, Warning, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ResetRunState();
    ScriptedUi ui;
    ui.replaceAnswers = {c.answer};
    Sandbox box("truncated");
    if (c.cutExists) WriteText(box.dest / "cut.bin", "kept");
    // cut.bin's 5000 bytes lose their last 2500 along with the end block.
    Bytes archive = Archive({Entry("first.txt", "first"), Entry("cut.bin", std::string(5000, 'c'))}, 0);
    // Drop the end block and half of the last data area.
    archive.resize(archive.size() - test::EndBlockBytes().size() - 2500);
    EXPECT_EQ(Extract(box, archive), c.exitCode) << LogDump(ui);
    // Both cases log the unexpected end, whether or not the entry was being written.
    EXPECT_TRUE(Logged(ui, "Unexpected end of archive", true)) << LogDump(ui);
    EXPECT_EQ(Logged(ui, "CRC failed in cut.bin", true), c.crcReported);
    EXPECT_EQ(ReadText(box.dest / "first.txt"), "first");
    EXPECT_EQ(fs::exists(box.dest / "cut.bin"), c.cutExists);
  }
}

TEST(Extractor, ArchivesThatCannotBeRead) {
  test::ResetRunState();
  ScriptedUi ui;
  Sandbox box("unreadable");
  ExtractionSettings settings;
  settings.fileMasks.AddText("*");
  std::string missing = Utf8(box.Archive("missing.vok"));
  settings.archiveNames.AddText(missing.c_str());
  Extractor extractor;
  extractor.ExtractAll(settings);
  // A missing archive records OpenError and logs the full path.
  EXPECT_EQ(g_errorState.exitCode, OpenError);
  EXPECT_TRUE(Logged(ui, "Cannot open " + missing, true)) << LogDump(ui);

  // Not an archive at all: only the run's "nothing extracted" warning.
  for (const char* name : {"plain.vok", "plain.exe"}) {
    test::ResetRunState();
    ScriptedUi quiet;
    // 300 bytes without any archive structure; with either extension the run ends as a plain
    // "nothing extracted" Warning.
    Bytes notArchive(300, 'n');
    EXPECT_EQ(Extract(box, notArchive, {}, name), Warning) << LogDump(quiet);
  }
}

TEST(Extractor, TestCommandChecksWithoutWriting) {
  test::ResetRunState();
  ScriptedUi ui;
  Sandbox box("testcmd");
  Bytes archive = Archive({
      Entry("folder", "",
            [](RawFile& f) {
              f.flags = 0x00E0;
              f.attributes = 0x10;
            }),
      Entry("folder\\good.txt", "good"),
      Entry("bad.txt", "bad",
            [](RawFile& f) {
              f.keepCrc = true;
              f.fileCrc = 1;
            }),
  });
  // Command T walks and checks every entry, folders included, but writes nothing into dest.
  int exitCode = Extract(box, archive, [](ExtractionSettings& s) { CopyString(s.command, "T", sizeof s.command); });
  EXPECT_EQ(exitCode, CrcError);
  EXPECT_TRUE(box.DestContents().empty());
  for (const char* line : {"Extracting folder", "Extracting folder\\good.txt", "Extracting bad.txt"})
    EXPECT_TRUE(Logged(ui, line, false)) << line;
  EXPECT_TRUE(Logged(ui, "CRC failed in bad.txt", true));
  EXPECT_FALSE(Logged(ui, "CRC failed in folder\\good.txt", true));
}

TEST(Extractor, FilePasswordIsAskedOnceAndCancelEndsTheArchive) {
  auto encrypted = [](const std::string& name) {
    return Entry(name, "secret", [](RawFile& f) { f.flags |= 0x0004; });
  };
  {
    test::ResetRunState();
    ScriptedUi ui;
    ui.passwords = {"pw"};
    Sandbox box("password");
    Extract(box, Archive({encrypted("one.txt"), encrypted("two.txt")}));
    ASSERT_EQ(ui.passwordQuestions.size(), 1u);
    // One answer serves both encrypted entries: the second is extracted without asking again.
    EXPECT_EQ(ui.passwordQuestions[0], "1:one.txt");
    EXPECT_TRUE(Logged(ui, "Extracting two.txt", false));
  }
  {
    test::ResetRunState();
    ScriptedUi ui;
    ui.passwords = {test::kCancel};
    Sandbox box("password");
    // A cancelled password is a stop, not a warning of its own.
    EXPECT_EQ(Extract(box, Archive({encrypted("one.txt"), Entry("plain.txt", "p")})), Success);
    EXPECT_TRUE(Logged(ui, "Wrong password for one.txt", true)) << LogDump(ui);
    EXPECT_EQ(g_settings.runState, StopRequested);
    EXPECT_EQ(g_settings.errorCount, 2);
    EXPECT_TRUE(box.DestContents().empty());
  }
}

TEST(Extractor, StoredSizeSmallerThanPackedWritesOnlyTheStoredSize) {
  test::ResetRunState();
  ScriptedUi ui;
  Sandbox box("short");
  std::string packed = "0123456789abcdefghij";
  Bytes archive = Archive({Entry("eight.txt", packed,
                                 [](RawFile& f) {
                                   f.keepSizes = true;
                                   // 20 bytes are packed but only 8 are claimed unpacked, with the
                                   // CRC of those 8.
                                   f.packSizeLow = 20;
                                   f.unpSizeLow = 8;
                                   f.keepCrc = true;
                                   f.fileCrc = test::Crc32Of(std::string("01234567"));
                                 }),
                           Entry("after.txt", "after")});
  EXPECT_EQ(Extract(box, archive), Success) << LogDump(ui);
  EXPECT_EQ(ReadText(box.dest / "eight.txt"), "01234567");
  // after.txt is found only if the walk skipped all 20 packed bytes.
  EXPECT_EQ(ReadText(box.dest / "after.txt"), "after");
}

TEST(Extractor, MissingNextVolumeEndsTheWalk) {
  test::RawEnd nextVolume;
  // An end block with flag 0x0001, whose next volume is absent from the archives folder.
  nextVolume.flags = 0x0001;
  struct Case {
    const char* what;
    Bytes archive;
  };
  const Case cases[] = {
      {"inside an entry",
       test::Concat({test::Signature(), test::MainBlockBytes(), Entry("a.txt", "a"),
                     Entry("split.bin", std::string(3000, 's'), [](RawFile& f) { f.flags = 0x0002; }),
                     test::EndBlockBytes(nextVolume)})},
      {"at the end block",
       test::Concat({test::Signature(), test::MainBlockBytes(), Entry("a.txt", "a"), test::EndBlockBytes(nextVolume)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ResetRunState();
    ScriptedUi ui;  // the volume prompt is cancelled
    Sandbox box("novolume");
    // The cancelled prompt ends the walk as a Warning; the split entry gets no CRC report, and
    // only a.txt remains.
    EXPECT_EQ(Extract(box, c.archive, {}, "multi.vok"), Warning) << LogDump(ui);
    EXPECT_TRUE(Logged(ui, "The required volume is absent", true)) << LogDump(ui);
    EXPECT_FALSE(Logged(ui, "CRC failed in split.bin", true)) << LogDump(ui);
    std::map<std::string, std::string> expected = {{"a.txt", "a"}};
    EXPECT_EQ(box.DestContents(), expected);
  }
}

// Volumes: first.vok, first.v00, first.v01 with one stored file in three parts.
// Disabled until the reader switches volumes.
TEST(Extractor, EntrySpanningThreeVolumes) {
  test::ResetRunState();
  ScriptedUi ui;
  Sandbox box("volumes");
  std::string whole;
  for (int i = 0; i < 3000; i++) whole += char('a' + i % 26);
  // Parts of 1000, 1500 and 500 bytes make up the 3000 bytes.
  std::string parts[3] = {whole.substr(0, 1000), whole.substr(1000, 1500), whole.substr(2500)};
  auto volume = [&](int index) {
    // Gives 0x0002 for index 0, 0x0003 for index 1 and 0x0001 for index 2.
    uint16_t flags = (index > 0 ? 0x0001 : 0) | (index < 2 ? 0x0002 : 0);
    Bytes part = Entry("big.txt", parts[index], [&](RawFile& f) {
      f.flags = flags;
      f.keepSizes = true;
      f.packSizeLow = uint32_t(parts[index].size());
      f.unpSizeLow = uint32_t(whole.size());
      f.keepCrc = true;
      // Every part but the last carries the CRC of its own packed bytes.
      f.fileCrc = test::Crc32Of(index < 2 ? parts[index] : whole);
    });
    test::RawEnd end;
    // Every volume but the last ends with flag 0x0001.
    end.flags = index < 2 ? 0x0001 : 0;
    return test::Concat({test::Signature(), test::MainBlockBytes(), part, test::EndBlockBytes(end)});
  };
  ASSERT_TRUE(test::WriteBytes(Utf8(box.Archive("first.v00")), volume(1)));
  ASSERT_TRUE(test::WriteBytes(Utf8(box.Archive("first.v01")), volume(2)));
  EXPECT_EQ(Extract(box, volume(0), {}, "first.vok"), Success) << LogDump(ui);
  EXPECT_EQ(ReadText(box.dest / "big.txt"), whole);
  EXPECT_EQ(box.DestContents().size(), 1u);
}

#ifdef VOK_TEST_WINDOWS
TEST(Extractor, ShortAliasOfAnotherFileIsFreed) {
  test::ResetRunState();
  ScriptedUi ui;
  Sandbox box("alias");
  WriteText(box.dest / "longfilename.text", "long");
  DirEntry found;
  ASSERT_TRUE(FindOne(Utf8(box.dest / "longfilename.text").c_str(), nullptr, found));
  // Skipped where the file got no 8.3 alias.
  if (found.shortName[0] == 0 || test::RunningUnderWine()) GTEST_SKIP() << "no 8.3 aliases on this file system";
  std::string alias = found.shortName;
  // Extracting under the other file's alias must not prompt or touch that file: the alias is freed
  // and the new file gets the name.
  EXPECT_EQ(Extract(box, Archive({Entry(alias, "new")})), Success) << LogDump(ui);
  EXPECT_TRUE(ui.replaceQuestions.empty());
  EXPECT_EQ(ReadText(box.dest / "longfilename.text"), "long");
  EXPECT_EQ(ReadText(box.dest / alias), "new");
}
#endif

// ---------------------------------------------------------------------------
// Fatal ends: whatever was being written is gone afterwards.

// A front end that stands for the start dialog: it logs nothing, answers
// Cancel, and can act when a given line is logged or progress is reported.
class ActingUi final : public UiBackend {
 public:
  // Logs nothing itself; it only hands each line to onLine, so a test can act when a given file
  // starts.
  void AppendLogLine(bool, const char* text) override {
    if (onLine) onLine(text);
  }
  // A write error is never retried, so a failed write ends the run.
  bool AskWriteRetry(const char*) override { return false; }
  void ReportProgress(uint64_t, uint64_t) override {
    if (onProgress) onProgress();
  }
  int RunPasswordPrompt(int, const char*, char*, int) override { return 0; }
  int RunNextVolumePrompt(char*) override { return 0; }
  // Cancel at the replace prompt is the start dialog's answer, which ends the run.
  int RunReplacePrompt(const char*, uint32_t, uint32_t) override { return ReplaceCancel; }
  int RunRenamePrompt(char*) override { return 0; }

  std::function<void(const std::string&)> onLine;
  std::function<void()> onProgress;
};

const std::string& BigContent() {
  // Built once and shared, so parent and child of a death test build identical archives.
  static const std::string big(300000, 'x');
  return big;
}

TEST(ExtractorDeathTest, CancelledReplacePromptEndsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Made before EXPECT_EXIT: the child re-runs this line, finds the parent's root through the
  // environment, and the parent checks the tree after the child exits.
  Sandbox box("death-cancel");
  WriteText(box.dest / "exists.txt", "old");
  Bytes archive = Archive({Entry("done.txt", "complete"), Entry("exists.txt", "new"), Entry("later.txt", "later")});
  EXPECT_EXIT(
      {
        test::ResetRunState();
        ActingUi ui;
        SetUiBackend(&ui);
        Extract(box, archive);
      },
      testing::ExitedWithCode(UserBreak), "");
  EXPECT_EQ(ReadText(box.dest / "done.txt"), "complete");
  EXPECT_EQ(ReadText(box.dest / "exists.txt"), "old");
  // The run ends at the exists.txt prompt, so later.txt is never reached.
  EXPECT_FALSE(fs::exists(box.dest / "later.txt"));
}

TEST(ExtractorDeathTest, FailedWriteLeavesNoHalfWrittenFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Sandbox box("death-write");
  Bytes archive = Archive({Entry("done.txt", "complete"), Entry("big.bin", BigContent())});
  EXPECT_EXIT(
      {
        test::ResetRunState();
        ActingUi ui;
        SetUiBackend(&ui);
        // Part of big.bin's first block reaches the disk, then the write
        // fails and is not retried.
        ui.onLine = [](const std::string& line) {
          // Armed only when big.bin starts, so done.txt is written in full beforehand.
          if (line == "Extracting big.bin") SetShortWriteForTests(1000);
        };
        Extract(box, archive);
      },
      testing::ExitedWithCode(WriteError), "");
  EXPECT_EQ(ReadText(box.dest / "done.txt"), "complete");
  // The partly written big.bin must be removed before the process exits.
  EXPECT_FALSE(fs::exists(box.dest / "big.bin"));
}

TEST(ExtractorDeathTest, StopDuringAFileLeavesNoHalfWrittenFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Sandbox box("death-stop");
  Bytes archive = Archive({Entry("done.txt", "complete"), Entry("big.bin", BigContent())});
  EXPECT_EXIT(
      {
        test::ResetRunState();
        ActingUi ui;
        SetUiBackend(&ui);
        bool inBig = false;
        ui.onLine = [&](const std::string& line) { inBig = line == "Extracting big.bin"; };
        // Cancel pressed while big.bin is half written, after the poll's
        // quiet first 100 ms.
        ui.onProgress = [&] {
          if (!inBig) return;
          // Waits past the poll's first 100 ms so that the stop request is acted on at the next
          // poll.
          std::this_thread::sleep_for(std::chrono::milliseconds(150));
          g_settings.runState = StopRequested;
        };
        PollUserBreak();  // starts the poll clock
        Extract(box, archive);
      },
      testing::ExitedWithCode(UserBreak), "");
  EXPECT_EQ(ReadText(box.dest / "done.txt"), "complete");
  // Stopping during big.bin removes the partial file; done.txt, already complete, stays.
  EXPECT_FALSE(fs::exists(box.dest / "big.bin"));
}

TEST(Extractor, RunExtractionWritesIntoTheCurrentDirectory) {
  test::ResetRunState();
  ScriptedUi ui;
  Sandbox box("run");
  // 4096 bytes in front stand for the executable, so the archive must be found after them.
  Bytes module(4096, 'M');  // the module's own image before the archive
  Bytes archive = Archive({Entry("setup\\app.txt", "app"), Entry("readme.txt", "readme")});
  module.insert(module.end(), archive.begin(), archive.end());
  ASSERT_TRUE(test::WriteBytes(Utf8(box.Archive("setup.exe")), module));
  // RunExtraction must clear this recorded code, because the expected result afterwards is
  // Success.
  RecordError(CrcError);  // left from an earlier phase; the run starts afresh
  {
    CurrentDirectory inDest(box.dest);
    // Entries go into the current directory, dest here; the scope restores the old directory
    // before the checks.
    RunExtraction(Utf8(box.Archive("setup.exe")).c_str());
  }
  EXPECT_EQ(g_errorState.exitCode, Success) << LogDump(ui);
  std::map<std::string, std::string> expected = {
      {"setup", "<dir>"}, {"setup/app.txt", "app"}, {"readme.txt", "readme"}};
  EXPECT_EQ(box.DestContents(), expected);
}

}  // namespace
}  // namespace vok
