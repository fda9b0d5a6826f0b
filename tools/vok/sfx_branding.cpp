// vok a -sfx --icon / --version-info / --execution-level: the module's copy
// with the maker's icon, version information and execution level.
#include <cstdio>
#include <cstring>

#include "cli.hpp"
#include "pack/archive_writer.hpp"
#include "pack/pe_resources.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace vok::cli {

namespace {

// The version keys --version-info takes, spelled as the resource spells them.
const char16_t* const kVersionKeys[] = {u"ProductName",    u"ProductVersion",   u"FileVersion",   u"CompanyName",
                                        u"FileDescription", u"LegalCopyright",  u"LegalTrademarks", u"Comments",
                                        u"InternalName",   u"OriginalFilename"};

// Three bytes per UTF-16 unit is enough: a surrogate pair is two units and needs four bytes, under
// the six allowed. The resize trims the string at the first zero, dropping the unused tail.
std::string Utf8(const std::u16string& text) {
  std::string out(text.size() * 3 + 1, '\0');
  WideToUtf8(text.c_str(), out.data(), int(out.size()));
  out.resize(std::strlen(out.c_str()));
  return out;
}

// Compares while folding only ASCII A-Z to lower case, so "productname" matches "ProductName". A
// shorter given text fails inside the loop and a longer one fails at the final length test.
bool SameKey(const std::u16string& given, const char16_t* key) {
  size_t i = 0;
  for (; key[i] != 0; i++) {
    if (i >= given.size()) return false;
    char16_t a = given[i], b = key[i];
    if (a >= u'A' && a <= u'Z') a = char16_t(a + 32);
    if (b >= u'A' && b <= u'Z') b = char16_t(b + 32);
    if (a != b) return false;
  }
  return i == given.size();
}

// Compares exactly, so it must get the canonical spelling taken from kVersionKeys, not the user's.
bool IsVersionNumberKey(const std::u16string& key) { return key == u"FileVersion" || key == u"ProductVersion"; }

// An existing key has its value replaced in place, so a key given twice keeps its first position
// and its last value.
void SetString(std::vector<std::pair<std::u16string, std::u16string>>& strings, const std::u16string& key,
               const std::u16string& value) {
  for (auto& pair : strings)
    if (pair.first == key) {
      pair.second = value;
      return;
    }
  strings.emplace_back(key, value);
}

// The returned pointer points into the vector, so it holds only until the next SetString adds an
// item.
const std::u16string* FindString(const std::vector<std::pair<std::u16string, std::u16string>>& strings,
                                 const std::u16string& key) {
  for (const auto& pair : strings)
    if (pair.first == key) return &pair.second;
  return nullptr;
}

// Returns false only when the file cannot be opened or a read fails. An oversized file still
// returns true, with tooLarge set, so callers must test both.
bool ReadSmallFile(const char* path, size_t limit, std::vector<uint8_t>& bytes, bool& tooLarge) {
  tooLarge = false;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  bytes.clear();
  uint8_t chunk[65536];
  size_t n;
  while (bytes.size() <= limit && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  tooLarge = bytes.size() > limit;
  return !failed;
}

// The archive's name without folder and extension, for the default texts.
std::u16string ArchiveBaseName(const CliPath& archive) {
  // Gives "app" for "C:\dist\app.vok", keeps ".vok" whole because its dot is at position 0, and
  // gives "setup" when the narrow name cannot be converted or nothing is left.
  WideChar wide[MaxPath];
  if (archive.wide[0] != 0) {
    std::memcpy(wide, archive.wide, sizeof wide);
  } else if (!NarrowToWide(archive.narrow, wide, MaxPath)) {
    return u"setup";
  }
  std::u16string name(wide);
  const size_t slash = name.find_last_of(u"\\/");
  if (slash != std::u16string::npos) name.erase(0, slash + 1);
  const size_t dot = name.find_last_of(u'.');
  if (dot != std::u16string::npos && dot > 0) name.erase(dot);
  return name.empty() ? u"setup" : name;
}

// A linear search that returns size_t(-1) when the pattern does not occur; a pattern longer than
// the data is never found.
size_t FindBytes(const std::vector<uint8_t>& data, const char* pattern, size_t length) {
  for (size_t i = 0; i + length <= data.size(); i++)
    if (std::memcmp(data.data() + i, pattern, length) == 0) return i;
  return size_t(-1);
}

}  // namespace

// The flag is set before any parsing, so even an empty list turns on the default texts in
// BrandSfxModule.
bool ParseVersionInfoOption(const char* narrow, const WideChar* wide, Options& options) {
  options.haveVersionInfo = true;
  std::u16string text;
  if (wide != nullptr) {
    text = wide;
  } else {
    const size_t length = std::strlen(narrow);
    std::vector<WideChar> buffer(length + 1);
    if (!NarrowToWide(narrow, buffer.data(), int(buffer.size()))) {
      std::fprintf(stderr, "vok: --version-info: the text cannot be read in this system's character set\n");
      return false;
    }
    text = buffer.data();
  }
  // "--version-info" or "--version-info=..."
  text.erase(0, text.size() > 14 ? 15 : text.size());
  // KEY=VALUE items separated by commas; "\," is a comma and "\\" a
  // backslash inside a value.
  std::vector<std::u16string> items(1);
  // "Comments=a\,b,ProductName=X" yields the items "Comments=a,b" and "ProductName=X"; a backslash
  // before any other character is kept as it is.
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == u'\\' && i + 1 < text.size() && (text[i + 1] == u',' || text[i + 1] == u'\\')) {
      items.back() += text[++i];
    } else if (text[i] == u',') {
      items.emplace_back();
    } else {
      items.back() += text[i];
    }
  }
  for (const std::u16string& item : items) {
    // Empty items from doubled or trailing commas are skipped.
    if (item.empty()) continue;
    // The split is at the first '=', so a value may itself hold '='.
    const size_t equals = item.find(u'=');
    if (equals == std::u16string::npos) {
      std::fprintf(stderr, "vok: --version-info: '%s' is not KEY=VALUE\n", Utf8(item).c_str());
      return false;
    }
    const std::u16string given = item.substr(0, equals);
    const std::u16string value = item.substr(equals + 1);
    const char16_t* key = nullptr;
    for (const char16_t* k : kVersionKeys)
      if (SameKey(given, k)) key = k;
    if (key == nullptr) {
      std::fprintf(stderr,
                   "vok: --version-info: unknown key '%s' (keys: ProductName, ProductVersion, FileVersion, CompanyName, "
                   "FileDescription, LegalCopyright, LegalTrademarks, Comments, InternalName, OriginalFilename)\n",
                   Utf8(given).c_str());
      return false;
    }
    // The limit is counted in UTF-16 units.
    if (value.size() > MaxVersionText) {
      std::fprintf(stderr, "vok: --version-info: the %s does not fit: %zu characters, at most %zu\n", Utf8(key).c_str(),
                   value.size(), MaxVersionText);
      return false;
    }
    uint16_t number[4];
    // Only the two version keys must parse as numbers; every other key takes free text.
    if (IsVersionNumberKey(key) && !ParseVersionNumber(value, number)) {
      std::fprintf(stderr,
                   "vok: --version-info: %s '%s' does not fit a version: one to four numbers of 0 to 65535 "
                   "separated by dots, as in 1.2.3.4\n",
                   Utf8(key).c_str(), Utf8(value).c_str());
      return false;
    }
    SetString(options.versionInfo, key, value);
  }
  return true;
}

