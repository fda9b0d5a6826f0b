/*
 * Compiles filter program code into a flat list of commands with decoded operands, and runs that
 * list on one shared register file, flag word and memory block. Compile checks the code's leading
 * XOR byte, replaces a recognised standard program (matched by length and CRC-32) with a single
 * VmStandard command, and otherwise decodes constant data and commands with codeReader, which
 * every Compile reuses. Interpret executes a list under an instruction budget. Run prepares one
 * invocation by loading registers, the global area and the constants at VmGlobalAddress, then
 * calls Init and Interpret, and finally reads the output position and size back from the global
 * area. ReadNumber also serves the filter-definition parser.
 */
#include "unpack/filter_vm.hpp"

#include <cstring>

#include "crypt/crc32.hpp"
#include "platform/errors.hpp"

namespace vok {

namespace {

// Per opcode: bits 0-1 operand count, 0x04 byte-mode bit follows, 0x08 jump,
// 0x10 call or return, 0x20 reads the flags, 0x40 writes the flags.
constexpr uint8_t OperandCountMask = 0x03;
constexpr uint8_t HasByteMode = 0x04;
constexpr uint8_t IsJump = 0x08;
constexpr uint8_t IsCallOrReturn = 0x10;
// Indexed by the decoded opcode, which Compile's two opcode forms confine to 0 to 39, one entry
// each; Compile reads the operand count, the byte-mode bit and the jump and call bits from it.
constexpr uint8_t OpcodeTraits[40] = {6,  70, 70, 70, 41, 41, 69, 69, 9, 70, 70, 70, 70, 41,
                                      41, 41, 41, 41, 41, 1,  1,  17, 16, 5, 70, 70, 70, 69,
                                      0,  0,  32, 64, 2,  2,  6,  6,  6,  102, 102, 0};

// Code beyond this many bytes is not loaded: the reader's buffer holds no more.
constexpr uint32_t MaxLoadedCode = uint32_t(BitReader::BufferSize);

// A standard program must match both the length and the CRC-32 of the whole code, its leading
// check byte included.
struct StandardRow {
  StandardFilter kind;
  uint32_t length;
  uint32_t crc;
};
constexpr StandardRow StandardPrograms[] = {
    {StandardFilter::E8, 53, 0xAD576887},        {StandardFilter::E8E9, 57, 0x3CD7E57E},
    {StandardFilter::Itanium, 120, 0x3769893F},  {StandardFilter::Delta, 29, 0x0E06077D},
    {StandardFilter::Rgb, 149, 0x1C2C5DC8},      {StandardFilter::Audio, 216, 0xBC85E701},
    {StandardFilter::UpperCase, 40, 0x46B9C560},
};

// Native byte order, which the header's static_assert fixes as little-endian, the same layout a
// register has when reached through a byte pointer; memcpy allows any alignment.
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// Z when r is 0, otherwise its sign bit.
inline uint32_t FlagsZs(uint32_t r) { return r == 0 ? VmFlagZero : (r & VmFlagSign); }

}  // namespace

// The top two bits pick the form. 00 gives 4 bits in 6, so peek 0x1400 yields 5. 01 gives a byte
// in 10 bits, so 0x6AC0 yields 0xAB, but if that byte's high nibble is 0 it gives a negative byte
// in 14 bits, so 0x41FC yields 0xFFFFFF7F. 10 gives 16 bits after the tag, and 11 gives 32.
uint32_t ReadNumber(BitReader& reader) {
  uint32_t h = reader.Peek16();
  switch (h & 0xC000) {
    case 0x0000:
      reader.SkipBits(6);
      return (h >> 10) & 0xF;
    case 0x4000:
      if ((h & 0x3C00) == 0) {
        reader.SkipBits(14);
        return 0xFFFFFF00u | ((h >> 2) & 0xFF);
      }
      reader.SkipBits(10);
      return (h >> 6) & 0xFF;
    case 0x8000:
      reader.SkipBits(2);
      return reader.ReadBits(16);
    default: {
      reader.SkipBits(2);
      uint32_t high = reader.ReadBits(16);
      return (high << 16) | reader.ReadBits(16);
    }
  }
}

void SetFixedGlobals(PendingFilter& f) {
  f.globalArea.SetSize(int32_t(VmFixedGlobalSize));
  uint8_t* g = f.globalArea.Items();
  std::memset(g, 0, VmFixedGlobalSize);
  // Seven registers at 4-byte steps fill 0x00 to 0x1B, so blockSize follows directly at 0x1C.
  for (uint32_t i = 0; i < 7; i++) Store32(g + i * 4, f.initRegs[i]);
  Store32(g + 0x1C, f.blockSize);
  Store32(g + 0x2C, f.runCount);
}

StandardFilter IdentifyStandard(const uint8_t* code, uint32_t length) {
  uint32_t crc = Crc32(code, length);
  for (const StandardRow& row : StandardPrograms)
    if (row.length == length && row.crc == crc) return row.kind;
  return StandardFilter::None;
}

FilterVm::~FilterVm() { Free(memory); }

// Zeroing happens only here, so a later Run sees whatever earlier runs left in memory beyond what
// it overwrites.
void FilterVm::Init() {
  if (memory != nullptr) return;
  memory = static_cast<uint8_t*>(Alloc(VmMemorySize + VmMemorySlack));
  if (memory == nullptr) ReportMemoryError();
  std::memset(memory, 0, VmMemorySize + VmMemorySlack);
}

// memmove because data may already point into this memory. The copy is clamped at the end: pos
// 0x3FFF0 with size 0x100 copies 0x10 bytes.
void FilterVm::CopyToMemory(uint32_t pos, const uint8_t* data, uint32_t size) {
  if (pos >= VmMemorySize || data == memory + pos) return;
  uint32_t n = size < VmMemorySize - pos ? size : VmMemorySize - pos;
  std::memmove(memory + pos, data, n);
}

// Operand codes are: 1rrr for register r (4 bits); 00 for an immediate, either a byte in the next
// 8 bits (10 in all) or a ReadNumber after the tag; 010rrr for memory at register r (6 bits);
// 0110rrr plus a number for register r plus a displacement; 0111 plus a number for an absolute
// address, formed through the zero cell.
void FilterVm::DecodeOperand(VmOperand& op, bool bytewise) {
  BitReader& r = codeReader;
  uint32_t h = r.Peek16();
  if (h & 0x8000) {
    op.kind = VmOperandKind::Register;
    op.value = (h >> 12) & 7;
    op.cell = op.value;
    r.SkipBits(4);
  } else if ((h & 0xC000) == 0) {
    op.kind = VmOperandKind::Immediate;
    if (bytewise) {
      op.value = (h >> 6) & 0xFF;
      r.SkipBits(10);
    } else {
      r.SkipBits(2);
      op.value = ReadNumber(r);
    }
  } else {
    op.kind = VmOperandKind::Memory;
    if ((h & 0x2000) == 0) {
      op.value = (h >> 10) & 7;
      op.cell = op.value;
      op.disp = 0;
      r.SkipBits(6);
    } else if ((h & 0x1000) == 0) {
      op.value = (h >> 9) & 7;
      op.cell = op.value;
      r.SkipBits(7);
      op.disp = ReadNumber(r);
    } else {
      op.value = 0;
      op.cell = VmZeroCell;
      r.SkipBits(4);
      op.disp = ReadNumber(r);
    }
  }
}

void FilterVm::Compile(const uint8_t* code, uint32_t length, FilterProgram& program) {
  BitReader& r = codeReader;
  uint32_t loaded = length < MaxLoadedCode ? length : MaxLoadedCode;
  if (loaded > 0) std::memcpy(r.buffer, code, loaded);
  // Whatever a peek past the code sees is the same on every compile.
  std::memset(r.buffer + loaded, 0, size_t(BitReader::Slack));
  r.Rewind();

  program.code.Reset();
  program.constData.Reset();

  // The first code byte must equal the XOR of all the others. When it does not, or the code is
  // empty, the program is only the closing return.
  uint8_t x = 0;
  for (uint32_t i = 1; i < length; i++) x ^= code[i];
  r.SkipBits(8);

  if (length > 0 && x == code[0]) {
    StandardFilter kind = IdentifyStandard(code, length);
    if (kind != StandardFilter::None) {
      VmCommand command;
      command.opcode = VmStandard;
      command.opA.value = uint32_t(kind);
      program.code.Push(command);
    } else {
      // Decoding stops at the loaded bytes; a longer program simply ends
      // there (each field read is far shorter than the reader's slack).
      if (r.ReadBits(1)) {
        uint32_t n = ReadNumber(r) + 1;
        for (uint32_t i = 0; i < n && uint32_t(r.bytePos) < loaded; i++)
          program.constData.Push(uint8_t(r.ReadBits(8)));
      }
      while (uint32_t(r.bytePos) < loaded) {
        VmCommand command;
        uint32_t h = r.Peek16();
        // Short form 0ooo covers opcodes 0 to 7 in 4 bits. Long form 1ooooo takes h >> 10 (32 to
        // 63) minus 24, which gives opcodes 8 to 39.
        if ((h & 0x8000) == 0) {
          command.opcode = h >> 12;
          r.SkipBits(4);
        } else {
          command.opcode = (h >> 10) - 24;
          r.SkipBits(6);
        }
        uint8_t traits = OpcodeTraits[command.opcode];
        command.bytewise = (traits & HasByteMode) != 0 && r.ReadBits(1) != 0;
        uint32_t operands = traits & OperandCountMask;
        if (operands >= 1) DecodeOperand(command.opA, command.bytewise);
        if (operands == 2) DecodeOperand(command.opB, command.bytewise);
        // Example at command index 200: code 20 becomes 212, code 140 becomes 76, and code 300
        // becomes absolute 44. A negative result wraps to a large value, and Interpret treats any
        // target at or past count as the end of the program.
        if (operands == 1 && command.opA.kind == VmOperandKind::Immediate && (traits & (IsJump | IsCallOrReturn))) {
          // Short codes are relative to this command; 256 and up are absolute.
          int32_t v = int32_t(command.opA.value);
          int32_t i = program.code.Count();
          if (v >= 256)
            v -= 256;
          else if (v >= 136)
            v = v - 264 + i;
          else if (v >= 16)
            v = v - 8 + i;
          else if (v >= 8)
            v = v - 16 + i;
          else
            v += i;
          command.opA.value = uint32_t(v);
        }
        program.code.Push(command);
      }
    }
  }

  // Appended in every case, so execution that runs off the decoded commands meets a return. With
  // an empty stack (r7 at VmStackTop) that return ends the run.
  VmCommand ret;
  ret.opcode = VmRet;
  program.code.Push(ret);

  for (int32_t i = 0; i < program.code.Count(); i++) {
    VmCommand& c = program.code[i];
    if (c.opA.kind == VmOperandKind::Immediate || c.opA.kind == VmOperandKind::None) c.opA.cell = c.opA.value;
    if (c.opB.kind == VmOperandKind::Immediate || c.opB.kind == VmOperandKind::None) c.opB.cell = c.opB.value;
  }
}

bool FilterVm::Interpret(VmCommand* commands, uint32_t count) {
  uint8_t* const mem = memory;
  uint32_t* const r = regs;
  // Register operands name only cells 0 to 7, so cell 8 stays 0 once it is reset here for every
  // call.
  r[VmZeroCell] = 0;
  int32_t budget = instructionBudget;
  uint32_t flags = statusFlags;
  uint32_t index = 0;

  // Immediates and kind none designate the command's own value, so a program
  // may overwrite its constants; registers and memory go through regs.
  auto resolve = [mem, r](VmOperand& op) -> uint8_t* {
    // Addresses wrap at 18 bits. A word access at 0x3FFFF reads three bytes into the memory slack.
    if (op.kind == VmOperandKind::Memory) return mem + ((r[op.cell] + op.disp) & VmMemoryMask);
    if (op.kind == VmOperandKind::Register) return reinterpret_cast<uint8_t*>(&r[op.cell]);
    return reinterpret_cast<uint8_t*>(&op.value);
  };

// A taken jump to a target at or past count ends the run normally (true). Each taken jump costs
// one budget unit before it lands.
#define VM_JUMP(target)                  \
  do {                                   \
    uint32_t t_ = (target);              \
    if (t_ >= count) goto finished;      \
    if (--budget <= 0) goto exhausted;   \
    index = t_;                          \
    goto next;                           \
  } while (0)

  // Two-operand arithmetic: values zero-extended in byte mode, the result
  // computed in 32 bits and stored as a byte or a word.
#define VM_VALUES                                   \
  uint32_t a = c.bytewise ? *pa : Load32(pa);       \
  uint32_t b = c.bytewise ? *pb : Load32(pb)
#define VM_STORE(p, v)        \
  do {                        \
    if (c.bytewise)           \
      *(p) = uint8_t(v);      \
    else                      \
      Store32((p), (v));      \
  } while (0)

  for (;;) {
    {
      VmCommand& c = commands[index];
      uint8_t* pa = resolve(c.opA);
      uint8_t* pb = resolve(c.opB);
      switch (c.opcode) {
        case VmMov:
          if (c.bytewise)
            *pa = *pb;
          else
            Store32(pa, Load32(pb));
          break;
        case VmCmp: {
          VM_VALUES;
          uint32_t x = a - b;
          // Carry is the unsigned borrow: 1 compared with 2 gives 0xFFFFFFFF, which is greater
          // than 1, so carry and sign are both set.
          flags = x == 0 ? VmFlagZero : ((x > a ? VmFlagCarry : 0) | (x & VmFlagSign));
          break;
        }
        // In byte mode the flags come from the 32-bit sum of zero-extended bytes: 0xFF plus 1
        // gives 0x100, so no flag is set although the stored byte is 0.
        case VmAdd: {
          VM_VALUES;
          uint32_t x = a + b;
          flags = x == 0 ? VmFlagZero : ((x < a ? VmFlagCarry : 0) | (x & VmFlagSign));
          VM_STORE(pa, x);
          break;
        }
        case VmSub: {
          VM_VALUES;
          uint32_t x = a - b;
          flags = x == 0 ? VmFlagZero : ((x > a ? VmFlagCarry : 0) | (x & VmFlagSign));
          VM_STORE(pa, x);
          break;
        }
        case VmJz:
          // The jump target is always read as a full word, even when the byte-mode bit is set.
          if (flags & VmFlagZero) VM_JUMP(Load32(pa));
          break;
        case VmJnz:
          if (!(flags & VmFlagZero)) VM_JUMP(Load32(pa));
          break;
        case VmInc: {
          uint32_t x = (c.bytewise ? *pa : Load32(pa)) + 1;
          VM_STORE(pa, x);
          flags = FlagsZs(x);
          break;
        }
        case VmDec: {
          uint32_t x = (c.bytewise ? *pa : Load32(pa)) - 1;
          VM_STORE(pa, x);
          flags = FlagsZs(x);
          break;
        }
        // VM_JUMP always leaves through a goto, so this case never falls into VmXor.
        case VmJmp:
          VM_JUMP(Load32(pa));
        case VmXor: {
          VM_VALUES;
          uint32_t x = a ^ b;
          flags = FlagsZs(x);
          VM_STORE(pa, x);
          break;
        }
        case VmAnd: {
          VM_VALUES;
          uint32_t x = a & b;
          flags = FlagsZs(x);
          VM_STORE(pa, x);
          break;
        }
        case VmOr: {
          VM_VALUES;
          uint32_t x = a | b;
          flags = FlagsZs(x);
          VM_STORE(pa, x);
          break;
        }
        case VmTest: {
          VM_VALUES;
          flags = FlagsZs(a & b);
          break;
        }
        case VmJs:
          if (flags & VmFlagSign) VM_JUMP(Load32(pa));
          break;
        case VmJns:
          if (!(flags & VmFlagSign)) VM_JUMP(Load32(pa));
          break;
        case VmJb:
          if (flags & VmFlagCarry) VM_JUMP(Load32(pa));
          break;
        case VmJbe:
          if (flags & (VmFlagCarry | VmFlagZero)) VM_JUMP(Load32(pa));
          break;
        case VmJa:
          if (!(flags & (VmFlagCarry | VmFlagZero))) VM_JUMP(Load32(pa));
          break;
        case VmJae:
          if (!(flags & VmFlagCarry)) VM_JUMP(Load32(pa));
          break;
        case VmPush: {
          uint32_t a = Load32(pa);
          // The stack grows down from VmStackTop, so the first push writes at 0x3FFFC.
          r[7] -= 4;
          Store32(mem + (r[7] & VmMemoryMask), a);
          break;
        }
        case VmPop:
          Store32(pa, Load32(mem + (r[7] & VmMemoryMask)));
          r[7] += 4;
          break;
        // The return address is the index of the next command. VmRet pops it and jumps there, and
        // a popped index past the list ends the run.
        case VmCall: {
          uint32_t target = Load32(pa);
          r[7] -= 4;
          Store32(mem + (r[7] & VmMemoryMask), index + 1);
          VM_JUMP(target);
        }
        case VmRet: {
          // An empty stack means a return from the top level, which ends the program; this is how
          // the appended final return stops every run.
          if (r[7] >= VmStackTop) goto finished;
          uint32_t target = Load32(mem + (r[7] & VmMemoryMask));
          if (target >= count) goto finished;
          r[7] += 4;
          if (--budget <= 0) goto exhausted;
          index = target;
          goto next;
        }
        case VmNot:
          if (c.bytewise)
            *pa = uint8_t(~*pa);
          else
            Store32(pa, ~Load32(pa));
          break;
        case VmShl: {
          VM_VALUES;
          uint32_t x = a << (b & 31);
          // Carry is the last bit shifted out: a = 0x80000001 shifted by 1 gives x = 2 with carry
          // 1.
          uint32_t carry = ((a << ((b - 1) & 31)) >> 31) & 1;
          flags = carry | FlagsZs(x);
          VM_STORE(pa, x);
          break;
        }
        case VmShr: {
          VM_VALUES;
          uint32_t x = a >> (b & 31);
          uint32_t carry = (a >> ((b - 1) & 31)) & 1;
          flags = carry | FlagsZs(x);
          VM_STORE(pa, x);
          break;
        }
        case VmSar: {
          VM_VALUES;
          uint32_t x = uint32_t(int32_t(a) >> (b & 31));
          uint32_t carry = (a >> ((b - 1) & 31)) & 1;
          flags = carry | FlagsZs(x);
          VM_STORE(pa, x);
          break;
        }
        case VmNeg: {
          // Carry is set whenever the result is nonzero.
          uint32_t x = 0u - (c.bytewise ? *pa : Load32(pa));
          flags = x == 0 ? VmFlagZero : ((x & VmFlagSign) | VmFlagCarry);
          VM_STORE(pa, x);
          break;
        }
        case VmPusha: {
          uint32_t sp = r[7];
          // r0 goes to sp-4 and so on down to r7, whose old value lands at sp-32, which becomes
          // the new stack pointer.
          for (uint32_t i = 0; i < 8; i++) Store32(mem + ((sp - 4 * (i + 1)) & VmMemoryMask), r[i]);
          r[7] = sp - 32;
          break;
        }
        case VmPopa: {
          uint32_t sp = r[7];
          // Reads r7 from sp and r0 from sp+28. After a Pusha this restores r7 to its value before
          // that Pusha, which drops the 32 pushed bytes.
          for (uint32_t i = 0; i < 8; i++) r[7 - i] = Load32(mem + ((sp + 4 * i) & VmMemoryMask));
          break;
        }
        case VmPushf:
          r[7] -= 4;
          Store32(mem + (r[7] & VmMemoryMask), flags);
          break;
        case VmPopf:
          flags = Load32(mem + (r[7] & VmMemoryMask));
          r[7] += 4;
          break;
        case VmMovzx:
          // A single byte from the source, zero-extended into a full word at the destination.
          Store32(pa, *pb);
          break;
        case VmMovsx:
          Store32(pa, uint32_t(int32_t(int8_t(*pb))));
          break;
        case VmXchg:
          if (c.bytewise) {
            uint8_t t = *pa;
            *pa = *pb;
            *pb = t;
          } else {
            uint32_t t = Load32(pa);
            Store32(pa, Load32(pb));
            Store32(pb, t);
          }
          break;
        case VmMul: {
          VM_VALUES;
          VM_STORE(pa, a * b);
          break;
        }
        case VmDiv: {
          VM_VALUES;
          // Division by zero leaves the destination and the flags unchanged.
          if (b != 0) VM_STORE(pa, a / b);
          break;
        }
        // The test x == a with carry catches b = 0xFFFFFFFF plus carry 1, where the sum wraps back
        // to a exactly.
        case VmAdc: {
          VM_VALUES;
          uint32_t carry = flags & VmFlagCarry;
          uint32_t x = a + b + carry;
          flags = x == 0 ? VmFlagZero
                         : (((x < a || (x == a && carry)) ? VmFlagCarry : 0) | (x & VmFlagSign));
          VM_STORE(pa, x);
          break;
        }
        case VmSbb: {
          VM_VALUES;
          uint32_t carry = flags & VmFlagCarry;
          uint32_t x = a - b - carry;
          flags = x == 0 ? VmFlagZero
                         : (((x > a || (x == a && carry)) ? VmFlagCarry : 0) | (x & VmFlagSign));
          VM_STORE(pa, x);
          break;
        }
        case VmStandard:
          RunStandardFilter(c.opA.value);
          break;
        default:  // no operation
          break;
      }
    }
    // Straight-line instructions only count; the budget is checked at the
    // next control transfer.
    index++;
    // Every straight-line command costs one unit here, but only taken jumps and returns check
    // whether the budget has run out.
    budget--;
    if (index >= count) goto finished;  // the list always ends with a return; a guard all the same
  next:;
  }

#undef VM_JUMP
#undef VM_VALUES
#undef VM_STORE

finished:
  statusFlags = flags;
  return true;
exhausted:
  statusFlags = flags;
  return false;
}

bool FilterVm::Run(PendingFilter& invocation, uint64_t producedSize) {
  Init();
  // Registers 0 to 5 come from the invocation. r6 gets the low 32 bits of the produced size, and
  // r7 starts at the stack top so that the first return at top level ends the run.
  for (int i = 0; i < 6; i++) regs[i] = invocation.initRegs[i];
  regs[6] = uint32_t(producedSize);
  regs[7] = VmStackTop;
  statusFlags = 0;

  DynArray<uint8_t>& global = invocation.globalArea;
  // A short global area is padded with zeros to the fixed size, so the fields read below always
  // exist.
  if (global.Count() < int32_t(VmFixedGlobalSize)) {
    int32_t old = global.Count();
    global.SetSize(int32_t(VmFixedGlobalSize));
    std::memset(global.Items() + old, 0, size_t(int32_t(VmFixedGlobalSize) - old));
  }
  // The produced size is split into its low half at 0x24 and its high half at 0x28, written fresh
  // on each run.
  PutLe32(global.Items() + 0x24, uint32_t(producedSize));
  PutLe32(global.Items() + 0x28, uint32_t(producedSize >> 32));
  // The global area is clamped to VmGlobalSize, and the constants follow it in the room left. With
  // a 0x40-byte area, constants start at 0x3C040 and take at most 0x1FC0 bytes.
  uint32_t globalBytes = uint32_t(global.Count()) < VmGlobalSize ? uint32_t(global.Count()) : VmGlobalSize;
  std::memcpy(memory + VmGlobalAddress, global.Items(), globalBytes);
  uint32_t room = VmGlobalSize - globalBytes;
  uint32_t constBytes = uint32_t(invocation.constData.Count()) < room ? uint32_t(invocation.constData.Count()) : room;
  if (constBytes > 0) std::memcpy(memory + VmGlobalAddress + globalBytes, invocation.constData.Items(), constBytes);

  bool ok = true;
  FilterProgram* program = invocation.program;
  if (program != nullptr && program->code.Count() > 0) {
    ok = Interpret(program->code.Items(), uint32_t(program->code.Count()));
    // Replacing the first command with a return makes every later run of this program end at once,
    // because r7 is at the stack top.
    if (!ok) {
      // A runaway program does nothing from now on.
      VmCommand ret;
      ret.opcode = VmRet;
      program->code[0] = ret;
    }
  }

  // The program reports its output as a position at global offset 0x20 and a size at 0x1C. If
  // these would reach the end of memory, both become 0: position 0x3C000 with size 0x4000 gives
  // empty output.
  uint32_t pos = GetLe32(memory + VmGlobalAddress + 0x20) & VmMemoryMask;
  uint32_t size = GetLe32(memory + VmGlobalAddress + 0x1C) & VmMemoryMask;
  if (pos + size >= VmMemorySize) pos = size = 0;
  invocation.outData = memory + pos;
  invocation.outSize = size;
  return ok;
}

}  // namespace vok
