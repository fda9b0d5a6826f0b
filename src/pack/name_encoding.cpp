#include "pack/name_encoding.hpp"

#include <cstring>

#include "platform/memory.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace vok {

namespace {

constexpr int OpLow = 0;        // a character below 256
constexpr int OpSharedHigh = 1; // low byte under the shared high byte
constexpr int OpFull = 2;       // any unit, two bytes
constexpr int OpCopy = 3;       // a run taken from the narrow bytes
constexpr int MinRun = 2;
constexpr int MaxRun = 129;     // 0x7F + 2
// Trying every high byte of a pathological name would cost far more than the
// byte or two it could save; the most frequent ones are where the gains are.
constexpr int MaxHighCandidates = 16;

struct Step {
  uint8_t op;
  uint8_t run;  // characters covered (1 for the single-character opcodes)
  bool corrected;
};

int HighOf(WideChar c) { return int(c) >> 8; }

// Shortest encoding of the characters from each position on, for one shared
// high byte, found backwards. The state s is how many opcodes of the current
// flag byte are already used: the opcode taken in state 0 pays for a new flag
// byte. cost and choice have (length + 1) * 4 entries.
class EncodingPlan {
 public:
  EncodingPlan(const uint8_t* narrow, int narrowLength, const WideChar* wide, int wideLength)
      : narrow_(narrow), narrowLength_(narrowLength), wide_(wide), length_(wideLength),
        cost_((wideLength + 1) * 4), choice_((wideLength + 1) * 4), plainRun_(wideLength + 1),
        correctedRun_(wideLength + 1) {
    plainRun_[length_] = 0;
    for (int j = length_ - 1; j >= 0; j--)
      plainRun_[j] = (j < narrowLength_ && wide_[j] == narrow_[j]) ? plainRun_[j + 1] + 1 : 0;
  }

  // Total encoded size for this shared high byte (the high byte included).
  int Solve(int high) {
    ComputeCorrectedRuns(high);
    for (int s = 0; s < 4; s++) Cost(length_, s) = 0;
    for (int j = length_ - 1; j >= 0; j--) {
      for (int s = 0; s < 4; s++) {
        const int flagByte = s == 0 ? 1 : 0;
        const int next = (s + 1) & 3;
        Step best;
        best.run = 1;
        best.corrected = false;
        int payload;
        if (wide_[j] < 256) {
          best.op = OpLow, payload = 1;
        } else if (HighOf(wide_[j]) == high) {
          best.op = OpSharedHigh, payload = 1;
        } else {
          best.op = OpFull, payload = 2;
        }
        int bestCost = flagByte + payload + Cost(j + 1, next);
        const int plainLimit = plainRun_[j] < MaxRun ? plainRun_[j] : MaxRun;
        for (int r = MinRun; r <= plainLimit; r++) {
          const int c = flagByte + 1 + Cost(j + r, next);
          if (c < bestCost) bestCost = c, best = Step{OpCopy, uint8_t(r), false};
        }
        const int correctedLimit = correctedRun_[j] < MaxRun ? correctedRun_[j] : MaxRun;
        for (int r = MinRun; r <= correctedLimit; r++) {
          const int c = flagByte + 2 + Cost(j + r, next);
          if (c < bestCost) bestCost = c, best = Step{OpCopy, uint8_t(r), true};
        }
        Cost(j, s) = bestCost;
        Choice(j, s) = best;
      }
    }
    return 1 + Cost(0, 0);
  }

