// Branding a module: the rebuilt resources are read back by a walker of this
// file (not the library's reader), the headers are checked field by field,
// and damaged modules and icons are refused without output.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "pack/pe_resources.hpp"
#include "ui/win32/resource_ids.h"

namespace vok {
namespace {

using Bytes = std::vector<uint8_t>;

// Reads little-endian through at(), so a walk past the end of a buffer throws std::out_of_range
// instead of reading stray memory.
uint32_t U16(const Bytes& b, size_t at) { return uint32_t(b.at(at) | (b.at(at + 1) << 8)); }
// The low half comes from the first two bytes and the high half from the next two.
uint32_t U32(const Bytes& b, size_t at) { return U16(b, at) | (U16(b, at + 2) << 16); }
// Writes through at(), so the buffer must already be large enough; ResourceSection and MakeModule
// size their buffers before filling them.
void Set16(Bytes& b, size_t at, uint32_t v) {
  b.at(at) = uint8_t(v);
  b.at(at + 1) = uint8_t(v >> 8);
}
void Set32(Bytes& b, size_t at, uint32_t v) {
  Set16(b, at, v & 0xFFFF);
  Set16(b, at + 2, v >> 16);
}
// Appends rather than overwrites; used for strings and data that follow the fixed-size tables.
void Add16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Add32(Bytes& b, uint32_t v) {
  Add16(b, v & 0xFFFF);
  Add16(b, v >> 16);
}

// ---- a small module: .text, .rsrc and (optionally) .reloc ----

struct FixtureResource {
  // Numeric type id, written only when typeName is empty.
  uint16_t type;
  std::u16string typeName;  // instead of type when not empty
  // Numeric name id, written only when nameName is empty.
  uint16_t name;
  std::u16string nameName;
  // Raw resource bytes, copied into the section 4-aligned.
  Bytes data;
};

// The PE signature's file offset, stored at 0x3C of the DOS header.
constexpr uint32_t PeOffset = 0x80;
// .reloc has no fixed RVA: MakeModule places it after .rsrc, rounded to SectionAlign.
constexpr uint32_t TextRva = 0x1000, RsrcRva = 0x2000;
constexpr uint32_t FileAlign = 0x200, SectionAlign = 0x1000;
// Copied verbatim into .reloc; the branding test compares these exact bytes after the relocations
// move.
const Bytes RelocBytes = {0x00, 0x10, 0, 0, 0x0C, 0, 0, 0, 0x08, 0xA0, 0x10, 0xA0};

// One type level entry per resource, one name, one language (1033): enough
// to hold each case; the library sorts on writing, the fixture does not need to.
Bytes ResourceSection(const std::vector<FixtureResource>& resources) {
  const size_t n = resources.size();
  // Root (n entries), n type directories (1 entry), n name directories
  // (1 entry), n data entries, then names and data.
  const size_t typeDirs = 16 + 8 * n, nameDirs = typeDirs + 24 * n, dataEntries = nameDirs + 24 * n;
  // With n = 7, as in ModuleResources, the type directories start at 16 + 56 = 72, the name
  // directories at 72 + 168 = 240 and the data entries at 240 + 168 = 408, so 520 zero bytes are
  // reserved before any name or data is appended. Each subdirectory is a 16-byte header plus one
  // 8-byte entry, and each data entry is 16 bytes.
  Bytes out(dataEntries + 16 * n, 0);
  // Appends a length-prefixed UTF-16 string (a count of code units, no terminator) at the current
  // end of the section. It returns that section-relative offset with the high bit set, which marks
  // the entry as a name rather than an id.
  auto name = [&](const std::u16string& text) {
    const uint32_t at = uint32_t(out.size());
    Add16(out, uint32_t(text.size()));
    for (char16_t c : text) Add16(out, c);
    return at | 0x80000000u;
  };
  // The root header counts named entries at offset 12 and id entries at offset 14; the entries
  // themselves stay in input order.
  uint16_t named = 0;
  for (const auto& r : resources) named += r.typeName.empty() ? 0 : 1;
  Set16(out, 12, named);
  Set16(out, 14, uint32_t(n - named));
  for (size_t i = 0; i < n; i++) {
    const FixtureResource& r = resources[i];
    // Root entry i is at 16 + 8i: either the id or the offset of the appended type name.
    Set32(out, 16 + 8 * i, r.typeName.empty() ? r.type : name(r.typeName));
    // The high bit marks the offset as a subdirectory rather than a data entry.
    Set32(out, 20 + 8 * i, uint32_t(typeDirs + 24 * i) | 0x80000000u);
    // The single name-level entry is counted in the named slot (12) when it has a string name,
    // otherwise in the id slot (14).
    Set16(out, typeDirs + 24 * i + (r.nameName.empty() ? 14 : 12), 1);
    Set32(out, typeDirs + 24 * i + 16, r.nameName.empty() ? r.name : name(r.nameName));
    Set32(out, typeDirs + 24 * i + 20, uint32_t(nameDirs + 24 * i) | 0x80000000u);
    // The name directory holds one id entry for language 1033, leading to data entry i.
    Set16(out, nameDirs + 24 * i + 14, 1);
    Set32(out, nameDirs + 24 * i + 16, 1033);
    // The high bit is left clear, so this offset is a leaf (a data entry).
    Set32(out, nameDirs + 24 * i + 20, uint32_t(dataEntries + 16 * i));
  }
  for (size_t i = 0; i < n; i++) {
    while (out.size() % 4 != 0) out.push_back(0);
    // Data goes after all the names and is padded to 4 bytes. Its RVA is RsrcRva plus the section
    // offset, because the section is mapped at RsrcRva.
    Set32(out, dataEntries + 16 * i, RsrcRva + uint32_t(out.size()));
    Set32(out, dataEntries + 16 * i + 4, uint32_t(resources[i].data.size()));
    out.insert(out.end(), resources[i].data.begin(), resources[i].data.end());
  }
  return out;
}

// The only level here is asInvoker. Branding must rewrite it in place, keeping uiAccess as it is.
const char kManifest[] =
    "<assembly><trustInfo><security><requestedPrivileges>\n"
    "  <requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>\n"
    "</requestedPrivileges></security></trustInfo></assembly>\n";

// The terminating NUL is not included.
Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s)); }

