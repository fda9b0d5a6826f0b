#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "sfx/command_line.hpp"
#include "sfx/settings.hpp"

namespace vok {
namespace {

struct CommandLineCase {
  std::string line;
  std::string tail;
  bool silent;
};

// Appends instead of operator+ on a literal, which trips a false -Wrestrict
// warning in GCC 12 at -O3.
std::string Join(std::initializer_list<std::string> parts) {
  std::string joined;
  for (const std::string& part : parts) joined += part;
  return joined;
}

void ExpectCase(const CommandLineCase& c) {
  SfxSettings settings{};
  std::strcpy(settings.commandTail, "left over");
  ReadCommandLine(c.line.c_str(), settings);
  EXPECT_EQ(settings.commandTail, c.tail) << "[" << c.line << "]";
  EXPECT_EQ(settings.silentMode, c.silent ? 1 : 0) << "[" << c.line << "]";
  EXPECT_EQ(settings.silentFromCommandLine, c.silent) << "[" << c.line << "]";
}

TEST(CommandLine, TailAndSilentSwitch) {
  const CommandLineCase cases[] = {
      // The switch: '-' or '/', then 's' in either case, then a blank or the end.
      {"prog.exe /s", " /s", true},
      {"prog.exe -S", " -S", true},
      {"prog.exe /S param", " /S param", true},
      {"prog.exe x-s", " x-s", false},       // '-' needs a blank before it
      {"prog.exe -sx", " -sx", false},       // and a blank or the end after the 's'
      {"prog.exe a/s", " a/s", true},        // '/' needs nothing before it
      {"prog.exe --s", " --s", false},
      {"prog.exe /s/s", " /s/s", true},      // the first is followed by '/', the second ends the line
      {"prog.exe -s -x", " -s -x", true},
      {"prog.exe /x /y", " /x /y", false},
      {"prog.exe/s", "/s", true},            // the slash ends the program name and starts the tail
      {"prog.exe-s", "", false},             // a '-' does not end the name: no tail at all
      // Double quotes hide a switch; the count starts at the tail's first character.
      {"prog.exe \"/s\"", " \"/s\"", false},
      {"prog.exe \"a /s", " \"a /s", false},
      {"prog.exe \"a b\" /s", " \"a b\" /s", true},
      {"prog.exe \"-s", " \"-s", false},
      // A quoted program name: the tail starts after its closing quote.
      {"\"C:\\Program Files\\Setup Kit\\prog.exe\" /s param", " /s param", true},
      {"\"C:/dir/prog.exe\" -s", " -s", true},
      {"\"prog.exe\"/s", "/s", true},
      {"\"\"  /s", "  /s", true},
      {"\"C:\\Program Files\\prog.exe\"", "", false},
      {"\"C:\\Program Files\\prog.exe\"    ", "", false},  // only blanks: no tail
      // A leading quote without a closing one: no tail and no switch at all.
      {"\"C:\\Program Files\\prog.exe /s", "", false},
      {"\"", "", false},
      // Unquoted, the first blank or slash ends the name, even inside the path.
      {"C:/dir/prog.exe /s", "/dir/prog.exe /s", true},
      {"prog.exe", "", false},
      {"prog.exe    ", "", false},
      {"prog.exe  /", "  /", false},
      {"", "", false},
  };
  for (const CommandLineCase& c : cases) ExpectCase(c);
}

TEST(CommandLine, TailIsCutBeforeTheScan) {
  const std::string longTail = Join({" ", std::string(2000, 'a')});
  SfxSettings settings{};
  ReadCommandLine(Join({"prog.exe", longTail}).c_str(), settings);
  EXPECT_EQ(std::string(settings.commandTail), longTail.substr(0, MaxPath - 1));

  // The switch is looked for in what was kept: one cut right after "/s" counts,
  // one cut before the 's' does not, and one beyond the cut is lost.
  const std::string blanks(MaxPath - 3, ' ');
  const CommandLineCase cases[] = {
      {Join({"prog.exe", blanks, "/sx"}), Join({blanks, "/s"}), true},
      {Join({"prog.exe", blanks, " /s"}), Join({blanks, " /"}), false},
      {Join({"prog.exe", blanks, "   /s"}), "", false},  // the blanks alone are kept: no tail
      {Join({"prog.exe ", std::string(MaxPath, 'a'), " /s"}), Join({" ", std::string(MaxPath - 2, 'a')}), false},
  };
  for (const CommandLineCase& c : cases) ExpectCase(c);
}

TEST(CommandLine, SilentFieldsChangeOnlyWithASwitch) {
  SfxSettings settings{};
  settings.silentMode = 2;
  ReadCommandLine("prog.exe param", settings);
  EXPECT_EQ(settings.silentMode, 2);
  EXPECT_FALSE(settings.silentFromCommandLine);
  ReadCommandLine("prog.exe -s", settings);
  EXPECT_EQ(settings.silentMode, 1);
  EXPECT_TRUE(settings.silentFromCommandLine);

  SfxSettings empty{};
  std::strcpy(empty.commandTail, "old");
  ReadCommandLine(nullptr, empty);
  EXPECT_STREQ(empty.commandTail, "");
  EXPECT_EQ(empty.silentMode, 0);
}

}  // namespace
}  // namespace vok
