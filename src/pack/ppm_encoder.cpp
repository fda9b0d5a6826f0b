#include "pack/ppm_encoder.hpp"

namespace vok {

uint32_t PpmEncoder::OrderCode(int order) {
  if (order < 2) order = 2;
  if (order > 64) order = 64;
  if (order <= 16) return uint32_t(order - 1);
  // Codes 16..31 give 16 + (code + 1 - 16) * 3 = 3 * code - 29.
  const int code = (order + 29 + 1) / 3;
  return uint32_t(code < 16 ? 15 : code);
}

void PpmEncoder::StartBlock(std::vector<uint8_t>& out, bool newModel, int order, int memoryMiB, int newEscape) {
  const uint32_t code = OrderCode(order);
  if (memoryMiB < 1) memoryMiB = 1;
  if (memoryMiB > 256) memoryMiB = 256;
  uint32_t flags = 0x80 | code;
  if (newModel) flags |= 0x20;
  if (newEscape >= 0) flags |= 0x40;
  out.push_back(uint8_t(flags));
  if (newModel) out.push_back(uint8_t(memoryMiB - 1));
  if (newEscape >= 0) out.push_back(uint8_t(newEscape));
  coder_.Start();
  if (newModel) {
    ok_ = model_.StartModel(PpmModel::OrderOfCode(code), uint32_t(memoryMiB) << 20);
  } else {
    ok_ = ok_ && model_.HasModel();
  }
}

void PpmEncoder::EncodeByte(int c, std::vector<uint8_t>& out) {
  if (!ok_) return;
  PpmModel::Step step;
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
  restarts = model_.restarts;
}

void PpmEncoder::EndBlock(std::vector<uint8_t>& out) { coder_.Flush(out); }

}  // namespace vok
