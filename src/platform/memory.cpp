/*
 * Packs strings end to end, each with its terminator, into one char array, and their optional
 * UTF-16 twins into a second array in the same order, while a third array records the narrow
 * offset of each string that has a twin. Reading is sequential: NextText advances three cursors
 * together, which Rewind and Clear reset. SecureZero wipes memory so the compiler keeps the
 * stores.
 */
#include "platform/memory.hpp"

#include <cstring>

#include "platform/paths.hpp"
#include "platform/secrets.hpp"
#include "platform/text.hpp"

namespace vok {

int32_t TextList::AddText(const char* narrow, const WideChar* wide) {
  int32_t offset = narrow_.Count();
  int32_t length = int32_t(std::strlen(narrow)) + 1;
  narrow_.Add(length);
  std::memcpy(narrow_.Items() + offset, narrow, size_t(length));
  // An empty wide string is stored as no twin at all.
  if (wide != nullptr && *wide != 0) {
    wideIndex_.Push(offset);
    int32_t woffset = wide_.Count();
    int32_t wlength = WideLength(wide) + 1;
    wide_.Add(wlength);
    std::memcpy(wide_.Items() + woffset, wide, sizeof(WideChar) * size_t(wlength));
  }
  stringCount_++;
  return offset;
}

bool TextList::NextText(const char** narrow, const WideChar** wide) {
  if (narrowReadOffset_ >= narrow_.Count()) {
    *narrow = nullptr;
    return false;
  }
  *narrow = narrow_.Items() + narrowReadOffset_;
  // Twins come in order, so only the next recorded offset needs checking: with twins at offsets 0
  // and 12 and a string at 5, reading 5 finds 12 and gives no twin.
  if (wideIndexPosition_ < wideIndex_.Count() && wideIndex_[wideIndexPosition_] == narrowReadOffset_) {
    wideIndexPosition_++;
    const WideChar* twin = wide_.Items() + wideReadOffset_;
    if (wide != nullptr) *wide = twin;
    wideReadOffset_ += WideLength(twin) + 1;
  } else if (wide != nullptr) {
    *wide = nullptr;
  }
  narrowReadOffset_ += int32_t(std::strlen(*narrow)) + 1;
  return true;
}

bool TextList::NextTextCopy(char* narrowDest, WideChar* wideDest, int maxLength) {
  const char* narrow;
  const WideChar* wide;
  if (!NextText(&narrow, &wide)) return false;
  // Longer strings are cut to maxLength - 1 characters and terminated.
  CopyString(narrowDest, narrow, maxLength);
  if (wideDest != nullptr) CopyWide(wideDest, EmptyIfNullW(wide), maxLength);
  return true;
}

const char* TextList::NextString() {
  const char* narrow;
  return NextText(&narrow, nullptr) ? narrow : nullptr;
}

void TextList::Rewind() {
  narrowReadOffset_ = 0;
  wideReadOffset_ = 0;
  wideIndexPosition_ = 0;
}

void TextList::Clear() {
  Rewind();
  narrow_.Reset();
  wide_.Reset();
  wideIndex_.Reset();
  stringCount_ = 0;
}

void SecureZero(void* data, size_t size) {
  if (data == nullptr || size == 0) return;
  std::memset(data, 0, size);
  // The empty statement claims to read the memory, so the stores stay.
  __asm__ __volatile__("" : : "r"(data) : "memory");
}

}  // namespace vok