// A group naming icons 1 and 2.
Bytes OldGroup() {
  // Group header: reserved 0, type 1, count 2. Each 14-byte entry holds width and height 16, no
  // palette, one plane, 32 bits, a byte size of 4 and the icon id, 34 bytes in all. Ids 1 and 2
  // match the "old icon" resources in ModuleResources.
  Bytes g;
  Add16(g, 0), Add16(g, 1), Add16(g, 2);
  for (uint16_t id : {1, 2}) {
    g.push_back(16), g.push_back(16), g.push_back(0), g.push_back(0);
    Add16(g, 1), Add16(g, 32), Add32(g, 4), Add16(g, id);
  }
  return g;
}

// Icon 7 belongs to no group. The dialog is named by a string. CUSTOM is the seventh root entry,
// and the damage cases address it by that index.
std::vector<FixtureResource> ModuleResources() {
  return {
      {3, u"", 1, u"", Text("old icon 1")},
      {3, u"", 2, u"", Text("old icon 2")},
      {3, u"", 7, u"", Text("icon of another group")},
      {5, u"", 0, u"STARTDLG", Text("dialog template")},
      {14, u"", uint16_t(IDI_APP), u"", OldGroup()},
      {24, u"", 1, u"", Text(kManifest)},
      {0, u"CUSTOM", 5, u"", Text("named type")},
  };
}

// Headers fill the first 0x200 bytes, .text takes 0x200 to 0x400, .rsrc starts at 0x400 with its
// raw size rounded to FileAlign, and .reloc follows. For example, a 700-byte section rounds to
// 0x400 raw, putting .reloc at 0x800.
Bytes MakeModule(bool plus, bool withReloc, const std::vector<FixtureResource>& resources = ModuleResources()) {
  const Bytes rsrc = ResourceSection(resources);
  const uint32_t rsrcRaw = uint32_t((rsrc.size() + FileAlign - 1) / FileAlign * FileAlign);
  const uint32_t rsrcPointer = 0x400, relocPointer = rsrcPointer + rsrcRaw;
  // A resource section under 0x1000 bytes puts .reloc at RVA 0x3000.
  const uint32_t relocRva = RsrcRva + uint32_t((rsrc.size() + SectionAlign - 1) / SectionAlign * SectionAlign);
  const uint16_t sections = withReloc ? 3 : 2;
  // The file ends exactly at the last section's raw end. The "archive appended" case adds one byte
  // after it to provoke refusal.
  Bytes m(relocPointer + (withReloc ? FileAlign : 0), 0);
  m[0] = 'M', m[1] = 'Z';
  Set32(m, 0x3C, PeOffset);
  std::memcpy(&m[PeOffset], "PE\0\0", 4);
  // The COFF header is 20 bytes after the 4-byte signature, so the optional header starts at pe +
  // 24, as ReadHeaders assumes.
  const size_t coff = PeOffset + 4, opt = coff + 20;
  // Both sizes include 16 data directories of 8 bytes: 96 + 128 = 224 for PE32 and 112 + 128 = 240
  // for PE32+.
  const uint16_t optSize = plus ? 240 : 224;
  Set16(m, coff, plus ? 0x8664 : 0x14C);
  Set16(m, coff + 2, sections);
  Set16(m, coff + 16, optSize);
  // ReadHeaders tells PE32+ from PE32 by this magic when it locates the data directories.
  Set16(m, opt, plus ? 0x20B : 0x10B);
  Set32(m, opt + 8, rsrcRaw + (withReloc ? FileAlign : 0));  // initialised data
  Set32(m, opt + 32, SectionAlign);
  Set32(m, opt + 36, FileAlign);
  // Size of image: the last section's RVA plus one SectionAlign. This holds because every fixture
  // section is under 0x1000 bytes. The checksum at opt + 64 is left 0.
  Set32(m, opt + 56, (withReloc ? relocRva : RsrcRva) + SectionAlign);
  Set32(m, opt + 60, 0x200);
  // The directory count sits in the 4 bytes just before the directories.
  const size_t dirs = opt + (plus ? 112 : 96);
  Set32(m, dirs - 4, 16);
  // Directory 2 is the resources, directory 5 the relocations, and directory 1 points into .text.
  // The test expects directory 1 to be unchanged after branding.
  Set32(m, dirs + 8 * 2, RsrcRva);
  Set32(m, dirs + 8 * 2 + 4, uint32_t(rsrc.size()));
  if (withReloc) {
    Set32(m, dirs + 8 * 5, relocRva);
    Set32(m, dirs + 8 * 5 + 4, uint32_t(RelocBytes.size()));
  }
  Set32(m, dirs + 8 * 1, TextRva + 0x10);  // an import directory in .text
  const size_t table = opt + optSize;
  // Writes a 40-byte section header: name at 0, virtual size at 8, RVA at 12, raw size at 16 and
  // raw pointer at 20. Names shorter than 8 bytes keep zero padding.
  auto section = [&](int i, const char* name, uint32_t vsize, uint32_t rva, uint32_t raw, uint32_t pointer) {
    std::memcpy(&m[table + 40 * i], name, std::strlen(name));
    Set32(m, table + 40 * i + 8, vsize);
    Set32(m, table + 40 * i + 12, rva);
    Set32(m, table + 40 * i + 16, raw);
    Set32(m, table + 40 * i + 20, pointer);
  };
  section(0, ".text", 0x20, TextRva, FileAlign, 0x200);
  section(1, ".rsrc", uint32_t(rsrc.size()), RsrcRva, rsrcRaw, rsrcPointer);
  if (withReloc) section(2, ".reloc", uint32_t(RelocBytes.size()), relocRva, FileAlign, relocPointer);
  // Fills the 0x20 bytes of .text so the branding test can check that 0x200 to 0x400 is
  // byte-identical afterwards.
  std::fill(m.begin() + 0x200, m.begin() + 0x220, 0xCC);
  std::memcpy(&m[rsrcPointer], rsrc.data(), rsrc.size());
  if (withReloc) std::memcpy(&m[relocPointer], RelocBytes.data(), RelocBytes.size());
  return m;
}

