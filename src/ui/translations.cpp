#include "ui/translations.hpp"

#include <cstring>

#include "crypt/crc32.hpp"
#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "platform/paths.hpp"

namespace vok {

MessageCatalog g_messageCatalog;

namespace {

// The block begins with "***messages**". The module searches its own file for
// these bytes, so they must not stand in one piece anywhere in the module's
// image, or the search could stop at our own constant instead of the block
// (the same holds for the archive signature, which the caller checks). The
// code therefore checks two asterisks and then the rest from a constant that
// does not begin with them.
constexpr int kMarkerSize = 13;
constexpr char kMarkerRest[] = "*messages***";  // its first kMarkerSize - 2 characters follow "**"

// The separator that raw line breaks turn into.
constexpr char kEntrySeparator = 0x0C;
// The last entry of a block has no separator after it; its text is taken up to
// this many characters.
constexpr int kLastEntryLimit = MaxMessage - 1;
// Room for the scale entry's text, terminator included.
constexpr int kScaleTextSize = 512;

bool IsMarkerAt(const uint8_t* p) {
  return p[0] == '*' && p[1] == '*' && std::memcmp(p + 2, kMarkerRest, kMarkerSize - 2) == 0;
}

// Where the bytes of the module come from: its file, or memory in tests.
class BlockSource {
 public:
  virtual bool SeekTo(int64_t position) = 0;
  // Reads up to count bytes; fewer only at the end. -1 on failure.
  virtual int32_t Read(void* buffer, uint32_t count) = 0;

 protected:
  ~BlockSource() = default;
};

class FileSource final : public BlockSource {
 public:
  explicit FileSource(DiskFile& file) : file_(file) {}
  bool SeekTo(int64_t position) override { return file_.Seek(SeekFromStart, position); }
  int32_t Read(void* buffer, uint32_t count) override {
    uint32_t done = 0;
    while (done < count) {
      int32_t got = file_.ReadOnce(static_cast<uint8_t*>(buffer) + done, count - done);
      if (got < 0) return done > 0 ? int32_t(done) : -1;
      if (got == 0) break;
      done += uint32_t(got);
    }
    return int32_t(done);
  }

 private:
  DiskFile& file_;
};

class MemorySource final : public BlockSource {
 public:
  MemorySource(const void* bytes, size_t size) : bytes_(static_cast<const uint8_t*>(bytes)), size_(size) {}
  bool SeekTo(int64_t position) override {
    if (position < 0) return false;
    position_ = uint64_t(position);
    return true;
  }
  int32_t Read(void* buffer, uint32_t count) override {
    if (position_ >= size_) return 0;
    size_t n = size_ - size_t(position_);
    if (n > count) n = count;
    if (n > 0) std::memcpy(buffer, bytes_ + position_, n);
    position_ += n;
    return int32_t(n);
  }

