/*
 * Turns assembler text into the bit-packed program a filter machine reads. Run passes over the
 * lines once, and ParseLine records labels (as the index of the next instruction), .data bytes and
 * parsed instructions. A second pass writes through Writer a placeholder checksum byte, the data
 * section, and each instruction's opcode, byte-mode bit and operands. Labels are resolved only in
 * that pass, so jumps may point forward. The result must fit BitReader::BufferSize, gets the XOR
 * of its other bytes as byte 0, and is refused when IdentifyStandard takes it for a built-in
 * filter.
 */
#include "pack/vm_assembler.hpp"

#include <cstddef>
#include <map>

#include "unpack/bit_reader.hpp"
#include "unpack/filter_vm.hpp"

namespace vok {

namespace {

// operands is the count ParseLine requires. byteMode allows a ".b" suffix and makes Run write a
// mode bit after the opcode.
struct Mnemonic {
  const char* name;
  uint8_t operands;
  bool byteMode;
  // A lone constant operand is a command index that the machine's compiler
  // converts from its coded form.
  bool target;
};

// Indexed by opcode.
constexpr Mnemonic Mnemonics[40] = {
    {"mov", 2, true, false},    {"cmp", 2, true, false},   {"add", 2, true, false},   {"sub", 2, true, false},
    {"jz", 1, false, true},     {"jnz", 1, false, true},   {"inc", 1, true, false},   {"dec", 1, true, false},
    {"jmp", 1, false, true},    {"xor", 2, true, false},   {"and", 2, true, false},   {"or", 2, true, false},
    {"test", 2, true, false},   {"js", 1, false, true},    {"jns", 1, false, true},   {"jb", 1, false, true},
    {"jbe", 1, false, true},    {"ja", 1, false, true},    {"jae", 1, false, true},   {"push", 1, false, false},
    {"pop", 1, false, false},   {"call", 1, false, true},  {"ret", 0, false, false},  {"not", 1, true, false},
    {"shl", 2, true, false},    {"shr", 2, true, false},   {"sar", 2, true, false},   {"neg", 1, true, false},
    {"pusha", 0, false, false}, {"popa", 0, false, false}, {"pushf", 0, false, false}, {"popf", 0, false, false},
    {"movzx", 2, false, false}, {"movsx", 2, false, false}, {"xchg", 2, true, false},  {"mul", 2, true, false},
    {"div", 2, true, false},    {"adc", 2, true, false},   {"sbb", 2, true, false},   {"nop", 0, false, false},
};

// Codes at or above this are absolute command indexes for the compiler.
constexpr uint32_t AbsoluteTargetBase = 256;

struct Operand {
  enum Kind { Register, Constant, Label, Memory, Absolute } kind = Constant;
  uint32_t reg = 0;
  uint32_t value = 0;  // constant, displacement or absolute address
  std::string label;
};

// line is kept so that Encode can report errors by source line after parsing is over.
struct Instruction {
  uint32_t opcode = 0;
  bool bytewise = false;
  int operandCount = 0;
  Operand ops[2];
  int line = 0;
};

class Writer {
 public:
  // Writes the low bits of value most significant first, filling each byte from its top bit. A
  // fresh zero byte starts at each byte boundary, so unused bits of the last byte stay 0. Example:
  // Put(5, 3) then Put(1, 1) on an empty writer gives 0xB0.
  void Put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; i--) {
      if (used_ % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= uint8_t(0x80 >> (used_ % 8));
      used_++;
    }
  }
  // The shortest form that the number reader takes back.
  void Number(uint32_t v) {
    // A 2-bit tag picks the form; values below 16 take 6 bits in all.
    if (v < 16) {
      Put(0, 2), Put(v, 4);
    } else if (v < 256) {
      // For 16 to 255 the high nibble is never zero, which keeps this form apart from the next
      // one.
      Put(1, 2), Put(v, 8);
    } else if (v >= 0xFFFFFF00u) {
      // Values from 0xFFFFFF00 up are written as tag 1, a zero nibble and their low byte:
      // 0xFFFFFFFE gives 01 0000 11111110, 14 bits.
      Put(1, 2), Put(0, 4), Put(v & 0xFF, 8);
    } else if (v < 0x10000) {
      Put(2, 2), Put(v, 16);
    } else {
      // Anything else takes 34 bits: 0x12345 gives tag 3, then 0x0001 and 0x2345.
      Put(3, 2), Put(v >> 16, 16), Put(v & 0xFFFF, 16);
    }
  }
  std::vector<uint8_t> bytes;

