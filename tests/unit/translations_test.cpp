#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/blocks.hpp"
#include "platform/base.hpp"
#include "ui/messages.hpp"
#include "ui/translations.hpp"

namespace vok {
namespace {

// ---- Building blocks by hand ----

// Bitwise CRC-32, kept apart from the product's table code so that a fault in
// how keys are put together cannot hide behind the same code on both sides.
uint32_t ReferenceCrc(const std::string& bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? 0xEDB88320u : 0);
  }
  return ~crc;
}

std::string KeyOf(char prefix, const std::string& context, const std::string& text) {
  char key[16];
  std::snprintf(key, sizeof key, "%08x", ReferenceCrc(prefix + context + text));
  return key;
}
std::string MessageKey(const std::string& text) { return KeyOf('s', "", text); }
std::string DialogKey(const std::string& dialog, const std::string& text) { return KeyOf('$', dialog, text); }

const std::string kMarkerLine = "***messages***";
const std::string kSignature("Vok!\x1a\x07\x00", 7);

// An entry line as a translator writes it (text already escaped).
std::string Entry(const std::string& key, const std::string& text) { return key + "=\"" + text + "\""; }

// A text and a number, by appending (operator+ with a literal on the left
// trips a false -Wrestrict warning in GCC 12 at -O3).
std::string Numbered(const char* text, int n) { return std::string(text).append(std::to_string(n)); }

std::string Block(const std::vector<std::string>& lines) {
  std::string block = kMarkerLine + "\r\n";
  for (const std::string& line : lines) block += line + "\r\n";
  return block;
}