 private:
  const uint8_t* bytes_;
  size_t size_;
  uint64_t position_ = 0;
};

// The file offset of the block's marker, or -1 when there is none in the part
// of the file searched, or the archive signature comes first: a block behind
// the archive would be part of the archive's data.
int64_t FindBlock(BlockSource& source, ImageEndCheck imageEnds) {
  static_assert(TranslationSearchOverlap >= kMarkerSize, "a marker across two reads must be found whole");
  uint8_t buffer[TranslationSearchRead];
  int64_t position = 0;
  for (int round = 0; round < TranslationSearchRounds; ++round) {
    if (!source.SeekTo(position)) return -1;
    const int32_t got = source.Read(buffer, TranslationSearchRead);
    if (got < TranslationSearchOverlap) return -1;
    for (int32_t i = 0; i <= got - TranslationSearchOverlap; ++i) {
      if (IsMarkerAt(buffer + i)) return position + i;
      if (imageEnds != nullptr && imageEnds(buffer + i)) return -1;
    }
    // A short read reached the end: its last bytes would only be looked at
    // again from the same offsets.
    if (got < TranslationSearchRead) return -1;
    // Consecutive reads overlap, so a marker across a read boundary is found.
    position += got - TranslationSearchOverlap;
  }
  return -1;
}

// Turns escape pairs into their characters and raw line breaks into
// separators; stops at a NUL. Returns the new length (the text only shrinks).
int UnescapeBlock(char* text, int size) {
  int out = 0;
  for (int in = 0; in < size && text[in] != 0; ++in) {
    char c = text[in];
    if (c == '\\' && in + 1 < size) {
      char escaped = 0;
      switch (text[in + 1]) {
        case 'n': escaped = '\n'; break;
        case 'r': escaped = '\r'; break;
        case 't': escaped = '\t'; break;
        case '"': escaped = '"'; break;
        case '\\': escaped = '\\'; break;
        default: break;  // any other backslash is an ordinary character
      }
      if (escaped != 0) {
        text[out++] = escaped;
        ++in;
        continue;
      }
    } else if (c == '\r' || c == '\n') {
      c = kEntrySeparator;
    }
    text[out++] = c;
  }
  text[out] = 0;
  return out;
}

bool LoadBlock(MessageCatalog& catalog, BlockSource& source, ImageEndCheck imageEnds) {
  const int64_t start = FindBlock(source, imageEnds);
  if (start < 0 || !source.SeekTo(start)) return false;
  // Slack behind the block costs little and keeps the terminator in bounds
  // whatever the read returns.
  char* data = static_cast<char*>(Alloc(TranslationBlockLimit + 1024));
  if (data == nullptr) return false;
  const int32_t got = source.Read(data, TranslationBlockLimit);
  if (got < 0) {
    Free(data);
    return false;
  }
  catalog.data = data;
  catalog.size = UnescapeBlock(data, got);
  return true;
}

void SettleDirection(MessageCatalog& catalog, bool moduleHasRtlDialog) {
  if (moduleHasRtlDialog) {
    catalog.rightToLeft = true;
    return;
  }
  char direction[MaxPath];
  Translate(catalog, "LTR", direction, sizeof direction, "LTR", DialogText);
  catalog.rightToLeft = std::strcmp(direction, "RTL") == 0;
}

// True when the entry that starts at `entry` is the one for `key`.
bool EntryHasKey(const char* entry, const char key[9]) {
  for (int i = 0; i < 8; ++i)
    if (entry[i] != key[i]) return false;  // a shorter entry stops at its terminator
  return entry[8] == '=' && entry[9] == '"';
}

// Decimal digits at the start of text, saturating at MaxDialogScale.
int ParseScale(const char* text) {
  int value = 0;
  for (; IsDigit(*text); ++text) {
    value = value * 10 + (*text - '0');
    if (value > MaxDialogScale) value = MaxDialogScale;
  }
  return value;
}

int ClampToInt(int64_t value) {
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return int(value);
}

}  // namespace

bool LoadTranslations(MessageCatalog& catalog, const char* fileName, const char* modulePath, bool moduleHasRtlDialog,
                      ImageEndCheck imageEnds) {
  FreeTranslations(catalog);
  bool loaded = false;
  char path[MaxPath];
  path[0] = 0;
  if (fileName != nullptr && FindAnyChar(fileName, "\\/") == nullptr) {
    // A bare name is a file beside the module.
    if (modulePath != nullptr && FindAnyChar(modulePath, "\\/") != nullptr) {
      CopyString(path, modulePath, MaxPath);
      char* name = NamePartOf(path);
      *name = 0;
      AppendString(path, fileName, MaxPath);
    }
  } else if (fileName != nullptr) {
    CopyString(path, fileName, MaxPath);
  }
  if (path[0] != 0) {
    DiskFile file;
    file.reportErrors = false;
    if (file.Open(path, nullptr)) {
      FileSource source(file);
      loaded = LoadBlock(catalog, source, imageEnds);
      file.Close();
    }
  }
  SettleDirection(catalog, moduleHasRtlDialog);
  return loaded;
}

bool LoadTranslationsFromMemory(MessageCatalog& catalog, const void* bytes, size_t size, bool moduleHasRtlDialog,
                                ImageEndCheck imageEnds) {
  FreeTranslations(catalog);
  MemorySource source(bytes, bytes != nullptr ? size : 0);
  const bool loaded = LoadBlock(catalog, source, imageEnds);
  SettleDirection(catalog, moduleHasRtlDialog);
  return loaded;
}

void FreeTranslations(MessageCatalog& catalog) {
  Free(catalog.data);
  catalog.data = nullptr;
  catalog.size = 0;
  catalog.rightToLeft = false;
}

void TranslationKey(const char* sourceText, const char* context, TranslationKind kind, char key[9]) {
  const char prefix = kind == MessageText ? 's' : '$';
  uint32_t crc = Crc32Update(0xFFFFFFFFu, &prefix, 1);
  if (context != nullptr) crc = Crc32Update(crc, context, std::strlen(context));
  if (sourceText != nullptr) crc = Crc32Update(crc, sourceText, std::strlen(sourceText));
  FormatString(key, 9, "%08x", crc ^ 0xFFFFFFFFu);
}

void Translate(const MessageCatalog& catalog, const char* sourceText, char* out, int outSize, const char* context,
               TranslationKind kind) {
  if (out == nullptr || outSize <= 0) return;
  if (sourceText == nullptr) sourceText = "";
  const auto keepSource = [&] {
    if (out != sourceText) CopyString(out, sourceText, outSize);
  };
  if (catalog.data == nullptr) return keepSource();

  char key[9];
  TranslationKey(sourceText, context, kind, key);
  const char* entry = catalog.data;
  while (*entry != 0 && !EntryHasKey(entry, key)) {
    entry = std::strchr(entry, kEntrySeparator);
    if (entry == nullptr) return keepSource();
    while (*entry == kEntrySeparator) ++entry;
  }
  if (*entry == 0) return keepSource();

  const char* text = entry + 10;
  const char* lineEnd = std::strchr(text, kEntrySeparator);
  size_t length;
  if (lineEnd != nullptr) {
    length = size_t(lineEnd - text);
  } else {
    length = std::strlen(text);
    if (length > size_t(kLastEntryLimit)) length = kLastEntryLimit;
  }
  // The text ends at the line's last double quote, so it may hold quotes of
  // its own. Without a closing quote the line's text is taken as it stands
  // (never the separator after it).
  for (size_t i = length; i > 0; --i) {
    if (text[i - 1] == '"') {
      length = i - 1;
      break;
    }
  }
  if (length > size_t(outSize - 1)) length = size_t(outSize - 1);
  std::memmove(out, text, length);
  out[length] = 0;
}

bool GetDialogScale(const MessageCatalog& catalog, const char* dialogName, int* x, int* y) {
  char scale[kScaleTextSize];
  Translate(catalog, "", scale, sizeof scale, dialogName, DialogText);
  int scaleX = 100, scaleY = 100;
  const char* star = std::strchr(scale, '*');
  if (star != nullptr) {
    scaleX = ParseScale(scale);
    scaleY = ParseScale(star + 1);
  }
  if (x != nullptr) *x = scaleX;
  if (y != nullptr) *y = scaleY;
  return scaleX != 100 || scaleY != 100;
}

DialogFrame MeasureDialogFrame(const DialogRect& window, const DialogRect& client) {
  return {ClampToInt(int64_t(window.right) - window.left + 1 - client.right),
          ClampToInt(int64_t(window.bottom) - window.top + 1 - client.bottom)};
}

DialogPlacement ScaleDialogSize(const DialogRect& client, const DialogFrame& frame, int x, int y) {
  return {0, 0, ClampToInt(int64_t(client.right) * x / 100 + frame.width),
          ClampToInt(int64_t(client.bottom) * y / 100 + frame.height)};
}

DialogPlacement ScaleChildPlacement(const DialogRect& child, const DialogRect& window, const DialogFrame& frame, int x,
                                    int y) {
  // Signed arithmetic that truncates toward zero, as C++ division does.
  const int64_t left = (int64_t(child.left) - window.left) - frame.width / 2;
  const int64_t top = (int64_t(child.top) - window.top) - frame.height;
  return {ClampToInt(left * x / 100), ClampToInt(top * y / 100),
          ClampToInt((int64_t(child.right) - child.left + 1) * x / 100),
          ClampToInt((int64_t(child.bottom) - child.top + 1) * y / 100)};
}

}  // namespace vok
