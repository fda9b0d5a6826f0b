#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/memory.hpp"
#include "ui/html_text.hpp"

namespace vok {
namespace {

const std::string kStyle = "<style>body{font-family:\"Arial\";font-size:12;}</style>";
const std::string kHead = "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>";

std::string ToHtml(const std::string& text) {
  std::vector<char> buffer(HtmlBufferSize(text.size()));
  std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
  EXPECT_TRUE(PlainToHtml(buffer.data(), buffer.size()));
  return buffer.data();
}

std::string ToPlain(const std::string& text) {
  char* plain = HtmlToPlain(text.c_str());
  EXPECT_NE(plain, nullptr);
  if (plain == nullptr) return {};
  std::string result = plain;
  Free(plain);
  return result;
}

// What the dialog shows when no browser can be hosted.
std::string Fallback(const std::string& text) {
  std::vector<char> buffer(HtmlBufferSize(text.size()));
  std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
  if (!ContainsClosingTag(buffer.data())) {
    EXPECT_TRUE(PlainToHtml(buffer.data(), buffer.size()));
  }
  return ToPlain(buffer.data());
}

TEST(HtmlText, ClosingTagDecidesHtml) {
  struct Case {
    const char* text;
    bool html;
  } cases[] = {
      {"", false},
      {"plain text", false},
      {"<b>bold</b>", true},
      {"</>", true},               // '>' at position 2 of the '<': the nearest counted
      {"</x>", true},
      {"<//>", true},
      {"</12345678901234567>", true},    // '>' at position 19 of the '<'
      {"</123456789012345678>", false},  // position 20: too far
      {"< /b>", false},            // the '/' must follow the '<' directly
      {"<b>not closed", false},
      {"</", false},               // ends right after the slash: nothing read past the text
      {"</a", false},
      {"a</li", false},
      {"x </b> y", true},
  };
  for (const Case& c : cases) EXPECT_EQ(ContainsClosingTag(c.text), c.html) << c.text;
}

TEST(HtmlText, PlainToHtmlBreaksAndBlanks) {
  struct Case {
    const char* text;
    const char* body;
  } cases[] = {
      {"", ""},
      {"Line 1\r\n\r\nLine 2", "Line 1<br>Line 2"},
      {"a\r\nb", "a\r\nb"},  // a single line break stays as it is
      {"a\r\n\r\n\r\nb", "a<br><br>b"},
      {"a\r\n\r\n\r\n\r\nb", "a<br><br><br>b"},
      {"a\r\n\r\n\r\nb\r\n\r\nc", "a<br><br>b<br>c"},
      {"a\r\n\r\n\r\n", "a<br><br>"},
      {"a\n\nb", "a\n\nb"},    // bare line feeds are no pairs
      {"a\r\r\n\nb", "a\r\r\n\nb"},
      {"a  b", "a &nbsp;b"},
      {"a   b", "a &nbsp;&nbsp;b"},
      {" a", " a"},  // a single leading blank stays
      {"  a", " &nbsp;a"},
      {"a \r\n\r\n b", "a <br> b"},  // the blank after the run follows no blank
  };
  for (const Case& c : cases) EXPECT_EQ(ToHtml(c.text), kStyle + c.body) << c.text;
}

TEST(HtmlText, PlainToHtmlRefusesWhatDoesNotFit) {
  char buffer[80];
  std::strcpy(buffer, "a      b");
  // Style block (54) + "a " + 5 x "&nbsp;" + "b" + terminator = 88 bytes.
  EXPECT_FALSE(PlainToHtml(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "a      b");
  EXPECT_FALSE(PlainToHtml(buffer, 0));
  // Exactly fitting works and leaves nothing past the terminator touched.
  std::string expected = kStyle + "ab";
  std::vector<char> exact(expected.size() + 2, '#');
  std::strcpy(exact.data(), "ab");
  exact.back() = '#';
  ASSERT_TRUE(PlainToHtml(exact.data(), expected.size() + 1));
  EXPECT_EQ(std::string(exact.data()), expected);
  EXPECT_EQ(exact.back(), '#');
}

TEST(HtmlText, PlainToHtmlWorstCasesFitTheBufferSize) {
  // All blanks: nearly every character grows sixfold; runs of pairs double.
  for (std::string text : {std::string(5000, ' '), std::string(3000, '\r'), std::string()}) {
    if (text.empty())
      for (int i = 0; i < 2000; i++) text += "\r\n";
    std::vector<char> buffer(HtmlBufferSize(text.size()) + 16, '#');
    std::memcpy(buffer.data(), text.c_str(), text.size() + 1);
    ASSERT_TRUE(PlainToHtml(buffer.data(), buffer.size() - 16));
    for (size_t i = buffer.size() - 16; i < buffer.size(); i++) ASSERT_EQ(buffer[i], '#');
  }
  EXPECT_EQ(HtmlBufferSize(SIZE_MAX / 2), 0u);
}

TEST(HtmlText, HtmlToPlainCases) {
  struct Case {
    const char* text;
    const char* plain;
  } cases[] = {
      // HTML (some closing tag): line breaks are blanks, entities go.
      {"<b>a</b>\r\nb", "a b"},
      {"\r\n<b>a</b>", "a"},  // no blank at the start
      {"<b>a</b> \r\n b", "a b"},
      {"x&amp;y</b>", "xy"},
      {"x&#160;y</b>", "xy"},
      {"a & b</b>", "a & b"},                       // no ';' near: kept
      {"a&12345678901234567890;</b>", "a&12345678901234567890;"},  // ';' 21 away: kept
      {"a&1234567890123456789;b</b>", "ab"},       // ';' 20 away: an entity
      {"a&</b>", "a&"},
      {"p1</p>p2</P>", "p1\r\n\r\np2\r\n\r\n"},
      {"a<br>b<BR>c<br/>d</b>", "a\r\nb\r\ncd"},  // only the bare tag breaks
      {"<style>p{x:1}</style>text</b>", "text"},
      {"<STYLE>b</b>c</Style>d", "d"},
      {"<style>never closed</b>", ""},
      {"a<b", "a"},  // an unclosed tag hides the rest
      {"a</b", "a"},
      // Plain text: tags still go, everything else stays, blanks do not double.
      {"a\r\nb", "a\r\nb"},
      {"x &amp; y", "x &amp; y"},
      {"a    b", "a b"},
      {"  a", " a"},
      {"a<b>c", "ac"},
  };
  for (const Case& c : cases) EXPECT_EQ(ToPlain(c.text), c.plain) << c.text;
}

TEST(HtmlText, FallbackShowsWhatThePageWould) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"Line 1\r\n\r\nLine 2", "Line 1\r\nLine 2"},
      {"Line 1\r\nLine 2", "Line 1 Line 2"},
      {"a  b", "a b"},
      {"Tom &amp; Jerry</b>", "Tom Jerry"},  // the entity goes, and so does the second blank
      {"Welcome to the <b>demo</b>.\r\n", "Welcome to the demo. "},
      {"You accept the terms.\r\n", "You accept the terms. "},
      // The default start text: its list items run together, broken only at <br>.
      {" <ul><li>Press <b>Install</b> button.</li><br><br> <li>Use <b>Browse</b>.</lI><br><br> <lI>Done.</lI></ul>",
       " Press Install button.\r\n\r\n Use Browse.\r\n\r\n Done."},
  };
  for (const Case& c : cases) EXPECT_EQ(Fallback(c.text), c.shown) << c.text;
}

