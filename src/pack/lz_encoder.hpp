// The format-29 compressor: LZ77 over the decoder's 4 MiB window, with
// Huffman-coded literals, lengths and distances.
//
// The input is read through an LzSource and the packed stream written through
// an LzSink, so a file of any size is compressed with a fixed amount of memory
// (about 26 MiB, allocated on the first use and kept for the next file).
//
// Every file is its own stream: it starts with a table set, starts a new table
// set every BlockTokens symbols, and ends with the end-of-file code. Matches
// come from hash chains over the last 4 MiB; level 1 takes the first good
// match (greedy), levels 2 to 5 look one byte ahead for a better one (lazy)
// and search longer chains as the level grows. The recent-distance, repeat
// and short-distance codes are used wherever a match allows them.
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

enum class LzResult { Done, SourceFailed, SinkStopped };

class LzEncoder {
 public:
  static constexpr int MinLevel = 1;
  static constexpr int MaxLevel = 5;
  // Symbols per table set.
  static constexpr uint32_t BlockTokens = 0x10000;

  LzEncoder() = default;
  ~LzEncoder();
  LzEncoder(const LzEncoder&) = delete;
  LzEncoder& operator=(const LzEncoder&) = delete;

  // Compresses everything the source gives into one stream. level is clamped
  // to 1..5. Ends the process with MemoryError when the buffers cannot be had.
  LzResult Encode(LzSource& source, LzSink& sink, int level);

  // Of the last Encode: bytes read from the source and written to the sink.
  uint64_t consumed = 0;
  uint64_t produced = 0;

 private:
  struct Token {
    uint16_t symbol;  // main symbol
    uint16_t length;  // length beyond the slot minimum (matches)
    uint32_t distance;  // distance - 1 (new matches) or the short-distance extra
  };
  struct Match {
    uint32_t length = 0;
    uint32_t distance = 0;
    int recent = -1;  // index into recent_ when the distance is a recent one
    int32_t score = 0;  // bits saved against literals, roughly
  };

  void Allocate();
  bool Fill(LzSource& source);
  void Insert(uint32_t pos);
  Match Find(uint32_t pos, uint32_t depth) const;
  int32_t ScoreNew(uint32_t length, uint32_t distance) const;
  int32_t ScoreRecent(int index, uint32_t length) const;
  void EmitLiteral(uint8_t byte);
  void EmitMatch(const Match& match);
  void PushDistance(uint32_t distance);
  bool WriteBlock(LzSink& sink, bool last);
  bool FlushBytes(LzSink& sink);
  void PutBits(uint32_t value, uint32_t count);
  void WriteTables(const uint8_t* lengths);

  // Input: the bytes from absolute position base_ on, the current one at pos_.
  uint8_t* buffer_ = nullptr;
  uint32_t* head_ = nullptr;
  uint32_t* head2_ = nullptr;
  uint32_t* chain_ = nullptr;
  Token* tokens_ = nullptr;
  uint8_t* out_ = nullptr;
  uint32_t base_ = 0;
  uint32_t pos_ = 0;
  uint32_t end_ = 0;
  bool sourceDone_ = false;
  bool sourceFailed_ = false;

  // Search settings of the level.
  uint32_t depth_ = 0;
  uint32_t nice_ = 0;
  uint32_t good_ = 0;
  bool lazy_ = false;

  // The decoder's view of the stream so far, which decides the symbols.
  uint32_t recent_[4] = {};
  uint32_t prevLength_ = 0;
  uint32_t prevDistance_ = 0;

  uint32_t tokenCount_ = 0;
  uint32_t outCount_ = 0;
  uint64_t bitBuffer_ = 0;
  uint32_t bitCount_ = 0;
};

}  // namespace vok
