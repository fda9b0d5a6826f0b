// A file's bytes prepared for filters: the blocks chosen for a filter are
// replaced by their forward transform, and the definitions that undo it are
// handed to the encoder where each block starts.
//
// The decoder keeps a table of programs for a whole stream, so that a later
// block names a known program by number (and reuses its block length) in a
// couple of bytes. FilterStreamState mirrors that table; a solid stream keeps
// it from file to file, a new stream starts it afresh.
#pragma once

#include <string_view>
#include <vector>

#include "pack/lz_encoder.hpp"
#include "platform/base.hpp"

namespace vok {

class FilterStreamState {
 public:
  void Reset() { *this = FilterStreamState(); }

  // The program number of a program with these bytes, or -1 when the stream
  // has not defined it yet.
  int32_t Find(const std::vector<uint8_t>& code) const;
  int32_t Add(const std::vector<uint8_t>& code);

  std::vector<std::vector<uint8_t>> programs;
  std::vector<uint32_t> lastBlockLengths;
  // The run count the decoder gives the program's latest invocation.
  std::vector<uint32_t> runCounts;
  uint32_t lastProgram = 0;
};

// The definition bytes that follow the definition code for one invocation of
// program `code` over a block starting `ahead` bytes after the decoder's
// position; updates the state as the decoder will.
std::vector<uint8_t> MakeFilterDefinition(FilterStreamState& state, const std::vector<uint8_t>& code,
                                          uint32_t ahead, uint32_t blockSize, const uint32_t* regs,
                                          uint32_t regMask);

class FilteredSource final : public LzSource, public LzFilterPlacer {
 public:
  explicit FilteredSource(FilterStreamState& state) : state_(state) {}

  // A block of the prepared stream run through a program on extraction:
  // `bytes` is what the stream carries (the forward transform of the file's
  // bytes); regs[i] for each bit i of regMask goes into register i.
  void AddBlock(const std::vector<uint8_t>& program, const uint8_t* bytes, uint32_t size, const uint32_t* regs,
                uint32_t regMask);
  // Bytes of the stream that no filter touches.
  void AddPlain(const uint8_t* bytes, size_t size);

  uint64_t StreamSize() const { return stream_.size(); }
  uint32_t BlockCount() const { return uint32_t(blocks_.size()); }

  int32_t Read(uint8_t* buffer, uint32_t count) override;
  uint64_t NextBlockAt() override;
  uint32_t Define(uint32_t ahead, uint8_t* out) override;

 private:
  struct Block {
    uint64_t at;
    uint32_t size;
    size_t program;  // into programs_
    uint32_t regs[7];
    uint32_t regMask;
  };
  FilterStreamState& state_;
  std::vector<uint8_t> stream_;
  std::vector<Block> blocks_;
  // The programs the blocks run, each once.
  std::vector<std::vector<uint8_t>> programs_;
  size_t readPos_ = 0;
  size_t nextBlock_ = 0;
};

// Blocks of this many bytes of a file go through a program attached with
// AttachProgram.
constexpr uint32_t ProgramBlockSize = 0x10000;

// Fills out with a file's bytes, every ProgramBlockSize of them a block run
// through the program on extraction, and sets output to what extraction
// will give: the program is run here over each block the way the decoder
// runs it (registers, global area, run count, file position). The machine's
// memory outside the block and the global area starts from zeros here, so a
// program should not depend on what earlier runs left there.
void AttachProgram(const std::vector<uint8_t>& code, const uint8_t* data, size_t size, FilterStreamState& state,
                   FilteredSource& out, std::vector<uint8_t>& output);

// Fills out with a file's bytes and the standard filters chosen for them:
// the start of each run of blocks the planner proposes with one filter is
// packed quickly (with trial, at the fastest level) with and without the
// filter, and the filter is kept for the run only when it wins. Returns the
// number of filtered blocks.
// Only data[from, to) goes into out (blocks that do not lie wholly inside are
// not filtered); the rest of the file is there for the planner, and blocks
// keep their positions in the file.
uint32_t ChooseFilters(std::string_view name, const uint8_t* data, size_t size, LzEncoder& trial,
                       FilteredSource& out, size_t from = 0, size_t to = SIZE_MAX);

}  // namespace vok