TEST(HtmlText, AssemblePageWrapsTheText) {
  struct Case {
    const char* text;
    bool charset;
    std::string page;
  } cases[] = {
      {"<b>x</b>", false, "<html><b>x</b></html>"},
      {"<b>x</b>", true, "<html>" + kHead + "<b>x</b></html>"},
      {" \r\n<HTML><b>x</b></html>", false, "<html><b>x</b></html>"},  // its own tag goes, its end ends ours
      {"<html>plain", false, kStyle + "<html>plain"},
      {"a  b", false, kStyle + "<html>a &nbsp;b</html>"},
      {"a  b", true, kStyle + "<html>" + kHead + "a &nbsp;b</html>"},
      {"", true, kStyle + "<html>" + kHead + "</html>"},
  };
  for (const Case& c : cases) {
    std::vector<char> page(HtmlBufferSize(std::strlen(c.text)));
    long charsetAt = 0;
    long length = AssemblePage(c.text, c.charset, page.data(), page.size(), &charsetAt);
    EXPECT_EQ(std::string(page.data()), c.page) << c.text;
    EXPECT_EQ(length, long(c.page.size()));
    if (c.charset) {
      ASSERT_GE(charsetAt, 0);
      EXPECT_EQ(std::string(page.data() + charsetAt, 5), "utf-8") << c.text;
    } else {
      EXPECT_EQ(charsetAt, -1);
    }
  }
  char small[8];
  long charsetAt = 0;
  EXPECT_EQ(AssemblePage("text", true, small, sizeof small, &charsetAt), -1);
  EXPECT_EQ(small[0], 0);
  EXPECT_EQ(charsetAt, -1);
}

// Hostile texts: everything stays inside its buffers (the sanitizer build
// watches), takes time in proportion to the text, and keeps the bounds.
TEST(HtmlText, HostileTextsStayBounded) {
  std::vector<std::string> texts = {
      std::string(1 << 20, '<'),
      std::string(1 << 20, '&'),
      std::string(1 << 20, ' '),
      "</" + std::string(1 << 20, '/'),
      std::string("<style>") + std::string(1 << 20, '<'),
      std::string(1 << 19, '\n') + "</b>",
  };
  std::string mixed;
  for (int i = 0; i < 100000; i++) mixed += "</p>&x;<br>\r\n\r\n  <style></st";
  texts.push_back(mixed);
  std::string tags;
  for (int i = 0; i < 100000; i++) tags += "</b><style>x</style>";
  texts.push_back(tags);
  // A NUL ends a text: what follows is never looked at.
  texts.push_back(std::string("a</b>\0<style>", 13));
  for (const std::string& text : texts) {
    const std::string plain = ToPlain(text);
    EXPECT_LE(plain.size(), std::strlen(text.c_str()));
    std::vector<char> page(HtmlBufferSize(text.size()));
    long charsetAt;
    long length = AssemblePage(text.c_str(), true, page.data(), page.size(), &charsetAt);
    ASSERT_GE(length, 0);
    EXPECT_EQ(size_t(length), std::strlen(page.data()));
    const std::string shown = Fallback(text);
    EXPECT_LE(shown.size(), HtmlBufferSize(text.size()));
  }
}

}  // namespace
}  // namespace vok
