// Feeds arbitrary bytes to the format-29 decoder through a PackedStream with
// memory output, the way the extractor drives it: one decoder for a whole run,
// a file's data read from the archive, a second file either continuing the
// first one's state (solid) or starting afresh. Nothing may read or write out
// of bounds, hang, or deliver more than the unpacked size.
//
// The first bytes of an input are parameters, the rest is packed data:
//   0     flags: bits 0-1 the version (29, 36, 29, other), bit 2 a second
//         file, bit 3 with bit 4 a large unpacked size, bit 5 the second
//         file not solid, bits 6-7 which other version
//   1-3   the first file's unpacked size (small: the low 14 bits)
//   4-5   where the packed data splits between the two files
//   6-7   the second file's unpacked size (low 14 bits)
//
// A fatal exit (a failed read, a user break) ends the input the way
// archive_walk_fuzz.cpp handles it: by a jump back from EndOfRunWait.
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive_reader.hpp"
#include "extract/packed_stream.hpp"
#include "fuzz_support.hpp"
#include "platform/errors.hpp"
#include "platform/text.hpp"
#include "sfx/settings.hpp"
#include "ui/ui.hpp"
#include "unpack/lz_decoder.hpp"

namespace {

class FuzzUi final : public vok::UiBackend {
 public:
  void AppendLogLine(bool, const char*) override {}
  void EndOfRunWait() override;
  bool AskWriteRetry(const char*) override { return false; }
  int RunPasswordPrompt(int, const char*, char*, int) override { return 0; }
  int RunNextVolumePrompt(char*) override { return 0; }
  int RunReplacePrompt(const char*, uint32_t, uint32_t) override { return vok::ReplaceNo; }
  int RunRenamePrompt(char*) override { return 0; }
};

FuzzUi g_ui;
std::string g_dir;
std::string g_file;
std::jmp_buf g_fatalEnd;

void FuzzUi::EndOfRunWait() { std::longjmp(g_fatalEnd, 1); }

constexpr size_t HeaderSize = 8;
constexpr int64_t LargeSizeLimit = 2 * 1024 * 1024;
constexpr int64_t SmallSizeMask = 0x3FFF;
// Output room past the unpacked size, so that any excess shows in unpWritten
// rather than being dropped by the stream.
constexpr size_t OutputSlack = 65536;

// Built once, after the UI is in place: one decoder serves every input, as
// one serves every entry of an extraction run. The output buffer has room
// for the largest file; only the part a file may fill is given to the
// stream, and nothing reads it, so it is never cleared.
struct Rig {
  vok::ArchiveReader reader;
  vok::PackedStream stream;
  vok::LzDecoder decoder{stream};
  std::vector<uint8_t> output;
  Rig() : output(size_t(LargeSizeLimit) + OutputSlack) {
    decoder.PrepareWindow();
    // A PPM block asks for up to 256 MiB, which the sanitizer's allocator
    // maps and poisons afresh for every input: that was nine tenths of the
    // time here. A model of one MiB is one any header could ask for.
    decoder.ppm.arenaLimitMiB = 1;
    // A filter program that loops would run 25 million instructions,
    // hundreds of times the work of a typical input; the machine's own
    // target tests the budget.
    decoder.vm.instructionBudget = 100000;
  }
};
Rig* g_rig = nullptr;

void Setup() {
  vok::InitDbcsTable();
  vok::SetUiBackend(&g_ui);
  g_dir = fuzz::MakeScratchDir("vok-lz-fuzz");
  g_file = g_dir + "/packed";
  std::atexit([] {
    unlink(g_file.c_str());
    rmdir(g_dir.c_str());
  });
  g_rig = new Rig;
}

void ResetRun() {
  std::memset(&vok::g_settings, 0, sizeof vok::g_settings);
  vok::ResetErrorState();
  vok::ResetPollClockForTests();
}

int VersionOf(uint8_t flags) {
  static const int others[4] = {0, 20, 26, 30};
  switch (flags & 3) {
    case 0: return 29;
    case 1: return 36;
    case 2: return 29;
    default: return others[flags >> 6];
  }
}

// Decodes one file of `packed` bytes starting at `offset` of the file on disk.
// Returns the bytes the decoder had in its window once it ended (its output
// before clipping), for the reset after the input.
uint64_t DecodeOne(Rig& rig, int64_t offset, int64_t packed, int64_t unpSize, int version, bool solid) {
  if (!rig.reader.SeekChecked(vok::SeekFromStart, offset)) return 0;
  rig.stream.Reset();
  rig.stream.Attach(&rig.reader, nullptr);
  rig.stream.remainingPacked = packed;
  rig.stream.volumeLength = packed;
  const int64_t room = unpSize + int64_t(OutputSlack);
  rig.stream.SetMemoryOutput(rig.output.data(), room);
  rig.decoder.expectedSize = unpSize;
  rig.decoder.Decompress(version, solid);
  // Never more than the unpacked size reaches the output.
  if (rig.stream.unpWritten < 0 || rig.stream.unpWritten > unpSize) {
    std::fprintf(stderr, "unpWritten %lld over the unpacked size %lld\n", (long long)rig.stream.unpWritten,
                 (long long)unpSize);
    std::abort();
  }
  if (rig.stream.memoryRoom != room - rig.stream.unpWritten) {
    std::fprintf(stderr, "memory output lost track: room %lld, written %lld\n", (long long)rig.stream.memoryRoom,
                 (long long)rig.stream.unpWritten);
    std::abort();
  }
  return rig.decoder.producedSize;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (Setup(), true);
  (void)ready;
  if (size < HeaderSize) return 0;
  const uint8_t flags = data[0];
  const bool large = (flags & 0x18) == 0x18;
  int64_t size1 = int64_t(data[1]) | int64_t(data[2]) << 8 | int64_t(data[3]) << 16;
  size1 = large ? size1 % (LargeSizeLimit + 1) : size1 & SmallSizeMask;
  const int64_t size2 = (int64_t(data[6]) | int64_t(data[7]) << 8) & SmallSizeMask;
  const int version = VersionOf(flags);
  const bool second = (flags & 4) != 0;
  const bool secondSolid = (flags & 0x20) == 0;

  const uint8_t* packed = data + HeaderSize;
  const int64_t packedSize = int64_t(size - HeaderSize);
  const int64_t split = second ? int64_t(data[4] | data[5] << 8) % (packedSize + 1) : packedSize;

  FILE* f = std::fopen(g_file.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fwrite(packed, 1, size_t(packedSize), f);
  std::fclose(f);

  Rig& rig = *g_rig;
  ResetRun();
  // A fatal exit jumps out of the decoder at an unknown point: then the whole
  // window counts as touched.
  volatile uint64_t touched = vok::LzDecoder::WindowSize;
  if (setjmp(g_fatalEnd) == 0 && rig.reader.Open(g_file.c_str(), nullptr)) {
    uint64_t produced = DecodeOne(rig, 0, split, size1, version, false);
    if (second) produced += DecodeOne(rig, split, packedSize - split, size2, version, secondSolid);
    touched = produced + vok::LzDecoder::MaxMatch;
  }
  if (rig.reader.IsOpen()) rig.reader.Close();

  // The next input is unrelated: besides the decoder's own reset for a file
  // that is not solid, the window and the input buffer go back to zeros, so
  // that an input found here behaves the same when it runs alone.
  const uint64_t zeroed = touched < vok::LzDecoder::WindowSize ? touched : vok::LzDecoder::WindowSize;
  std::memset(rig.decoder.window, 0, size_t(zeroed));
  std::memset(rig.decoder.input.buffer, 0, size_t(vok::BitReader::BufferSize + vok::BitReader::Slack));
  // Filter runs leave their data in the machine's memory, which lives as
  // long as the decoder.
  if (rig.decoder.vm.memory != nullptr)
    std::memset(rig.decoder.vm.memory, 0, vok::VmMemorySize + vok::VmMemorySlack);
  // So does the PPM model, which a block without a new model would go on with.
  rig.decoder.ppm.FreeArena();
  return 0;
}
