#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "platform/base.hpp"
#include "sfx/action_rules.hpp"

namespace vok {
namespace {

TEST(SfxActionRules, DestinationFromPath) {
  struct Case {
    const char* value;
    const char* programFiles;
    const char* expected;
  };
  const Case cases[] = {
      {".\\Data", "C:\\Program Files", "Data"},
      {"App", "C:\\Program Files", "C:\\Program Files\\App"},
      {"App", "C:\\Program Files\\", "C:\\Program Files\\App"},
      {"App", "", "App"},
      {"\"D:\\My App\"", "C:\\Program Files", "D:\\My App"},
      {"\\Shared\\App", "C:\\Program Files", "\\Shared\\App"},
      {"\"My App\"", "C:\\Program Files", "C:\\Program Files\\My App"},
      {"\".\\Data\"", "C:\\Program Files", "Data"},
      {"", "C:\\Program Files", "C:\\Program Files\\"},
  };
  for (const Case& c : cases) {
    char destination[MaxPath];
    ASSERT_TRUE(DestinationFromPath(c.value, c.programFiles, destination, MaxPath)) << c.value;
    EXPECT_STREQ(destination, c.expected) << c.value;
  }
}

TEST(SfxActionRules, DestinationFromPathLengthLimits) {
  char destination[MaxPath];
  std::string tooLong(MaxPath, 'a');
  EXPECT_FALSE(DestinationFromPath(tooLong.c_str(), "C:\\PF", destination, MaxPath));
  // The leading quote does not count.
  std::string quoted = "\"" + std::string(MaxPath - 1, 'a');
  EXPECT_TRUE(DestinationFromPath(quoted.c_str(), "", destination, MaxPath));
  EXPECT_EQ(std::strlen(destination), size_t(MaxPath - 1));
  // Program Files joined with a long name would pass the limit: the folder alone.
  std::string longName(1015, 'b');
  ASSERT_TRUE(DestinationFromPath(longName.c_str(), "C:\\Program Files", destination, MaxPath));
  EXPECT_STREQ(destination, "C:\\Program Files\\");
}

TEST(SfxActionRules, SavedPathValueName) {
  char name[MaxPath];
  SavedPathValueName("C:\\Program Files\\App", name, MaxPath);
  EXPECT_STREQ(name, "C%%Program Files%App");
  SavedPathValueName("\\\\server/share\\x", name, MaxPath);
  EXPECT_STREQ(name, "%%server%share%x");
  SavedPathValueName("Data", name, MaxPath);
  EXPECT_STREQ(name, "Data");
}

TEST(SfxActionRules, CommandTail) {
  struct Case {
    const char* command;
    const char* tail;
    const char* expected;
  };
  const Case cases[] = {
      {"setup.exe", " /s", "setup.exe /s"},
      {"setup.exe", "/s", "setup.exe /s"},
      {"setup.exe", "", "setup.exe"},
      {"setup.exe -a", " /s /v", "setup.exe -a /s /v"},
  };
  for (const Case& c : cases) {
    char command[MaxScriptText];
    std::strcpy(command, c.command);
    ASSERT_TRUE(AppendCommandTail(command, c.tail));
    EXPECT_STREQ(command, c.expected);
  }
  char command[MaxScriptText];
  std::memset(command, 'x', MaxRunCommand - 1);
  command[MaxRunCommand - 1] = 0;
  EXPECT_TRUE(AppendCommandTail(command, " /s"));
  std::memset(command, 'x', MaxRunCommand);
  command[MaxRunCommand] = 0;
  EXPECT_FALSE(AppendCommandTail(command, " /s"));
  EXPECT_EQ(std::strlen(command), size_t(MaxRunCommand));
  // The longest command with the longest tail still fits the buffer.
  std::memset(command, 'x', MaxRunCommand - 1);
  command[MaxRunCommand - 1] = 0;
  std::string tail(MaxPath - 1, 't');
  EXPECT_TRUE(AppendCommandTail(command, tail.c_str()));
  EXPECT_EQ(std::strlen(command), size_t(MaxRunCommand + MaxPath - 1));
}

TEST(SfxActionRules, SplitRunCommand) {
  struct Case {
    const char* command;
    const char* file;
    const char* parameters;  // null: none
  };
  const Case cases[] = {
      {"setup.exe /s", "setup.exe", "/s"},
      {"setup.exe", "setup.exe", nullptr},
      {"readme.txt", "readme.txt", nullptr},
      {"\"C:\\My App\\setup.exe\" /s", "C:\\My App\\setup.exe", " /s"},
      {"\"C:\\My App\\setup.exe\"", "C:\\My App\\setup.exe", ""},
      {"\"C:\\My App\\setup.exe", "C:\\My App\\setup.exe", nullptr},
      {"setup.exe/s", "setup.exe/s", "/s"},
      {"dir/setup.exe", "dir/setup.exe", "/setup.exe"},
      {"setup.exe  -a -b", "setup.exe", " -a -b"},
      {"", "", nullptr},
  };
  for (const Case& c : cases) {
    char command[MaxScriptText];
    std::strcpy(command, c.command);
    char* file = nullptr;
    char* parameters = nullptr;
    SplitRunCommand(command, &file, &parameters);
    EXPECT_STREQ(file, c.file) << c.command;
    if (c.parameters == nullptr)
      EXPECT_EQ(parameters, nullptr) << c.command;
    else
      EXPECT_STREQ(parameters != nullptr ? parameters : "(none)", c.parameters) << c.command;
  }
}

TEST(SfxActionRules, RunPause) {
  EXPECT_EQ(RunPauseMs("setup.exe", true, false), 0);
  EXPECT_EQ(RunPauseMs("SETUP.EXE", false, true), 0);
  EXPECT_EQ(RunPauseMs("readme.txt", false, false), 1000);
  EXPECT_EQ(RunPauseMs("readme.txt", true, false), 7000);
  EXPECT_EQ(RunPauseMs("prepare.bat", false, true), 200);
  EXPECT_EQ(RunPauseMs("prepare.bat", true, true), 200);
  EXPECT_EQ(RunPauseMs("setup.inf", false, false), 1000);
}

TEST(SfxActionRules, DeleteMask) {
  struct Case {
    const char* dir;
    const char* value;
    const char* expected;  // null: refused
  };
  const Case cases[] = {
      {"C:\\Apps\\App", "*.tmp", "C:\\Apps\\App\\*.tmp"},
      {"C:\\", "*.tmp", "C:\\*.tmp"},
      {"C:\\Apps\\App", "cache\\*.*", "C:\\Apps\\App\\cache\\*.*"},
      {"C:\\Apps\\App", "old.dat", "C:\\Apps\\App\\old.dat"},
      {"C:\\Apps\\App", "..\\*", nullptr},
      {"C:\\Apps\\App", "sub/../../x", nullptr},
      {"C:\\Apps\\App", "..", nullptr},
      {"C:\\Apps\\App", "\\Windows\\*", nullptr},
      {"C:\\Apps\\App", "D:\\*", nullptr},
      {"C:\\Apps\\App", "", nullptr},
      {"C:\\Apps\\App", "..tmp", "C:\\Apps\\App\\..tmp"},
  };
  for (const Case& c : cases) {
    char mask[MaxPath];
    bool ok = DeleteMaskFor(c.dir, c.value, mask, MaxPath);
    if (c.expected == nullptr) {
      EXPECT_FALSE(ok) << c.value;
    } else {
      ASSERT_TRUE(ok) << c.value;
      EXPECT_STREQ(mask, c.expected);
    }
  }
  char mask[MaxPath];
  std::string longValue(MaxPath, 'v');
  EXPECT_FALSE(DeleteMaskFor("C:\\Apps", longValue.c_str(), mask, MaxPath));
}

TEST(SfxActionRules, RootFolder) {
  const std::pair<const char*, bool> cases[] = {
      {"C:\\", true},           {"C:", true},         {"\\\\server\\share\\", true}, {"\\\\server\\share", true},
      {"C:\\Apps", false},      {"\\\\server\\share\\app", false},
  };
  for (const auto& [dir, root] : cases) EXPECT_EQ(IsRootFolder(dir), root) << dir;
}

TEST(SfxActionRules, LockedFileName) {
  char name[MaxPath];
  LockedFileName("C:\\App\\app.dll", 0, name, MaxPath);
  EXPECT_STREQ(name, "C:\\App\\app.dll.0.tmp");
  LockedFileName("C:\\App\\app.dll", 12, name, MaxPath);
  EXPECT_STREQ(name, "C:\\App\\app.dll.12.tmp");
  const std::pair<const char*, bool> forms[] = {
      {"C:\\App\\app.dll.0.tmp", true}, {"a.tmp.17.TMP", true}, {"a.tmp", false},
      {"a.x.tmp", false},               {".0.tmp", false},      {"a0.tmp", false},
  };
  for (const auto& [file, renamed] : forms) EXPECT_EQ(IsLockedFileName(file), renamed) << file;
}

TEST(SfxActionRules, ShortcutPlace) {
  EXPECT_EQ(ShortcutPlaceOf("P"), ShortcutPlace::Programs);
  EXPECT_EQ(ShortcutPlaceOf("programs"), ShortcutPlace::Programs);
  EXPECT_EQ(ShortcutPlaceOf("s"), ShortcutPlace::StartMenu);
  EXPECT_EQ(ShortcutPlaceOf("T"), ShortcutPlace::Startup);
  EXPECT_EQ(ShortcutPlaceOf("D"), ShortcutPlace::Desktop);
  EXPECT_EQ(ShortcutPlaceOf("X"), ShortcutPlace::Desktop);
  EXPECT_EQ(ShortcutPlaceOf(""), ShortcutPlace::Desktop);
}

bool InSet(const char* name, void* context) {
  return static_cast<std::set<std::string>*>(context)->count(name) != 0;
}

TEST(SfxActionRules, SplitShortcutTarget) {
  struct Case {
    const char* target;
    const char* file;
    const char* arguments;
  };
  // Files that exist in the destination.
  std::set<std::string> files = {"app.exe", "My App.exe", "My App.exe -x", "bin\\tool.exe", "My"};
  const Case cases[] = {
      {"app.exe", "app.exe", ""},
      {"\"app.exe /x\"", "app.exe /x", ""},
      {"\"app.exe\" /x", "app.exe", " /x"},
      {"\"app.exe", "app.exe", ""},
      {"app.exe /x", "app.exe", "/x"},
      {"app.exe    /x  /y", "app.exe", "/x  /y"},
      {"app.exe/x", "app.exe", "/x"},
      // A later split that names a file wins over an earlier one.
      {"My App.exe -x -y", "My App.exe -x", "-y"},
      {"My App.exe -y", "My App.exe", "-y"},
      {"bin\\tool.exe /a b", "bin\\tool.exe", "/a b"},
      // No part names a file: the whole text, no arguments.
      {"missing.exe /a", "missing.exe /a", ""},
  };
  for (const Case& c : cases) {
    char file[MaxPath];
    char arguments[MaxPath];
    SplitShortcutTarget(c.target, file, arguments, InSet, &files);
    EXPECT_STREQ(file, c.file) << c.target;
    EXPECT_STREQ(arguments, c.arguments) << c.target;
  }
}

TEST(SfxActionRules, ShortcutLinkPath) {
  struct Case {
    const char* special;
    const char* folder;
    const char* name;
    const char* target;
    const char* link;
    const char* linkFolder;
  };
  const Case cases[] = {
      {"C:\\Users\\u\\Desktop", "", "", "app.exe", "C:\\Users\\u\\Desktop\\app.exe.lnk", "C:\\Users\\u\\Desktop\\"},
      {"C:\\SM\\Programs\\", "Tools", "App", "\"app.exe /x\"", "C:\\SM\\Programs\\Tools\\App.lnk",
       "C:\\SM\\Programs\\Tools\\"},
      {"C:\\SM", "", "App.LNK", "bin\\app.exe", "C:\\SM\\App.LNK", "C:\\SM\\"},
      {"C:\\SM", "", "", "bin\\app.exe", "C:\\SM\\app.exe.lnk", "C:\\SM\\"},
      {"C:\\SM", "", "", "bin/app", "C:\\SM\\app.lnk", "C:\\SM\\"},
      {"C:\\SM", "A\\B\\", "My.App", "x", "C:\\SM\\A\\B\\My.App.lnk", "C:\\SM\\A\\B\\"},
  };
  for (const Case& c : cases) {
    char link[MaxPath];
    char linkFolder[MaxPath];
    ASSERT_TRUE(ShortcutLinkPath(c.special, c.folder, c.name, c.target, link, linkFolder));
    EXPECT_STREQ(link, c.link);
    EXPECT_STREQ(linkFolder, c.linkFolder);
  }
  char link[MaxPath];
  char linkFolder[MaxPath];
  EXPECT_FALSE(ShortcutLinkPath("", "Tools", "App", "app.exe", link, linkFolder));
}

}  // namespace
}  // namespace vok
