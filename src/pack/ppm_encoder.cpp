/*
 * Turns bytes into PPM-coded blocks. StartBlock writes each block's header, every symbol then runs
 * through the shared context model, whose steps the range coder turns into output bytes, and the
 * block closes with an escape code and a flush. EncodeBytes builds on EncodeByte: it codes repeats
 * and runs in the data as escape sequences, found by a hashed match finder. The finder's table
 * persists across calls on the same buffer, so successive calls must move forward through it.
 * NewStream resets the escape byte and the finder between streams that are not solid.
 */
#include "pack/ppm_encoder.hpp"

#include <algorithm>
#include <cstring>

namespace vok {

uint32_t PpmEncoder::OrderCode(int order) {
  if (order < 2) order = 2;
  if (order > 64) order = 64;
  // Orders 2 to 16 map directly to codes 1 to 15.
  if (order <= 16) return uint32_t(order - 1);
  // Codes 16..31 give 16 + (code + 1 - 16) * 3 = 3 * code - 29.
  const int code = (order + 29 + 1) / 3;
  // Adding 30 before dividing rounds (order + 29) / 3 to the nearest code: order 18 gives 16
  // (order 19), 21 gives 17 (order 22), and 17 gives 15, which means order 16.
  return uint32_t(code < 16 ? 15 : code);
}

void PpmEncoder::StartBlock(std::vector<uint8_t>& out, bool newModel, int order, int memoryMiB, int newEscape) {
  const uint32_t code = OrderCode(order);
  if (memoryMiB < 1) memoryMiB = 1;
  if (memoryMiB > 256) memoryMiB = 256;
  // 0x80 marks a block header, and the order code fills the low five bits, so it is at most 31.
  uint32_t flags = 0x80 | code;
  if (newModel) flags |= 0x20;
  if (newEscape >= 0) flags |= 0x40;
  if (newEscape >= 0) escape_ = newEscape & 0xFF;
  // The match and run counters cover only this block's calls.
  matches = runs = 0;
  out.push_back(uint8_t(flags));
  if (newModel) out.push_back(uint8_t(memoryMiB - 1));
  if (newEscape >= 0) out.push_back(uint8_t(newEscape));
  // The header bytes go out uncoded, ahead of anything the range coder writes.
  coder_.Start();
  if (newModel) {
    // The model is sized in bytes: 8 MiB gives 8 << 20.
    ok_ = model_.StartModel(PpmModel::OrderOfCode(code), uint32_t(memoryMiB) << 20);
  } else {
    // Continuing needs a model from an earlier block, and an earlier failure stays in force.
    ok_ = ok_ && model_.HasModel();
  }
}

void PpmEncoder::EncodeByte(int c, std::vector<uint8_t>& out) {
  if (!ok_) return;
  PpmModel::Step step;
  // Each step codes either an escape to a shorter context or, at the end, the symbol itself. The
  // coder normalises between steps and once more after the last one.
  for (;;) {
    if (!model_.EncodeStep(c & 0xFF, step) || !coder_.Encode(step)) {
      ok_ = false;
      return;
    }
    if (model_.Found()) break;
    coder_.Normalize(out);
  }
  if (!model_.FinishSymbol()) ok_ = false;
  coder_.Normalize(out);
  // Copies the model's restart count after every symbol.
  restarts = model_.restarts;
}

void PpmEncoder::EndBlock(std::vector<uint8_t>& out) { coder_.Flush(out); }

void PpmEncoder::NewStream() {
  escape_ = 2;
  // Positions of the previous stream would be verified against the new
  // data anyway; forgetting them keeps the finder from chasing them.
  std::fill(hash_.begin(), hash_.end(), 0u);
  finderData_ = nullptr;
  finderNext_ = finderEnd_ = 0;
}

uint32_t PpmEncoder::HashAt(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  // Multiplicative hash of 8 bytes read unaligned at p. The top HashBits bits choose a bucket, so
  // 8 bytes at p must be readable.
  return uint32_t((v * 0x9E3779B97F4A7C15ull) >> (64 - HashBits));
}

void PpmEncoder::Insert(const uint8_t* data, size_t pos) {
  uint32_t* bucket = &hash_[size_t(HashAt(data + pos)) * HashWays];
  // Older entries shift down, and the oldest of the HashWays drops out.
  for (int i = HashWays - 1; i > 0; i--) bucket[i] = bucket[i - 1];
  bucket[0] = uint32_t(pos);
}

void PpmEncoder::InsertUpTo(const uint8_t* data, size_t end, size_t to) {
  // A position goes in once the bytes of its hash can be read.
  const size_t limit = std::min(end, to >= size_t(HashBytes) ? to - HashBytes + 1 : 0);
  // For to = 100 the last hashable position is 92 (bytes 92..99), so the limit is min(end, 93).
  // When to is below 8, nothing goes in.
  for (; finderNext_ < limit; finderNext_++) Insert(data, finderNext_);
}

void PpmEncoder::PrepareFinder(const uint8_t* data, size_t from, size_t to, size_t reach) {
  // 4 << 17 entries of 4 bytes make the 2 MiB table, allocated once and then kept.
  if (hash_.empty()) hash_.assign(size_t(HashWays) << HashBits, 0u);
  reach_ = std::min(reach, from);
  // Positions before reach, or farther back than the largest distance, never need to be in the
  // table.
  reach = std::max(reach_, from > MaxMatchDistance ? from - MaxMatchDistance : 0);
  if (data != finderData_ || from < finderEnd_) {
    // Other data, or the same again: start over.
    if (finderData_ != nullptr) std::fill(hash_.begin(), hash_.end(), 0u);
    finderNext_ = 0;
  }
  // What went by uncoded here (an LZ block) goes in now.
  finderNext_ = std::max(finderNext_, reach);
  finderData_ = data;
  finderEnd_ = to;
  InsertUpTo(data, from, to);
}

uint32_t PpmEncoder::FindMatch(const uint8_t* data, size_t pos, uint32_t maxLen, uint32_t& dist) const {
  const uint32_t* bucket = &hash_[size_t(HashAt(data + pos)) * HashWays];
  uint32_t best = 0;
  for (int i = 0; i < HashWays; i++) {
    // Wrapping arithmetic on the low 32 bits: a position of other data, or
    // one not yet reached, shows as a distance out of range.
    const uint32_t d = uint32_t(pos) - bucket[i];
    // Distances under 2 cannot be coded, and no match may read before reach_.
    if (d < 2 || d > MaxMatchDistance || d > pos - reach_) continue;
    const uint8_t* a = data + pos;
    const uint8_t* b = a - d;
    // A candidate that differs at index best cannot beat the current best, so it is skipped
    // without a full comparison.
    if (b[best] != a[best]) continue;
    uint32_t n = 0;
    while (n < maxLen && a[n] == b[n]) n++;
    if (n > best) {
      best = n;
      dist = d;
      if (n == maxLen) break;
    }
  }
  return best;
}

void PpmEncoder::Literal(uint8_t c, std::vector<uint8_t>& out) {
  EncodeByte(c, out);
  // An escape byte in the data is sent as escape, 1, so the decoder does not read it as a code.
  if (c == escape_) EncodeByte(1, out);
}

void PpmEncoder::EncodeBytes(const uint8_t* data, size_t from, size_t to, std::vector<uint8_t>& out, size_t reach) {
  if (!useEscapes) {
    for (size_t p = from; p < to; p++) Literal(data[p], out);
    return;
  }
  PrepareFinder(data, from, to, reach);
  const uint32_t matchMin = std::clamp(minMatch, MatchMin, MatchMax);
  const uint32_t runMin = std::clamp(minRun, RunMin, RunMax);
  size_t p = from;
  while (p < to && ok_) {
    const size_t left = to - p;
    // A run repeats data[p - 1], which must lie inside the window, hence p > reach_. n starts at 1
    // because data[p] already matched.
    if (p > reach_ && left >= runMin && data[p] == data[p - 1]) {
      const uint32_t cap = uint32_t(std::min<size_t>(left, RunMax));
      uint32_t n = 1;
      while (n < cap && data[p + n] == data[p - 1]) n++;
      if (n >= runMin) {
        // The length is stored minus RunMin: a run of 40 sends escape, 5, 36.
        for (int v : {escape_, 5, int(n - RunMin)}) EncodeByte(v, out);
        runs++;
        p += n;
        InsertUpTo(data, p, to);
        continue;
      }
    }
    // FindMatch hashes 8 bytes at p, so at least HashBytes bytes must remain.
    if (left >= matchMin && left >= size_t(HashBytes)) {
      uint32_t dist = 0;
      const uint32_t n = FindMatch(data, p, uint32_t(std::min<size_t>(left, MatchMax)), dist);
      if (n >= matchMin) {
        // The distance minus 2 goes big-endian into three bytes and the length minus MatchMin into
        // one byte. For example, distance 1000 and length 100 send escape, 4, 0, 3, 230, 68.
        const uint32_t d = dist - 2;
        for (int v : {escape_, 4, int(d >> 16), int((d >> 8) & 0xFF), int(d & 0xFF), int(n - MatchMin)})
          EncodeByte(v, out);
        matches++;
        p += n;
        // The finder is brought up to p after every step, so later positions can match the bytes
        // just coded.
        InsertUpTo(data, p, to);
        continue;
      }
    }
    Literal(data[p], out);
    p++;
    InsertUpTo(data, p, to);
  }
}

void PpmEncoder::EndWith(int code, std::vector<uint8_t>& out) {
  EncodeByte(escape_, out);
  // Code 2 ends the file and 0 hands over to an LZ block. The flush follows, so the next block
  // starts at the next byte.
  EncodeByte(code, out);
  EndBlock(out);
}

void PpmEncoder::EndFile(std::vector<uint8_t>& out) { EndWith(2, out); }

void PpmEncoder::SwitchToLz(std::vector<uint8_t>& out) { EndWith(0, out); }

}  // namespace vok
