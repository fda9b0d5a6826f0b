// The decisions of the formatted text viewer and the DPI handling that Wine
// cannot show: its HTML engine is switched off in the tests, and it changes
// no monitor's DPI while a window is open.
#include <gtest/gtest.h>

#include <string>

#include "ui/dpi_rules.hpp"
#include "ui/link_rules.hpp"

namespace vok {
namespace {

TEST(ExternalLink, OnlyWebAndMailAddressesThatCannotBreakOutOfACommandLine) {
  const std::string longHost = "http://" + std::string(MaxExternalLink - 7, 'a');
  struct Case {
    std::string url;
    bool external;
  } cases[] = {
      {"http://example.test/", true},
      {"https://example.test/path?q=1#top", true},
      {"HTTPS://Example.Test", true},
      {"mailto:someone@example.test", true},
      {"MailTo:a@b", true},
      {"http://user:pw@example.test/", true},
      {"https://example.test/a%20b", true},
      {longHost, true},
      {longHost + "a", false},  // one past the limit
      {"http://", false},
      {"https:///etc/passwd", false},
      {"http://?x", false},
      {"mailto:", false},
      {"file:///C:/Windows/System32/calc.exe", false},
      {"file://server/share/setup.exe", false},
      {"javascript:alert(1)", false},
      {"vbscript:msgbox(1)", false},
      {"res://ieframe.dll/", false},
      {"about:blank", false},
      {"ms-settings:", false},
      {"search-ms:query=x", false},
      {"\\\\server\\share\\x.exe", false},
      {"C:\\Windows\\notepad.exe", false},
      {"ftp://example.test/", false},
      {"httpx://example.test/", false},
      {"http:example.test", false},
      {" http://example.test/", false},
      {"http://example.test/\" --flag", false},  // a quote ends the browser's argument
      {"http://example.test/a b", false},
      {"http://example.test/\tb", false},
      {"http://example.test/\\..\\x", false},
      {"http://example.test/<x>", false},
      {"http://example.test/a|b", false},
      {"http://ex\xC3\xA4mple.test/", false},  // non-ASCII: the engine hands it on encoded
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsExternalLink(c.url.c_str()), c.external) << c.url;
  EXPECT_FALSE(IsExternalLink(nullptr));
}

TEST(Navigation, OnlyTheOwnPageStaysAndOnlyAClickedLinkLeaves) {
  using A = NavigationAction;
  struct Case {
    const char* url;
    bool topLevel, ownLoad, pageShown;
    A action;
  } cases[] = {
      // The view loading its page.
      {"about:blank", true, true, false, A::Allow},
      {"ABOUT:BLANK", true, true, false, A::Allow},
      // The page's own anchors, whenever.
      {"about:blank#license", true, false, true, A::Allow},
      {"about:blank#", false, false, true, A::Allow},
      // Blanking the page from a link or a frame is not the view's doing.
      {"about:blank", true, false, true, A::Refuse},
      {"about:blank", false, true, false, A::Refuse},
      {"about:blankx", true, true, false, A::Refuse},
      {"about:config", true, true, false, A::Refuse},
      // A clicked link in the shown page.
      {"https://example.test/", true, false, true, A::OpenExternal},
      {"mailto:a@example.test", true, false, true, A::OpenExternal},
      // The same address from a frame, a redirect during the load, or before
      // the page is on the screen: nobody clicked it.
      {"https://example.test/", false, false, true, A::Refuse},
      {"https://example.test/", true, true, false, A::Refuse},
      {"https://example.test/", true, false, false, A::Refuse},
      // Schemes that never leave.
      {"file:///C:/setup.exe", true, false, true, A::Refuse},
      {"javascript:void(0)", true, false, true, A::Refuse},
      {"res://shdoclc.dll/navcancl.htm", true, false, true, A::Refuse},
      {"", true, false, true, A::Refuse},
      {nullptr, true, true, false, A::Refuse},
  };
  for (const Case& c : cases) {
    const NavigationRequest request{c.url, c.topLevel, c.ownLoad, c.pageShown};
    EXPECT_EQ(DecideNavigation(request), c.action)
        << (c.url != nullptr ? c.url : "(null)") << " top " << c.topLevel << " own " << c.ownLoad << " shown "
        << c.pageShown;
  }
}

TEST(BrowserKeys, MovingCopyingAndSelectingPassOthersAreSwallowed) {
  constexpr unsigned kTab = 0x09, kSpace = 0x20, kPageUp = 0x21, kHome = 0x24, kLeft = 0x25, kDown = 0x28,
                     kInsert = 0x2D, kMenu = 0x5D, kF5 = 0x74, kBack = 0x08, kEnter = 0x0D, kF1 = 0x70;
  struct Case {
    unsigned key;
    bool ctrl, alt, mayHandle;
  } cases[] = {
      {kTab, false, false, true},    {kTab, true, false, true},     {kSpace, false, false, true},
      {kPageUp, false, false, true}, {kDown, false, false, true},   {kHome, true, false, true},
      {'C', true, false, true},      {'A', true, false, true},      {kInsert, true, false, true},
      {kMenu, false, false, true},
      {kF5, false, false, false},    // reloads the blank page
      {'R', true, false, false},     // reloads too
      {'N', true, false, false},     // a new window
      {'P', true, false, false},     {'O', true, false, false},     {'L', true, false, false},
      {'F', true, false, false},     {'V', true, false, false},     {'X', true, false, false},
      {kLeft, false, true, false},   // Alt+Left goes back
      {kHome, false, true, false},   // Alt+Home goes to the home page
      {'C', true, true, false},      {kBack, false, false, false},  {kEnter, false, false, false},
      {kF1, false, false, false},    {'C', false, false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BrowserMayHandleKey(c.key, c.ctrl, c.alt), c.mayHandle)
        << "key " << c.key << " ctrl " << c.ctrl << " alt " << c.alt;
}

TEST(IconForDpi, PixelsAndStoredImageForCommonScales) {
  struct Case {
    int dpi;
    int small, smallImage, big, bigImage;
  } cases[] = {
      {96, 16, 16, 32, 32},     // 100 %
      {120, 20, 20, 40, 40},    // 125 %
      {144, 24, 24, 48, 48},    // 150 %
      {168, 28, 32, 56, 64},    // 175 %: shrunk from the next larger image
      {192, 32, 32, 64, 64},    // 200 %
      {240, 40, 40, 80, 256},   // 250 %
      {288, 48, 48, 96, 256},   // 300 %
      {480, 80, 256, 160, 256}, // 500 %
      {72, 12, 16, 24, 24},     // below 96 DPI
      {0, 16, 16, 32, 32},      // unknown: 96
      {-5, 16, 16, 32, 32},
  };
  for (const Case& c : cases) {
    const int small = IconPixelsForDpi(c.dpi, IconKind::Small);
    const int big = IconPixelsForDpi(c.dpi, IconKind::Big);
    EXPECT_EQ(small, c.small) << c.dpi;
    EXPECT_EQ(big, c.big) << c.dpi;
    EXPECT_EQ(IconImageFor(small), c.smallImage) << c.dpi;
    EXPECT_EQ(IconImageFor(big), c.bigImage) << c.dpi;
  }
  EXPECT_EQ(IconImageFor(1000), 256);
}

TEST(ScaleForDpi, RoundsToTheNearestPixel) {
  struct Case {
    int value, dpi, scaled;
  } cases[] = {{1, 144, 2},  {3, 120, 4},   {5, 120, 6},  {7, 144, 11}, {186, 192, 372},
               {61, 120, 76}, {-3, 144, -5}, {100, 0, 100}, {0, 192, 0}};
  for (const Case& c : cases) EXPECT_EQ(ScaleForDpi(c.value, c.dpi), c.scaled) << c.value << " at " << c.dpi;
}

TEST(FitPicture, KeepsTheShapeFillsOneSideAndCentresAcross) {
  struct Case {
    int slotWidth, slotHeight, imageWidth, imageHeight;
    PictureRect rect;
  } cases[] = {
      {92, 302, 92, 302, {0, 0, 92, 302}},      // the slot of the image's own size
      {184, 604, 92, 302, {0, 0, 184, 604}},    // twice as large
      {92, 290, 92, 302, {2, 0, 88, 290}},      // a slot a little shorter: height limits
      {120, 302, 92, 302, {14, 0, 92, 302}},    // a wider slot: centred across
      {92, 400, 92, 302, {0, 0, 92, 302}},      // a taller slot: at the top
      {115, 377, 92, 302, {0, 0, 115, 377}},    // 125 %, rounded
      {1, 1000, 92, 302, {0, 0, 1, 3}},         // never narrower than a pixel
      {1000, 1, 92, 302, {499, 0, 1, 1}},
      {0, 302, 92, 302, {0, 0, 0, 0}},          // nothing to draw into
      {92, 302, 0, 302, {0, 0, 0, 0}},
      {92, -1, 92, 302, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const PictureRect r = FitPicture(c.slotWidth, c.slotHeight, c.imageWidth, c.imageHeight);
    EXPECT_EQ(r.left, c.rect.left) << c.slotWidth << "x" << c.slotHeight;
    EXPECT_EQ(r.top, c.rect.top) << c.slotWidth << "x" << c.slotHeight;
    EXPECT_EQ(r.width, c.rect.width) << c.slotWidth << "x" << c.slotHeight;
    EXPECT_EQ(r.height, c.rect.height) << c.slotWidth << "x" << c.slotHeight;
    EXPECT_LE(r.left + r.width, c.slotWidth > 0 ? c.slotWidth : 0);
    EXPECT_LE(r.top + r.height, c.slotHeight > 0 ? c.slotHeight : 0);
  }
}

TEST(RescaleBox, RunTimeControlsFollowTheDialogUnitsOfTheNewFont) {
  // The start dialog's text area at 96 DPI in a font of 7 x 13 pixels per
  // 4 x 8 dialog units, then in one of 13 x 24 at 192 DPI (the shell dialog
  // font under Wine): the template controls around it move by 13/7 and
  // 24/13, not by 2.
  const LayoutBox area{131, 16, 593, 245};
  struct Case {
    LayoutScale from, to;
    LayoutBox box;
  } cases[] = {
      {{96, 7, 13}, {192, 13, 24}, {243, 30, 1101, 452}},
      {{192, 13, 24}, {96, 7, 13}, {71, 9, 319, 133}},  // onto a monitor of lower DPI
      {{96, 7, 13}, {96, 7, 13}, {131, 16, 593, 245}},  // nothing changed
      {{96, 7, 13}, {144, 7, 13}, {197, 24, 890, 368}}, // the font was not remade: the DPI decides
      {{96, 0, 0}, {120, 0, 0}, {164, 20, 741, 306}},   // units unknown: the DPI decides
      {{0, 0, 0}, {0, 0, 0}, {131, 16, 593, 245}},      // nothing known: left alone
  };
  for (const Case& c : cases) {
    const LayoutBox r = RescaleBox(area, c.from, c.to);
    EXPECT_EQ(r.left, c.box.left) << c.from.dpi << " to " << c.to.dpi;
    EXPECT_EQ(r.top, c.box.top) << c.from.dpi << " to " << c.to.dpi;
    EXPECT_EQ(r.right, c.box.right) << c.from.dpi << " to " << c.to.dpi;
    EXPECT_EQ(r.bottom, c.box.bottom) << c.from.dpi << " to " << c.to.dpi;
  }
}

}  // namespace
}  // namespace vok
