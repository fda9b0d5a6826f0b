// The format-29 compressor: LZ77 over the decoder's 4 MiB window, with
// Huffman-coded literals, lengths and distances.
//
// The input is read through an LzSource and the packed stream written through
// an LzSink, so a file of any size is compressed with a fixed amount of memory
// (allocated on the first use and kept for the next file).
//
// Matches: level 1 looks at the two latest places where the next four bytes
// were seen and takes the better match at once (greedy); levels 2 and 3
// search hash chains over the last 4 MiB and look one byte ahead for a
// better match (lazy). Levels 4 and 5 keep a binary tree of the
// window and choose between literals and all the matches they find by their
// cost in bits (a shortest path over up to 4 KiB at a time, priced with the
// code lengths of the block being built). Every kind of match code is used
// where it is cheapest: recent distances, the repeat code, short distances.
//
// Blocks: symbols are gathered in segments; a segment joins the block being
// built unless a table set of its own costs less than it saves. A table set
// is written as differences from the previous one when that is shorter, and
// runs of equal low distance bits use the low-distance repeat code.
//
// Solid streams: Encode(..., LzStream::SolidNext) continues the stream of
// the previous call, so the next file finds matches in the files before it
// and may go on with the last table set. A file of a solid stream that ends with
// a small block gets a table set that gives every symbol a code, and ends
// with the code that keeps those tables for the next file; the next file
// uses them while they cost less than a table set of its own.
//
// Mixed streams: another coder (the PPM model) may take over stretches of a
// file. Encode(..., LzEnd::NewBlock) ends the LZ part with the code that makes
// the decoder read a new block header; the other coder writes its block; the
// bytes it coded go into the window with Absorb, as the decoder has them; and
// Encode(..., LzStream::Resume) goes on after them with a table set of its own.
#pragma once

#include "platform/base.hpp"

namespace vok {

class LzSource {
 public:
  // Up to count bytes into buffer: the number read, 0 at the end, -1 on failure.
  virtual int32_t Read(uint8_t* buffer, uint32_t count) = 0;

 protected:
  ~LzSource() = default;
};

class LzSink {
 public:
  // False stops the compression (a write failure, or output the caller no
  // longer wants, such as a stream that has grown past the input).
  virtual bool Write(const uint8_t* data, uint32_t count) = 0;

 protected:
  ~LzSink() = default;
};

// Bytes in memory as a source.
class LzMemorySource final : public LzSource {
 public:
  LzMemorySource(const uint8_t* data, size_t size) : data_(data), left_(size) {}
  int32_t Read(uint8_t* buffer, uint32_t count) override;

 private:
  const uint8_t* data_;
  size_t left_;
};

// A sink that only counts what it is given (for trials).
class LzCountingSink final : public LzSink {
 public:
  bool Write(const uint8_t*, uint32_t count) override {
    bytes += count;
    return true;
  }
  uint64_t bytes = 0;
};

// Places filter definitions into the stream. The encoder asks where the next
// filtered block starts, in bytes of the current Encode's input, and when the
// symbol that reaches that point is due, for the bytes that follow the
// definition code: the flags, the length and the body of a definition whose
// block starts `ahead` bytes after the decoder's position at that moment.
class LzFilterPlacer {
 public:
  // Where the next block starts; UINT64_MAX when no block is left.
  virtual uint64_t NextBlockAt() = 0;
  // Writes the definition of that block into out (room for MaxDefinition
  // bytes) and returns its length; the next call of NextBlockAt moves on.
  virtual uint32_t Define(uint32_t ahead, uint8_t* out) = 0;
  // Flags and length fields, and a body of at most 65535 bytes.
  static constexpr uint32_t MaxDefinition = 3 + 0xFFFF;