  // Writes the plan of the last Solve; out has room for its size.
  void Emit(int high, uint8_t* out) {
    int p = 0;
    out[p++] = uint8_t(high);
    int flagPos = 0;
    int s = 0;
    for (int j = 0; j < length_;) {
      const Step step = Choice(j, s);
      if (s == 0) {
        flagPos = p++;
        out[flagPos] = 0;
      }
      out[flagPos] = uint8_t(out[flagPos] | (step.op << (6 - 2 * s)));
      const WideChar c = wide_[j];
      switch (step.op) {
        case OpLow:
        case OpSharedHigh:
          out[p++] = uint8_t(c);
          break;
        case OpFull:
          out[p++] = uint8_t(c);
          out[p++] = uint8_t(c >> 8);
          break;
        default:
          if (step.corrected) {
            out[p++] = uint8_t(0x80 | (step.run - MinRun));
            out[p++] = Correction(j);
          } else {
            out[p++] = uint8_t(step.run - MinRun);
          }
          break;
      }
      j += step.run;
      s = (s + 1) & 3;
    }
  }

 private:
  int32_t& Cost(int j, int s) { return cost_[j * 4 + s]; }
  Step& Choice(int j, int s) { return choice_[j * 4 + s]; }
  uint8_t Correction(int j) const { return uint8_t((wide_[j] & 0xFF) - narrow_[j]); }

  // Longest run from each position that one correction byte reproduces under
  // this high byte: a run from j goes on into j + 1 exactly when j + 1 starts a
  // run of its own with the same correction.
  void ComputeCorrectedRuns(int high) {
    correctedRun_[length_] = 0;
    for (int j = length_ - 1; j >= 0; j--) {
      if (j >= narrowLength_ || HighOf(wide_[j]) != high) {
        correctedRun_[j] = 0;
      } else if (correctedRun_[j + 1] > 0 && Correction(j + 1) == Correction(j)) {
        correctedRun_[j] = correctedRun_[j + 1] + 1;
      } else {
        correctedRun_[j] = 1;
      }
    }
  }

  const uint8_t* narrow_;
  int narrowLength_;
  const WideChar* wide_;
  int length_;
  DynArray<int32_t> cost_;
  DynArray<Step> choice_;
  DynArray<int32_t> plainRun_;
  DynArray<int32_t> correctedRun_;
};

// High bytes in order of how many characters carry them (ties: lower first).
int HighCandidates(const WideChar* wide, int length, int* candidates) {
  int counts[256] = {};
  for (int i = 0; i < length; i++) counts[HighOf(wide[i])]++;
  int found = 0;
  while (found < MaxHighCandidates) {
    int best = -1;
    for (int h = 0; h < 256; h++)
      if (counts[h] > 0 && (best < 0 || counts[h] > counts[best])) best = h;
    if (best < 0) break;
    candidates[found++] = best;
    counts[best] = 0;
  }
  return found;
}

bool SameWide(const WideChar* a, int aLength, const WideChar* b) {
  for (int i = 0; i < aLength; i++)
    if (a[i] != b[i]) return false;
  return b[aLength] == 0;
}

}  // namespace

int EncodeCompactUnicode(const uint8_t* narrow, int narrowLength, const WideChar* wide, int wideLength,
                         uint8_t* out, int outSize) {
  if (wideLength < 0 || narrowLength < 0) return -1;
  EncodingPlan plan(narrow, narrowLength, wide, wideLength);
  int candidates[MaxHighCandidates];
  int count = HighCandidates(wide, wideLength, candidates);
  if (count == 0) candidates[count++] = 0;  // empty input: the high byte alone
  int bestHigh = candidates[0];
  int bestSize = plan.Solve(bestHigh);
  for (int i = 1; i < count; i++) {
    const int size = plan.Solve(candidates[i]);
    if (size < bestSize) bestSize = size, bestHigh = candidates[i];
  }
  if (bestSize > outSize) return -1;
  // The choice table holds the last candidate's plan; redo the winner's.
  if (bestHigh != candidates[count - 1]) plan.Solve(bestHigh);
  plan.Emit(bestHigh, out);
  return bestSize;
}

