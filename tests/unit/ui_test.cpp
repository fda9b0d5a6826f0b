/*
 * Checks the log, progress and message helpers through a ScriptedUi that records each logged line
 * with its highlight flag. Every test first calls ResetRunState, so the shared g_settings error
 * count starts from zero.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "sfx/settings.hpp"
#include "support/scripted_ui.hpp"
#include "ui/messages.hpp"
#include "ui/ui.hpp"

namespace vok {
namespace {

using test::ResetRunState;
using test::ScriptedUi;

TEST(UiLog, ErrorLinesAreCountedAndNamesAreNeverFormats) {
  ResetRunState();
  ScriptedUi ui;
  // The file name is passed as an argument, so its %s is printed as it stands; only the loaded
  // message text acts as a format.
  ReportError(nullptr, LoadMessage(MsgCrcFailed), "100%s done.txt");
  LogText("plain %s line");
  LogFormatted("%d files", 3);
  LogError(nullptr);  // counts only
  const char* empty = "";  // a message id without text loads as ""
  LogError(empty);          // nothing at all
  ReportError(nullptr, empty, "x");
  ASSERT_EQ(ui.log.size(), 3u);
  EXPECT_EQ(ui.log[0].text, "CRC failed in 100%s done.txt");
  EXPECT_TRUE(ui.log[0].highlight);
  EXPECT_EQ(ui.log[1].text, "plain %s line");
  EXPECT_FALSE(ui.log[1].highlight);
  EXPECT_EQ(ui.log[2].text, "3 files");
  // Only the first ReportError and LogError(nullptr) count: the two calls with an empty message
  // neither log a line nor add to the count.
  EXPECT_EQ(g_settings.errorCount, 2);
}

TEST(UiLog, LongTextsAreCut) {
  ResetRunState();
  ScriptedUi ui;
  std::string name(5000, 'n');
  ReportError(nullptr, "%s", name.c_str());
  LogFormatted("%s", name.c_str());
  ASSERT_EQ(ui.log.size(), 2u);
  // A reported error and a formatted line are both cut from 5000 characters to 1023.
  EXPECT_EQ(ui.log[0].text.size(), 1023u);
  EXPECT_EQ(ui.log[1].text.size(), 1023u);
}

TEST(UiProgress, PercentRules) {
  struct Case {
    uint32_t done, total, expected;
  };
  const Case cases[] = {
      {0, 0, 0},          {5, 0, 0},        {50, 100, 50},          {101, 100, 100},
      {1, 3, 33},         {999999, 1000000, 99}, {2000000, 4000000, 49}, {1000001, 1000000, 100},
      // Both values are shifted before a product that would overflow.
      {0xF0000000u, 0xF0000000u, 100}, {0x80000000u, 0xFFFFFFFFu, 50},
  };
  // Results are truncated and capped at 100, and a total of 0 gives 0; for example 1 of 3 gives
  // 33, and 101 of 100 gives 100.
  for (const Case& c : cases) EXPECT_EQ(Percent(c.done, c.total), c.expected) << c.done << "/" << c.total;
}

TEST(UiMessages, TableTextsAndRingOfEight) {
  EXPECT_STREQ(LoadMessage(MsgFileHeaderCorrupt), "The file \"%s\" header is corrupt");
  EXPECT_STREQ(LoadMessage(MsgErrorsEncountered),
               "Errors encountered while performing the operation\nLook at the information window for more details");
  EXPECT_STREQ(LoadMessage(MsgSeekError), "");
  EXPECT_STREQ(LoadMessage(122), "");
  const char* first = LoadMessage(MsgClose);
  std::set<const char*> buffers{first};
  // LoadMessage hands out eight buffers in turn, so the ninth load reuses the first one and
  // overwrites its text.
  for (int i = 0; i < 7; i++) buffers.insert(LoadMessage(MsgError));
  EXPECT_EQ(buffers.size(), 8u);
  EXPECT_STREQ(first, "Close");  // still intact after seven further loads
  const char* ninth = LoadMessage(MsgBytes);
  EXPECT_EQ(ninth, first);
  EXPECT_STREQ(first, "bytes");
}

}  // namespace
}  // namespace vok