 protected:
  ~LzFilterPlacer() = default;
};

enum class LzResult { Done, SourceFailed, SinkStopped };

// How a file's packed data relates to the files around it.
enum class LzStream {
  Alone,       // a stream of its own
  SolidStart,  // the first file of a solid stream
  SolidNext,   // continues the solid stream of the previous file
  Resume,      // the same file goes on after a stretch another coder wrote
};

// How the packed data of an Encode ends.
enum class LzEnd {
  File,      // the end of the file
  NewBlock,  // a block of another kind follows (the decoder reads a header)
};

class LzEncoder {
 public:
  static constexpr int MinLevel = 1;
  static constexpr int MaxLevel = 5;
  // Symbols gathered before deciding whether they join the current block.
  static constexpr uint32_t SegmentTokens = 0x1000;
  // The most symbols one table set codes.
  static constexpr uint32_t MaxBlockTokens = 0x40000;

  LzEncoder() = default;
  ~LzEncoder();
  LzEncoder(const LzEncoder&) = delete;
  LzEncoder& operator=(const LzEncoder&) = delete;

  // Compresses everything the source gives into one file's packed data.
  // level is clamped to 1..5. SolidNext continues the stream of the previous
  // call (whose level stays in force) when that call returned Done, which
  // CanContinue() tells; otherwise a new stream starts, and the file must not
  // be marked solid. Ends the process with MemoryError when the buffers
  // cannot be had.
  // filters, if given, places filter definitions among the symbols. Resume
  // needs CanContinue() (SourceFailed otherwise) and keeps whether the
  // stream is solid.
  // With LzEnd::NewBlock nothing at all is written when the decoder reads a
  // header next anyway (an empty source at the start of a stream, or after
  // a file or block that ended that way).
  LzResult Encode(LzSource& source, LzSink& sink, int level, LzStream stream = LzStream::Alone,
                  LzFilterPlacer* filters = nullptr, LzEnd end = LzEnd::File);
  // Puts data into the window without coding it: the bytes of a block
  // another coder wrote after an Encode that ended with LzEnd::NewBlock, so
  // that later matches may reach them. Needs CanContinue(); the next Encode
  // of the stream is SolidNext or Resume.
  LzResult Absorb(const uint8_t* data, size_t size);
  bool CanContinue() const { return streamOpen_; }
  // The packed data of the last Encode was not kept (the file was stored or
  // refused after all): the next file cannot build on it.
  void DropStream() { streamOpen_ = false; }

  // Of the last Encode: bytes read from the source and written to the sink,
  // the table sets written (those written as differences counted apart), and
  // how often the low-distance repeat code stood for 16 low values.
  uint64_t consumed = 0;
  uint64_t produced = 0;
  uint32_t tableSets = 0;
  uint32_t deltaTableSets = 0;
  uint32_t lowRepeats = 0;
  // Whether the last Encode ended with the code that keeps its tables.
  bool keptTables = false;

  // Absolute positions are 32-bit; past this many bytes of one stream the
  // search structures are rebased. Tests lower it to see that rebasing
  // changes nothing.
  uint32_t rebaseAbove = 0x80000000u;

 private:
  struct Token {
    uint16_t symbol;  // main symbol
    uint16_t length;  // length beyond the slot minimum (matches)
    uint32_t distance;  // distance - 1 (new matches) or the short-distance extra
    uint8_t low;  // new far matches: the low-distance symbol, 17 for none
  };
  struct Match {
    uint32_t length = 0;
    uint32_t distance = 0;
    int recent = -1;  // index into recent_ when the distance is a recent one
    int32_t score = 0;  // bits saved against literals, roughly
  };
  struct Pair {
    uint32_t length;
    uint32_t distance;
  };
  struct Node;
  struct Prices;

  void Allocate(bool tree);
  void StartStream(int level);
  // Starts the buffer again after the current data, which (with everything
  // the tables point at) falls out of reach; the tables are emptied when the
  // positions run high or the last stream used another kind of search.
  void ForgetBuffer(bool sameKind);
  bool Fill(LzSource& source);
  void Renormalize();

  // Hash chains (levels 1 to 3).
  void Insert(uint32_t pos);
  Match Find(uint32_t pos, uint32_t depth) const;
  int32_t ScoreNew(uint32_t length, uint32_t distance) const;
  int32_t ScoreRecent(int index, uint32_t length) const;
  void StepLazy(bool& haveMatch, Match& match);

