// One file's packed data, in a stream whose blocks may be LZ or PPM.
//
// A file is cut into stretches, each packed by one coder: LZ (with the
// standard filters where they pay) or the PPM model, which suits text. The
// decoder keeps one window, one model and one program table for the whole
// stream, so:
//   - LZ ends its part with the code that makes the decoder read a block
//     header, and the PPM block ends with the escape code that hands back to
//     LZ (or with the end of the file);
//   - the bytes of a PPM stretch go into the LZ encoder's window, so that
//     later LZ parts (and later files of a solid stream) find matches in them;
//   - the PPM model of a stream is made once, by its first PPM block, and
//     continued by every later block of that stream (solid files included);
//     the escape byte changes with a block header where another one is rarer.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "pack/filtered_source.hpp"
#include "pack/lz_encoder.hpp"
#include "pack/ppm_encoder.hpp"
#include "pack/window_prints.hpp"
#include "platform/base.hpp"

namespace vok {

// How far back the decoder's matches reach.
constexpr uint64_t LzDecoderWindow = 0x400000;

struct PackStretch {
  size_t start = 0;
  size_t end = 0;
  bool ppm = false;
};

// PPM decodes some 20 to 40 times slower than LZ and needs its model's memory
// on extraction, so by default a run of text gets it only where a sample of
// it packs at least this share smaller than with LZ. On manual text, headers
// and sources (bench/ppm_choice_bench) most runs gain 10 to 25 %, which buys
// an archive 5 to 20 % smaller for decoding 15 to 50 times slower; runs
// above this gain are rare and highly repetitive text, where it pays.
constexpr int DefaultPpmMinGainPercent = 25;

struct PackSettings {
  int level = 3;          // LZ level, 1..5
  bool filters = true;    // the standard filters in LZ stretches
  // 0: where it saves ppmMinGainPercent on text-like data (from level 3);
  // 2: wherever it packs smaller, a model of the stream continued without
  // trial (smallest archive, slow extraction); 1: every file; -1: never.
  int ppm = 0;
  int ppmMinGainPercent = DefaultPpmMinGainPercent;
  int ppmOrder = 6;       // 2..64
  int ppmMemoryMiB = 16;  // 1..256
};

class StreamPacker {
 public:
  // Which coder takes which part of data[0, size): whole-file decisions for
  // forced and refused PPM; otherwise runs of text-like 64 KiB pieces whose
  // start PPM packs at least ppmMinGainPercent smaller than LZ (for ppm 2:
  // smaller at all, and a run that continues a PPM block of the stream is
  // taken without trial). LZ's side of a trial gets the filters that win
  // there, and in a solid stream the credit for what it will find in the
  // files before (their copies cost LZ next to nothing). Consecutive stretches alternate; together
  // they cover the data. name is for the filter planner.
  std::vector<PackStretch> Plan(std::string_view name, const uint8_t* data, size_t size, const PackSettings& settings,
                                LzStream stream);

  // Packs data[0, size) as one file along plan. stream as for LzEncoder
  // (SolidNext falls back to a new stream when CanContinue() is false; the
  // caller must then not mark the file solid). name is for the filter
  // planner.
  LzResult PackFile(std::string_view name, const uint8_t* data, size_t size, const std::vector<PackStretch>& plan,
                    const PackSettings& settings, LzStream stream, LzSink& sink);

  // A file whose blocks all run through program on extraction (for testing
  // extractors): Attach prepares it and sets output to what extraction will
  // give; PackAttached packs it.
  void Attach(const std::vector<uint8_t>& program, const uint8_t* data, size_t size, LzStream stream,
              std::vector<uint8_t>& output);
  LzResult PackAttached(const PackSettings& settings, LzSink& sink);

  // A file read as it is packed, with LZ only and no filters.
  LzResult PackStreamed(LzSource& source, const PackSettings& settings, LzStream stream, LzSink& sink);

  bool CanContinue() const { return lz_.CanContinue(); }
  // The last file's packed data was not kept: the next one starts a stream.
  void DropStream() { lz_.DropStream(); }

  // The LZ encoder for trials (filters, PPM against LZ).
  LzEncoder& trial() { return trial_; }

  // Of the last PackFile: PPM stretches and the model restarts in them.
  uint32_t ppmStretches = 0;
  uint32_t ppmRestarts = 0;

 private:
  // The stream kind to give the LZ encoder, resetting what a new stream resets.
  LzStream BeginFile(LzStream stream);
  // Codes data[start, end) as a PPM block; its repeats and runs reach back no
  // further than data[reach].
  bool WritePpm(const uint8_t* data, size_t start, size_t end, size_t reach, bool last, const PackSettings& settings,
                LzSink& sink);

  LzEncoder lz_;
  LzEncoder trial_;
  PpmEncoder ppm_;
  PpmEncoder trialPpm_;
  FilterStreamState filterState_;
  // What the window of a solid stream holds, for the trials.
  WindowPrints prints_{LzDecoderWindow};
  // The stream has a PPM model that a block may continue.
  bool ppmModel_ = false;
  // The last file of the stream ended in a PPM block.
  bool endedInPpm_ = false;
  std::vector<uint8_t> ppmOut_;
  // What Attach prepared.
  std::optional<FilteredSource> attached_;
  LzStream attachedStream_ = LzStream::Alone;
};

}  // namespace vok