// ---- an independent look at the result ----

struct Headers {
  size_t opt, dirs, table;
  uint16_t sections;
};
// Reads without validation: a malformed module makes U16 or U32 throw.
Headers ReadHeaders(const Bytes& m) {
  Headers h;
  const size_t pe = U32(m, 0x3C);
  h.opt = pe + 24;
  h.sections = uint16_t(U16(m, pe + 6));
  h.dirs = h.opt + (U16(m, h.opt) == 0x20B ? 112 : 96);
  h.table = h.opt + U16(m, pe + 20);
  return h;
}

// The data of resource (type, name) by a walk of the section's raw bytes,
// found through the data directory; numeric ids only, first language.
bool FindResource(const Bytes& m, uint16_t type, uint16_t name, Bytes& data) {
  // The resource section is the one whose RVA equals the directory's RVA exactly. A base of 0
  // means none matched, since no fixture section has raw pointer 0.
  const Headers h = ReadHeaders(m);
  const uint32_t rva = U32(m, h.dirs + 16);
  size_t base = 0;
  for (int i = 0; i < h.sections; i++)
    if (U32(m, h.table + 40 * i + 12) == rva) base = U32(m, h.table + 40 * i + 20);
  if (base == 0) return false;
  // Scans named and id entries together, comparing the whole 32-bit field. A name entry has its
  // high bit set, so it never equals a 16-bit id. Returns the offset field, high bit included, or
  // -1 when absent.
  auto find = [&](size_t dir, uint32_t id) -> int64_t {
    const uint32_t count = U16(m, base + dir + 12) + U16(m, base + dir + 14);
    for (uint32_t i = 0; i < count; i++)
      if (U32(m, base + dir + 16 + 8 * i) == id) return U32(m, base + dir + 20 + 8 * i);
    return -1;
  };
  const int64_t t = find(0, type);
  if (t < 0) return false;
  // Masking the high bit turns the subdirectory mark into a section-relative offset.
  const int64_t n = find(t & 0x7FFFFFFF, name);
  if (n < 0) return false;
  const int64_t leaf = U32(m, base + (n & 0x7FFFFFFF) + 20);  // the first language
  const uint32_t dataRva = U32(m, base + leaf), size = U32(m, base + leaf + 4);
  // Converts the data RVA to a file offset, assuming the data lies in the resource section itself.
  const size_t at = base + (dataRva - rva);
  // Checks only the end, so data past the file yields false instead of an exception.
  if (at + size > m.size()) return false;
  data.assign(m.begin() + long(at), m.begin() + long(at + size));
  return true;
}