  // Binary tree and the cost-based parse (levels 4 and 5).
  // Adds the position to the tree; with collect, the matches found, longer
  // ones later, and in shortDist a two-byte match within 256 bytes (or 0).
  uint32_t TreeFind(uint32_t pos, Pair* out, bool collect, uint32_t* shortDist);
  void StepOptimal();
  void EmitPath(uint32_t end);
  void UpdatePrices();

  // Symbols and blocks.
  void EmitLiteral(uint8_t byte);
  void EmitMatch(const Match& match);
  // Puts the definitions of blocks that start before emitted_ + length.
  void PlaceFilters(uint32_t length);
  void PushDistance(uint32_t distance);
  static void CountTokens(const Token* tokens, uint32_t count, uint32_t* freq);
  bool CloseSegment(LzSink& sink);
  bool FinishFile(LzSink& sink);
  bool FinishForNewBlock(LzSink& sink);
  void WritePending(bool complete, bool resetAfter);
  void MarkLowCodes(Token* tokens, uint32_t count, bool resetAfter, bool allowRepeat);
  void WriteTokens(const Token* tokens, uint32_t count, const uint8_t* lengths, const uint16_t* codes);
  void WriteTableSet(const uint8_t* lengths);
  void PutBits(uint32_t value, uint32_t count);
  void AlignOutput();
  bool FlushBytes(LzSink& sink);

  // Input: the bytes from absolute position base_ on, the current one at pos_.
  uint8_t* buffer_ = nullptr;
  uint32_t* head_ = nullptr;
  uint32_t* head2_ = nullptr;
  uint32_t* chain_ = nullptr;
  uint32_t* treeHead_ = nullptr;
  uint32_t* son_ = nullptr;
  Node* nodes_ = nullptr;
  Prices* prices_ = nullptr;
  Token* tokens_ = nullptr;
  uint8_t* out_ = nullptr;
  uint32_t base_ = 1;
  // Which search the tables were last filled by (0: none yet).
  int streamKind_ = 0;
  uint32_t pos_ = 0;
  uint32_t end_ = 0;
  bool sourceDone_ = false;
  bool streamOpen_ = false;
  bool solidStream_ = false;

  // Search settings of the level.
  int level_ = 0;
  bool tree_ = false;
  uint32_t depth_ = 0;
  uint32_t nice_ = 0;
  uint32_t good_ = 0;
  bool lazy_ = false;
  uint32_t lazyBelow_ = 0;
  bool buckets_ = false;
  uint32_t lookahead_ = 0;

  // The decoder's view of the stream so far, which decides the symbols.
  uint32_t recent_[4] = {};
  uint32_t prevLength_ = 0;
  uint32_t lastLow_ = 0;
  uint32_t lowRepeat_ = 0;
  uint8_t savedLengths_[404] = {};

  // Tokens [0, pendingEnd_) form a block whose tables are not written yet;
  // [pendingEnd_, tokenCount_) is the segment being gathered. live_: the
  // decoder holds a table set (kept from the previous file) and no block is
  // pending; endLive_: that table set must be closed with the "new tables"
  // code before the pending block's tables.
  uint32_t tokenCount_ = 0;
  uint32_t pendingEnd_ = 0;
  uint32_t pendingFreq_[404] = {};
  bool live_ = false;
  bool endLive_ = false;
  uint8_t liveLengths_[404] = {};
  uint16_t liveCodes_[404] = {};
  bool liveComplete_ = false;

  // Filter definitions: the bytes of those among the buffered symbols (each
  // a 32-bit length and the bytes), and how many fall in the pending block
  // and in the segment, which bound the output one block can make.
  LzFilterPlacer* filters_ = nullptr;
  uint64_t emitted_ = 0;
  uint64_t nextFilterAt_ = UINT64_MAX;
  uint8_t* defs_ = nullptr;
  uint32_t defsUsed_ = 0;
  uint32_t defsCapacity_ = 0;
  uint32_t pendingDefBytes_ = 0;
  uint32_t segmentDefBytes_ = 0;

  uint32_t outCount_ = 0;
  uint64_t bitBuffer_ = 0;
  uint32_t bitCount_ = 0;
};

}  // namespace vok