 private:
  size_t used_ = 0;
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }
bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }
char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

bool IsIdentifier(std::string_view s) {
  if (s.empty() || !IsIdentStart(s[0])) return false;
  for (char c : s)
    if (!IsIdentChar(c)) return false;
  return true;
}

// 'text', for messages.
std::string Quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  out.append(text);
  out += '\'';
  return out;
}

std::string LowerCopy(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

// r0..r7, or sp for r7. Case does not matter.
bool ParseRegister(std::string_view s, uint32_t& reg) {
  std::string l = LowerCopy(s);
  // sp is another name for r7.
  if (l == "sp") {
    reg = 7;
    return true;
  }
  if (l.size() == 2 && l[0] == 'r' && l[1] >= '0' && l[1] <= '7') {
    reg = uint32_t(l[1] - '0');
    return true;
  }
  return false;
}

enum class NumberResult { Ok, NotANumber, OutOfRange };

// Decimal or 0x hex with an optional minus sign; -2^31 to 2^32 - 1, negative
// values as their 32-bit two's complement.
NumberResult ParseNumber(std::string_view s, uint32_t& value) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return NumberResult::NotANumber;
  uint64_t v = 0;
  bool big = false;
  // "0x" alone is not taken as hex, because the size must exceed 2; it then fails as a decimal
  // number.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    for (char c : s.substr(2)) {
      char l = Lower(c);
      int d;
      if (l >= '0' && l <= '9')
        d = l - '0';
      else if (l >= 'a' && l <= 'f')
        d = l - 'a' + 10;
      else
        return NumberResult::NotANumber;
      v = v * 16 + uint64_t(d);
      // Saturating at 2^32 keeps a long run of digits from overflowing the 64-bit accumulator; any
      // value past 32 bits is out of range.
      if (v > 0xFFFFFFFFull) big = true, v = 0x100000000ull;
    }
  } else {
    for (char c : s) {
      if (c < '0' || c > '9') return NumberResult::NotANumber;
      v = v * 10 + uint64_t(c - '0');
      if (v > 0xFFFFFFFFull) big = true, v = 0x100000000ull;
    }
  }
  // A negative magnitude may reach 2^31: "-0x80000000" gives 0x80000000 and "-5" gives 0xFFFFFFFB.
  // Only one sign is taken, so "+-3" fails as not a number.
  if (big || (negative && v > 0x80000000ull)) return NumberResult::OutOfRange;
  value = negative ? uint32_t(0u - uint32_t(v)) : uint32_t(v);
  return NumberResult::Ok;
}

class Assembler {
 public:
  bool Run(std::string_view source, std::vector<uint8_t>& program, std::string& error);

 private:
  bool Fail(int line, const std::string& what) {
    error_ = "line " + std::to_string(line) + ": " + what;
    return false;
  }
  bool ParseLine(std::string_view text, int line);
  bool ParseData(std::string_view args, int line);
  bool ParseOperand(std::string_view text, int line, bool bytewise, Operand& op);
  bool Encode(Writer& w, const Instruction& in, const Operand& op);

  std::vector<Instruction> code_;
  std::vector<uint8_t> data_;
  struct LabelInfo {
    uint32_t index;
    int line;
  };
  // std::less<> lets lookups take a string_view without building a string. Each label keeps its
  // defining line for the duplicate message.
  std::map<std::string, LabelInfo, std::less<>> labels_;
  std::string error_;
};

