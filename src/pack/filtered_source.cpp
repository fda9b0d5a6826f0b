/*
 * Builds the byte stream the encoder reads for one file, with each filtered block replaced by its
 * forward transform, and writes the filter definitions the decoder needs where those blocks begin.
 * ChooseFilters and AttachProgram fill a FilteredSource with AddPlain and AddBlock in file order.
 * The encoder then reads the stream through Read and asks NextBlockAt and Define for the
 * definitions, one block after another. Define passes each block to MakeFilterDefinition, which
 * updates the shared FilterStreamState exactly as the decoder will, so definitions must be made in
 * the order the decoder reads them.
 */
#include "pack/filtered_source.hpp"

#include <algorithm>
#include <cstring>

#include "pack/filter_plan.hpp"
#include "pack/filter_transforms.hpp"
#include "pack/standard_programs.hpp"

namespace vok {

namespace {

// Most significant bit first, as the decoder reads.
class BitSink {
 public:
  // Sends the low count bits of value, highest first, into acc_ and pushes a byte after every
  // eighth bit; Put(5, 3) sends 1, 0, 1.
  void Put(uint32_t value, uint32_t count) {
    for (uint32_t i = count; i-- > 0;) {
      acc_ = uint8_t(acc_ << 1 | ((value >> i) & 1));
      if (++bits_ == 8) {
        bytes.push_back(acc_);
        acc_ = 0;
        bits_ = 0;
      }
    }
  }
  // The shortest of the four forms the decoder's number reader knows.
  void Number(uint32_t v) {
    // A 2-bit selector comes first, then 4, 8, 16 or 32 bits; 300 takes selector 2 plus 16 bits,
    // 18 bits in all.
    if (v < 16) {
      Put(0, 2);
      Put(v, 4);
    } else if (v < 256) {
      Put(1, 2);
      Put(v, 8);
    } else if (v < 65536) {
      Put(2, 2);
      Put(v, 16);
    } else {
      Put(3, 2);
      Put(v >> 16, 16);
      Put(v & 0xFFFF, 16);
    }
  }
  // Pads with zero bits so the last partial byte reaches bytes; without it the final bits would be
  // lost.
  void Finish() {
    if (bits_ > 0) Put(0, 8 - bits_);
  }
  std::vector<uint8_t> bytes;