// A two-image icon: a 16 px bitmap and a 256 px PNG (width and height 0).
Bytes MakeIco(std::vector<Bytes>* images = nullptr) {
  Bytes bmp(40 + 16 * 16 * 4 + 64, 0x5A);
  // Byte 38 of the file, the bitmap header's size field, is 40. IcoFilesAreChecked changes it to
  // 41 to get an image that is neither PNG nor bitmap.
  bmp[0] = 40, bmp[1] = bmp[2] = bmp[3] = 0;
  // The standard 8-byte PNG signature, followed by 100 filler bytes.
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (int i = 0; i < 100; i++) png.push_back(uint8_t(i * 7));
  Bytes ico;
  Add16(ico, 0), Add16(ico, 1), Add16(ico, 2);
  uint32_t offset = 6 + 32;
  for (const Bytes* image : {&bmp, &png}) {
    const uint8_t size = image == &bmp ? 16 : 0;
    ico.push_back(size), ico.push_back(size), ico.push_back(0), ico.push_back(0);
    Add16(ico, 1), Add16(ico, image == &bmp ? 32 : 0);  // the PNG's depth left 0
    Add32(ico, uint32_t(image->size())), Add32(ico, offset);
    offset += uint32_t(image->size());
  }
  ico.insert(ico.end(), bmp.begin(), bmp.end());
  ico.insert(ico.end(), png.begin(), png.end());
  // Hands back the image bytes so the test can compare them with the icon resources in the output.
  if (images != nullptr) *images = {bmp, png};
  return ico;
}

TEST(PeResources, IconGroupIsTheOneTheModuleLoads) { EXPECT_EQ(ModuleIconGroupId, IDI_APP); }

// Covers all four combinations of PE32 or PE32+, with or without .reloc.
TEST(PeResources, BrandedResourcesReadBackAsAsked) {
  for (bool plus : {false, true})
    for (bool reloc : {false, true}) {
      SCOPED_TRACE(std::string(plus ? "PE32+" : "PE32") + (reloc ? " with relocations" : ""));
      const Bytes module = MakeModule(plus, reloc);
      PeBranding branding;
      std::vector<Bytes> images;
      branding.iconFile = MakeIco(&images);
      branding.setVersion = true;
      branding.version.strings = {{u"ProductName", u"Gadget"}, {u"CompanyName", u"Acme, Inc."}};
      branding.version.fileVersion[0] = 2;
      branding.level = ExecutionLevel::RequireAdministrator;
      Bytes out;
      std::string error;
      ASSERT_TRUE(BrandModule(module.data(), module.size(), branding, out, error)) << error;

      // The group: two entries, in .ico order, sizes and depths as given
      // (a PNG without a depth gets 32), naming icons that hold the images.
      Bytes group;
      ASSERT_TRUE(FindResource(out, 14, IDI_APP, group));
      // 6-byte header plus two 14-byte entries, the same layout as OldGroup.
      ASSERT_EQ(group.size(), 6u + 2 * 14);
      EXPECT_EQ(U16(group, 4), 2u);
      const uint32_t expectWidth[] = {16, 0}, expectDepth[] = {32, 32};
      std::vector<uint32_t> ids;
      for (int i = 0; i < 2; i++) {
        EXPECT_EQ(group[6 + 14 * i], expectWidth[i]);
        EXPECT_EQ(U16(group, 6 + 14 * i + 6), expectDepth[i]);
        EXPECT_EQ(U32(group, 6 + 14 * i + 8), images[size_t(i)].size());
        // The icon id is at entry offset 12 and is resolved to an icon resource next.
        ids.push_back(U16(group, 6 + 14 * i + 12));
        Bytes icon;
        ASSERT_TRUE(FindResource(out, 3, uint16_t(ids.back()), icon));
        EXPECT_EQ(icon, images[size_t(i)]) << "image " << i;
      }
      // The other group's icon 7 stays and its id is not reused.
      Bytes other;
      EXPECT_TRUE(FindResource(out, 3, 7, other));
      EXPECT_EQ(other, Text("icon of another group"));
      EXPECT_NE(ids[0], 7u);
      EXPECT_NE(ids[1], 7u);

      Bytes manifest;
      ASSERT_TRUE(FindResource(out, 24, 1, manifest));
      EXPECT_NE(std::string(manifest.begin(), manifest.end()).find("level=\"requireAdministrator\" uiAccess=\"false\""),
                std::string::npos);
      Bytes version;
      ASSERT_TRUE(FindResource(out, 16, 1, version));
      EXPECT_EQ(U32(version, 40), 0xFEEF04BDu);   // after the 4-aligned "VS_VERSION_INFO"
      EXPECT_EQ(U32(version, 48), 0x00020000u);   // file version 2.0

      // Everything else is kept, named ones included.
      std::vector<ResourceEntry> all;
      // The library's reader is used here because FindResource cannot see string names.
      ASSERT_TRUE(ReadPeResources(out.data(), out.size(), all, error)) << error;
      bool dialog = false, custom = false;
      for (const ResourceEntry& e : all) {
        dialog |= e.type.id == 5 && e.name.name == u"STARTDLG" && e.data == Text("dialog template");
        custom |= e.type.name == u"CUSTOM" && e.name.id == 5 && e.data == Text("named type");
        // The old icons' data are 10 bytes ("old icon 1"). New icons that reuse ids 1 or 2 carry
        // 1128 or 108 bytes, so this flags only leftovers.
        EXPECT_FALSE(e.type.id == 3 && (e.name.id == 1 || e.name.id == 2) && e.data.size() == 10)
            << "an image of the replaced icon is left";
      }
      EXPECT_TRUE(dialog);
      EXPECT_TRUE(custom);

      // Headers: the resource section and directory grew, the relocations
      // moved behind it with their bytes, the image size and checksum agree.
      const Headers h = ReadHeaders(out);
      // .rsrc is expected to stay the second section header, and the last header is .reloc when
      // present.
      const size_t rsrc = h.table + 40, last = h.table + 40 * (h.sections - 1);
      EXPECT_EQ(U32(out, h.dirs + 16), RsrcRva);
      // The resource directory size must equal the section's virtual size.
      EXPECT_EQ(U32(out, h.dirs + 20), U32(out, rsrc + 8));
      EXPECT_EQ(U32(out, rsrc + 16) % FileAlign, 0u);
      EXPECT_GE(U32(out, rsrc + 16), U32(out, rsrc + 8));
      EXPECT_EQ(U32(out, h.dirs + 8), TextRva + 0x10);
      if (reloc) {
        const uint32_t relocRva = U32(out, last + 12), relocAt = U32(out, last + 20);
        EXPECT_EQ(U32(out, h.dirs + 40), relocRva);
        EXPECT_EQ(relocRva % SectionAlign, 0u);
        EXPECT_GE(relocRva, RsrcRva + U32(out, rsrc + 8));
        // The relocations must sit right after the grown resources' raw bytes.
        EXPECT_EQ(relocAt, U32(out, rsrc + 20) + U32(out, rsrc + 16));
        EXPECT_EQ(Bytes(out.begin() + relocAt, out.begin() + relocAt + long(RelocBytes.size())), RelocBytes);
      }
      // Nothing may trail the last section.
      EXPECT_EQ(out.size(), size_t(U32(out, last + 20)) + U32(out, last + 16));
      const uint32_t lastEnd = U32(out, last + 12) + U32(out, last + 8);
      // For example, a last section at 0x3000 with 12 bytes ends at 0x300C, so the image size must
      // be 0x4000.
      EXPECT_EQ(U32(out, h.opt + 56), (lastEnd + SectionAlign - 1) / SectionAlign * SectionAlign);
      // The stored checksum must equal PeChecksum over the output with its own field at opt + 64
      // skipped.
      EXPECT_EQ(U32(out, h.opt + 64), PeChecksum(out.data(), out.size(), h.opt + 64));
      EXPECT_NE(U32(out, h.opt + 64), 0u);
      // The code section's bytes are untouched.
      EXPECT_TRUE(std::equal(out.begin() + 0x200, out.begin() + 0x400, module.begin() + 0x200));
    }
}

