/*
 * Encodes filter programs as a bit stream. BitWriter packs values most significant bit first, and
 * Number picks the shortest variable-length form. Assembler::Build writes a checksum placeholder,
 * a static-data flag with its bytes, then each instruction's opcode, optional byte-mode bit and
 * operands, and finally stores the XOR of all later bytes in byte 0. Labels are looked up only in
 * Build, so a jump may name a label defined further down.
 */
#include "support/vm_builder.hpp"

#include <gtest/gtest.h>

#include "unpack/filter_vm.hpp"

namespace vok::vmtest {

// A new zero byte starts whenever used_ reaches a multiple of 8: Put(5, 3) on an empty writer
// gives 0xA0.
void BitWriter::Put(uint32_t value, int bits) {
  for (int i = bits - 1; i >= 0; i--) {
    if (used_ % 8 == 0) bytes_.push_back(0);
    if ((value >> i) & 1) bytes_.back() |= uint8_t(0x80 >> (used_ % 8));
    used_++;
  }
}

void BitWriter::Number(uint32_t v) {
  if (v < 16) {
    Put(0, 2), Put(v, 4);
  } else if (v < 256) {
    Put(1, 2), Put(v, 8);
  } else if (v >= 0xFFFFFF00u) {
    Put(1, 2), Put(0, 4), Put(v & 0xFF, 8);
  } else if (v < 0x10000) {
    Put(2, 2), Put(v, 16);
  } else {
    // Tag 3, then both 16-bit halves, high first: 0x12345 writes 0x0001 then 0x2345.
    Put(3, 2), Put(v >> 16, 16), Put(v & 0xFFFF, 16);
  }
}

bool HasByteModeBit(uint32_t op) {
  switch (op) {
    case VmMov: case VmCmp: case VmAdd: case VmSub: case VmInc: case VmDec: case VmXor: case VmAnd:
    case VmOr: case VmTest: case VmNot: case VmShl: case VmShr: case VmSar: case VmNeg: case VmXchg:
    case VmMul: case VmDiv: case VmAdc: case VmSbb:
      return true;
    default:
      return false;
  }
}

std::vector<uint8_t> Assembler::Build() const {
  BitWriter w;
  w.Put(0, 8);  // checksum, filled in below
  w.Put(static_.empty() ? 0 : 1, 1);
  if (!static_.empty()) {
    w.Number(uint32_t(static_.size() - 1));
    for (uint8_t b : static_) w.Put(b, 8);
  }
  for (const Instr& in : code_) {
    // Opcodes 0-7 take 4 bits starting with 0; others take 6 bits holding op + 24, so op 8 becomes
    // 32 (100000) and starts with 1.
    if (in.op < 8)
      w.Put(in.op, 4);
    else
      w.Put(in.op + 24, 6);
    if (HasByteModeBit(in.op)) w.Put(in.bytewise ? 1 : 0, 1);
    Encode(w, in.a, in.bytewise);
    Encode(w, in.b, in.bytewise);
  }
  std::vector<uint8_t> bytes = w.bytes_;
  uint8_t x = 0;
  // Byte 0 was written as zero, so the checksum is the XOR of the bytes after it.
  for (size_t i = 1; i < bytes.size(); i++) x ^= bytes[i];
  bytes[0] = x;
  return bytes;
}

void Assembler::Encode(BitWriter& w, const Operand& o, bool bytewise) const {
  switch (o.kind) {
    case Operand::None:
      break;
    case Operand::Reg:
      w.Put(1, 1), w.Put(o.reg, 3);
      break;
    case Operand::Imm:
      w.Put(0, 2);
      // Bytewise immediates are a fixed 8 bits; the others use the variable form.
      if (bytewise)
        w.Put(o.value & 0xFF, 8);
      else
        w.Number(o.value);
      break;
    case Operand::Mem:
      w.Put(2, 3), w.Put(o.reg, 3);
      break;
    case Operand::MemDisp:
      w.Put(6, 4), w.Put(o.reg, 3), w.Number(o.value);
      break;
    case Operand::MemAbs:
      w.Put(7, 4), w.Number(o.value);
      break;
    case Operand::Label: {
      // Codes of 256 and up are absolute command indexes.
      auto it = labels_.find(o.label);
      if (it == labels_.end()) {
        // An unknown label records a test failure and writes no bits for the operand.
        ADD_FAILURE() << "unknown label " << o.label;
        break;
      }
      w.Put(0, 2), w.Number(it->second + 256);
      break;
    }
  }
}

}  // namespace vok::vmtest
