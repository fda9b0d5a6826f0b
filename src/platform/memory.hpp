// Heap functions, the growable array and the packed string list.
#pragma once

#include <cstring>
#include <new>

#include "platform/base.hpp"
#include "platform/errors.hpp"

namespace vok {

// The process heap; null on failure, nothing reported.
void* Alloc(size_t size);
void Free(void* pointer);
void* Realloc(void* pointer, size_t size);

// Items of one trivially copyable type. Every array grows by a quarter plus 32
// items; an array that cannot grow ends the process with MemoryError.
template <typename T>
class DynArray {
 public:
  DynArray() = default;
  explicit DynArray(int32_t n) {
    if (n != 0) {
      items_ = static_cast<T*>(Alloc(sizeof(T) * size_t(n)));
      if (items_ == nullptr) ReportMemoryError();
    }
    count_ = capacity_ = n;
  }
  ~DynArray() { Free(items_); }
  DynArray(const DynArray&) = delete;
  DynArray& operator=(const DynArray&) = delete;

  void Add(int32_t n) {
    count_ += n;
    if (capacity_ >= count_) return;
    int64_t newCapacity = int64_t(capacity_) + capacity_ / 4 + 32;
    if (newCapacity < count_) newCapacity = count_;
    if (newCapacity > INT32_MAX) ReportMemoryError();
    T* grown = static_cast<T*>(Realloc(items_, sizeof(T) * size_t(newCapacity)));
    if (grown == nullptr) ReportMemoryError();
    items_ = grown;
    capacity_ = int32_t(newCapacity);
  }
  void Push(const T& item) {
    Add(1);
    items_[count_ - 1] = item;
  }
  void SetSize(int32_t n) {
    if (n <= capacity_)
      count_ = n;
    else
      Add(n - count_);
  }
  void Reset() {
    Free(items_);
    items_ = nullptr;
    count_ = capacity_ = 0;
  }
  void Assign(const DynArray& other) {
    Reset();
    SetSize(other.count_);
    if (other.count_ > 0) std::memcpy(items_, other.items_, sizeof(T) * size_t(other.count_));
  }

  T* Items() { return items_; }
  const T* Items() const { return items_; }
  int32_t Count() const { return count_; }
  int32_t Capacity() const { return capacity_; }
  T& operator[](int32_t i) { return items_[i]; }
  const T& operator[](int32_t i) const { return items_[i]; }

 private:
  T* items_ = nullptr;
  int32_t count_ = 0;
  int32_t capacity_ = 0;
};

// Many narrow strings in one array, with wide twins only for the strings that have one.
class TextList {
 public:
  TextList() { Clear(); }
  int32_t AddText(const char* narrow, const WideChar* wide = nullptr);
  bool NextText(const char** narrow, const WideChar** wide);
  bool NextTextCopy(char* narrowDest, WideChar* wideDest, int maxLength);
  const char* NextString();
  void Rewind();
  void Clear();
  int32_t StringCount() const { return stringCount_; }

 private:
  DynArray<char> narrow_;
  int32_t narrowReadOffset_ = 0;
  DynArray<WideChar> wide_;
  int32_t wideReadOffset_ = 0;
  DynArray<int32_t> wideIndex_;
  int32_t wideIndexPosition_ = 0;
  int32_t stringCount_ = 0;
};

}  // namespace vok