bool Assembler::ParseData(std::string_view args, int line) {
  args = Trim(args);
  if (args.empty()) return Fail(line, ".data needs at least one byte");
  for (;;) {
    size_t comma = args.find(',');
    std::string_view item = Trim(args.substr(0, comma));
    uint32_t v = 0;
    NumberResult r = ParseNumber(item, v);
    if (r == NumberResult::NotANumber) return Fail(line, "bad data byte " + Quoted(item));
    // A data byte is 0 to 255 or -128 to -1, and negatives are stored as their low byte: "-1"
    // gives 0xFF, while "-200" is refused.
    if (r == NumberResult::OutOfRange || (v > 0xFF && v < 0xFFFFFF80u))
      return Fail(line, "data byte " + std::string(item) + " out of range");
    data_.push_back(uint8_t(v));
    if (comma == std::string_view::npos) break;
    args.remove_prefix(comma + 1);
  }
  return true;
}

bool Assembler::ParseOperand(std::string_view text, int line, bool bytewise, Operand& op) {
  text = Trim(text);
  if (text.empty()) return Fail(line, "missing operand");
  uint32_t v = 0;
  if (text.front() == '[') {
    if (text.back() != ']') return Fail(line, "missing ']' in " + Quoted(text));
    std::string inner;
    for (char c : text.substr(1, text.size() - 2))
      if (!IsSpace(c)) inner += c;
    if (inner.empty()) return Fail(line, "empty memory operand");
    // [reg], [reg+disp], [reg-disp] or [address].
    size_t sign = inner.find_first_of("+-", 1);
    std::string_view base = std::string_view(inner).substr(0, sign);
    if (ParseRegister(base, op.reg)) {
      op.kind = Operand::Memory;
      op.value = 0;
      if (sign == std::string_view::npos) return true;
      std::string_view disp = std::string_view(inner).substr(sign);
      NumberResult r = ParseNumber(disp, op.value);
      if (r == NumberResult::OutOfRange) return Fail(line, "displacement " + std::string(disp) + " out of range");
      // The displacement keeps its sign for ParseNumber, so "[r1-4]" gives 0xFFFFFFFC; a second
      // sign, as in "[r1+-4]", is refused.
      if (r != NumberResult::Ok || disp.size() < 2 || disp[1] == '-' || disp[1] == '+')
        return Fail(line, "bad memory operand " + Quoted(text));
      return true;
    }
    // Text that does not start with a register must be a whole number: "[table+4]" is a bad memory
    // operand, and labels never address memory.
    NumberResult r = ParseNumber(inner, op.value);
    if (r == NumberResult::OutOfRange) return Fail(line, "address " + inner + " out of range");
    if (r != NumberResult::Ok) return Fail(line, "bad memory operand " + Quoted(text));
    op.kind = Operand::Absolute;
    return true;
  }
  // Registers are tried before numbers and numbers before labels, so "r3" or "sp" never becomes a
  // label operand.
  if (ParseRegister(text, op.reg)) {
    op.kind = Operand::Register;
    return true;
  }
  NumberResult r = ParseNumber(text, v);
  if (r == NumberResult::OutOfRange) return Fail(line, "number " + std::string(text) + " out of range");
  if (r == NumberResult::Ok) {
    // Byte mode stores a constant in 8 bits.
    if (bytewise && v > 0xFF && v < 0xFFFFFF80u) return Fail(line, "byte constant " + std::string(text) + " out of range");
    op.kind = Operand::Constant;
    op.value = bytewise ? (v & 0xFF) : v;
    return true;
  }
  if (IsIdentifier(text)) {
    op.kind = Operand::Label;
    op.label = std::string(text);
    return true;
  }
  return Fail(line, "bad operand " + Quoted(text));
}