std::string TempPath(const std::string& name) {
  const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
  return testing::TempDir() + "vok_translations_" + info->name() + "_" + name;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

// A catalog loaded from a module image, through the file (the real road) and
// through memory; both must give the same block.
struct LoadedCatalog {
  MessageCatalog catalog{};
  bool loaded = false;

  explicit LoadedCatalog(const std::string& image, bool rtlDialog = false) {
    const std::string path = TempPath("module.exe");
    WriteFile(path, image);
    loaded = LoadTranslations(catalog, path.c_str(), path.c_str(), rtlDialog, IsArchiveSignatureAt);
    std::remove(path.c_str());
    MessageCatalog fromMemory{};
    const bool memoryLoaded =
        LoadTranslationsFromMemory(fromMemory, image.data(), image.size(), rtlDialog, IsArchiveSignatureAt);
    EXPECT_EQ(memoryLoaded, loaded);
    EXPECT_EQ(fromMemory.size, catalog.size);
    EXPECT_EQ(fromMemory.rightToLeft, catalog.rightToLeft);
    if (loaded && memoryLoaded) {
      EXPECT_EQ(std::string(fromMemory.data), std::string(catalog.data));
    }
    FreeTranslations(fromMemory);
  }
  ~LoadedCatalog() { FreeTranslations(catalog); }

  std::string Message(const std::string& text, int outSize = MaxMessage) const {
    std::vector<char> out(size_t(outSize) + 1, '#');
    Translate(catalog, text.c_str(), out.data(), outSize, nullptr, MessageText);
    EXPECT_EQ(out[size_t(outSize)], '#') << "wrote past the buffer";
    return out.data();
  }
  std::string Dialog(const std::string& dialog, const std::string& text, int outSize = MaxPath) const {
    std::vector<char> out(size_t(outSize) + 1, '#');
    Translate(catalog, text.c_str(), out.data(), outSize, dialog.c_str(), DialogText);
    EXPECT_EQ(out[size_t(outSize)], '#') << "wrote past the buffer";
    return out.data();
  }
};

// A module image: some code bytes, the block, then the archive.
std::string Module(const std::string& block) { return std::string(3000, '\x90') + block + kSignature + "archive"; }

// ---- Keys ----

TEST(TranslationKeys, CrcOfPrefixContextAndText) {
  // Fixed points, worked out with an independent CRC-32.
  const struct {
    const char* text;
    const char* context;
    TranslationKind kind;
    const char* key;
  } cases[] = {
      {"Select destination folder", nullptr, MessageText, "28b64ee0"},
      {"Close", nullptr, MessageText, "28968711"},
      {"LTR", "LTR", DialogText, "50a17ae8"},
      {"", "STARTDLG", DialogText, "3478d231"},
  };
  for (const auto& c : cases) {
    char key[9];
    TranslationKey(c.text, c.context, c.kind, key);
    EXPECT_STREQ(key, c.key) << c.text;
  }
  EXPECT_EQ(MessageKey("Close"), "28968711");  // the test's own keys agree
}

// ---- Lookups ----

TEST(Translate, KnownAndUnknownTexts) {
  const LoadedCatalog loaded(Module(Block({
      "; comment lines and blank lines are not entries",
      "",
      Entry(MessageKey("Close"), "Schließen"),
      Entry(DialogKey("STARTDLG", "Install"), "Installieren"),
      Entry(DialogKey("GETPASSWORD1", "Install"), "Einrichten"),
      Entry(MessageKey(""), "(leer)"),
  })));
  ASSERT_TRUE(loaded.loaded);
  EXPECT_EQ(loaded.Message("Close"), "Schließen");
  EXPECT_EQ(loaded.Message("Error"), "Error");  // no entry: the source text
  EXPECT_EQ(loaded.Message(""), "(leer)");
  // Kind and context are part of the key.
  EXPECT_EQ(loaded.Dialog("STARTDLG", "Install"), "Installieren");
  EXPECT_EQ(loaded.Dialog("GETPASSWORD1", "Install"), "Einrichten");
  EXPECT_EQ(loaded.Dialog("ASKNEXTVOL", "Install"), "Install");
  EXPECT_EQ(loaded.Message("Install"), "Install");
  EXPECT_EQ(loaded.Dialog("STARTDLG", "Close"), "Close");

  // In place: a translation replaces the text, an unknown text stays.
  char buffer[MaxMessage] = "Close";
  Translate(loaded.catalog, buffer, buffer, sizeof buffer, nullptr, MessageText);
  EXPECT_STREQ(buffer, "Schließen");
  std::strcpy(buffer, "Error");
  Translate(loaded.catalog, buffer, buffer, sizeof buffer, nullptr, MessageText);
  EXPECT_STREQ(buffer, "Error");
  // A source longer than the output is cut, and so is a translation.
  EXPECT_EQ(loaded.Message("Unknown text", 5), "Unkn");
  EXPECT_EQ(loaded.Message("Close", 4), "Sch");
}

TEST(Translate, EmptyCatalogCopiesTheSource) {
  MessageCatalog empty{};
  char out[8];
  Translate(empty, "Close", out, sizeof out, nullptr, MessageText);
  EXPECT_STREQ(out, "Close");
  Translate(empty, "A longer text", out, sizeof out, "STARTDLG", DialogText);
  EXPECT_STREQ(out, "A longe");
  Translate(empty, nullptr, out, sizeof out, nullptr, MessageText);
  EXPECT_STREQ(out, "");
}

TEST(Translate, EntrySyntax) {
  const std::string k = MessageKey("Close");
  const struct {
    std::string line;
    std::string expected;  // what "Close" translates to with only this line
  } cases[] = {
      {Entry(k, "Zu"), "Zu"},
      {Entry(k, ""), ""},
      // The text ends at the line's last double quote: quotes inside stay, and
      // whatever follows the last one is dropped.
      {Entry(k, "a\"b"), "a\"b"},
      {k + "=\"Zu\"  ; trailing note", "Zu"},
      {k + "=\"Zu\" \"x", "Zu\" "},
      // Escapes.
      {Entry(k, "say \\\"hi\\\""), "say \"hi\""},
      {Entry(k, "one\\ntwo"), "one\ntwo"},
      {Entry(k, "tab\\there"), "tab\there"},
      {Entry(k, "cr\\rhere"), "cr\rhere"},
      {Entry(k, "C:\\\\dir"), "C:\\dir"},
      {Entry(k, "C:\\dir\\q"), "C:\\dir\\q"},  // no escape: the backslash stays
      {Entry(k, "\\\\n"), "\\n"},              // an escaped backslash before an n
      // Broken entries never match.
      {k + " =\"Zu\"", "Close"},
      {k + "=Zu", "Close"},
      {k + "\"Zu\"", "Close"},
      {k.substr(0, 7) + "=\"Zu\"", "Close"},
      {k + "0=\"Zu\"", "Close"},
      {std::string("0").append(k).append("=\"Zu\""), "Close"},
      {std::string(" ").append(Entry(k, "Zu")), "Close"},
      // No closing quote: the text runs to the end of its line.
      {k + "=\"Zu", "Zu"},
  };
  for (const auto& c : cases) {
    // Once in the middle of a block and once as its last line.
    const LoadedCatalog middle(Module(Block({Entry(MessageKey("Error"), "Fehler"), c.line, "; end"})));
    EXPECT_EQ(middle.Message("Close"), c.expected) << c.line;
    EXPECT_EQ(middle.Message("Error"), "Fehler") << c.line;
    // (At the end of the file: in a module the last line would run on into
    // whatever follows the block, up to a NUL.)
    const LoadedCatalog last(kMarkerLine + "\n" + c.line);
    EXPECT_EQ(last.Message("Close"), c.expected) << c.line;
  }
}

TEST(Translate, UpperCaseKeysNeverMatch) {
  // A text whose key has letters in it.
  std::string text = "Close";
  for (int i = 0; MessageKey(text).find_first_of("abcdef") == std::string::npos; ++i) text = Numbered("Close", i);
  std::string upper = MessageKey(text);
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  const LoadedCatalog loaded(Module(Block({Entry(upper, "upper")})));
  EXPECT_EQ(loaded.Message(text), text);
}

TEST(Translate, LineBreaksOfAnyKindSeparateEntries) {
  const std::string image = Module(kMarkerLine + "\n" + Entry(MessageKey("Close"), "A") + "\r" +
                                   Entry(MessageKey("Error"), "B") + "\n\n\r\n\r\r" + Entry(MessageKey("bytes"), "C") +
                                   "\x0c" + Entry(MessageKey("Next volume"), "D") + "\r\n");
  const LoadedCatalog loaded(image);
  EXPECT_EQ(loaded.Message("Close"), "A");
  EXPECT_EQ(loaded.Message("Error"), "B");
  EXPECT_EQ(loaded.Message("bytes"), "C");
  EXPECT_EQ(loaded.Message("Next volume"), "D");
}

TEST(Translate, LongTexts) {
  const std::string k = MessageKey("Close");
  const std::string d = DialogKey("STARTDLG", "Install");
  const std::string longText(2000, 'x');
  {
    // Inside the block a text is cut only by the receiving buffer.
    const LoadedCatalog loaded(Module(Block({Entry(k, longText), Entry(d, longText), "; end"})));
    EXPECT_EQ(loaded.Message("Close"), longText.substr(0, MaxMessage - 1));
    EXPECT_EQ(loaded.Dialog("STARTDLG", "Install"), longText.substr(0, MaxPath - 1));
  }
  // The last entry of a block is taken up to 255 characters, then cut at its
  // last quote among them: the closing quote lies beyond them.
  const struct {
    std::string text;
    std::string expected;
  } lastEntries[] = {
      {longText, longText.substr(0, 255)},
      {"a\"" + longText, "a"},
      {std::string(254, 'y'), std::string(254, 'y')},
  };
  for (const auto& c : lastEntries) {
    const LoadedCatalog loaded(kMarkerLine + "\n" + Entry(d, c.text));
    EXPECT_EQ(loaded.Dialog("STARTDLG", "Install"), c.expected) << c.text.size();
  }
}

// ---- Finding the block ----

TEST(TranslationBlock, WhereTheMarkerMayStand) {
  const std::string block = Block({Entry(MessageKey("Close"), "Zu")});
  const struct {
    const char* what;
    std::string image;
    bool found;
    const char* close;  // "Close" translated
  } cases[] = {
      {"at the start", block + kSignature, true, "Zu"},
      {"behind code", Module(block), true, "Zu"},
      {"without an archive", std::string(100, 'c') + block, true, "Zu"},
      {"behind the signature", std::string(100, 'c') + kSignature + block, false, "Close"},
      {"behind the signature's six bytes", std::string(100, 'c') + kSignature.substr(0, 6) + block, false, "Close"},
      {"behind five bytes of it", std::string(100, 'c') + kSignature.substr(0, 5) + block, true, "Zu"},
      {"no marker", std::string(100, 'c') + kSignature, false, "Close"},
      {"two asterisks are not enough", std::string(100, 'c') + "**messages***\n" + Entry(MessageKey("Close"), "Zu"),
       false, "Close"},
      {"empty file", "", false, "Close"},
      // The search looks at offsets up to 16 bytes before the end of what it read.
      {"marker and three bytes", "***messages**abc", true, "Close"},
      {"marker and two bytes", "***messages**ab", false, "Close"},
  };
  for (const auto& c : cases) {
    const LoadedCatalog loaded(c.image);
    EXPECT_EQ(loaded.loaded, c.found) << c.what;
    EXPECT_EQ(loaded.Message("Close"), c.close) << c.what;
  }
}

TEST(TranslationBlock, SearchAcrossReads) {
  // Reads of 8192 bytes that overlap by 16: the first read looks at offsets
  // 0 to 8176, the next from 8176 on, and 64 reads end at offset 523264. A
  // marker at 8177 to 8179 lies wholly in the first read but past its last
  // offset; from 8180 to 8191 it straddles the boundary. The filler is a run of
  // asterisks, which the marker's own first bytes must not be confused by.
  const std::string block = Block({Entry(MessageKey("Close"), "Zu")});
  const struct {
    int offset;
    bool found;
  } cases[] = {
      {8175, true}, {8176, true}, {8177, true}, {8179, true},
      {8185, true}, {8191, true}, {8192, true}, {16352, true}, {16360, true},
      {523264, true}, {523265, false}, {600000, false},
  };
  for (const auto& c : cases) {
    const std::string image = std::string(size_t(c.offset), '*') + block + std::string(100, 'z') + kSignature;
    const LoadedCatalog loaded(image);
    EXPECT_EQ(loaded.loaded, c.found) << c.offset;
    EXPECT_EQ(loaded.Message("Close"), c.found ? "Zu" : "Close") << c.offset;
  }
}

TEST(TranslationBlock, SizeLimitAndNulEnd) {
  // 64 KiB from the marker on belong to the block; a NUL ends it earlier.
  std::string lines = kMarkerLine + "\n";
  int entries = 0;
  while (lines.size() < TranslationBlockLimit - 40) {
    lines += Entry(MessageKey(Numbered("text ", entries)), Numbered("t", entries)) + "\n";
    ++entries;
  }
  const std::string firstAfter = Entry(MessageKey("after the limit"), "no") + "\n";
  lines += std::string(size_t(TranslationBlockLimit - int(lines.size())), '\n');
  ASSERT_EQ(int(lines.size()), TranslationBlockLimit);
  {
    const LoadedCatalog loaded(Module(lines + firstAfter));
    EXPECT_EQ(loaded.Message("text 0"), "t0");
    EXPECT_EQ(loaded.Message(Numbered("text ", entries - 1)), Numbered("t", entries - 1));
    EXPECT_EQ(loaded.Message("after the limit"), "after the limit");
    EXPECT_LE(loaded.catalog.size, TranslationBlockLimit);
  }
  {
    const std::string image =
        Module(Block({Entry(MessageKey("Close"), "Zu")}) + std::string(1, '\0') + Entry(MessageKey("Error"), "F"));
    const LoadedCatalog loaded(image);
    EXPECT_EQ(loaded.Message("Close"), "Zu");
    EXPECT_EQ(loaded.Message("Error"), "Error");
    EXPECT_EQ(int(std::strlen(loaded.catalog.data)), loaded.catalog.size);
  }
}

TEST(TranslationBlock, BareNameIsBesideTheModule) {
  const std::string module = TempPath("module.exe");
  WriteFile(module, Module(Block({Entry(MessageKey("Close"), "Zu")})));
  const std::string folder = module.substr(0, module.find_last_of("/\\") + 1);
  const std::string bare = module.substr(folder.size());
  MessageCatalog catalog{};
  // The name part of the module path gives way to the bare name.
  EXPECT_TRUE(LoadTranslations(catalog, bare.c_str(), (folder + "another.exe").c_str(), false));
  char out[MaxMessage];
  Translate(catalog, "Close", out, sizeof out, nullptr, MessageText);
  EXPECT_STREQ(out, "Zu");
  EXPECT_FALSE(LoadTranslations(catalog, bare.c_str(), (folder + "no such folder/another.exe").c_str(), false));
  EXPECT_EQ(catalog.data, nullptr);
  // A module path without a folder: nothing to go by.
  EXPECT_FALSE(LoadTranslations(catalog, bare.c_str(), "module.exe", false));
  EXPECT_FALSE(LoadTranslations(catalog, (folder + "no such file").c_str(), module.c_str(), false));
  EXPECT_FALSE(LoadTranslations(catalog, nullptr, module.c_str(), false));
  EXPECT_EQ(catalog.data, nullptr);
  std::remove(module.c_str());
}

TEST(TranslationBlock, ReloadReplacesTheBlock) {
  const std::string a = Module(Block({Entry(MessageKey("Close"), "A")}));
  MessageCatalog catalog{};
  ASSERT_TRUE(LoadTranslationsFromMemory(catalog, a.data(), a.size(), false));
  const std::string none = "no block here";
  EXPECT_FALSE(LoadTranslationsFromMemory(catalog, none.data(), none.size(), false));
  EXPECT_EQ(catalog.data, nullptr);
  EXPECT_EQ(catalog.size, 0);
  EXPECT_FALSE(LoadTranslationsFromMemory(catalog, nullptr, 100, false));
  FreeTranslations(catalog);
}

// ---- Direction and scale ----

TEST(TranslationBlock, RightToLeft) {
  const std::string ltrKey = DialogKey("LTR", "LTR");
  const struct {
    std::string image;
    bool rtlDialog;
    bool rightToLeft;
  } cases[] = {
      {Module(Block({Entry(ltrKey, "RTL")})), false, true},
      {Module(Block({Entry(ltrKey, "LTR")})), false, false},
      {Module(Block({Entry(ltrKey, "rtl")})), false, false},
      {Module(Block({Entry(ltrKey, "RTL ")})), false, false},
      {Module(Block({Entry(MessageKey("LTR"), "RTL")})), false, false},  // kind 1 only
      {Module(Block({Entry(ltrKey, "LTR")})), true, true},               // the module's own dialog decides
      {Module(""), true, true},
      {Module(""), false, false},
  };
  for (const auto& c : cases) {
    const LoadedCatalog loaded(c.image, c.rtlDialog);
    EXPECT_EQ(loaded.catalog.rightToLeft, c.rightToLeft) << c.image.substr(3000, 60);
  }
}

TEST(DialogScale, Entries) {
  const struct {
    const char* text;  // null: no scale entry
    int x, y;
    bool scaled;
  } cases[] = {
      {nullptr, 100, 100, false},
      {"120*110", 120, 110, true},
      {"150*100", 150, 100, true},
      {"100*100", 100, 100, false},
      {"100*", 100, 0, true},
      {"*", 0, 0, true},
      {"150", 100, 100, false},  // no '*': not a scale
      {"abc", 100, 100, false},
      {"-50*+20", 0, 0, true},  // digits only, no sign
      {"80 * 90", 80, 0, true},
      {"99999999999999999999*5", MaxDialogScale, 5, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines = {Entry(DialogKey("OTHERDLG", ""), "200*200")};
    if (c.text != nullptr) lines.push_back(Entry(DialogKey("STARTDLG", ""), c.text));
    const LoadedCatalog loaded(Module(Block(lines)));
    int x = -1, y = -1;
    EXPECT_EQ(GetDialogScale(loaded.catalog, "STARTDLG", &x, &y), c.scaled) << (c.text ? c.text : "none");
    EXPECT_EQ(x, c.x) << (c.text ? c.text : "none");
    EXPECT_EQ(y, c.y) << (c.text ? c.text : "none");
  }
  MessageCatalog empty{};
  int x = 0, y = 0;
  EXPECT_FALSE(GetDialogScale(empty, "STARTDLG", &x, &y));
  EXPECT_EQ(x, 100);
  EXPECT_EQ(y, 100);
}

TEST(DialogScale, Geometry) {
  // A 400 x 300 window at (100, 50) around a 394 x 270 client area.
  const DialogRect window{100, 50, 499, 349};
  const DialogRect client{0, 0, 394, 270};
  const DialogFrame frame = MeasureDialogFrame(window, client);
  EXPECT_EQ(frame.width, 6);
  EXPECT_EQ(frame.height, 30);

  // '150*100' widens the dialog by half and keeps its height.
  const DialogPlacement dialog = ScaleDialogSize(client, frame, 150, 100);
  EXPECT_EQ(dialog.width, 394 * 3 / 2 + 6);
  EXPECT_EQ(dialog.height, 300);

  // Children: the frame height less a dialog frame of 3, half the frame width.
  const DialogFrame childFrame{frame.width, frame.height - 3};
  const struct {
    DialogRect child;
    int x, y;
    DialogPlacement expected;
  } cases[] = {
      {{110, 80, 209, 99}, 150, 100, {10, 3, 150, 20}},  // (10 - 3) * 1.5 = 10.5 truncated
      {{110, 80, 209, 99}, 100, 100, {7, 3, 100, 20}},
      {{101, 60, 110, 69}, 150, 100, {-3, -17, 15, 10}},
      {{102, 77, 103, 78}, 150, 200, {-1, 0, 3, 4}},  // -1.5 truncates toward zero
      {{110, 80, 209, 99}, 50, 50, {3, 1, 50, 10}},
  };
  for (const auto& c : cases) {
    const DialogPlacement p = ScaleChildPlacement(c.child, window, childFrame, c.x, c.y);
    EXPECT_EQ(p.left, c.expected.left) << c.child.left << "," << c.child.top;
    EXPECT_EQ(p.top, c.expected.top) << c.child.left << "," << c.child.top;
    EXPECT_EQ(p.width, c.expected.width) << c.child.left << "," << c.child.top;
    EXPECT_EQ(p.height, c.expected.height) << c.child.left << "," << c.child.top;
  }
  // The largest scale on extreme rectangles stays in range.
  const DialogPlacement big = ScaleChildPlacement({-2000000000, 0, 2000000000, 10}, {0, 0, 10, 10}, childFrame,
                                                  MaxDialogScale, MaxDialogScale);
  EXPECT_EQ(big.left, INT32_MIN);
  EXPECT_EQ(big.width, INT32_MAX);
}

// ---- The process-wide catalog and LoadMessage ----

TEST(LoadMessage, TranslatedWhenTheBlockHasTheText) {
  const std::string image = Module(Block({
      Entry(MessageKey("Close"), "Schließen"),
      Entry(MessageKey("Errors encountered while performing the operation\n"
                       "Look at the information window for more details"),
            "Fehler\\nSiehe Protokoll"),
      Entry(MessageKey(""), "(leer)"),
  }));
  EXPECT_STREQ(LoadMessage(MsgClose), "Close");
  ASSERT_TRUE(LoadTranslationsFromMemory(g_messageCatalog, image.data(), image.size(), false));
  EXPECT_STREQ(LoadMessage(MsgClose), "Schließen");
  EXPECT_STREQ(LoadMessage(MsgErrorsEncountered), "Fehler\nSiehe Protokoll");
  EXPECT_STREQ(LoadMessage(MsgError), "Error");
  // Ids without a text load the empty text, and that may have a translation.
  EXPECT_STREQ(LoadMessage(MsgSeekError), "(leer)");
  // Translations fill the ring as the English texts do.
  const char* first = LoadMessage(MsgClose);
  for (int i = 0; i < 7; i++) LoadMessage(MsgError);
  EXPECT_STREQ(first, "Schließen");
  EXPECT_EQ(LoadMessage(MsgBytes), first);
  FreeTranslations(g_messageCatalog);
  EXPECT_STREQ(LoadMessage(MsgClose), "Close");
  EXPECT_STREQ(LoadMessage(MsgSeekError), "");
}

}  // namespace
}  // namespace vok
