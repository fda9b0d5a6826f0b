// Encoder side of PPM-coded blocks: the same context model as the decoder
// (unpack/ppm_model.*) driving a carry-less range encoder.
#pragma once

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

  // Order code for an order; orders that cannot be coded are rounded to the
  // nearest one that can (2..16, then 19, 22, ..., 64).
  static uint32_t OrderCode(int order);
  // False once the model could not code a symbol (never for a sound model).
  bool Ok() const { return ok_; }

 private:
  PpmModel model_;
  RangeEncoder coder_;
  bool ok_ = false;
};

}  // namespace vok