NameProblem BuildUnicodeNameArea(const uint8_t* oem, int oemLength, const WideChar* wide, int wideLength,
                                 NameArea& area) {
  area.size = 0;
  area.unicode = false;
  if (wideLength <= 0) return NameProblem::Empty;
  if (wideLength > MaxNameLength) return NameProblem::TooLong;

  // Layout (a): OEM approximation, NUL, compact encoding.
  int compactSize = -1;
  if (oemLength + 1 < MaxNameAreaSize) {
    compactSize = EncodeCompactUnicode(oem, oemLength, wide, wideLength, area.bytes + oemLength + 1,
                                       MaxNameAreaSize - oemLength - 1);
  }
  const int sizeA = compactSize < 0 ? -1 : oemLength + 1 + compactSize;

  // Layout (b): UTF-8. The buffer's room is the reader's narrow name limit, so
  // a name that does not fit there fails the read-back check below.
  WideChar terminated[MaxNameLength + 1];
  std::memcpy(terminated, wide, sizeof(WideChar) * size_t(wideLength));
  terminated[wideLength] = 0;
  char utf8[MaxNameLength + 1];
  WideToUtf8(terminated, utf8, int(sizeof utf8));
  WideChar back[MaxPath];
  Utf8ToWide(utf8, back, MaxPath);
  const int sizeB = SameWide(terminated, wideLength, back) ? int(std::strlen(utf8)) : -1;

  if (sizeB > 0 && (sizeA < 0 || sizeB <= sizeA)) {
    std::memcpy(area.bytes, utf8, size_t(sizeB));
    area.size = sizeB;
  } else if (sizeA > 0) {
    std::memcpy(area.bytes, oem, size_t(oemLength));
    area.bytes[oemLength] = 0;
    area.size = sizeA;
  } else {
    return NameProblem::TooLong;
  }
  area.unicode = true;
  return NameProblem::None;
}

NameProblem BuildNameArea(const char* name, const WideChar* wideName, NameArea& area) {
  area.size = 0;
  area.unicode = false;
  const bool hasWide = wideName != nullptr && wideName[0] != 0;
  const bool hasNarrow = name != nullptr && name[0] != 0;
  if (!hasWide && !hasNarrow) return NameProblem::Empty;

  int wideLength = 0;
  if (hasWide) {
    while (wideName[wideLength] != 0 && wideLength <= MaxNameLength) wideLength++;
    if (wideLength > MaxNameLength) return NameProblem::TooLong;
  }

  // Every UTF-16 unit becomes at most 3 bytes of narrow text, so this holds the
  // narrow form of any wide name short enough to store.
  char narrow[MaxNameAreaSize + 1];
  if (hasNarrow) {
    if (strnlen(name, MaxNameAreaSize + 1) > size_t(MaxNameAreaSize)) return NameProblem::TooLong;
    CopyString(narrow, name, int(sizeof narrow));
  } else if (!WideToNarrow(wideName, narrow, int(sizeof narrow))) {
    return NameProblem::TooLong;
  }

  // The narrow name speaks for the entry only when it reads back as the wide
  // twin; otherwise it is an approximation that lost characters.
  WideChar fromNarrow[MaxNameLength + 1];
  const bool narrowConverts = NarrowToWide(narrow, fromNarrow, MaxNameLength + 1);
  const WideChar* wide;
  bool narrowIsExact;
  if (hasWide) {
    wide = wideName;
    narrowIsExact = narrowConverts && SameWide(wideName, wideLength, fromNarrow);
  } else {
    if (!narrowConverts) return NameProblem::TooLong;
    wide = fromNarrow;
    wideLength = WideLength(fromNarrow);
    narrowIsExact = true;
  }

  char oem[MaxNameAreaSize + 1];
  AnsiToOem(narrow, oem, int(sizeof oem));
  const int oemLength = int(std::strlen(oem));
  if (narrowIsExact && oemLength <= MaxNameLength && AnsiFitsOem(narrow)) {
    std::memcpy(area.bytes, oem, size_t(oemLength));
    area.size = oemLength;
    return NameProblem::None;
  }
  return BuildUnicodeNameArea(reinterpret_cast<const uint8_t*>(oem), oemLength, wide, wideLength, area);
}

}  // namespace vok
