// Filter definitions in the packed stream and the write-out that runs them.
//
// A definition names a program (new or known), places a block relative to
// the decode position and gives the registers and global data of one run.
// The run waits until the whole block is decoded; then the block goes into
// the machine's memory, the program runs, and its output is written instead
// of the block. Invocations defined over the same block with matching sizes
// run as a chain, each on the output of the one before.
#include <cstring>
#include <new>

#include "platform/errors.hpp"
#include "unpack/lz_decoder.hpp"

namespace vok {

namespace {

constexpr uint32_t MaxProgramSize = 0x10000;
constexpr uint32_t MaxGlobalDataSize = 0x10000;
// Static data longer than this does not go along with an invocation.
constexpr int32_t MaxCopiedConstData = 8191;

template <typename T>
T* NewObject() {
  void* place = Alloc(sizeof(T));
  if (place == nullptr) ReportMemoryError();
  return new (place) T();
}

template <typename T>
void DeleteObject(T* object) {
  if (object == nullptr) return;
  object->~T();
  Free(object);
}

}  // namespace

void LzDecoder::ClearFilters() {
  for (int32_t i = 0; i < programs.Count(); i++) DeleteObject(programs[i]);
  for (int32_t i = 0; i < pending.Count(); i++) DeleteObject(pending[i]);
  programs.Reset();
  pending.Reset();
  lastBlockLengths.Reset();
  lastProgram = 0;
}

bool LzDecoder::ReadFilterFromBits() {
  const uint32_t flags = input.ReadBits(8);
  uint32_t length = (flags & 7) + 1;
  if (length == 7)
    length = input.ReadBits(8) + 7;
  else if (length == 8)
    length = input.ReadBits(16);
  filterBytes_.SetSize(int32_t(length));
  for (uint32_t i = 0; i < length; i++) {
    if (input.bytePos >= dataEnd - 1 && !Refill() && i + 1 < length) return false;
    filterBytes_[int32_t(i)] = uint8_t(input.ReadBits(8));
  }
  return ParseFilter(flags, filterBytes_.Items(), length);
}

bool LzDecoder::ReadFilterFromPpm() {
  const int flags = DecodePpmSymbol();
  if (flags < 0) return false;
  uint32_t length = uint32_t(flags & 7) + 1;
  if (length == 7) {
    const int extra = DecodePpmSymbol();
    if (extra < 0) return false;
    length = uint32_t(extra) + 7;
  } else if (length == 8) {
    const int high = DecodePpmSymbol();
    if (high < 0) return false;
    const int low = DecodePpmSymbol();
    if (low < 0) return false;
    length = uint32_t(high) * 256 + uint32_t(low);
  }
  filterBytes_.SetSize(int32_t(length));
  for (uint32_t i = 0; i < length; i++) {
    const int b = DecodePpmSymbol();
    if (b < 0) return false;
    filterBytes_[int32_t(i)] = uint8_t(b);
  }
  return ParseFilter(uint32_t(flags), filterBytes_.Items(), length);
}

bool LzDecoder::ParseFilter(uint32_t flags, const uint8_t* bytes, uint32_t length) {
  // A body of no bytes carries no definition; streams never hold one.
  if (length == 0) return false;
  BitReader& r = filterReader_;
  const uint32_t loaded = length < uint32_t(BitReader::BufferSize) ? length : uint32_t(BitReader::BufferSize);
  std::memcpy(r.buffer, bytes, loaded);
  // Fields that run past the body read zeros.
  std::memset(r.buffer + loaded, 0, size_t(BitReader::Slack));
  r.Rewind();
  // Whether n more bytes lie inside the body; byte strings that do not are
  // refused rather than read from beyond it.
  auto bytesLeft = [&](uint32_t n) {
    const uint64_t used = uint64_t(r.bytePos) * 8 + uint64_t(r.bitPos);
    return used + uint64_t(n) * 8 <= uint64_t(loaded) * 8;
  };
  vm.Init();

  uint32_t p = lastProgram;
  if ((flags & FilterFlagProgramNumber) != 0) {
    const uint32_t n = ReadNumber(r);
    if (n == 0) {
      ClearFilters();
      p = 0;
    } else {
      p = n - 1;
    }
  }
  if (p > uint32_t(programs.Count()) || p > uint32_t(lastBlockLengths.Count())) return false;

  lastProgram = p;
  const bool newProgram = p == uint32_t(programs.Count());
  FilterProgram* program;
  if (newProgram) {
    program = NewObject<FilterProgram>();
    programs.Push(program);
    lastBlockLengths.Push(0);
  } else {
    program = programs[int32_t(p)];
    program->runCount++;
  }

  // Slots that have run are squeezed out; the new invocation takes the first
  // free slot after the ones still waiting.
  int32_t waiting = 0;
  for (int32_t i = 0; i < pending.Count(); i++) {
    if (pending[i] == nullptr) continue;
    pending[waiting] = pending[i];
    if (i != waiting) pending[i] = nullptr;
    waiting++;
  }
  if (waiting == pending.Count()) pending.Push(nullptr);
  PendingFilter* f = NewObject<PendingFilter>();
  pending[waiting] = f;
  f->runCount = program->runCount;
  f->program = program;

  uint32_t start = ReadNumber(r);
  if ((flags & FilterFlagStartPlus258) != 0) start += 258;
  f->blockPos = (start + outPos) & WindowMask;
  if ((flags & FilterFlagBlockLength) != 0)
    f->blockSize = ReadNumber(r);
  else
    f->blockSize = p < uint32_t(lastBlockLengths.Count()) ? lastBlockLengths[int32_t(p)] : 0;
  // A block that starts at or beyond the undelivered output still in the
  // window waits one flush more.
  f->deferred = flushPos != outPos && start >= ((flushPos - outPos) & WindowMask);
  lastBlockLengths[int32_t(p)] = f->blockSize;

  std::memset(f->initRegs, 0, sizeof f->initRegs);
  f->initRegs[3] = VmGlobalAddress;
  f->initRegs[4] = f->blockSize;
  f->initRegs[5] = f->runCount;
  if ((flags & FilterFlagRegisters) != 0) {
    const uint32_t mask = r.ReadBits(7);
    for (uint32_t i = 0; i < 7; i++)
      if ((mask & (1u << i)) != 0) f->initRegs[i] = ReadNumber(r);
  }

  if (newProgram) {
    const uint32_t size = ReadNumber(r);
    if (size == 0 || size >= MaxProgramSize || !bytesLeft(size)) return false;
    codeBytes_.SetSize(int32_t(size));
    for (uint32_t i = 0; i < size; i++) codeBytes_[int32_t(i)] = uint8_t(r.ReadBits(8));
    vm.Compile(codeBytes_.Items(), size, *program);
  }

  const int32_t constSize = program->constData.Count();
  if (constSize > 0 && constSize <= MaxCopiedConstData) f->constData.Assign(program->constData);

  SetFixedGlobals(*f);
  if ((flags & FilterFlagGlobalData) != 0) {
    const uint32_t size = ReadNumber(r);
    if (size >= MaxGlobalDataSize || !bytesLeft(size)) return false;
    DynArray<uint8_t>& global = f->globalArea;
    global.SetSize(int32_t(VmFixedGlobalSize + size));
    uint8_t* g = global.Items();
    for (uint32_t i = 0; i < size; i++) g[VmFixedGlobalSize + i] = uint8_t(r.ReadBits(8));
  }
  return true;
}

void LzDecoder::Flush() {
  uint32_t w = flushPos;
  uint32_t avail = (outPos - w) & WindowMask;
  for (int32_t i = 0; i < pending.Count(); i++) {
    PendingFilter* f = pending[i];
    if (f == nullptr) continue;
    if (f->deferred) {
      f->deferred = false;
      continue;
    }
    const uint32_t blockPos = f->blockPos;
    const uint32_t blockSize = f->blockSize;
    if (((blockPos - w) & WindowMask) >= avail) continue;
    if (w != blockPos) {
      WriteRange(w, blockPos);
      w = blockPos;
      avail = (outPos - w) & WindowMask;
    }
    if (avail < blockSize) {
      // The block is not all decoded: nothing from its start on goes out.
      for (int32_t j = i; j < pending.Count(); j++)
        if (pending[j] != nullptr) pending[j]->deferred = false;
      flushPos = w;
      return;
    }
    const uint32_t end = (blockPos + blockSize) & WindowMask;
    if (blockPos < end || end == 0) {
      vm.CopyToMemory(0, window + blockPos, blockSize);
    } else {
      vm.CopyToMemory(0, window + blockPos, WindowSize - blockPos);
      vm.CopyToMemory(WindowSize - blockPos, window, end);
    }
    vm.Run(*f, producedSize);
    uint8_t* outData = f->outData;
    uint32_t outSize = f->outSize;
    DeleteObject(f);
    pending[i] = nullptr;

    while (i + 1 < pending.Count()) {
      PendingFilter* next = pending[i + 1];
      if (next == nullptr || next->blockPos != blockPos || next->blockSize != outSize || next->deferred) break;
      vm.CopyToMemory(0, outData, outSize);
      vm.Run(*next, producedSize);
      outData = next->outData;
      outSize = next->outSize;
      DeleteObject(next);
      pending[i + 1] = nullptr;
      i++;
    }

    // Clipped at the file's size like all other output.
    Emit(outData, outSize);
    w = end;
    avail = (outPos - w) & WindowMask;
  }
  WriteRange(w, outPos);
  flushPos = outPos & WindowMask;
}

}  // namespace vok