bool Assembler::ParseLine(std::string_view text, int line) {
  // Labels first: "name:" (several may share a line).
  for (;;) {
    text = Trim(text);
    // The text before each colon is a label for the index of the next instruction, code_.size().
    // .data lines add no instruction, so a label before data shares its index with the instruction
    // that follows.
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) break;
    std::string_view name = Trim(text.substr(0, colon));
    uint32_t reg;
    if (!IsIdentifier(name) || name[0] == '.') return Fail(line, "bad label " + Quoted(name));
    if (ParseRegister(name, reg)) return Fail(line, Quoted(name) + " is a register, not a label");
    auto it = labels_.find(name);
    if (it != labels_.end())
      return Fail(line, "label " + Quoted(name) + " already defined on line " + std::to_string(it->second.line));
    labels_.emplace(std::string(name), LabelInfo{uint32_t(code_.size()), line});
    text.remove_prefix(colon + 1);
  }
  if (text.empty()) return true;

  size_t end = 0;
  while (end < text.size() && !IsSpace(text[end])) end++;
  std::string word = LowerCopy(text.substr(0, end));
  std::string_view rest = Trim(text.substr(end));

  if (word == ".data") return ParseData(rest, line);
  // The trimmed text is not empty here, so word has at least one character.
  if (word[0] == '.') return Fail(line, "unknown directive " + Quoted(word));

  Instruction in;
  in.line = line;
  std::string name = word;
  // A ".b" suffix asks for byte mode: "MOV.B" is lowercased to "mov.b" and looks up "mov".
  if (name.size() > 2 && name.compare(name.size() - 2, 2, ".b") == 0) {
    in.bytewise = true;
    name.resize(name.size() - 2);
  }
  const Mnemonic* m = nullptr;
  for (uint32_t i = 0; i < 40; i++)
    if (name == Mnemonics[i].name) m = &Mnemonics[i], in.opcode = i;
  if (m == nullptr) return Fail(line, "unknown instruction " + Quoted(word));
  if (in.bytewise && !m->byteMode) return Fail(line, "byte mode not allowed for " + name);

  // Operands are split at every comma. An empty piece, as after a trailing comma, later fails as a
  // missing operand; no text at all gives zero operands.
  std::vector<std::string_view> parts;
  if (!rest.empty()) {
    for (;;) {
      size_t comma = rest.find(',');
      parts.push_back(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  if (parts.size() != m->operands) {
    static const char* const Counts[] = {"no operands", "one operand", "two operands"};
    return Fail(line, name + " takes " + Counts[m->operands]);
  }
  in.operandCount = m->operands;
  for (int i = 0; i < in.operandCount; i++)
    if (!ParseOperand(parts[i], line, in.bytewise, in.ops[i])) return false;
  // A label target is written with AbsoluteTargetBase added, and a plain constant would be written
  // as it is, so jumps and calls take only a label, a register or memory.
  if (m->target && in.ops[0].kind == Operand::Constant)
    return Fail(line, name + " needs a label, a register or memory as its target");
  code_.push_back(in);
  return true;
}

// Operand forms start with prefix-free bit patterns: 1 for a register, 00 for a constant or label,
// 010 for [reg], 0110 for [reg+disp] and 0111 for [address].
bool Assembler::Encode(Writer& w, const Instruction& in, const Operand& op) {
  switch (op.kind) {
    case Operand::Register:
      w.Put(1, 1), w.Put(op.reg, 3);
      break;
    case Operand::Constant:
      w.Put(0, 2);
      if (in.bytewise)
        w.Put(op.value & 0xFF, 8);
      else
        w.Number(op.value);
      break;
    case Operand::Label: {
      auto it = labels_.find(op.label);
      if (it == labels_.end()) return Fail(in.line, "unknown label " + Quoted(op.label));
      uint32_t index = it->second.index;
      w.Put(0, 2);
      if (Mnemonics[in.opcode].target) {
        // A jump target is the command index plus 256: a label on the fourth instruction (index 3)
        // gives Number(259), which is tag 2 and 16 bits.
        w.Number(index + AbsoluteTargetBase);
      } else if (in.bytewise) {
        // In byte mode, a label used as a value must be an index below 256 and is written as a raw
        // byte.
        if (index > 0xFF) return Fail(in.line, "label " + Quoted(op.label) + " does not fit in a byte");
        w.Put(index, 8);
      } else {
        w.Number(index);
      }
      break;
    }
    case Operand::Memory:
      // A zero displacement, including "[r1+0]", takes the short form.
      if (op.value == 0)
        w.Put(2, 3), w.Put(op.reg, 3);
      else
        w.Put(6, 4), w.Put(op.reg, 3), w.Number(op.value);
      break;
    case Operand::Absolute:
      w.Put(7, 4), w.Number(op.value);
      break;
  }
  return true;
}

bool Assembler::Run(std::string_view source, std::vector<uint8_t>& program, std::string& error) {
  int line = 0;
  bool ok = true;
  // Stops at the first failing line, whose message error_ already holds.
  while (ok && !source.empty()) {
    line++;
    size_t nl = source.find('\n');
    std::string_view text = source.substr(0, nl);
    // Lines end at '\n', and a '\r' before it is trimmed as space; everything from ';' onwards is
    // a comment.
    source.remove_prefix(nl == std::string_view::npos ? source.size() : nl + 1);
    size_t semicolon = text.find(';');
    if (semicolon != std::string_view::npos) text = text.substr(0, semicolon);
    ok = ParseLine(text, line);
  }

  Writer w;
  if (ok) {
    w.Put(0, 8);  // checksum, set below
    // One flag bit says whether a data section follows. Its length is written less one, so a
    // single byte is coded as Number(0).
    w.Put(data_.empty() ? 0 : 1, 1);
    if (!data_.empty()) {
      w.Number(uint32_t(data_.size() - 1));
      for (uint8_t b : data_) w.Put(b, 8);
    }
    for (const Instruction& in : code_) {
      // Opcodes below 8 take 4 bits starting with 0. The rest are written as opcode + 24 in 6
      // bits, which start with 1: jmp (8) gives 100000 and nop (39) gives 111111.
      if (in.opcode < 8)
        w.Put(in.opcode, 4);
      else
        w.Put(in.opcode + 24, 6);
      if (Mnemonics[in.opcode].byteMode) w.Put(in.bytewise ? 1 : 0, 1);
      for (int i = 0; ok && i < in.operandCount; i++) ok = Encode(w, in, in.ops[i]);
      if (!ok) break;
    }
  }
  // Checked against the whole byte count, padding of the last byte included.
  if (ok && w.bytes.size() > size_t(BitReader::BufferSize)) {
    error_ = "program too long: " + std::to_string(w.bytes.size()) + " bytes, at most " +
             std::to_string(BitReader::BufferSize);
    ok = false;
  }
  if (ok) {
    uint8_t x = 0;
    // Byte 0 is left out of the XOR, so it becomes the XOR of all the bytes after it.
    for (size_t i = 1; i < w.bytes.size(); i++) x ^= w.bytes[i];
    w.bytes[0] = x;
    // The machine runs its own code instead of a program of a built-in
    // filter's length and CRC; an accidental match would do the wrong thing.
    if (IdentifyStandard(w.bytes.data(), uint32_t(w.bytes.size())) != StandardFilter::None) {
      error_ = "the program happens to match a built-in filter program; change it slightly (a nop will do)";
      ok = false;
    }
  }
  if (!ok) {
    error = error_;
    return false;
  }
  program = std::move(w.bytes);
  error.clear();
  return true;
}

}  // namespace

// A fresh Assembler per call keeps labels and data from earlier sources out. On failure program is
// left as it was, and error holds a "line N: ..." message or a whole-program message.
bool AssembleVmProgram(std::string_view source, std::vector<uint8_t>& program, std::string& error) {
  Assembler assembler;
  return assembler.Run(source, program, error);
}

}  // namespace vok
