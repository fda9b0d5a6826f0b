#include "archive/volume_names.hpp"

#include <cstring>
#include <type_traits>

#include "platform/paths.hpp"

namespace vok {

namespace {

// Working room for a derived name: the extension step adds at most four
// characters (".vok") and the number at most one, so the work never needs a
// bounds check of its own; only the finished length is checked against MaxPath.
constexpr int kWorkRoom = MaxPath + 8;

template <typename Ch>
bool IsDigitUnit(Ch c) {
  return c >= Ch('0') && c <= Ch('9');
}

// Moves c on to the next character code; false when c is already the last
// code its type holds (the name would otherwise end there).
template <typename Ch>
bool StepCode(Ch& c) {
  using Unsigned = std::make_unsigned_t<Ch>;
  if (Unsigned(c) == Unsigned(~Unsigned(0))) return false;
  c = Ch(Unsigned(Unsigned(c) + 1));
  return true;
}

// Where the parts of a name lie, found by the narrow or the wide walker.
struct NameLayout {
  int length;    // characters before the terminator
  int namePart;  // offset of the name part
  int dot;       // offset of the extension's dot, -1 when the name part has none
  bool replaceExtension;  // the extension is empty, exe or sfx
};

// The derivation itself, shared by the narrow and the wide form. Digits and
// the dot are compared unit by unit: neither is ever the trail byte of a
// double-byte character, so a byte walk cannot mistake one for them.
template <typename Ch>
bool DeriveNextName(Ch* name, NameLayout layout, bool extensionScheme) {
  Ch work[kWorkRoom];
  int length = layout.length;
  for (int i = 0; i < length; i++) work[i] = name[i];
  work[length] = 0;

  int dot = layout.dot;
  if (dot < 0) {
    dot = length;
    work[length++] = Ch('.');
    layout.replaceExtension = true;
  }
  if (layout.replaceExtension) {
    work[dot + 1] = Ch('v');
    work[dot + 2] = Ch('o');
    work[dot + 3] = Ch('k');
    length = dot + 4;
    work[length] = 0;
  }

  if (extensionScheme) {
    // The extension has at least one character now; a shorter one than three
    // ends at the terminator, which is no digit.
    Ch* ext = work + dot + 1;
    if (!IsDigitUnit(ext[1]) || !IsDigitUnit(ext[2])) {
      ext[1] = Ch('0');
      ext[2] = Ch('0');
      length = dot + 4;
      work[length] = 0;
    } else {
      for (int pos = 2;; pos--) {
        if (pos == 0) {
          if (ext[0] == Ch('9')) {
            ext[0] = Ch('A');
          } else if (!StepCode(ext[0])) {
            return false;
          }
          break;
        }
        if (ext[pos] != Ch('9')) {
          ext[pos]++;
          break;
        }
        ext[pos] = Ch('0');
      }
    }
  } else {
    int last = length - 1;
    while (last >= 0 && !IsDigitUnit(work[last])) last--;
    if (last < 0) {
      // Nothing to count: the name part's first character moves on instead.
      // It must not turn into a separator ('.' or '[' would) or end the name.
      Ch& first = work[layout.namePart];
      if (!StepCode(first) || first == 0 || IsPathSeparator(first)) return false;
    } else {
      int runStart = last;
      while (runStart > 0 && IsDigitUnit(work[runStart - 1])) runStart--;
      // An earlier number counts instead when only non-digits stand between
      // it and the last one, and it already follows the name part's first
      // dot (name.part1of3.vok).
      for (int p = runStart - 1; p >= 0 && work[p] != Ch('.'); p--) {
        if (!IsDigitUnit(work[p])) continue;
        int firstDot = layout.namePart;
        while (firstDot < length && work[firstDot] != Ch('.')) firstDot++;
        if (firstDot < length && firstDot < p) last = p;
        break;
      }
      for (int p = last;; p--) {
        if (work[p] != Ch('9')) {
          work[p]++;
          break;
        }
        work[p] = Ch('0');
        if (p == 0 || !IsDigitUnit(work[p - 1])) {
          // The number grows by a digit: a '1' goes in front of it.
          for (int i = length; i >= p; i--) work[i + 1] = work[i];
          work[p] = Ch('1');
          length++;
          break;
        }
      }
    }
  }

  if (length >= MaxPath) return false;
  for (int i = 0; i <= length; i++) name[i] = work[i];
  return true;
}

bool IsReplacedExtensionW(const WideChar* ext) {
  static const char* const kReplaced[] = {"exe", "sfx"};
  if (ext[0] == 0) return true;
  for (const char* candidate : kReplaced) {
    int i = 0;
    for (; candidate[i] != 0; i++) {
      WideChar c = ext[i];
      if (c >= 'A' && c <= 'Z') c = WideChar(c - 'A' + 'a');
      if (c != WideChar(candidate[i])) break;
    }
    if (candidate[i] == 0 && ext[i] == 0) return true;
  }
  return false;
}

bool IsReplacedExtension(const char* ext) {
  return ext[0] == 0 || CompareNoCase(ext, "exe") == 0 || CompareNoCase(ext, "sfx") == 0;
}

bool HasDigit(const std::string& s) {
  for (char c : s)
    if (IsDigit(c)) return true;
  return false;
}

bool IsAsciiAlnum(int c) { return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Drops a trailing ".partN" (any case) from the stem of an archive name, as
// long as something of the name part stays in front of it.
void DropPartSuffix(std::string& stem, size_t namePartOffset) {
  size_t digits = stem.size();
  while (digits > 0 && IsDigit(stem[digits - 1])) digits--;
  if (digits == stem.size() || digits < 5) return;
  const size_t dot = digits - 5;
  if (dot <= namePartOffset || stem[dot] != '.' || CompareNoCaseN(stem.c_str() + dot + 1, "part", 4) != 0) return;
  stem.resize(dot);
}

std::string BuildVolumeName(const std::string& archiveName, int volumeIndex, int width, const VolumeNaming& naming) {
  if (volumeIndex < 0 || volumeIndex >= 1000000000 || archiveName.size() >= size_t(MaxPath) ||
      std::strlen(archiveName.c_str()) != archiveName.size())
    return std::string();
  const char* full = archiveName.c_str();
  const size_t namePartOffset = size_t(NamePartOf(full) - full);
  if (namePartOffset == archiveName.size()) return std::string();

  const char* dot = ExtensionOf(full);
  std::string stem = dot != nullptr ? archiveName.substr(0, size_t(dot - full)) : archiveName;
  std::string ext = dot != nullptr ? std::string(dot + 1) : std::string();
  if (naming.firstIsModule || IsReplacedExtension(ext.c_str())) ext = "vok";

  std::string result;
  if (!naming.extensionScheme) {
    // A digit in the extension would be the last number in the name, and the
    // reader would count there.
    if (HasDigit(ext)) return std::string();
    DropPartSuffix(stem, namePartOffset);
    std::string number = std::to_string(volumeIndex + 1);
    if (int(number.size()) < width) number.insert(0, size_t(width) - number.size(), '0');
    result = stem + ".part" + number + "." + (volumeIndex == 0 && naming.firstIsModule ? "exe" : ext);
  } else {
    // An extension already ending in two digits would be counted on from
    // there instead of starting at 00; a first character that is not a letter
    // or digit would not give usable names.
    if (ext.size() >= 3 && IsDigit(ext[1]) && IsDigit(ext[2])) return std::string();
    if (!IsAsciiAlnum(static_cast<unsigned char>(ext[0]))) return std::string();
    if (volumeIndex == 0) {
      result = stem + "." + (naming.firstIsModule ? "exe" : ext);
    } else {
      // v00 .. v99 count volumes 1 to 100; every further hundred moves the
      // first character on (v, w, x, ..., or 8, 9, A, B, ...).
      const int counter = volumeIndex - 1;
      int first = static_cast<unsigned char>(ext[0]);
      for (int carries = counter / 100; carries > 0 && IsAsciiAlnum(first); carries--)
        first = first == '9' ? 'A' : first + 1;
      if (!IsAsciiAlnum(first)) return std::string();
      result = stem + ".";
      result += char(first);
      result += char('0' + counter / 10 % 10);
      result += char('0' + counter % 10);
    }
  }
  if (result.size() >= size_t(MaxPath)) return std::string();
  return result;
}

}  // namespace

bool VolumeNameAfter(char* name, bool extensionScheme) {
  const void* end = std::memchr(name, 0, size_t(MaxPath));
  if (end == nullptr) return false;
  NameLayout layout;
  layout.length = int(static_cast<const char*>(end) - name);
  layout.namePart = int(NamePartOf(name) - name);
  const char* dot = ExtensionOf(name);
  layout.dot = dot != nullptr ? int(dot - name) : -1;
  layout.replaceExtension = dot != nullptr && IsReplacedExtension(dot + 1);
  return DeriveNextName(name, layout, extensionScheme);
}

bool VolumeNameAfterW(WideChar* name, bool extensionScheme) {
  int length = 0;
  while (length < MaxPath && name[length] != 0) length++;
  if (length == MaxPath) return false;
  NameLayout layout;
  layout.length = length;
  const WideChar* namePart = PointToNameW(name);
  layout.namePart = int(namePart - name);
  const WideChar* dot = FindLastWide(namePart, WideChar('.'));
  layout.dot = dot != nullptr ? int(dot - name) : -1;
  layout.replaceExtension = dot != nullptr && IsReplacedExtensionW(dot + 1);
  return DeriveNextName(name, layout, extensionScheme);
}

int VolumeNumberWidth(int volumeCount) {
  int width = 1;
  for (int rest = volumeCount; rest >= 10; rest /= 10) width++;
  return width;
}

std::string VolumePartName(const std::string& archiveName, int volumeIndex, int volumeCount,
                           const VolumeNaming& naming) {
  if (volumeCount < 1 || volumeIndex >= volumeCount) return std::string();
  return BuildVolumeName(archiveName, volumeIndex, VolumeNumberWidth(volumeCount), naming);
}

std::string UnsizedVolumePartName(const std::string& archiveName, int volumeIndex, const VolumeNaming& naming) {
  return BuildVolumeName(archiveName, volumeIndex, 1, naming);
}

}  // namespace vok
