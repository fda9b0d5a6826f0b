#include "pack/stream_packer.hpp"

#include <algorithm>
#include <cstring>

#include "pack/filter_plan.hpp"

namespace vok {

namespace {

// Text is recognised in pieces of this size.
constexpr size_t TextPiece = 0x10000;
// PPM is tried on the first this many bytes of a run of text.
constexpr size_t PpmSample = 0x40000;
// A trial model needs no more than this for the sample.
constexpr int TrialMemoryMiB = 16;
// What a switch between coders costs in the stream, roughly: the end of an
// LZ block, a table set when LZ resumes, the PPM header and escape codes.
constexpr uint64_t SwitchCost = 96;
// PPM output goes to the sink in pieces of about this many input bytes.
constexpr size_t PpmChunk = 1u << 20;

// Mostly printable bytes and no NULs: worth a PPM trial.
bool LooksLikeText(const uint8_t* data, size_t size) {
  if (size < 64) return false;
  size_t odd = 0;
  for (size_t i = 0; i < size; i++) {
    const uint8_t b = data[i];
    if (b == 0) return false;
    if (b < 0x20 && b != '\n' && b != '\r' && b != '\t' && b != '\f') odd++;
  }
  return odd * 50 < size;
}

// The rarest byte value of data; the current escape wins ties.
int RarestByte(const uint8_t* data, size_t size, int current) {
  uint64_t counts[256] = {};
  for (size_t i = 0; i < size; i++) counts[data[i]]++;
  int best = current;
  for (int c = 0; c < 256; c++)
    if (counts[c] < counts[best]) best = c;
  return best;
}

}  // namespace

std::vector<PackStretch> StreamPacker::Plan(std::string_view name, const uint8_t* data, size_t size,
                                            const PackSettings& settings, LzStream stream) {
  std::vector<PackStretch> plan;
  if (settings.ppm < 0 || size == 0 || (settings.ppm == 0 && settings.level < 3)) {
    plan.push_back({0, size, false});
    return plan;
  }
  if (settings.ppm == 1) {
    plan.push_back({0, size, true});
    return plan;
  }

  // Runs of pieces that look like text, or not; a short tail goes with the
  // piece before it. Parts a filter is proposed for (code, images, sound,
  // tables) stay with LZ, which can filter them; bytes of an image or a
  // sound may well look like text.
  std::vector<FilterBlock> filterBlocks;
  if (settings.filters) filterBlocks = PlanFilters(name, data, size);
  size_t nextBlock = 0;
  auto filtered = [&](size_t from, size_t to) {
    while (nextBlock < filterBlocks.size() && filterBlocks[nextBlock].start + filterBlocks[nextBlock].length <= from)
      nextBlock++;
    for (size_t i = nextBlock; i < filterBlocks.size() && filterBlocks[i].start < to; i++)
      if (filterBlocks[i].kind != StandardFilter::UpperCase) return true;
    return false;
  };
  std::vector<PackStretch> runs;
  for (size_t at = 0; at < size;) {
    size_t end = std::min(size, at + TextPiece);
    if (size - end < TextPiece / 4) end = size;
    const bool text = !filtered(at, end) && LooksLikeText(data + at, end - at);
    if (!runs.empty() && runs.back().ppm == text)
      runs.back().end = end;
    else
      runs.push_back({at, end, text});
    at = end;
  }

  const bool forSize = settings.ppm == 2;
  const uint64_t minGain = forSize ? 0 : uint64_t(std::clamp(settings.ppmMinGainPercent, 0, 100));
  const bool history = stream == LzStream::SolidNext && lz_.CanContinue();
  const bool warm = forSize && history && endedInPpm_;
  for (size_t i = 0; i < runs.size(); i++) {
    PackStretch& run = runs[i];
    if (!run.ppm) continue;
    const size_t sample = std::min(run.end - run.start, PpmSample);
    const uint8_t* at = data + run.start;
    const size_t covered = history ? prints_.Covered(at, sample, run.start) : 0;
    // The model of the file before goes on, unless LZ has most of the run
    // in its window already.
    if (i == 0 && warm && covered < sample / 2) continue;
    // Most of it there: PPM, which rarely packs text to half of what LZ
    // alone does, cannot come near LZ's few bytes for it.
    if (covered >= sample / 4 * 3) {
      run.ppm = false;
      continue;
    }
    ppmOut_.clear();
    const int escape = RarestByte(at, sample, 2);
    trialPpm_.NewStream();
    trialPpm_.StartBlock(ppmOut_, true, settings.ppmOrder, std::min(settings.ppmMemoryMiB, TrialMemoryMiB),
                         escape);
    trialPpm_.EncodeBytes(at, 0, sample, ppmOut_);
    trialPpm_.EndFile(ppmOut_);
    // LZ as the file would get it: with the filters that win on the sample
    // (a bitmap may look like text, and packs best filtered).
    LzCountingSink lz;
    FilterStreamState scratch;
    FilteredSource source(scratch);
    if (settings.filters)
      ChooseFilters(name, data, size, trial_, source, run.start, run.start + sample);
    else
      source.AddPlain(at, sample);
    trial_.Encode(source, lz, settings.level, LzStream::Alone, &source);
    // What the window holds from the files before costs LZ next to nothing:
    // a second copy of a text must not go to PPM, which codes it afresh.
    const uint64_t lzBytes = lz.bytes - lz.bytes * covered / sample;
    const uint64_t cost = runs.size() > 1 ? SwitchCost : 0;
    const uint64_t ppmBytes = ppmOut_.size() + cost;
    run.ppm = trialPpm_.Ok() && ppmBytes < lzBytes && ppmBytes * 100 <= lzBytes * (100 - minGain);
  }
  ppmOut_.clear();
  ppmOut_.shrink_to_fit();

  for (const PackStretch& run : runs) {
    if (!plan.empty() && plan.back().ppm == run.ppm)
      plan.back().end = run.end;
    else
      plan.push_back(run);
  }
  return plan;
}

LzStream StreamPacker::BeginFile(LzStream stream) {
  if (stream == LzStream::SolidNext && !lz_.CanContinue()) stream = LzStream::SolidStart;
  if (stream != LzStream::SolidNext) {
    // The decoder starts its window, its program table, its model and its
    // escape afresh.
    prints_.Reset();
    filterState_.Reset();
    ppmModel_ = false;
    ppm_.NewStream();
  }
  endedInPpm_ = false;
  ppmStretches = ppmRestarts = 0;
  return stream;
}

bool StreamPacker::WritePpm(const uint8_t* data, size_t start, size_t end, size_t reach, bool last,
                            const PackSettings& settings, LzSink& sink) {
  ppmOut_.clear();
  const int current = ppm_.Escape();
  const int escape = RarestByte(data + start, end - start, current);
  const uint32_t restartsBefore = ppmModel_ ? ppm_.restarts : 0;
  ppm_.StartBlock(ppmOut_, !ppmModel_, settings.ppmOrder, settings.ppmMemoryMiB, escape != current ? escape : -1);
  if (!ppm_.Ok()) return false;
  ppmModel_ = true;
  for (size_t at = start; at < end;) {
    const size_t to = std::min(end, at + PpmChunk);
    ppm_.EncodeBytes(data, at, to, ppmOut_, reach);
    if (!ppm_.Ok()) return false;
    if (!sink.Write(ppmOut_.data(), uint32_t(ppmOut_.size()))) return false;
    ppmOut_.clear();
    at = to;
  }
  if (last)
    ppm_.EndFile(ppmOut_);
  else
    ppm_.SwitchToLz(ppmOut_);
  if (!ppm_.Ok() || !sink.Write(ppmOut_.data(), uint32_t(ppmOut_.size()))) return false;
  ppmOut_.clear();
  ppmStretches++;
  ppmRestarts += ppm_.restarts - restartsBefore;
  return true;
}

LzResult StreamPacker::PackFile(std::string_view name, const uint8_t* data, size_t size,
                                const std::vector<PackStretch>& plan, const PackSettings& settings, LzStream stream,
                                LzSink& sink) {
  LzStream lzStream = BeginFile(stream);
  // From here on the decoder's window holds the file's bytes as they are;
  // before it, a filtered block, which the window keeps transformed.
  size_t windowMatchesFile = 0;
  if (plan.empty()) {
    LzMemorySource nothing(data, 0);
    return lz_.Encode(nothing, sink, settings.level, lzStream);
  }
  for (size_t i = 0; i < plan.size(); i++) {
    const PackStretch& part = plan[i];
    const bool last = i + 1 == plan.size();
    if (!part.ppm) {
      FilteredSource input(filterState_);
      if (settings.filters)
        ChooseFilters(name, data, size, trial_, input, part.start, part.end);
      else
        input.AddPlain(data + part.start, part.end - part.start);
      if (input.BlockCount() != 0) windowMatchesFile = part.end;
      const LzResult result =
          lz_.Encode(input, sink, settings.level, lzStream, &input, last ? LzEnd::File : LzEnd::NewBlock);
      if (result != LzResult::Done) return result;
      lzStream = LzStream::Resume;
      continue;
    }
    if (lzStream != LzStream::Resume) {
      // The file starts with PPM: the LZ side starts its stream (or ends the
      // tables the file before left) without a symbol.
      LzMemorySource nothing(data, 0);
      const LzResult result = lz_.Encode(nothing, sink, settings.level, lzStream, nullptr, LzEnd::NewBlock);
      if (result != LzResult::Done) return result;
      lzStream = LzStream::Resume;
    }
    if (!WritePpm(data, part.start, part.end, windowMatchesFile, last, settings, sink)) {
      lz_.DropStream();
      return ppm_.Ok() ? LzResult::SinkStopped : LzResult::SourceFailed;
    }
    // The decoder's window holds these bytes too: later LZ parts and files
    // may match into them.
    if (!last || stream != LzStream::Alone) {
      const LzResult result = lz_.Absorb(data + part.start, part.end - part.start);
      if (result != LzResult::Done) return result;
    }
    if (last) endedInPpm_ = true;
  }
  if (stream != LzStream::Alone) prints_.Add(data, size);
  return LzResult::Done;
}

void StreamPacker::Attach(const std::vector<uint8_t>& program, const uint8_t* data, size_t size, LzStream stream,
                          std::vector<uint8_t>& output) {
  attachedStream_ = BeginFile(stream);
  attached_.emplace(filterState_);
  output.clear();
  AttachProgram(program, data, size, filterState_, *attached_, output);
}

LzResult StreamPacker::PackAttached(const PackSettings& settings, LzSink& sink) {
  if (!attached_) return LzResult::SourceFailed;
  const LzResult result = lz_.Encode(*attached_, sink, settings.level, attachedStream_, &*attached_);
  attached_.reset();
  prints_.Skip(lz_.consumed);
  return result;
}

LzResult StreamPacker::PackStreamed(LzSource& source, const PackSettings& settings, LzStream stream, LzSink& sink) {
  const LzResult result = lz_.Encode(source, sink, settings.level, BeginFile(stream));
  prints_.Skip(lz_.consumed);
  return result;
}

}  // namespace vok
