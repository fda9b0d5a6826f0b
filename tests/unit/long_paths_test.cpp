#include <gtest/gtest.h>

#include <string>

#include "platform/base.hpp"
#include "platform/long_paths.hpp"

#ifdef VOK_TEST_WINDOWS
#include <windows.h>

#include "platform/win32/long_path_win32.hpp"
#endif

namespace vok {
namespace {

std::u16string Wide(const char* ascii) {
  std::u16string out;
  for (; *ascii != 0; ascii++) out.push_back(char16_t(static_cast<unsigned char>(*ascii)));
  return out;
}

// Stands in for GetFullPathNameW: answers what Windows answers for the case
// at hand, and notes that it was asked.
struct FakeFullPath {
  const char* answer;  // null: the OS call fails
  int calls = 0;
};

bool AnswerFullPath(const WideChar*, WideChar* out, int outSize, void* context) {
  FakeFullPath& fake = *static_cast<FakeFullPath*>(context);
  fake.calls++;
  if (fake.answer == nullptr) return false;
  const std::u16string answer = Wide(fake.answer);
  if (int(answer.size()) >= outSize) return false;
  answer.copy(out, answer.size());
  out[answer.size()] = 0;
  return true;
}

TEST(LongPaths, PrefixedFormOfEveryPathShape) {
  struct Case {
    const char* path;
    const char* fullPath;  // what the full-path step returns; null: it must not be asked
    const char* expected;  // null: no long form
  };
  const Case cases[] = {
      // Relative names take the current directory from the full-path step.
      {"docs\\a.txt", "C:\\work\\docs\\a.txt", "\\\\?\\C:\\work\\docs\\a.txt"},
      {"C:\\work\\a.txt", "C:\\work\\a.txt", "\\\\?\\C:\\work\\a.txt"},
      // ".." must be resolved before the prefix, which would keep it as a name.
      {"C:\\work\\x\\..\\a.txt", "C:\\work\\a.txt", "\\\\?\\C:\\work\\a.txt"},
      {"..\\a.txt", "C:\\a.txt", "\\\\?\\C:\\a.txt"},
      // Forward slashes: the prefixed form takes '\' only.
      {"C:/work/a.txt", "C:/work/a.txt", "\\\\?\\C:\\work\\a.txt"},
      {"\\\\server\\share\\dir\\a.txt", "\\\\server\\share\\dir\\a.txt", "\\\\?\\UNC\\server\\share\\dir\\a.txt"},
      {"//server/share/a.txt", "\\\\server\\share\\a.txt", "\\\\?\\UNC\\server\\share\\a.txt"},
      // Already in the OS's raw form: left alone, without asking.
      {"\\\\?\\C:\\work\\a.txt", nullptr, "\\\\?\\C:\\work\\a.txt"},
      {"\\\\?\\UNC\\server\\share\\a", nullptr, "\\\\?\\UNC\\server\\share\\a"},
      {"\\\\.\\COM1", nullptr, "\\\\.\\COM1"},
      // A device name turns into the device form by the full-path step.
      {"NUL", "\\\\.\\NUL", "\\\\.\\NUL"},
      // No drive and no share: nothing the prefix could stand before.
      {"a.txt", "a.txt", nullptr},
      // The OS could not make it absolute.
      {"a.txt", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    FakeFullPath fake{c.fullPath};
    const std::u16string path = Wide(c.path);
    WideChar out[LongPathRoom];
    const bool ok = LongPathFrom(path.c_str(), AnswerFullPath, &fake, out, LongPathRoom);
    if (c.expected == nullptr) {
      EXPECT_FALSE(ok) << c.path;
    } else {
      ASSERT_TRUE(ok) << c.path;
      EXPECT_EQ(std::u16string(out), Wide(c.expected)) << c.path;
    }
    const bool raw = path.rfind(u"\\\\?\\", 0) == 0 || path.rfind(u"\\\\.\\", 0) == 0;
    EXPECT_EQ(fake.calls, raw || path.empty() ? 0 : 1) << c.path;
  }
}

TEST(LongPaths, LongNamesFitOrFail) {
  // A 400-character path, past the 260 of the plain form, comes through whole.
  const std::string deep = "C:\\" + std::string(396, 'd');
  FakeFullPath fake{deep.c_str()};
  WideChar out[LongPathRoom];
  ASSERT_TRUE(LongPathFrom(Wide(deep.c_str()).c_str(), AnswerFullPath, &fake, out, LongPathRoom));
  EXPECT_EQ(std::u16string(out), u"\\\\?\\" + Wide(deep.c_str()));
  // Room for all but the terminator: refused, never cut.
  const int exact = int(deep.size()) + 4;
  EXPECT_FALSE(LongPathFrom(Wide(deep.c_str()).c_str(), AnswerFullPath, &fake, out, exact));
  EXPECT_TRUE(LongPathFrom(Wide(deep.c_str()).c_str(), AnswerFullPath, &fake, out, exact + 1));
}

#ifdef VOK_TEST_WINDOWS
// The real full-path step: relative names and ".." against the current directory.
TEST(LongPaths, WindowsLayerResolvesAgainstTheCurrentDirectory) {
  wchar_t current[MAX_PATH];
  const DWORD n = GetCurrentDirectoryW(MAX_PATH, current);
  ASSERT_GT(n, 0u);
  std::u16string expected = u"\\\\?\\" + std::u16string(reinterpret_cast<const char16_t*>(current), n);
  if (expected.back() != u'\\') expected += u'\\';
  WideChar out[LongPathRoom];
  ASSERT_TRUE(OsLongPath("sub/../b.txt", nullptr, out));
  EXPECT_EQ(std::u16string(out), expected + u"b.txt");
  // The wide twin wins over the narrow name.
  ASSERT_TRUE(OsLongPath("narrow.txt", u"wide.txt", out));
  EXPECT_EQ(std::u16string(out), expected + u"wide.txt");
  EXPECT_FALSE(OsLongPath("", nullptr, out));
}
#endif

}  // namespace
}  // namespace vok
