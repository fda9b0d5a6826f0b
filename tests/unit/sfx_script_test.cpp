/*
 * Unit tests for the self-extractor's script layer and two number helpers. A recording host turns
 * every ScriptHost callback into a text event. Tables then check keyword lookup, line splitting,
 * variable expansion, comma fields, brace blocks and RunScript in every phase, followed by hostile
 * inputs, percentages and number formatting. Each ScriptRunRig owns one SfxSettings and one
 * FakeHost, so events and texts from several Phase calls on one rig build up in call order.
 * Expected events are compared as whole vectors, which checks both the order of calls and that no
 * call happens in any other phase.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/memory.hpp"
#include "sfx/progress.hpp"
#include "sfx/script.hpp"
#include "sfx/settings.hpp"
#include "ui/ui.hpp"

namespace vok {
namespace {

// ---- A recording host ----

class FakeHost final : public ScriptHost {
 public:
  // Looks the name up exactly; an unknown name returns false and leaves out untouched. A known
  // value is cut to outSize - 1 characters before copying with its terminator, so outSize 4 and
  // value "0123456789" give "012".
  bool GetVariable(const char* name, char* out, int outSize) override {
    auto it = variables.find(name);
    if (it == variables.end()) return false;
    std::string value = it->second.substr(0, size_t(outSize - 1));
    std::memcpy(out, value.c_str(), value.size() + 1);
    return true;
  }
  // Each callback records its name and arguments as one string, so a test checks a whole call
  // sequence with one vector comparison.
  void SetStartTitle(const char* caption) override { events.push_back(std::string("title:") + caption); }
  void SetLicenseTitle(const char* caption) override { events.push_back(std::string("license-title:") + caption); }
  void ResolvePath(const char* value) override { events.push_back(std::string("path:") + value); }
  void ChooseTempFolder() override { events.push_back("temp-folder"); }
  // Replies are taken from the front of answers; once the queue is empty every question is
  // answered yes, so tests that never fill it let the run go on.
  bool AskTempMode(const char* question, const char* title) override {
    events.push_back(std::string("ask:") + question + "|" + title);
    if (answers.empty()) return true;
    bool yes = answers.front();
    answers.pop_front();
    return yes;
  }
  void EndStartDialog(int result) override { events.push_back("end:" + std::to_string(result)); }
  // After recording, it fills every one of the MaxScriptText characters, so the runner must pass a
  // writable buffer at least that large.
  void RunCommand(char* command, bool isPresetup) override {
    events.push_back(std::string(isPresetup ? "presetup:" : "setup:") + command);
    // The buffer is the host's to change, all MaxScriptText characters of it.
    std::memset(command, 'z', MaxScriptText - 1);
    command[MaxScriptText - 1] = 0;
  }
  void DeleteMatching(const char* mask) override { events.push_back(std::string("delete:") + mask); }
  // Joins all ScriptFieldCount fields with '|', so absent fields show as empty slots: "D,app.exe"
  // is recorded as "D|app.exe||||". Every slot is read as a string, so the runner must pass an
  // empty string, not null, where the script gave no field.
  void MakeShortcut(const char* const fields[ScriptFieldCount]) override {
    std::string e = "shortcut:";
    for (int i = 0; i < ScriptFieldCount; ++i) e += std::string(i ? "|" : "") + fields[i];
    events.push_back(e);
  }

  // Read by GetVariable; std::map with std::string keys compares bytes, so names match
  // case-sensitively.
  std::map<std::string, std::string> variables;
  // Replies for AskTempMode, consumed front first.
  std::deque<bool> answers;
  // Every host call in the order it was made, across all Phase calls on the same host.
  std::vector<std::string> events;
};

// A run record of its own per test; the texts it collects are freed at the end.
struct ScriptRunRig {
  // Value-initialized, so the text pointers start null and the flags false; StartText and
  // LicenseText depend on that to report "<null>".
  SfxSettings settings{};
  FakeHost host;
  // Releases the start and license texts the runner allocated into settings, so each rig frees
  // exactly what its own runs collected.
  ~ScriptRunRig() {
    Free(settings.startText);
    Free(settings.licenseText);
  }
  // Runs the script once for one phase. Repeated calls on one rig keep both settings and host
  // events, which the append and script-order tests rely on.
  void Phase(const std::string& script, ScriptPhase phase) { RunScript(host, settings, script.c_str(), phase); }
  // Maps a null pointer to "<null>", so a text that was never set is distinguishable from an empty
  // one.
  std::string StartText() const { return settings.startText ? settings.startText : "<null>"; }
  std::string LicenseText() const { return settings.licenseText ? settings.licenseText : "<null>"; }
};

// All eight phases. Loops over this array run the phases in this order, which differs from their
// numeric values.
const ScriptPhase AllPhases[] = {EarlyPhase,    DialogPhase, LicensePhase,  TempPhase,
                                 PresetupPhase, DeletePhase, ShortcutPhase, SetupPhase};

// Indexes by the enum value, so the names array follows the numeric order fixed by
// PhaseValuesAreFixed: Dialog is 0 and Early is 7.
std::string PhaseName(ScriptPhase phase) {
  static const char* const names[] = {"Dialog", "Temp", "Delete", "License", "Setup", "Presetup", "Shortcut", "Early"};
  return names[phase];
}

// ---- Keyword table ----

TEST(ScriptKeyword, TableOrderNamesAndPhases) {
  struct Row {
    const char* name;
    std::vector<ScriptPhase> phases;
  };
  // The expected name and acting phases for each keyword. Row i is compared with table entry i and
  // command value i, so the row order must match ScriptKeywords. ExtSign acts in no phase, while
  // Silent and Overwrite act in all eight.
  const std::vector<Row> rows = {
      {"Delete", {DeletePhase}},
      {"Text", {DialogPhase}},
      {"Title", {DialogPhase}},
      {"Path", {DialogPhase}},
      {"Silent", {EarlyPhase, DialogPhase, LicensePhase, TempPhase, PresetupPhase, DeletePhase, ShortcutPhase, SetupPhase}},
      {"Overwrite", {EarlyPhase, DialogPhase, LicensePhase, TempPhase, PresetupPhase, DeletePhase, ShortcutPhase, SetupPhase}},
      {"Setup", {SetupPhase}},
      {"TempMode", {EarlyPhase, TempPhase}},
      {"License", {LicensePhase}},
      {"Presetup", {PresetupPhase}},
      {"ExtSign", {}},
      {"Shortcut", {ShortcutPhase}},
      {"SavePath", {EarlyPhase}},
  };
  // Stops the test before the loop if the counts differ, so rows[i] is never read past its end.
  ASSERT_EQ(rows.size(), size_t(ScriptKeywordCount));
  for (int i = 0; i < ScriptKeywordCount; ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_STREQ(ScriptKeywords[i].name, rows[i].name);
    // Each entry's command equals its index, which is why ScriptCommand(i) below names the same
    // keyword.
    EXPECT_EQ(int(ScriptKeywords[i].command), i);
    for (ScriptPhase phase : AllPhases) {
      bool expected = false;
      // The keyword is expected to act only if this phase appears in the row's list.
      for (ScriptPhase p : rows[i].phases) expected = expected || p == phase;
      EXPECT_EQ(CommandActsIn(ScriptCommand(i), phase), expected) << PhaseName(phase);
    }
  }
}

// Phases have fixed numbers that are not in run order; PhaseName's array and anything else indexed
// by phase depends on them.
TEST(ScriptKeyword, PhaseValuesAreFixed) {
  EXPECT_EQ(int(EarlyPhase), 7);
  EXPECT_EQ(int(DialogPhase), 0);
  EXPECT_EQ(int(LicensePhase), 3);
  EXPECT_EQ(int(TempPhase), 1);
  EXPECT_EQ(int(PresetupPhase), 5);
  EXPECT_EQ(int(DeletePhase), 2);
  EXPECT_EQ(int(ShortcutPhase), 6);
  EXPECT_EQ(int(SetupPhase), 4);
}

// Only the whole string matches, ignoring letter case. Surrounding blanks, a prefix or a longer
// word give CmdNone, and so do an empty string and a null pointer.
TEST(ScriptKeyword, WholeWordsCaseIgnored) {
  const struct {
    const char* keyword;
    ScriptCommand command;
  } cases[] = {
      {"path", CmdPath},       {"PATH", CmdPath},     {"SaVePaTh", CmdSavePath}, {"Path ", CmdNone},
      {" Path", CmdNone},      {"Pat", CmdNone},      {"Paths", CmdNone},        {"", CmdNone},
      {"extsign", CmdExtSign}, {"TEMPMODE", CmdTempMode}, {"Setup", CmdSetup},   {"Presetup", CmdPresetup},
  };
  for (const auto& c : cases) EXPECT_EQ(FindScriptKeyword(c.keyword), c.command) << "'" << c.keyword << "'";
  EXPECT_EQ(FindScriptKeyword(nullptr), CmdNone);
}

// ---- Lines ----

struct LineCase {
  std::string text;
  std::string keyword;
  std::string value;
  bool hasValue;
  bool truncated;
  std::string rest;  // what the returned position points at
};

// The keyword is everything before the first '=', blanks and tabs included; the value is
// everything after it, later '=' signs included. An LF consumes only itself, so "a\n\nb" leaves an
// empty line next. A CR also consumes the character after it, whatever it is, unless that
// character is the terminator.
TEST(ScriptLine, SplitsKeywordAndValue) {
  const std::vector<LineCase> cases = {
      {"Path=C:\\App", "Path", "C:\\App", true, false, ""},
      {"path=x\r\nNext=1", "path", "x", true, false, "Next=1"},
      {"Path =x", "Path ", "x", true, false, ""},
      {" Path=x", " Path", "x", true, false, ""},
      {"Title=a=b", "Title", "a=b", true, false, ""},
      {"Key=  blanks  \n", "Key", "  blanks  ", true, false, ""},
      {"Silent", "Silent", "", false, false, ""},
      {"Silent\nOverwrite", "Silent", "", false, false, "Overwrite"},
      {"Text=\nx", "Text", "", true, false, "x"},
      {"=value", "", "value", true, false, ""},
      {"\nx", "", "", false, false, "x"},
      {"a\n\nb", "a", "", false, false, "\nb"},
      {"a\r\rb", "a", "", false, false, "b"},   // CR ends the line and takes the next character with it
      {"a\rbc", "a", "", false, false, "c"},    // even when that is no LF
      {"a\r", "a", "", false, false, ""},       // but never the terminator
      {"a\n\r\n", "a", "", false, false, "\r\n"},
      {"Tab\t=x", "Tab\t", "x", true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char keyword[MaxScriptText];
    char value[MaxScriptText];
    // The outputs start opposite to their expected values, so a call that left them unset fails
    // the check.
    bool truncated = true, hasValue = !c.hasValue;
    const char* next = NextScriptLine(c.text.c_str(), keyword, value, MaxScriptText, &truncated, &hasValue);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(keyword, c.keyword);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(hasValue, c.hasValue);
    EXPECT_EQ(truncated, c.truncated);
    // The rest is a suffix of the text, so the expected position is the text's end minus the
    // length of the rest.
    EXPECT_EQ(next, c.text.c_str() + c.text.size() - c.rest.size());
  }
}

// Empty text and null both return nullptr, and the empty case clears both flags. After "a\n" the
// position is the terminator, and reading there returns nullptr rather than an empty line.
TEST(ScriptLine, EndOfTextIsNone) {
  char keyword[16] = "old";
  char value[16] = "old";
  bool truncated = true, hasValue = true;
  EXPECT_EQ(NextScriptLine("", keyword, value, 16, &truncated, &hasValue), nullptr);
  EXPECT_FALSE(truncated);
  EXPECT_FALSE(hasValue);
  EXPECT_EQ(NextScriptLine(nullptr, keyword, value, 16, &truncated, &hasValue), nullptr);
  // A text that ends with a line break has no empty last line.
  const char* text = "a\n";
  const char* next = NextScriptLine(text, keyword, value, 16, &truncated, &hasValue);
  EXPECT_EQ(NextScriptLine(next, keyword, value, 16, &truncated, &hasValue), nullptr);
}

// With a null value buffer, the whole line goes into the first buffer, with '=' signs and
// %references% untouched even though a host is given, and hasValue is false.
TEST(ScriptLine, WithoutValueBufferTheWholeLineIsKept) {
  char line[64];
  bool truncated = false, hasValue = true;
  const char* text = "Title=%TEMP%=x\nnext";
  FakeHost host;
  host.variables["TEMP"] = "C:\\Tmp";
  const char* next = NextScriptLine(text, line, nullptr, 64, &truncated, &hasValue, &host);
  EXPECT_STREQ(line, "Title=%TEMP%=x");
  EXPECT_FALSE(hasValue);
  EXPECT_STREQ(next, "next");
}

// Each case cuts its text with capacity 8. When a line is longer than that, truncated is set and
// the next call starts at the first unread character. A line of exactly seven characters is not
// marked as cut, and its line break is consumed. In "ab=cdefgh" the seven characters are
// "ab=cdef", so the value is "cdef" and "gh" is read next.
TEST(ScriptLine, LongLinesAreCutAndContinue) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;  // keyword|value per NextScriptLine call; '!' marks a cut line
  };
  // Capacity 8: seven characters of a line, the '=' counted among them.
  const std::vector<Case> cases = {
      {"abcdefghij\nX", {"abcdefg!", "hij", "X"}},
      {"abcdefg\nX", {"abcdefg", "X"}},
      {"abcdefg\r\nX", {"abcdefg", "X"}},
      {"abcdefgh", {"abcdefg!", "h"}},
      {"ab=cdefgh", {"ab|cdef!", "gh"}},
      {"abcdefg=hi", {"abcdefg!", "|hi"}},
      {"abcdefghijklmnopq", {"abcdefg!", "hijklmn!", "opq"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> got;
    char keyword[8], value[8];
    bool truncated, hasValue;
    // Walks the text until nullptr; the assert at ten lines ends a walk that never advances.
    for (const char* p = c.text.c_str(); (p = NextScriptLine(p, keyword, value, 8, &truncated, &hasValue));) {
      got.push_back(std::string(keyword) + (hasValue ? "|" + std::string(value) : "") + (truncated ? "!" : ""));
      ASSERT_LT(got.size(), 10u);
    }
    EXPECT_EQ(got, c.lines);
  }
}

// Capacity 1 leaves room only for the terminator, so no character can be consumed. The call then
// returns nullptr with an empty keyword instead of returning the same position forever. Capacity 0
// also returns nullptr.
TEST(ScriptLine, CapacityTooSmallToConsumeALineEndsTheText) {
  char keyword[1];
  EXPECT_EQ(NextScriptLine("abc", keyword, nullptr, 1, nullptr, nullptr), nullptr);
  EXPECT_EQ(keyword[0], 0);
  EXPECT_EQ(NextScriptLine("abc", keyword, nullptr, 0, nullptr, nullptr), nullptr);
}

// The source line is short, so truncated stays false, yet the expanded value of two
// 10000-character copies is cut to MaxScriptText - 1 characters.
TEST(ScriptLine, ValueIsCutAfterExpansion) {
  FakeHost host;
  host.variables["BIG"] = std::string(10000, 'v');
  char keyword[MaxScriptText], value[MaxScriptText];
  bool truncated, hasValue;
  NextScriptLine("Setup=%BIG%%BIG%", keyword, value, MaxScriptText, &truncated, &hasValue, &host);
  EXPECT_FALSE(truncated);  // the line itself was short
  EXPECT_EQ(std::string(value), std::string(MaxScriptText - 1, 'v'));
}

// ---- Variables ----

TEST(ScriptExpand, References) {
  FakeHost host;
  // PCT's value is itself a reference, which shows that inserted values are taken literally.
  host.variables = {{"sfxname", "C:\\dl\\app.exe"}, {"TEMP", "C:\\Tmp"}, {"A", "1"}, {"B", "2"},
                    {"EMPTY", ""},                  {"PCT", "%A%"}};
  // A reference is '%', a name and '%'. Defined names, even empty ones, are replaced. An undefined
  // reference is copied as written, and the scan resumes after its closing '%', so that '%' cannot
  // open another reference. As a result, "%UNDEF%B%" stays unchanged, while in "%UNDEF%%B%" the
  // second pair expands. A lone or unclosed '%' stays literal, and "%%" has an empty, undefined
  // name.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"%sfxname%", "C:\\dl\\app.exe"},
      {"run %sfxname% now", "run C:\\dl\\app.exe now"},
      {"%TEMP%\\x", "C:\\Tmp\\x"},
      {"%A%%B%", "12"},
      {"%EMPTY%x", "x"},
      {"%UNDEF%", "%UNDEF%"},
      {"%UNDEF%B%", "%UNDEF%B%"},  // the walk goes on after an undefined name's closing '%'
      {"%UNDEF%%B%", "%UNDEF%2"},
      {"100%", "100%"},
      {"100% %A", "100% %A"},
      {"%%", "%%"},
      {"a%%b%A%", "a%%b1"},
      {"%PCT%", "%A%"},  // values are not expanded again
      {"", ""},
  };
  for (const auto& c : cases) {
    char out[MaxScriptText];
    // Every case fits in MaxScriptText, so each call reports a complete expansion.
    EXPECT_TRUE(ExpandVariables(c.in, out, MaxScriptText, &host)) << c.in;
    EXPECT_STREQ(out, c.out) << c.in;
  }
}

// The size includes the terminator. The call returns false whenever anything was cut, and the
// output is still terminated within size. For example, "%X%" with size 5 gives "0123", and an
// undefined reference is cut the same way, giving "%UN" at size 4.
TEST(ScriptExpand, BoundedByTheOutput) {
  FakeHost host;
  host.variables["X"] = "0123456789";
  const struct {
    const char* in;
    int size;
    const char* out;
    bool complete;
  } cases[] = {
      {"%X%", 11, "0123456789", true}, {"%X%", 5, "0123", false}, {"ab%X%", 3, "ab", false},
      {"%UNDEF%", 4, "%UN", false},    {"abc", 4, "abc", true},   {"abcd", 4, "abc", false},
      {"%X%", 1, "", false},
  };
  for (const auto& c : cases) {
    char out[32];
    // Prefilling with '#' lets out[size] reveal whether the call wrote past the size it was given.
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(ExpandVariables(c.in, out, c.size, &host), c.complete) << c.in << " " << c.size;
    EXPECT_STREQ(out, c.out) << c.in << " " << c.size;
    EXPECT_EQ(out[c.size], '#');  // nothing written past the given size
  }
}

// ---- Fields ----

std::vector<std::string> Fields(const char* text, int fieldSize = MaxScriptText) {
  std::vector<std::string> out;
  // The buffer has one spare byte beyond the fieldSize handed to NextField, and it starts filled
  // with '#'.
  std::vector<char> field(size_t(fieldSize) + 1, '#');
  // Collects fields until NextField returns nullptr; the cap of 100 ends a walk that never
  // finishes.
  for (const char* p = text; (p = NextField(p, field.data(), fieldSize));) {
    out.push_back(field.data());
    if (out.size() > 100) break;
  }
  return out;
}

// Blanks and tabs right after a comma are dropped; other blanks are kept. Quotes open a section in
// which commas are text. A doubled quote is a literal quote unless the pair is the whole field,
// and an unclosed quote stays as a character. A trailing comma ends the last field without
// starting an empty one, so "," gives one empty field and "" gives none.
TEST(ScriptField, Table) {
  using V = std::vector<std::string>;
  const struct {
    const char* text;
    V fields;
  } cases[] = {
      {"a,b,c", {"a", "b", "c"}},
      {"a, b,\t \tc", {"a", "b", "c"}},           // blanks and tabs after a comma go
      {" a ,b ", {" a ", "b "}},                  // blanks before a comma and at the start stay
      {"a\"\"b", {"a\"b"}},                       // a doubled quote is one literal quote
      {"\"\"", {""}},                             // a pair that is the whole field is empty
      {"\"\",x", {"", "x"}},
      {"x,\"\"", {"x", ""}},
      {"x,\"\",y", {"x", "", "y"}},
      {"\"\"x", {"\"x"}},                         // a pair at the start that is not the whole field
      {"\"a,b\",c", {"a,b", "c"}},
      {"\"Extract, now?\",My title", {"Extract, now?", "My title"}},
      {"\"a\"\"b\"", {"a\"b"}},                   // a doubled quote inside quotes
      {"\"ab\"cd,e", {"abcd", "e"}},
      {"a\"b,c\"d", {"ab,cd"}},                   // quoted sections may start mid-field
      {"a\"b", {"a\"b"}},                         // a lone quote is a character
      {"\"abc", {"\"abc"}},
      {"\"a\",\"b", {"a", "\"b"}},
      {"a,\"b\" ,c", {"a", "b ", "c"}},
      {"D,app.exe,,My App,,", {"D", "app.exe", "", "My App", ""}},
      {",", {""}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Fields(c.text), c.fields) << c.text;
}

// Null and empty text both return nullptr and clear the field. With size 4, a long field keeps
// three characters and the rest is skipped up to the next comma. After the last field, the
// terminator's position is returned rather than nullptr, so it is the following call that returns
// nullptr.
TEST(ScriptField, NoneAndLimits) {
  char field[8] = "old";
  EXPECT_EQ(NextField(nullptr, field, 8), nullptr);
  EXPECT_STREQ(field, "");
  strcpy(field, "old");
  EXPECT_EQ(NextField("", field, 8), nullptr);
  EXPECT_STREQ(field, "");
  // A field longer than its buffer is cut; the walk still finds the next one.
  EXPECT_EQ(Fields("abcdefghij,k,\"0123456789\"", 4), (std::vector<std::string>{"abc", "k", "012"}));
  // The end position is returned after the last field.
  const char* text = "a,b";
  EXPECT_EQ(NextField(NextField(text, field, 8), field, 8), text + 3);
}

// ---- Blocks ----

TEST(ScriptBlock, Table) {
  // After the opening brace line, lines are copied with trailing blanks removed and each ended
  // with CR LF. Copying stops at a line starting with '}' or at the end of the text. Nothing is
  // split at '=' or expanded.
  const struct {
    const char* text;
    const char* block;
  } cases[] = {
      {"{\nline 1\nline 2\n}\nTitle=x", "line 1\r\nline 2\r\n"},
      {"{\r\nA\r\n}\r\n", "A\r\n"},
      {"{ junk after the brace\nA\n}", "A\r\n"},
      {"{\nA   \n  B\t \n}", "A\r\n  B\t\r\n"},      // trailing blanks go, leading ones and tabs stay
      {"\n{\nA\n}", "\r\n{\r\nA\r\n"},               // an empty first line makes the brace text
      {"{\n{\nA\n}", "A\r\n"},                       // so does nothing before the first text line
      {"{\n   \nB\n}", "\r\nB\r\n"},
      {"{\n}", ""},
      {"{\n}x\nA", ""},                              // any line that begins with '}' ends it
      {"{\nA\n }\nB\n}", "A\r\n }\r\nB\r\n"},
      {"{\nA\nB", "A\r\nB\r\n"},                     // never closed: up to the end
      {"A\n}", "A\r\n"},                             // no opening brace at all
      {"{\nKey=%TEMP%\n}", "Key=%TEMP%\r\n"},        // nothing is split or expanded
      {"", ""},
  };
  for (const auto& c : cases) {
    // An allocated string comes back even for empty text, so every case frees one.
    char* block = ReadBlock(c.text);
    ASSERT_NE(block, nullptr);
    EXPECT_STREQ(block, c.block) << c.text;
    Free(block);
  }
}

// The 5000-character line is read in cut pieces, and the pieces are joined without any line break
// between them. The blank at index 4094 ends the first piece and is kept, while only the three
// blanks at the real line end are dropped.
TEST(ScriptBlock, CutLineRunsOnIntoItsContinuation) {
  std::string line(5000, 'x');
  line[4094] = ' ';  // the cut falls after this blank: it stays
  std::string text = "{\n" + line + "   \nnext\n}";
  char* block = ReadBlock(text.c_str());
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::string(block), line + "\r\nnext\r\n");
  Free(block);
}

// Each 4000-character line adds 4002 characters with its CR LF. Sixteen lines give 64032
// characters, ending with the sixteenth letter 'p' at index 64032 - 3. A seventeenth line would
// bring the total to 68034, so the block ends after 16 whole lines.
TEST(ScriptBlock, StopsBeforePassingTheLimit) {
  std::string text = "{\n";
  for (int i = 0; i < 20; ++i) text += std::string(4000, char('a' + i)) + "\n";
  char* block = ReadBlock(text.c_str());
  ASSERT_NE(block, nullptr);
  // 16 lines make 64030 characters before the last CR LF; a 17th would pass 65531.
  EXPECT_EQ(std::strlen(block), 16u * 4002u);
  EXPECT_EQ(block[16 * 4002 - 3], 'p');
  Free(block);
}

// Four inputs aimed at the size limit: 100000 empty lines, pieces that end in kept blanks, one
// long line with no brace, and two long blank lines. Each result must stay shorter than
// ScriptBlockSize.
TEST(ScriptBlock, HostileBlocksStayInTheBuffer) {
  const std::vector<std::string> texts = {
      "{\n" + std::string(100000, '\n'),                 // empty lines count their CR LF
      [] {                                               // cut lines keep blanks that the limit does not count
        std::string s = "{\n";
        // Each chunk is an 'a' followed by 4094 blanks, the length of one cut piece, so every
        // piece ends in blanks that are kept.
        for (int i = 0; i < 40; ++i) s += "a" + std::string(4094, ' ');
        return s;
      }(),
      std::string(200000, 'q'),
      std::string(70000, ' ') + "\n" + std::string(70000, ' '),
  };
  for (const auto& text : texts) {
    char* block = ReadBlock(text.c_str());
    ASSERT_NE(block, nullptr);
    EXPECT_LT(std::strlen(block), size_t(ScriptBlockSize));
    Free(block);
  }
}

// ---- Running the script ----

// One command line against every phase: which host calls it makes in which phase.
TEST(ScriptRun, EachCommandActsOnlyInItsPhase) {
  // Each script runs alone in every phase on a fresh rig. The listed events must appear in the
  // listed phases and nothing anywhere else. " Path" and "Path " match no keyword because blanks
  // belong to the keyword. Shortcut fields past the sixth are dropped, and missing ones are empty.
  // License without a value reports no title. ExtSign and unknown keywords make no host call.
  const struct {
    const char* script;
    std::vector<ScriptPhase> phases;
    std::vector<std::string> events;
  } cases[] = {
      {"Delete=*.tmp", {DeletePhase}, {"delete:*.tmp"}},
      {"Title=My setup", {DialogPhase}, {"title:My setup"}},
      {"Title=", {DialogPhase}, {"title:"}},
      {"Path=C:\\App", {DialogPhase}, {"path:C:\\App"}},
      {"path=C:\\App", {DialogPhase}, {"path:C:\\App"}},
      {"Path = C:\\App", {}, {}},
      {" Path=C:\\App", {}, {}},
      {"Setup=setup.exe /q", {SetupPhase}, {"setup:setup.exe /q"}},
      {"Presetup=prep.bat", {PresetupPhase}, {"presetup:prep.bat"}},
      {"Shortcut=D,app.exe,,My App,,", {ShortcutPhase}, {"shortcut:D|app.exe||My App||"}},
      {"Shortcut=P, \"app.exe /x\", Tools, , App", {ShortcutPhase}, {"shortcut:P|app.exe /x|Tools||App|"}},
      {"Shortcut=S,bin\\app.exe,,,App.LNK,ico.ico,extra", {ShortcutPhase}, {"shortcut:S|bin\\app.exe|||App.LNK|ico.ico"}},
      {"Shortcut", {ShortcutPhase}, {"shortcut:|||||"}},
      {"License=Terms\n{\nL\n}", {LicensePhase}, {"license-title:Terms"}},
      {"License\n{\nL\n}", {}, {}},
      {"TempMode", {TempPhase}, {"temp-folder"}},
      {"ExtSign=anything", {}, {}},
      {"Unknown=1", {}, {}},
  };
  for (const auto& c : cases) {
    for (ScriptPhase phase : AllPhases) {
      SCOPED_TRACE(std::string(c.script) + " in " + PhaseName(phase));
      // A fresh rig per phase keeps one phase's events out of the next phase's check.
      ScriptRunRig run;
      run.Phase(c.script, phase);
      bool acts = false;
      for (ScriptPhase p : c.phases) acts = acts || p == phase;
      EXPECT_EQ(run.host.events, acts ? c.events : std::vector<std::string>{});
    }
  }
}

// One script touches every kind of setting. Start and license texts appear only in their own
// phases, and SavePath and tempMode only in EarlyPhase. Silent and Overwrite act in every phase,
// and Overwrite=2 leaves skipExisting set.
TEST(ScriptRun, SettingsChangeOnlyInTheirPhases) {
  for (ScriptPhase phase : AllPhases) {
    SCOPED_TRACE(PhaseName(phase));
    ScriptRunRig run;
    run.Phase("Text=hello\nLicense\n{\nterms\n}\nSavePath\nTempMode\nSilent=3\nOverwrite=2\nExtSign", phase);
    EXPECT_EQ(run.StartText(), phase == DialogPhase ? "hello" : "<null>");
    EXPECT_EQ(run.LicenseText(), phase == LicensePhase ? "terms\r\n" : "<null>");
    EXPECT_EQ(run.settings.savePath, phase == EarlyPhase);
    EXPECT_EQ(run.settings.tempMode, phase == EarlyPhase);
    EXPECT_EQ(run.settings.silentMode, 3);  // every phase
    EXPECT_TRUE(run.settings.skipExisting);
    EXPECT_FALSE(run.settings.keepTempFolder);
    EXPECT_EQ(run.settings.runState, Running);
  }
}

TEST(ScriptRun, NoTextDoesNothing) {
  ScriptRunRig run;
  // With null text, no phase calls the host and startText stays null.
  for (ScriptPhase phase : AllPhases) RunScript(run.host, run.settings, nullptr, phase);
  EXPECT_TRUE(run.host.events.empty());
  EXPECT_EQ(run.settings.startText, nullptr);
}

// With no value, an empty value or a value that does not start with a digit, silentMode becomes 2;
// otherwise the first digit is used, so "9x" gives 9 and "Silent= 1" gives 2. A mode set from the
// command line is never changed. A script value of 1 also holds against a later Silent=0, while 3
// does not. "Silent =4" matches no keyword.
TEST(ScriptRun, Silent) {
  const struct {
    int before;
    bool fromCommandLine;
    const char* script;
    int after;
  } cases[] = {
      {0, false, "Silent", 2},
      {0, false, "Silent=", 2},
      {0, false, "Silent=1", 1},
      {0, false, "Silent=0", 0},
      {2, false, "Silent=0", 0},
      {0, false, "Silent=7", 7},
      {0, false, "Silent=9x", 9},
      {0, false, "Silent=x", 2},
      {0, false, "Silent= 1", 2},
      {1, true, "Silent=0", 1},        // the command line wins
      {1, true, "Silent", 1},
      {0, false, "Silent=1\nSilent=0", 1},
      {0, false, "Silent=3\nSilent=0", 0},
      {0, false, "SILENT=4", 4},
      {0, false, "Silent =4", 0},
  };
  for (const auto& c : cases) {
    ScriptRunRig run;
    run.settings.silentMode = c.before;
    run.settings.silentFromCommandLine = c.fromCommandLine;
    run.Phase(c.script, EarlyPhase);
    EXPECT_EQ(run.settings.silentMode, c.after) << c.script;
  }
}

// No value, an empty value, 1 or a non-digit sets overwriteAll and clears skipExisting. A value of
// 0 clears both, and 2 or 3 sets skipExisting and clears overwriteAll. Only the first digit
// counts, so "12" acts as 1, and a later line replaces an earlier one.
TEST(ScriptRun, Overwrite) {
  const struct {
    bool all, skip;
    const char* script;
    bool allAfter, skipAfter;
  } cases[] = {
      {false, false, "Overwrite", true, false},  {false, true, "Overwrite=", true, false},
      {false, true, "Overwrite=1", true, false}, {true, false, "Overwrite=0", false, false},
      {false, true, "Overwrite=0", false, false}, {true, false, "Overwrite=2", false, true},
      {true, false, "Overwrite=x", true, false}, {false, true, "Overwrite=3", false, true},
      {false, false, "Overwrite=2\nOverwrite=1", true, false},
      {false, false, "Overwrite=12", true, false},
  };
  for (const auto& c : cases) {
    ScriptRunRig run;
    run.settings.overwriteAll = c.all;
    run.settings.skipExisting = c.skip;
    // ShortcutPhase shows that Overwrite acts outside EarlyPhase too.
    run.Phase(c.script, ShortcutPhase);
    EXPECT_EQ(run.settings.overwriteAll, c.allAfter) << c.script;
    EXPECT_EQ(run.settings.skipExisting, c.skipAfter) << c.script;
  }
}

// In EarlyPhase, TempMode sets tempMode and turns a silentMode of 0 into 2, while a Silent line
// after it can still change the mode. A prior 1 or 3 is kept, and a script's 1 again resists a
// later Silent=0. No question is asked in this phase.
TEST(ScriptRun, TempModeInterleavesWithSilentInScriptOrder) {
  const struct {
    int before;
    const char* script;
    int after;
  } cases[] = {
      {0, "TempMode", 2},
      {0, "Silent=0\nTempMode", 2},
      {0, "TempMode\nSilent=0", 0},
      {0, "Silent=3\nTempMode", 3},
      {1, "TempMode", 1},
      {0, "TempMode=Go?@Title", 2},
      {0, "Silent=1\nTempMode\nSilent=0", 1},
  };
  for (const auto& c : cases) {
    ScriptRunRig run;
    run.settings.silentMode = c.before;
    run.Phase(c.script, EarlyPhase);
    EXPECT_TRUE(run.settings.tempMode) << c.script;
    EXPECT_EQ(run.settings.silentMode, c.after) << c.script;
    EXPECT_TRUE(run.host.events.empty());  // no question before TempPhase
  }
}

// In TempPhase the host first chooses the temp folder and is then asked. A comma anywhere in the
// value selects the comma-field split into question and title. Otherwise, an '@' with text after
// it splits at the first '@' and keeps quotes as written; with neither, the whole value is the
// question. In the question only, "\n" becomes a line break and "\\" a single backslash; the
// question is cut to TempQuestionLimit characters.
TEST(ScriptRun, TempModeQuestionAndTitle) {
  const struct {
    std::string value;
    std::string question;
    std::string title;
  } cases[] = {
      {"Extract now?@My title", "Extract now?", "My title"},
      {"\"Extract, now?\",My title", "Extract, now?", "My title"},
      {"Line 1\\nLine 2", "Line 1\nLine 2", ""},
      {"a\\\\n", "a\\n", ""},                  // an escaped backslash is not the start of \n
      {"C:\\temp\\x", "C:\\temp\\x", ""},      // other backslashes stay
      {"Q@", "Q@", ""},                       // no title after '@': the comma split takes over
      {"Q@T,U", "Q@T", "U"},                  // a comma anywhere: the comma split
      {"Q", "Q", ""},
      {"A@B@C", "A", "B@C"},
      {"\"Sure?\"@T", "\"Sure?\"", "T"},      // the '@' form keeps quotes as written
      {"Go\\n@T\\n", "Go\n", "T\\n"},          // escapes are for the question only
      {std::string(3000, 'q') + "@T", std::string(TempQuestionLimit, 'q'), "T"},
      {std::string(3000, 'q') + "\\n", std::string(TempQuestionLimit, 'q'), ""},
  };
  for (const auto& c : cases) {
    ScriptRunRig run;
    run.Phase("TempMode=" + c.value, TempPhase);
    EXPECT_EQ(run.host.events, (std::vector<std::string>{"temp-folder", "ask:" + c.question + "|" + c.title}))
        << c.value;
    // A yes reply, the default when answers is empty, leaves keepTempFolder false.
    EXPECT_FALSE(run.settings.keepTempFolder);
  }
}

// A no reply ends the start dialog with result 1, keeps the temp folder and sets the run state to
// StopRequested.
TEST(ScriptRun, TempModeAnsweredNoStopsTheRun) {
  ScriptRunRig run;
  run.host.answers = {false};
  run.Phase("TempMode=Go?@T\nTitle=x", TempPhase);
  EXPECT_EQ(run.host.events, (std::vector<std::string>{"temp-folder", "ask:Go?|T", "end:1"}));
  EXPECT_TRUE(run.settings.keepTempFolder);
  EXPECT_EQ(run.settings.runState, StopRequested);
}

// Without a value, with an empty one, or with silentFromCommandLine set, only the folder is
// chosen. The queued no is never used, so the run stays Running.
TEST(ScriptRun, TempModeAsksNothingWithoutAValueOrWhenSilentFromTheCommandLine) {
  const struct {
    const char* script;
    bool fromCommandLine;
  } cases[] = {{"TempMode", false}, {"TempMode=", false}, {"TempMode=Go?", true}};
  for (const auto& c : cases) {
    ScriptRunRig run;
    run.host.answers = {false};
    run.settings.silentFromCommandLine = c.fromCommandLine;
    run.Phase(c.script, TempPhase);
    EXPECT_EQ(run.host.events, (std::vector<std::string>{"temp-folder"})) << c.script;
    EXPECT_EQ(run.settings.runState, Running);
  }
}

// Each Text line appends to startText, with "<br>" before it whenever a text already exists, even
// an empty one: "Text=\nText=b" gives "<br>b". A Text=value is expanded, while a block is appended
// as read, unexpanded and with CR LF endings. Lines inside the block also run as commands, so
// "Text=in" adds "<br>in" after the block.
TEST(ScriptRun, TextJoinsWithBreaks) {
  const struct {
    std::string script;
    std::string text;
  } cases[] = {
      {"Text=a\nText=b", "a<br>b"},
      {"Text=", ""},
      {"Text=\nText=b", "<br>b"},
      {"text=<b>bold</b>", "<b>bold</b>"},
      {"Text\n{\nLine one   \n  Line two\n}", "Line one\r\n  Line two\r\n"},
      {"Text=a\nText\n{\nb\n}\nText=c", "a<br>b\r\n<br>c"},
      {"Text\n{\nx\nText=in\n}", "x\r\nText=in\r\n<br>in"},  // a block line that is a command runs too
      {"Text", ""},
      {"Text=%V%", "value"},
      {"Text\n{\n%V%\n}", "%V%\r\n"},
  };
  for (const auto& c : cases) {
    ScriptRunRig run;
    run.host.variables["V"] = "value";
    run.Phase(c.script, DialogPhase);
    EXPECT_EQ(run.StartText(), c.text) << c.script;
  }
}

// The start text survives between Phase calls on one rig, so the second run appends to "a" with
// "<br>".
TEST(ScriptRun, TextAppendsToAnEarlierRun) {
  ScriptRunRig run;
  run.Phase("Text=a", DialogPhase);
  run.Phase("Text=b\nText=c", DialogPhase);
  EXPECT_EQ(run.StartText(), "a<br>b<br>c");
}

// Title=Hello inside the block is both kept as text and run, reaching the host before the Path
// line after the block.
TEST(ScriptRun, BlockLinesAreAlsoCommands) {
  ScriptRunRig run;
  run.Phase("Text\n{\nWelcome\nTitle=Hello\n}\nPath=App", DialogPhase);
  EXPECT_EQ(run.StartText(), "Welcome\r\nTitle=Hello\r\n");
  EXPECT_EQ(run.host.events, (std::vector<std::string>{"title:Hello", "path:App"}));
}

// A non-empty value is passed on as the license title, and the block becomes licenseText. A second
// License reports its own title and replaces the earlier text, and an unclosed block runs to the
// end of the script.
TEST(ScriptRun, License) {
  const struct {
    const char* script;
    std::vector<std::string> events;
    const char* text;
  } cases[] = {
      {"License=Terms\n{\nYou agree.  \n}", {"license-title:Terms"}, "You agree.\r\n"},
      {"License\n{\nYou agree.\n}", {}, "You agree.\r\n"},
      {"License=\n{\n}", {}, ""},
      {"License=A\n{\nfirst\n}\nLicense=B\n{\nsecond\n}", {"license-title:A", "license-title:B"}, "second\r\n"},
      {"License=T\n{\nnever closed", {"license-title:T"}, "never closed\r\n"},
  };
  for (const auto& c : cases) {
    ScriptRunRig run;
    run.Phase(c.script, LicensePhase);
    EXPECT_EQ(run.host.events, c.events) << c.script;
    EXPECT_EQ(run.LicenseText(), c.text) << c.script;
  }
}

// Setup values are expanded before RunCommand, and an undefined reference is passed through as
// written.
TEST(ScriptRun, ValuesAreExpandedBeforeUse) {
  ScriptRunRig run;
  run.host.variables = {{"sfxname", "C:\\dl\\app.exe"}, {"TEMP", "C:\\Tmp"}};
  run.Phase("Setup=%sfxname%\nSetup=%TEMP%\\x.exe\nSetup=%NOPE%", SetupPhase);
  EXPECT_EQ(run.host.events,
            (std::vector<std::string>{"setup:C:\\dl\\app.exe", "setup:C:\\Tmp\\x.exe", "setup:%NOPE%"}));
}

// Running all phases in AllPhases order on one rig groups the events by phase, presetup, delete,
// shortcut and setup, while keeping script order within each group.
TEST(ScriptRun, CommandsRunInScriptOrderEveryPhase) {
  const std::string script =
      "Presetup=a.exe\nDelete=old\\*\nShortcut=D,a.exe\nSetup=b.exe\nPresetup=c.exe\nDelete=*.bak\nSetup=d.exe";
  ScriptRunRig run;
  for (ScriptPhase phase : AllPhases) run.Phase(script, phase);
  EXPECT_EQ(run.host.events, (std::vector<std::string>{"presetup:a.exe", "presetup:c.exe", "delete:old\\*",
                                                       "delete:*.bak", "shortcut:D|a.exe||||", "setup:b.exe",
                                                       "setup:d.exe"}));
}

// ---- Hostile scripts ----

TEST(ScriptHostile, TenThousandLines) {
  // Five kinds of line repeat, so each kind appears 2000 times. The last Silent line is i = 9999,
  // whose i % 10 is 9, and the values used are only 4 and 9. The never-closed Text blocks take the
  // following lines as text, and that text must stay within StartTextLimit.
  std::string script;
  for (int i = 0; i < 10000; ++i) {
    switch (i % 5) {
      case 0: script += "Delete=*.tmp\n"; break;
      case 1: script += "Text\n"; break;  // a block that is never closed
      case 2: script += "Shortcut=\"D,\"\"\"\"," + std::to_string(i) + "\n"; break;
      case 3: script += "%A%%A%%A%=%B%\n"; break;
      default: script += "Silent=" + std::to_string(i % 10) + "\r\n"; break;
    }
  }
  ScriptRunRig run;
  // These references expand to thousands of characters, far beyond one line's capacity.
  run.host.variables = {{"A", std::string(3000, 'a')}, {"B", std::string(5000, 'b')}};
  for (ScriptPhase phase : AllPhases) run.Phase(script, phase);
  int deletes = 0, shortcuts = 0;
  for (const auto& e : run.host.events) {
    deletes += e == "delete:*.tmp";
    shortcuts += e.rfind("shortcut:", 0) == 0;
  }
  EXPECT_EQ(deletes, 2000);
  EXPECT_EQ(shortcuts, 2000);
  EXPECT_EQ(run.settings.silentMode, 9);
  ASSERT_NE(run.settings.startText, nullptr);
  EXPECT_LE(std::strlen(run.settings.startText), size_t(StartTextLimit));
}

// "Title=" plus 4089 't' fill the 4095-character line, so "Setup=tail.exe" is read as a line of
// its own. In DialogPhase that Setup does nothing, and the 100000-'u' line gives a 4089-'u' title
// whose later pieces match no keyword. The second run, in SetupPhase, executes the split-off
// Setup.
TEST(ScriptHostile, LongLinesAreCutAndTheRestIsReadAsALine) {
  ScriptRunRig run;
  // 4095 characters fill a line: 6 of "Title=" and 4089 of caption; the rest is a line of its own.
  run.Phase("Title=" + std::string(4089, 't') + "Setup=tail.exe\nTitle=" + std::string(100000, 'u'), DialogPhase);
  run.Phase("Title=" + std::string(4089, 't') + "Setup=tail.exe", SetupPhase);
  EXPECT_EQ(run.host.events, (std::vector<std::string>{"title:" + std::string(4089, 't'),
                                                       "title:" + std::string(4089, 'u'), "setup:tail.exe"}));
}

// HUGE is cut to 4095 characters, and an undefined name stays as written. Pairs of '%' have empty,
// undefined names, so 4000 '%' stay. "%P%P%P%" becomes "%", "P", "%", because inserted values are
// not scanned again.
TEST(ScriptHostile, HugeAndUndefinedVariables) {
  ScriptRunRig run;
  run.host.variables = {{"HUGE", std::string(1 << 20, 'h')}, {"P", "%"}};
  run.Phase("Title=%HUGE%\nTitle=%UNDEFINED%\nTitle=" + std::string(4000, '%') + "\nTitle=%P%P%P%\nTitle=%" +
                std::string(5000, 'n') + "%",
            DialogPhase);
  // The last line is cut inside the name: its '%' stays and the rest of the line is a line of its own.
  ASSERT_EQ(run.host.events.size(), 5u);
  EXPECT_EQ(run.host.events[0], "title:" + std::string(4095, 'h'));
  EXPECT_EQ(run.host.events[1], "title:%UNDEFINED%");
  EXPECT_EQ(run.host.events[2], "title:" + std::string(4000, '%'));
  EXPECT_EQ(run.host.events[3], "title:%P%");
  EXPECT_EQ(run.host.events[4], "title:%" + std::string(4088, 'n'));
}

// Lone quotes stay as characters in the shortcut fields. The TempMode value contains a comma, so
// it splits into "\"Sure?" and "T". The unclosed License block takes every following line as text,
// and because those lines also run, the inner Text starts its own block holding "nor here". Events
// follow AllPhases order: license, temp, then shortcuts.
TEST(ScriptHostile, UnterminatedQuotesAndBlocks) {
  ScriptRunRig run;
  const std::string script =
      "Shortcut=D,\"app.exe\nShortcut=\"\"\"\nTempMode=\"Sure?, T\nLicense=L\n{\nno end\nText\n{\nnor here";
  for (ScriptPhase phase : AllPhases) run.Phase(script, phase);
  EXPECT_EQ(run.host.events,
            (std::vector<std::string>{"license-title:L", "temp-folder", "ask:\"Sure?|T", "shortcut:D|\"app.exe||||",
                                      "shortcut:\"\"|||||"}));
  EXPECT_EQ(run.LicenseText(), "no end\r\nText\r\n{\r\nnor here\r\n");
  EXPECT_EQ(run.StartText(), "nor here\r\n");
}

// 2000 pieces of 4000 characters would go far past StartTextLimit. The text has to stop within the
// limit but less than one piece, with its "<br>" and one more character, short of it.
TEST(ScriptHostile, StartTextStopsAtTheTextAreaLimit) {
  ScriptRunRig run;
  run.host.variables["BIG"] = std::string(4000, 'x');
  std::string script;
  for (int i = 0; i < 2000; ++i) script += "Text=%BIG%\n";
  run.Phase(script, DialogPhase);
  const size_t length = std::strlen(run.settings.startText);
  EXPECT_LE(length, size_t(StartTextLimit));
  EXPECT_GT(length, size_t(StartTextLimit) - 4004 - 1);
}

// Twenty repeatable rounds of 20000 pseudo-random characters from a fixed seed: a quarter are any
// byte from 1 to 255, and the rest come from script syntax characters. The test only requires
// every phase to run through.
TEST(ScriptHostile, ArbitraryBytes) {
  uint32_t state = 12345;
  const char alphabet[] = "=,\"%{}\r\n\\@ TSPDsxa0129";
  for (int round = 0; round < 20; ++round) {
    std::string script;
    for (int i = 0; i < 20000; ++i) {
      state = state * 1103515245u + 12345u;
      const uint32_t r = state >> 16;
      // 1 + r % 255 is never 0, so no embedded terminator ends the C string early.
      script += r % 4 == 0 ? char(1 + r % 255) : alphabet[r % (sizeof alphabet - 1)];
    }
    // Known keywords now and then, so that commands act on the junk.
    for (size_t at = 0; at + 10 < script.size(); at += 997) script.replace(at, 9, round % 2 ? "\nText=%a" : "\nTempMode");
    ScriptRunRig run;
    // Mixed replies send TempMode questions down both paths, and after three the default yes
    // applies. The 4095-character value of "a" fills a whole line when expanded.
    run.host.answers = {true, false, true};
    run.host.variables = {{"a", std::string(4095, 'a')}};
    for (ScriptPhase phase : AllPhases) run.Phase(script, phase);
  }
}

// ---- Progress and numbers ----

TEST(Percent, Table) {
  // Percent is done times 100 divided by total, after both are shifted right by 8 bits whenever
  // either is above 1,000,000. A total that is zero before or after the shift gives 0, and done at
  // or above total gives 100. For example, 2000000 and 4000000 shift to 7812 and 15625, and 781200
  // / 15625 gives 49.
  const struct {
    uint32_t done, total, percent;
  } cases[] = {
      {0, 0, 0},
      {5, 4, 100},
      {5, 0, 0},
      {1000000, 2000000, 50},          // not above 1,000,000: no shift
      {2000000, 4000000, 49},          // both shifted: 7812 * 100 / 15625
      {0, 10, 0},
      {1, 3, 33},
      {2, 3, 66},
      {10, 10, 100},
      {999999, 1000000, 99},
      {1000000, 1000000, 100},
      {1000001, 1000001, 100},
      {1000001, 100, 0},               // total shifts to 0
      {1000001, 255, 0},
      {1000001, 256, 100},             // 3906 > 1
      {4294967295u, 4294967295u, 100},
      {1000192, 1000200, 100},         // 3907 of 3907 once shifted; unshifted it would be 99
      {3000000, 4294967295u, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Percent(c.done, c.total), c.percent) << c.done << " of " << c.total;
}

// Digits are grouped by three with the separator, or not grouped when the separator is 0, and
// negatives are written in parentheses without a minus. The whole int64 range works, including
// INT64_MIN, whose magnitude does not fit in int64. Its 27 characters plus the terminator must fit
// in FormatNumberSize.
TEST(FormatNumber, Table) {
  const struct {
    int64_t value;
    char separator;
    const char* text;
  } cases[] = {
      {0, ',', "0"},
      {7, ',', "7"},
      {999, ',', "999"},
      {1000, ',', "1,000"},
      {123456, ',', "123,456"},
      {1234567, ',', "1,234,567"},
      {2147483647, ',', "2,147,483,647"},
      {-1, ',', "(1)"},
      {-1234, ',', "(1,234)"},
      {INT32_MIN, ',', "(2,147,483,648)"},
      {1234567, '.', "1.234.567"},
      {1234567, ' ', "1 234 567"},
      {1234567, 0, "1234567"},
      // File sizes of 2 GiB and more are numbers like any other, not negative ones.
      {3000000000, ',', "3,000,000,000"},
      {INT64_MAX, ',', "9,223,372,036,854,775,807"},
      {INT64_MIN, ',', "(9,223,372,036,854,775,808)"},
  };
  for (const auto& c : cases) {
    char out[FormatNumberSize];
    EXPECT_TRUE(FormatNumber(c.value, c.separator, out, sizeof out)) << c.value;
    EXPECT_STREQ(out, c.text) << c.value;
  }
}

// "1,234" needs 6 bytes with its terminator. At size 5 the call returns false and leaves an empty
// string rather than a cut number, and at size 0 it returns false as well.
TEST(FormatNumber, TooSmallABufferGivesNothing) {
  char out[8] = "old";
  EXPECT_FALSE(FormatNumber(1234, ',', out, 5));
  EXPECT_STREQ(out, "");
  EXPECT_TRUE(FormatNumber(1234, ',', out, 6));
  EXPECT_STREQ(out, "1,234");
  EXPECT_FALSE(FormatNumber(1, ',', out, 0));
}

}  // namespace
}  // namespace vok
