// The format-29 decoder. It pulls packed bytes through a DecoderDataPath (the
// extractor's packed-data stream) and writes unpacked bytes back through it.
//
// LZ77 over a 4 MiB window with Huffman-coded literals, lengths and distances.
// The decoder reports nothing: damaged data shows as a short file or a CRC
// mismatch, which the extractor reports. Its state is public so that tests
// can look at a table set or a refill as it happened.
#pragma once

#include "platform/base.hpp"
#include "platform/memory.hpp"
#include "unpack/data_path.hpp"
#include "unpack/bit_reader.hpp"
#include "unpack/filter_vm.hpp"
#include "unpack/huff_table.hpp"
#include "unpack/ppm_model.hpp"

namespace vok {

class LzDecoder {
 public:
  static constexpr uint32_t WindowSize = 0x400000;
  static constexpr uint32_t WindowMask = WindowSize - 1;
  // Room kept in front of undelivered output; also the longest LZ match.
  static constexpr uint32_t MaxMatch = 260;
  static constexpr uint32_t TableLengthCount = 404;
  static constexpr uint32_t MainSymbols = 299;
  static constexpr uint32_t DistSymbols = 60;
  static constexpr uint32_t LowDistSymbols = 17;
  static constexpr uint32_t RepeatLenSymbols = 28;
  static constexpr uint32_t PreSymbols = 20;

  enum class BlockKind { Lz, Ppm };

  explicit LzDecoder(DecoderDataPath& stream);
  ~LzDecoder();
  LzDecoder(const LzDecoder&) = delete;
  LzDecoder& operator=(const LzDecoder&) = delete;

  // Allocates the window (ends the process with MemoryError when it cannot).
  void PrepareWindow();
  // Decodes one entry of unpVer 29 or 36; other versions produce nothing.
  // solid: continue from the state the previous entry left.
  void Decompress(int unpVer, bool solid);

  int64_t expectedSize = 0;

  // The pieces of a file's decoding, in the order they are used.
  void ResetState(bool solid);
  void DecodeFile(bool solid);
  // Moves unread bytes to the front once more than half the buffer is used,
  // then appends what the stream gives. False when the reader has already run
  // past the valid data or the stream failed.
  bool Refill();
  bool LoadTables();
  bool ReadBlockEnd();
  // The 20 lengths of the table that codes the other lengths.
  static void ReadPreTable(BitReader& reader, uint8_t* lengths);
  void CopyMatch(uint32_t len, uint32_t dist);
  // Writes out what is decoded, running the filters whose blocks are complete.
  void Flush();
  void WriteRange(uint32_t from, uint32_t to);
  void Emit(const uint8_t* data, uint32_t size);

  BitReader input;
  int32_t dataEnd = 0;
  int32_t refillLimit = 0;

  uint8_t* window = nullptr;
  uint32_t outPos = 0;
  uint32_t flushPos = 0;
  uint32_t recentDists[4] = {};
  uint32_t prevMatchDist = 0;
  uint32_t prevMatchLen = 0;
  int32_t lastLowDist = 0;
  int32_t lowDistRepeat = 0;

  // What the decoder needs of each main and distance symbol, for
  // HuffInfoTable (which adds the code length to bits 0-4). Main: bits 0-4
  // the number of extra bits after the code (taken with it), bits 8-9 the
  // kind, bits 10-15 the mask of the extra bits, bits 16-31 the literal, the
  // shortest length (base + 3), the shortest short distance (base + 1) or,
  // for the other kinds, the symbol. Distance: bits 5-8 the number of extra
  // bits taken after the code, DistLowTable when the low four bits come from
  // the low-distance table, bits 10-31 the shortest distance (base + 1).
  enum : uint32_t { MainLiteral = 0, MainLength = 0x100, MainShort = 0x200, MainOther = 0x300, DistLowTable = 0x200 };
  HuffInfoTable mainTable;
  HuffInfoTable distTable;
  HuffTable lowDistTable;
  HuffTable repeatLenTable;
  HuffTable preTable;
  uint8_t savedLengths[TableLengthCount] = {};
  bool tablesValid = false;

  BlockKind blockKind = BlockKind::Lz;
  PpmModel ppm;
  uint32_t ppmEscape = 2;
  bool ppmFailed = false;

  uint64_t producedSize = 0;

  // Filters: a definition follows main symbol 257 in LZ blocks, or the escape
  // followed by 3 in PPM blocks. ParseFilter reads the body of one.
  bool ReadFilterFromBits();
  bool ReadFilterFromPpm();
  bool ParseFilter(uint32_t flags, const uint8_t* bytes, uint32_t length);
  void ClearFilters();

  // Programs are kept by address: pending invocations refer to their code.
  DynArray<FilterProgram*> programs;
  // Invocations in stream order; a slot is null once its invocation has run.
  DynArray<PendingFilter*> pending;
  DynArray<uint32_t> lastBlockLengths;
  uint32_t lastProgram = 0;
  FilterVm vm;

 private:
  // A symbol of the PPM model, or -1 when it fails.
  int DecodePpmSymbol() { return ppm.DecodeByte(); }
  // One symbol of a PPM block with its escapes; false ends the file.
  bool DecodePpmStep();

  // The range decoder's bytes: whole bytes of the main reader.
  class PpmInput final : public PpmByteSource {
   public:
    explicit PpmInput(LzDecoder& decoder) : decoder_(decoder) {}
    uint32_t NextByte() override;

   private:
    LzDecoder& decoder_;
  };
  PpmInput ppmInput_{*this};
  void FilterAndEmit(int32_t& slot, uint32_t blockPos, uint32_t blockSize);

  // LZ symbols up to the next refill or flush; false ends the file.
  bool DecodeLzRun();

  DecoderDataPath& stream_;
  // Holds the body of the filter definition being parsed.
  BitReader filterReader_;
  DynArray<uint8_t> filterBytes_;
  DynArray<uint8_t> codeBytes_;
};

}  // namespace vok
