// Encoder side of PPM-coded blocks: the same context model as the decoder
// (unpack/ppm_model.*) driving a carry-less range encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "unpack/ppm_model.hpp"

namespace vok {

// Inverse of RangeDecoder: the same low/range arithmetic modulo 2^32, writing
// the top byte of low wherever the decoder reads one.
class RangeEncoder {
 public:
  void Start() {
    low = 0;
    range = 0xFFFFFFFFu;
  }
  // False when the step cannot be coded (a total above the range or an empty
  // sub-range: only a damaged model produces either).
  bool Encode(const PpmModel::Step& step) {
    if (step.subHigh <= step.subLow) return false;
    if (step.binary) {
      range >>= 14;
    } else {
      if (step.total == 0 || range < step.total || step.subHigh > step.total) return false;
      range /= step.total;
    }
    low += range * step.subLow;
    range *= step.subHigh - step.subLow;
    return true;
  }
  void Normalize(std::vector<uint8_t>& out) {
    for (;;) {
      if ((low ^ (low + range)) >= (1u << 24)) {
        if (range >= 0x8000) break;
        range = (0u - low) & 0x7FFF;
      }
      out.push_back(uint8_t(low >> 24));
      range <<= 8;
      low <<= 8;
    }
  }
  // The decoder starts with four bytes of look-ahead and reads one more per
  // normalising shift, so after the last symbol it holds exactly the bytes
  // written so far plus four: those are the top four bytes of low.
  void Flush(std::vector<uint8_t>& out) {
    for (int i = 0; i < 4; i++) {
      out.push_back(uint8_t(low >> 24));
      low <<= 8;
    }
  }

  uint32_t low = 0, range = 0xFFFFFFFFu;
};

class PpmEncoder {
 public:
  // Starts a block: writes the header byte(s) into out: flags 0x80 |
  // (newModel ? 0x20 : 0) | (escape changes ? 0x40 : 0) | order code; then the
  // memory byte (MiB - 1) if new, the escape byte if given. newModel=false
  // continues the model of the previous block (and of the previous file of a
  // solid stream).
  void StartBlock(std::vector<uint8_t>& out, bool newModel, int order, int memoryMiB, int newEscape /* -1: none */);
  void EncodeByte(int c, std::vector<uint8_t>& out);  // one symbol (the caller handles the escape convention)
  void EndBlock(std::vector<uint8_t>& out);           // flush the range coder
  uint32_t restarts = 0;

  // --- Whole byte ranges with the escape codes. ---

  // The decoder's window (LzDecoder::WindowSize); matches keep a margin of
  // MaxMatchSlack bytes from its far end.
  static constexpr uint32_t WindowSize = 0x400000;
  static constexpr uint32_t MaxMatchSlack = 0x1000;
  static constexpr uint32_t MaxMatchDistance = WindowSize - MaxMatchSlack;
  // What one escape code can carry: matches of 32..287 bytes from 2 or more
  // back, runs of 4..259 copies of the byte before.
  static constexpr uint32_t MatchMin = 32, MatchMax = 287, RunMin = 4, RunMax = 259;

  // A stream that is not solid starts: the escape byte is 2 again (as the decoder has it).
  void NewStream();
  // The escape byte in force (2, or the last one a block header set).
  int Escape() const { return escape_; }
  // Codes data[from, to) into the open block. data[reach, from) is what the decoder's window holds
  // right before data[from] (the earlier part of the file), of which matches may use the last
  // WindowSize - MaxMatchSlack bytes. Before reach the window holds other bytes than data (a block
  // the stream carries filtered, whose forward transform the window keeps), so nothing refers to
  // them. Each byte is a symbol; the escape byte is escape, 1; where they pay, repeats are coded as
  // escape, 4, distance and length, and runs of one byte as escape, 5, length.
  void EncodeBytes(const uint8_t* data, size_t from, size_t to, std::vector<uint8_t>& out, size_t reach = 0);
  // Ends the block: escape, 2 (the end of the file) or escape, 0 (an LZ block follows); then flushes the coder
  // so that the next block starts at the next byte.
  void EndFile(std::vector<uint8_t>& out);
  void SwitchToLz(std::vector<uint8_t>& out);
  // Of the last EncodeBytes calls since StartBlock: matches and runs coded (for tests and the benchmark).
  uint32_t matches = 0, runs = 0;

  // false: EncodeBytes codes every byte as a literal (for comparisons).
  bool useEscapes = true;
  // The shortest repeat coded as a match and the shortest run coded as a run
  // (clamped to what the codes carry). A match costs the rare escape symbol
  // and four symbols in odd contexts, and its bytes never reach the model,
  // whose contexts are cold after it. Measured at orders 6 and 8 on manual
  // pages, source code, installer text, text with duplicated chunks and
  // padded text: 96 and 32 are best or within 0.1% of the best on all but
  // the padded text (where 160 gains 2%); matches from 32 bytes come out
  // 4-9% larger than these on text and source.
  uint32_t minMatch = 96, minRun = 32;

  // Order code for an order; orders that cannot be coded are rounded to the
  // nearest one that can (2..16, then 19, 22, ..., 64).
  static uint32_t OrderCode(int order);
  // False once the model could not code a symbol (never for a sound model).
  bool Ok() const { return ok_; }

 private:
  PpmModel model_;
  RangeEncoder coder_;
  bool ok_ = false;
  int escape_ = 2;

  // The match finder: hash of the next HashBytes bytes -> the last HashWays
  // positions with it (newest first), as the low 32 bits of the position;
  // 2 MiB, made on first use and kept. Candidates are verified on the data,
  // so a stale or colliding entry costs a comparison, never a wrong match.
  static constexpr int HashBytes = 8;
  static constexpr int HashBits = 17, HashWays = 4;
  static uint32_t HashAt(const uint8_t* p);
  void Insert(const uint8_t* data, size_t pos);
  // Inserts the positions from finderNext_ up to end whose hashes lie inside data[0, to).
  void InsertUpTo(const uint8_t* data, size_t end, size_t to);
  // Makes the finder know data[max(reach, from - MaxMatchDistance), from) (what
  // an LZ block or an earlier call coded); to bounds the bytes a hash may read.
  void PrepareFinder(const uint8_t* data, size_t from, size_t to, size_t reach);
  // Longest repeat of data[pos, ...) of up to maxLen bytes; its distance in dist.
  uint32_t FindMatch(const uint8_t* data, size_t pos, uint32_t maxLen, uint32_t& dist) const;
  void Literal(uint8_t c, std::vector<uint8_t>& out);
  void EndWith(int code, std::vector<uint8_t>& out);
  std::vector<uint32_t> hash_;
  const uint8_t* finderData_ = nullptr;
  size_t finderNext_ = 0;  // the first position not yet in hash_
  size_t finderEnd_ = 0;   // where the bytes of the last call ended
  size_t reach_ = 0;       // no match or run reads data before this
};

}  // namespace vok
