// Feeds arbitrary bytes to the PPM model after a valid block header and
// decodes until the model fails or a symbol budget runs out. Under the
// sanitizers any access outside the arena shows up; the budget keeps every
// input finite, and a model that neither fails nor produces a byte would hang
// here and be reported as a timeout.
//
// Layout of an input:
//   0     order code (taken modulo 31, plus 1: orders 2 to 64)
//   1     bits 0-1 arena of 1 to 4 MiB, bit 2 a new escape byte in the
//         header, bit 3 a second block that continues the model after half
//         of the symbol budget (a header without a new model)
//   then  the bytes the range decoder reads (zeros past the end)
#include <cstddef>
#include <cstdint>

#include "unpack/ppm_model.hpp"

namespace {

class InputSource : public vok::PpmByteSource {
 public:
  InputSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t NextByte() override { return pos_ < size_ ? data_[pos_++] : (pos_++, 0u); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A header made here, then the input's bytes.
class HeaderThenInput : public vok::PpmByteSource {
 public:
  HeaderThenInput(const uint8_t* header, size_t headerSize, InputSource& rest)
      : header_(header), headerSize_(headerSize), rest_(rest) {}
  uint32_t NextByte() override { return used_ < headerSize_ ? header_[used_++] : rest_.NextByte(); }

 private:
  const uint8_t* header_;
  size_t headerSize_;
  size_t used_ = 0;
  InputSource& rest_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t code = uint8_t(data[0] % 31 + 1);
  const uint8_t options = data[1];
  uint8_t header[3];
  size_t headerSize = 0;
  header[headerSize++] = uint8_t(0x80 | 0x20 | (options & 4 ? 0x40 : 0) | code);
  header[headerSize++] = uint8_t(options & 3);
  if (options & 4) header[headerSize++] = 0x33;
  InputSource rest(data + 2, size - 2);
  HeaderThenInput source(header, headerSize, rest);

  static vok::PpmModel model;  // the arena is reused across inputs of one size
  uint32_t escape = 2;
  if (!model.InitFromStream(source, escape)) __builtin_trap();  // a valid header must start a model
  // The model keeps reading through the source of the last header, so the
  // continuation's source lives as long as the loop.
  const uint8_t next[1] = {uint8_t(0x80 | code)};
  HeaderThenInput more(next, 1, rest);
  const size_t budget = size * 4 + 1000 < 200000 ? size * 4 + 1000 : 200000;
  for (size_t i = 0; i < budget; i++) {
    if ((options & 8) && i == budget / 2) {
      // A continuation block: a header without a new model (so the arena
      // stays small), then the coder restarts on the following bytes.
      if (!model.InitFromStream(more, escape)) break;
    }
    if (model.DecodeByte() < 0) break;
  }
  return 0;
}