// Returns false with the module untouched on any error, and also leaves it untouched when no
// branding option was given.
bool BrandSfxModule(const Options& options, std::vector<uint8_t>& module) {
  PeBranding branding;
  branding.level = options.executionLevel;
  // The module name serves only the error message.
  const std::string moduleName = options.sfxModule.empty() ? std::string(DefaultSfxModule(options.sfxArch)) : options.sfxModule;
  if (!options.iconFile.empty()) {
    const char* icon = options.iconFile.c_str();
    bool tooLarge = false;
    if (!ReadSmallFile(icon, MaxIconFileSize, branding.iconFile, tooLarge)) {
      std::fprintf(stderr, "vok: cannot read the icon %s\n", icon);
      return false;
    }
    std::vector<IconImage> images;
    std::string error;
    // The size is tested after the read, because ReadSmallFile succeeds on an oversized file.
    if (tooLarge) {
      std::fprintf(stderr, "vok: the icon %s is too large (over %zu bytes)\n", icon, MaxIconFileSize);
      return false;
    }
    // The icon file is validated before BrandModule gets its bytes.
    if (!ParseIcoFile(branding.iconFile.data(), branding.iconFile.size(), images, error)) {
      std::fprintf(stderr, "vok: the icon %s %s\n", icon, error.c_str());
      return false;
    }
  }
  if (options.haveVersionInfo) {
    // Missing texts come from the archive's name; a version given once
    // serves as both.
    const std::u16string name = ArchiveBaseName(options.archive);
    // The defaults go into a copy, so the options keep what the user gave.
    std::vector<std::pair<std::u16string, std::u16string>> given = options.versionInfo;
    if (FindString(given, u"ProductName") == nullptr) SetString(given, u"ProductName", name);
    if (FindString(given, u"FileDescription") == nullptr) SetString(given, u"FileDescription", name + u" setup");
    if (FindString(given, u"InternalName") == nullptr) SetString(given, u"InternalName", name);
    // OriginalFilename gets a default only when the archive is not split into volumes.
    if (FindString(given, u"OriginalFilename") == nullptr && options.volumeSize == 0)
      SetString(given, u"OriginalFilename", name + u".exe");
    const std::u16string* product = FindString(given, u"ProductVersion");
    const std::u16string* file = FindString(given, u"FileVersion");
    const std::u16string version = product != nullptr ? *product : file != nullptr ? *file : u"1.0.0.0";
    if (product == nullptr) SetString(given, u"ProductVersion", version);
    if (file == nullptr) SetString(given, u"FileVersion", version);
    // Strings are emitted in kVersionKeys order. Their lengths are checked again because defaults
    // built from the archive name, such as name plus " setup", were never checked at parse time.
    for (const char16_t* key : kVersionKeys) {
      const std::u16string* value = FindString(given, key);
      if (value == nullptr) continue;
      if (value->size() > MaxVersionText) {
        std::fprintf(stderr, "vok: --version-info: the %s does not fit: %zu characters, at most %zu\n", Utf8(key).c_str(),
                     value->size(), MaxVersionText);
        return false;
      }
      branding.version.strings.emplace_back(key, *value);
    }
    // Both version keys are set by now, so these lookups cannot be null.
    ParseVersionNumber(*FindString(given, u"FileVersion"), branding.version.fileVersion);
    ParseVersionNumber(*FindString(given, u"ProductVersion"), branding.version.productVersion);
    branding.setVersion = true;
  }
  if (branding.iconFile.empty() && !branding.setVersion && branding.level == ExecutionLevel::Keep) return true;

  std::vector<uint8_t> branded;
  std::string error;
  if (!BrandModule(module.data(), module.size(), branding, branded, error)) {
    std::fprintf(stderr, "vok: the self-extractor module %s %s\n", moduleName.c_str(), error.c_str());
    return false;
  }
  // The icon and the texts must not bring in what the module's own bytes may
  // never hold: the archive signature or the translation marker would be
  // found there instead of the real ones after the module.
  size_t at = 0;
  // The offset of a found signature comes back in at. Every problem other than a signature is
  // reported as the module exceeding MaxSfxModuleSize.
  switch (CheckSfxModule(branded.data(), branded.size(), &at)) {
    case SfxModuleProblem::None:
      break;
    case SfxModuleProblem::HasSignature:
      std::fprintf(stderr,
                   "vok: the branded module would hold an archive signature (at offset %zu, from the icon or the version "
                   "texts): it would be taken for the archive\n",
                   at);
      return false;
    default:
      std::fprintf(stderr, "vok: the branded module would be %zu bytes, more than %u: the archive after it would not be "
                   "found; use an icon with fewer or smaller images\n",
                   branded.size(), unsigned(MaxSfxModuleSize));
      return false;
  }
  static const char marker[] = "***messages**";
  // The length leaves out the marker's terminating zero.
  at = FindBytes(branded, marker, sizeof marker - 1);
  if (at != size_t(-1)) {
    std::fprintf(stderr,
                 "vok: the branded module would hold the translation marker (at offset %zu, from the icon or the version "
                 "texts)\n",
                 at);
    return false;
  }
  // The caller's module changes only here, after every check has passed.
  module.swap(branded);
  return true;
}

}  // namespace vok::cli
