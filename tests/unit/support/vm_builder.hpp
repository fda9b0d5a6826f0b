// A small builder for filter machine programs: instructions with labels in,
// program bytes with a correct checksum out. It encodes every field by hand
// from the instruction format, independently of the machine's compiler and of
// the text assembler, so tests can hold either against it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vok::vmtest {

class BitWriter {
 public:
  void Put(uint32_t value, int bits);
  // The shortest form of the variable-length number.
  void Number(uint32_t v);
  std::vector<uint8_t> bytes_;
  size_t used_ = 0;
};

struct Operand {
  enum Kind { None, Reg, Imm, Mem, MemDisp, MemAbs, Label } kind = None;
  uint32_t reg = 0;
  uint32_t value = 0;
  std::string label;
};
inline Operand R(uint32_t r) { return {Operand::Reg, r, 0, {}}; }
inline Operand I(uint32_t v) { return {Operand::Imm, 0, v, {}}; }
inline Operand M(uint32_t r) { return {Operand::Mem, r, 0, {}}; }
inline Operand M(uint32_t r, uint32_t disp) { return {Operand::MemDisp, r, disp, {}}; }
inline Operand A(uint32_t disp) { return {Operand::MemAbs, 0, disp, {}}; }
inline Operand L(const char* name) { return {Operand::Label, 0, 0, name}; }

bool HasByteModeBit(uint32_t op);

class Assembler {
 public:
  Assembler& Op(uint32_t op, Operand a = {}, Operand b = {}) { return Add(op, false, a, b); }
  Assembler& OpB(uint32_t op, Operand a = {}, Operand b = {}) { return Add(op, true, a, b); }
  Assembler& Label(const char* name) {
    labels_[name] = uint32_t(code_.size());
    return *this;
  }
  Assembler& StaticData(std::vector<uint8_t> data) {
    static_ = std::move(data);
    return *this;
  }

  std::vector<uint8_t> Build() const;

 private:
  struct Instr {
    uint32_t op;
    bool bytewise;
    Operand a, b;
  };
  Assembler& Add(uint32_t op, bool bytewise, Operand a, Operand b) {
    code_.push_back({op, bytewise, a, b});
    return *this;
  }
  void Encode(BitWriter& w, const Operand& o, bool bytewise) const;
  std::vector<Instr> code_;
  std::map<std::string, uint32_t> labels_;
  std::vector<uint8_t> static_;
};

}  // namespace vok::vmtest