// Rebranding an already branded module must be stable.
TEST(PeResources, BrandingTwiceKeepsOneIconGroupAndFewIcons) {
  const Bytes module = MakeModule(true, true);
  PeBranding branding;
  branding.iconFile = MakeIco();
  Bytes once, twice;
  std::string error;
  ASSERT_TRUE(BrandModule(module.data(), module.size(), branding, once, error)) << error;
  ASSERT_TRUE(BrandModule(once.data(), once.size(), branding, twice, error)) << error;
  std::vector<ResourceEntry> all;
  ASSERT_TRUE(ReadPeResources(twice.data(), twice.size(), all, error));
  int groups = 0, icons = 0;
  for (const ResourceEntry& e : all) {
    groups += e.type.id == 14 ? 1 : 0;
    icons += e.type.id == 3 ? 1 : 0;
  }
  EXPECT_EQ(groups, 1);
  EXPECT_EQ(icons, 3);  // the two new ones and the other group's
  // The second pass reproduces the first output byte for byte.
  EXPECT_EQ(once, twice);
}

struct DamageCase {
  const char* what;
  std::function<void(Bytes&)> damage;
  const char* message;  // part of the error
};

TEST(PeResources, DamagedModulesAreRefusedWithoutOutput) {
  // These recompute offsets from the module being damaged, so each case reads the headers as they
  // currently stand.
  auto opt = [](const Bytes& m) { return ReadHeaders(m).opt; };
  auto dirs = [](const Bytes& m) { return ReadHeaders(m).dirs; };
  auto table = [](const Bytes& m) { return ReadHeaders(m).table; };
  // Offsets from 0x400 fall inside .rsrc: 0x400 + 14 is the root's id count, 0x400 + 20 is the
  // first root entry's offset, and 0x400 + 16 + 8 * 6 is the seventh entry's name field.
  const DamageCase cases[] = {
      {"empty", [](Bytes& m) { m.clear(); }, "MZ"},
      {"cut in the DOS header", [](Bytes& m) { m.resize(40); }, "MZ"},
      {"no MZ", [](Bytes& m) { m[0] = 'Z'; }, "MZ"},
      {"PE header beyond the end", [](Bytes& m) { Set32(m, 0x3C, 0xFFFFFFF0u); }, "PE header"},
      {"cut in the PE header", [](Bytes& m) { m.resize(PeOffset + 10); }, "PE header"},
      {"no PE signature", [](Bytes& m) { m[PeOffset + 1] = 'X'; }, "PE header"},
      {"cut in the optional header", [](Bytes& m) { m.resize(PeOffset + 24 + 100); }, "optional header"},
      {"unknown optional header", [&](Bytes& m) { Set16(m, opt(m), 0x107); }, "optional header kind"},
      {"optional header too short", [](Bytes& m) { Set16(m, PeOffset + 20, 64); }, "optional header"},
      {"too many data directories", [&](Bytes& m) { Set32(m, dirs(m) - 4, 17); }, "data directory"},
      {"file alignment 0", [&](Bytes& m) { Set32(m, opt(m) + 36, 0); }, "power of two"},
      // Rounded to a larger file alignment, the resources would overlap the
      // relocations moved behind them.
      {"file alignment above section alignment", [&](Bytes& m) { Set32(m, opt(m) + 36, 0x2000); }, "the larger"},
      {"section table cut off", [&](Bytes& m) { m.resize(table(m) + 50); }, "section table"},
      {"no sections", [](Bytes& m) { Set16(m, PeOffset + 6, 0); }, "section table"},
      {"section beyond the end", [&](Bytes& m) { Set32(m, table(m) + 40 + 16, 0x100000); }, "beyond the end"},
      {"signed", [&](Bytes& m) { Set32(m, dirs(m) + 32, 0x800), Set32(m, dirs(m) + 36, 8); }, "is signed"},
      {"archive appended", [](Bytes& m) { m.push_back('V'); }, "after its last section"},
      {"no resources", [&](Bytes& m) { Set32(m, dirs(m) + 16, 0); }, "no resource section"},
      {"resources inside a section", [&](Bytes& m) { Set32(m, dirs(m) + 16, RsrcRva + 16); }, "no resource section"},
      {"resource directory cut off", [](Bytes& m) { Set16(m, 0x400 + 14, 0xFFFF); }, "outside their section"},
      {"subdirectory out of the section", [](Bytes& m) { Set32(m, 0x400 + 20, 0x8000FFF0u); }, "outside its section"},
      {"a loop back to the root", [](Bytes& m) { Set32(m, 0x400 + 20, 0x80000000u); }, "three levels"},
      {"data entry at level one", [](Bytes& m) { Set32(m, 0x400 + 20, 0x40); }, "three levels"},
      // The named type (CUSTOM) is the fixture's seventh root entry.
      {"name out of the section", [](Bytes& m) { Set32(m, 0x400 + 16 + 8 * 6, 0x8000FFF0u); }, "name"},
      {"data beyond its section", [&](Bytes& m) {
         // 0x400 + 16 + 56 + 336 = 0x400 + 408, the first data entry, matching dataEntries in
         // ResourceSection; + 4 is its size.
         const size_t entries = 0x400 + 16 + 8 * 7 + 48 * 7;
         Set32(m, entries + 4, 0x10000);
       }, "beyond the bytes"},
      {"data outside every section", [&](Bytes& m) { Set32(m, 0x400 + 16 + 8 * 7 + 48 * 7, 0x90000); }, "outside every section"},
      {"a section after the relocations", [&](Bytes& m) { Set32(m, dirs(m) + 40, 0x9000); }, "not the relocation table"},
      // Grown resources would cover the code, and it would read as theirs.
      {"code placed above the resources", [&](Bytes& m) { Set32(m, table(m) + 12, 0x5000); }, "in memory"},
      {"debug data among the resources", [&](Bytes& m) { Set32(m, dirs(m) + 48, RsrcRva + 4); }, "data directory 6"},
  };
  for (const DamageCase& c : cases) {
    Bytes module = MakeModule(true, true);
    c.damage(module);
    PeBranding branding;
    branding.iconFile = MakeIco();
    branding.level = ExecutionLevel::HighestAvailable;
    // Pre-filled so the check below shows that a refusal clears the output.
    Bytes out = {1, 2, 3};
    std::string error;
    EXPECT_FALSE(BrandModule(module.data(), module.size(), branding, out, error)) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
}

TEST(PeResources, EveryTruncationIsRefused) {
  const Bytes module = MakeModule(false, true);
  PeBranding branding;
  branding.level = ExecutionLevel::AsInvoker;
  // Steps of 7 from 0 up to one short of the full size. No icon is set, so only the level change
  // is asked for.
  for (size_t size = 0; size < module.size(); size += 7) {
    Bytes out;
    std::string error;
    EXPECT_FALSE(BrandModule(module.data(), size, branding, out, error)) << size;
    EXPECT_TRUE(out.empty());
  }
}

TEST(PeResources, MissingPartsAreRefused) {
  struct Case {
    const char* what;
    std::vector<FixtureResource> resources;
    PeBranding branding;
    const char* message;
  };
  PeBranding icon, level;
  icon.iconFile = MakeIco();
  level.level = ExecutionLevel::RequireAdministrator;
  // Each module has no .reloc and one resource, and the branding asks for exactly what that
  // resource lacks.
  const Case cases[] = {
      {"no icon group", {{24, u"", 1, u"", Text(kManifest)}}, icon, "no icon"},
      {"no manifest", {{14, u"", 100, u"", OldGroup()}}, level, "no manifest"},
      {"manifest without a level", {{24, u"", 1, u"", Text("<assembly/>")}}, level, "requestedExecutionLevel"},
  };
  for (const Case& c : cases) {
    const Bytes module = MakeModule(true, false, c.resources);
    Bytes out;
    std::string error;
    EXPECT_FALSE(BrandModule(module.data(), module.size(), c.branding, out, error)) << c.what;
    EXPECT_TRUE(out.empty());
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
}

TEST(PeResources, IcoFilesAreChecked) {
  struct Case {
    const char* what;
    std::function<void(Bytes&)> change;
    const char* message;  // nullptr: accepted
  };
  // 6 + 12 is the first entry's offset field and 6 + 16 + 12 the second's. Size minus 50 makes the
  // 108-byte PNG run past the end. A 30-byte file is shorter than the 38 bytes the header and two
  // entries need.
  const Case cases[] = {
      {"as made", [](Bytes&) {}, nullptr},
      {"a cursor", [](Bytes& b) { Set16(b, 2, 2); }, "not an .ico"},
      {"too short", [](Bytes& b) { b.resize(4); }, "not an .ico"},
      {"no images", [](Bytes& b) { Set16(b, 4, 0); }, "0 images"},
      {"65 images", [](Bytes& b) { Set16(b, 4, 65); }, "65 images"},
      {"list cut off", [](Bytes& b) { b.resize(30); }, "cut off"},
      {"image past the end", [](Bytes& b) { Set32(b, 6 + 16 + 12, uint32_t(b.size()) - 50); }, "outside the file"},
      {"offset wraps", [](Bytes& b) { Set32(b, 6 + 12, 0xFFFFFFF0u); }, "outside the file"},
      {"image neither PNG nor bitmap", [](Bytes& b) { b[38] = 41; }, "neither"},
      {"over 256 KiB", [](Bytes& b) { b.resize(MaxIconFileSize + 1); }, "too large"},
  };
  for (const Case& c : cases) {
    Bytes ico = MakeIco();
    c.change(ico);
    std::vector<IconImage> images;
    std::string error;
    const bool ok = ParseIcoFile(ico.data(), ico.size(), images, error);
    // Only cases with nullptr as message may succeed.
    EXPECT_EQ(ok, c.message == nullptr) << c.what << ": " << error;
    if (c.message != nullptr) {
      EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
  }
}

TEST(PeResources, VersionNumbers) {
  struct Case {
    std::u16string text;
    bool ok;
    uint16_t parts[4];
  };
  const Case cases[] = {
      {u"1", true, {1, 0, 0, 0}},          {u"1.2.3.4", true, {1, 2, 3, 4}},
      {u"65535.0.0.65535", true, {65535, 0, 0, 65535}},
      {u"65536", false, {}},               {u"1.2.3.4.5", false, {}},
      {u"1..2", false, {}},                {u"1.", false, {}},
      {u".1", false, {}},                  {u"", false, {}},
      {u"1.2b", false, {}},                {u"99999999999999999999", false, {}},
  };
  // Parts are pre-filled with 9, so a success must overwrite every part, zeroing any that the text
  // leaves out.
  for (const Case& c : cases) {
    uint16_t parts[4] = {9, 9, 9, 9};
    // The size is streamed because a u16string cannot be.
    EXPECT_EQ(ParseVersionNumber(c.text, parts), c.ok) << c.text.size();
    if (c.ok) {
      for (int i = 0; i < 4; i++) EXPECT_EQ(parts[i], c.parts[i]);
    }
  }
}

// A version resource is a tree of (length, value length, type, key, value,
// children), each 4-aligned; this reads the string values back.
void ReadVersionNode(const Bytes& v, size_t at, std::vector<std::pair<std::u16string, std::u16string>>& strings,
                     int depth) {
  // Type 1 means text, with the value length counted in UTF-16 units including the terminator.
  // Type 0 means binary, counted in bytes. Depth 3 reaches the individual strings under root,
  // StringFileInfo and StringTable.
  const size_t length = U16(v, at), valueLength = U16(v, at + 2), type = U16(v, at + 4);
  ASSERT_LE(at + length, v.size());
  std::u16string key;
  size_t p = at + 6;
  while (U16(v, p) != 0) key += char16_t(U16(v, p)), p += 2;
  // Skips the key's terminator and rounds up to 4. For the 15-character root key: 6 + 30 + 2 = 38,
  // rounded to 40.
  p = (p + 2 + 3) & ~size_t(3);
  if (depth == 3) {
    ASSERT_EQ(type, 1u);
    std::u16string value;
    for (size_t i = 0; i + 1 < valueLength; i++) value += char16_t(U16(v, p + 2 * i));
    EXPECT_EQ(U16(v, p + 2 * (valueLength - 1)), 0u) << "terminator";
    strings.emplace_back(key, value);
    return;
  }
  p += type == 0 ? valueLength : valueLength * 2;
  p = (p + 3) & ~size_t(3);
  while (p < at + length) {
    // VarFileInfo's children hold the binary translation rather than strings, so the walk stops
    // there.
    if (key == u"VarFileInfo") return;
    ReadVersionNode(v, p, strings, depth + 1);
    // The next sibling begins at this child's length, rounded up to 4.
    p = (p + U16(v, p) + 3) & ~size_t(3);
  }
}

TEST(PeResources, VersionResourceLayout) {
  VersionInfo info;
  info.strings = {{u"ProductName", u"Ab"}, {u"CompanyName", u"\u00c9cole, S.A."}, {u"Comments", u""}};
  info.fileVersion[0] = 1, info.fileVersion[1] = 2, info.fileVersion[2] = 3, info.fileVersion[3] = 4;
  info.productVersion[0] = 5;
  Bytes v;
  std::string error;
  ASSERT_TRUE(BuildVersionResource(info, v, error)) << error;
  // The root node's length covers the whole resource.
  EXPECT_EQ(U16(v, 0), v.size());
  EXPECT_EQ(U16(v, 2), 52u);  // VS_FIXEDFILEINFO
  // "VS_VERSION_INFO" and its terminator end at 6 + 32 = 38, padded to 40.
  EXPECT_EQ(U32(v, 40), 0xFEEF04BDu);
  EXPECT_EQ(U32(v, 48), 0x00010002u);
  EXPECT_EQ(U32(v, 52), 0x00030004u);
  EXPECT_EQ(U32(v, 56), 0x00050000u);
  std::vector<std::pair<std::u16string, std::u16string>> strings;
  ReadVersionNode(v, 0, strings, 0);
  // The strings come back in order, the empty Comments value included.
  EXPECT_EQ(strings, info.strings);
  // The translation: English (US), UTF-16, the StringFileInfo's key.
  const std::string raw(v.begin(), v.end());
  EXPECT_NE(raw.find(std::string("\x09\x04\xB0\x04", 4)), std::string::npos);

  // A value one unit over MaxVersionText is refused, and the error names the key.
  info.strings = {{u"Comments", std::u16string(MaxVersionText + 1, u'x')}};
  EXPECT_FALSE(BuildVersionResource(info, v, error));
  EXPECT_NE(error.find("Comments"), std::string::npos) << error;
}

TEST(PeResources, ManifestLevel) {
  struct Case {
    const char* manifest;
    ExecutionLevel level;
    const char* expect;  // nullptr: refused
  };
  // Rewriting keeps the quote style, the attribute order and the whitespace. Refusals cover a
  // level set only on another element, an unclosed quote, an unquoted value and a missing element.
  const Case cases[] = {
      {"<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>", ExecutionLevel::HighestAvailable,
       "<requestedExecutionLevel level=\"highestAvailable\" uiAccess=\"false\"/>"},
      {"<requestedExecutionLevel uiAccess='false'\n level='asInvoker'/>", ExecutionLevel::RequireAdministrator,
       "<requestedExecutionLevel uiAccess='false'\n level='requireAdministrator'/>"},
      // "level=" inside another attribute's name is not the level.
      {"<requestedExecutionLevel xlevel=\"a\" level=\"asInvoker\"/>", ExecutionLevel::AsInvoker,
       "<requestedExecutionLevel xlevel=\"a\" level=\"asInvoker\"/>"},
      {"<requestedExecutionLevel uiAccess=\"false\"/><x level=\"y\"/>", ExecutionLevel::AsInvoker, nullptr},
      {"<requestedExecutionLevel level=\"asInvoker", ExecutionLevel::AsInvoker, nullptr},
      {"<requestedExecutionLevel level=asInvoker/>", ExecutionLevel::AsInvoker, nullptr},
      {"<assembly/>", ExecutionLevel::AsInvoker, nullptr},
  };
  for (const Case& c : cases) {
    Bytes out;
    std::string error;
    const bool ok = SetManifestExecutionLevel(Text(c.manifest), c.level, out, error);
    EXPECT_EQ(ok, c.expect != nullptr) << c.manifest;
    if (ok) {
      EXPECT_EQ(std::string(out.begin(), out.end()), c.expect);
    }
  }
  EXPECT_EQ(ParseExecutionLevel("requireAdministrator"), ExecutionLevel::RequireAdministrator);
  // Matching is case-sensitive; an unmatched name yields Keep rather than an error.
  EXPECT_EQ(ParseExecutionLevel("RequireAdministrator"), ExecutionLevel::Keep);
}

TEST(PeResources, Checksum) {
  struct Case {
    Bytes bytes;
    size_t field;
    uint32_t sum;
  };
  // The cases imply a sum of 16-bit little-endian words with carries folded back, the field's four
  // bytes skipped, plus the length. For example, words 0x0001 and 0x0002 around the field give 3,
  // plus 8 gives 11.
  const Case cases[] = {
      {Bytes(10, 0), 100, 10},
      // 0xFFFF + 0x0001 carries into 0x10000, which folds to 1; plus the length.
      {{0xFF, 0xFF, 0x01, 0x00}, 100, 1 + 4},
      // The field's own four bytes do not count.
      {{0x01, 0x00, 0xAA, 0xBB, 0xCC, 0xDD, 0x02, 0x00}, 2, 3 + 8},
      // An odd length: the last byte is a low half.
      {{0x00, 0x00, 0x07}, 100, 7 + 3},
  };
  for (const Case& c : cases) EXPECT_EQ(PeChecksum(c.bytes.data(), c.bytes.size(), c.field), c.sum);
}

}  // namespace
}  // namespace vok