 private:
  uint8_t acc_ = 0;
  uint32_t bits_ = 0;
};

// Only the size of the output is counted; the encoded bytes are thrown away.
uint64_t TrialSize(LzEncoder& trial, const uint8_t* data, size_t size) {
  LzMemorySource source(data, size);
  LzCountingSink sink;
  trial.Encode(source, sink, LzEncoder::MinLevel);
  return sink.bytes;
}

// What a definition after the first costs in the stream, roughly.
constexpr uint64_t DefinitionCost = 6;
// The trial packs this much of a block's start both ways; the blocks that
// continue it with the same filter and registers take its verdict.
constexpr uint32_t TrialSample = 0x10000;

}  // namespace

void AttachProgram(const std::vector<uint8_t>& code, const uint8_t* data, size_t size, FilterStreamState& state,
                   FilteredSource& out, std::vector<uint8_t>& output) {
  const int32_t known = state.Find(code);
  // A program the stream already knows continues its run count; a new one starts at 0.
  uint32_t runCount = known < 0 ? 0 : state.runCounts[size_t(known)] + 1;
  FilterVm vm;
  vm.Init();
  FilterProgram program;
  vm.Compile(code.data(), uint32_t(code.size()), program);
  output.clear();
  // Size 0x18000 gives blocks of 0x10000 and 0x8000 bytes, with run counts r and r + 1.
  for (size_t at = 0; at < size; at += ProgramBlockSize, runCount++) {
    const uint32_t n = uint32_t(std::min(size - at, size_t(ProgramBlockSize)));
    out.AddBlock(code, data + at, n, nullptr, 0);
    PendingFilter f;
    f.blockSize = n;
    f.runCount = runCount;
    f.initRegs[3] = VmGlobalAddress;
    f.initRegs[4] = n;
    f.initRegs[5] = runCount;
    f.program = &program;
    // Constant data is copied only when it holds between 1 and 8191 entries.
    if (program.constData.Count() > 0 && program.constData.Count() <= 8191) f.constData.Assign(program.constData);
    SetFixedGlobals(f);
    vm.CopyToMemory(0, data + at, n);
    // The block sits at address 0 of the machine's memory, and the number of bytes produced so far
    // is passed along with it.
    vm.Run(f, output.size());
    output.insert(output.end(), f.outData, f.outData + f.outSize);
  }
}

uint32_t ChooseFilters(std::string_view name, const uint8_t* data, size_t size, LzEncoder& trial,
                       FilteredSource& out, size_t from, size_t to) {
  const std::vector<FilterBlock> plan = PlanFilters(name, data, size);
  // Clamps the range so that from <= to <= size.
  if (to > size) to = size;
  if (from > to) from = to;
  uint64_t done = from;
  uint32_t kept = 0;
  std::vector<uint8_t> forward;
  std::vector<uint8_t> program;
  const FilterBlock* previous = nullptr;
  bool previousWins = false;
  for (const FilterBlock& b : plan) {
    // Skips blocks that start before bytes already written or before from, end past to, or are
    // empty.
    if (b.start < done || b.start + b.length > to || b.length == 0) continue;
    // A block that directly follows the previous one with the same filter and registers takes its
    // verdict without a new trial, and this includes a losing verdict.
    const bool continues = previous != nullptr && previous->start + previous->length == b.start &&
                           previous->kind == b.kind && previous->reg0 == b.reg0 && previous->reg1 == b.reg1;
    bool wins = continues && previousWins;
    if (!continues) {
      const uint32_t sample = std::min(b.length, TrialSample);
      // The filter must win even after DefinitionCost is added: 30004 filtered bytes against 30010
      // plain wins (30010 < 30010 does not).
      wins = ForwardFilter(b.kind, data + b.start, sample, b.reg0, b.reg1, uint32_t(b.start), forward) &&
             TrialSize(trial, forward.data(), forward.size()) + DefinitionCost <
                 TrialSize(trial, data + b.start, sample);
    }
    previous = &b;
    previousWins = wins;
    if (!wins) continue;
    // If the whole block cannot be transformed, it stays plain and the next AddPlain covers it.
    if (!ForwardFilter(b.kind, data + b.start, b.length, b.reg0, b.reg1, uint32_t(b.start), forward)) continue;
    uint32_t length = 0;
    const uint8_t* bytes = StandardProgramBytes(b.kind, length);
    if (bytes == nullptr) continue;
    program.assign(bytes, bytes + length);
    out.AddPlain(data + done, size_t(b.start - done));
    const uint32_t regs[7] = {b.reg0, b.reg1, 0, 0, 0, 0, 0};
    // Only nonzero registers are sent: reg0 = 3 with reg1 = 0 gives mask 1.
    out.AddBlock(program, forward.data(), uint32_t(forward.size()), regs, (b.reg0 != 0 ? 1u : 0u) | (b.reg1 != 0 ? 2u : 0u));
    done = b.start + b.length;
    kept++;
  }
  // Writes the rest up to to, or everything from done when no block was kept.
  out.AddPlain(data + done, size_t(to - done));
  return kept;
}

int32_t FilterStreamState::Find(const std::vector<uint8_t>& code) const {
  for (size_t i = 0; i < programs.size(); i++)
    if (programs[i] == code) return int32_t(i);
  return -1;
}

// Keeps programs, lastBlockLengths and runCounts parallel; the new program's number is the last
// index.
int32_t FilterStreamState::Add(const std::vector<uint8_t>& code) {
  programs.push_back(code);
  lastBlockLengths.push_back(0);
  runCounts.push_back(0);
  return int32_t(programs.size() - 1);
}

std::vector<uint8_t> MakeFilterDefinition(FilterStreamState& state, const std::vector<uint8_t>& code,
                                          uint32_t ahead, uint32_t blockSize, const uint32_t* regs,
                                          uint32_t regMask) {
  int32_t p = state.Find(code);
  const bool isNew = p < 0;
  if (isNew)
    p = state.Add(code);
  else
    state.runCounts[size_t(p)]++;
  uint32_t flags = 0;
  BitSink body;
  // A new program is numbered one past the last; the number is left out
  // when the program is the one the last definition used.
  if (isNew || uint32_t(p) != state.lastProgram) {
    flags |= FilterFlagProgramNumber;
    body.Number(uint32_t(p) + 1);
  }
  state.lastProgram = uint32_t(p);
  // An ahead of 300 sets the flag and writes 42.
  if (ahead >= 258) {
    flags |= FilterFlagStartPlus258;
    ahead -= 258;
  }
  body.Number(ahead);
  // The block length is written only for a new program or when it differs from that program's last
  // length.
  if (isNew || state.lastBlockLengths[size_t(p)] != blockSize) {
    flags |= FilterFlagBlockLength;
    body.Number(blockSize);
  }
  state.lastBlockLengths[size_t(p)] = blockSize;
  // Only registers 0 to 6 exist, so higher mask bits are dropped.
  regMask &= 0x7F;
  if (regMask != 0) {
    flags |= FilterFlagRegisters;
    body.Put(regMask, 7);
    for (uint32_t i = 0; i < 7; i++)
      if ((regMask & (1u << i)) != 0) body.Number(regs[i]);
  }
  // Only the first definition of a program carries its size and bytes.
  if (isNew) {
    body.Number(uint32_t(code.size()));
    for (uint8_t b : code) body.Put(b, 8);
  }
  body.Finish();

  // The body is never empty, since Number(ahead) always writes bits. Lengths 1 to 6 fit into the
  // flags byte as length - 1; 100 gives 6 and then 93; 300 gives 7 and then 0x01 0x2C.
  const uint32_t length = uint32_t(body.bytes.size());
  std::vector<uint8_t> out;
  if (length <= 6) {
    out.push_back(uint8_t(flags | (length - 1)));
  } else if (length <= 262) {
    out.push_back(uint8_t(flags | 6));
    out.push_back(uint8_t(length - 7));
  } else {
    out.push_back(uint8_t(flags | 7));
    out.push_back(uint8_t(length >> 8));
    out.push_back(uint8_t(length));
  }
  out.insert(out.end(), body.bytes.begin(), body.bytes.end());
  return out;
}

void FilteredSource::AddBlock(const std::vector<uint8_t>& program, const uint8_t* bytes, uint32_t size,
                              const uint32_t* regs, uint32_t regMask) {
  Block block;
  block.at = stream_.size();
  block.size = size;
  // Programs are matched by their bytes, so every block that runs the same code shares one entry.
  block.program = programs_.size();
  for (size_t i = 0; i < programs_.size(); i++)
    if (programs_[i] == program) block.program = i;
  if (block.program == programs_.size()) programs_.push_back(program);
  // Registers outside the mask are stored as 0 and regs is not read for them, so a null regs with
  // mask 0 is fine.
  for (uint32_t i = 0; i < 7; i++) block.regs[i] = (regMask & (1u << i)) != 0 ? regs[i] : 0;
  block.regMask = regMask;
  blocks_.push_back(block);
  stream_.insert(stream_.end(), bytes, bytes + size);
}

void FilteredSource::AddPlain(const uint8_t* bytes, size_t size) { stream_.insert(stream_.end(), bytes, bytes + size); }

int32_t FilteredSource::Read(uint8_t* buffer, uint32_t count) {
  // Returns 0 once the whole stream has been read.
  const size_t n = std::min(size_t(count), stream_.size() - readPos_);
  if (n > 0) std::memcpy(buffer, stream_.data() + readPos_, n);
  readPos_ += n;
  return int32_t(n);
}

// UINT64_MAX signals that no blocks are left, so the encoder never asks for another definition.
uint64_t FilteredSource::NextBlockAt() { return nextBlock_ < blocks_.size() ? blocks_[nextBlock_].at : UINT64_MAX; }

// Each call uses up the next block in order; out must have room for the whole definition.
uint32_t FilteredSource::Define(uint32_t ahead, uint8_t* out) {
  const Block& b = blocks_[nextBlock_++];
  const std::vector<uint8_t> def = MakeFilterDefinition(state_, programs_[b.program], ahead, b.size, b.regs, b.regMask);
  std::memcpy(out, def.data(), def.size());
  return uint32_t(def.size());
}

}  // namespace vok
