// Streams that switch between LZ and PPM blocks, inside a file and from file
// to file of a solid stream, decoded as the extractor decodes them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "pack/stream_packer.hpp"
#include "support/lz_rig.hpp"

namespace vok {
namespace {

using test::Bytes;

class MemorySink : public LzSink {
 public:
  bool Write(const uint8_t* data, uint32_t count) override {
    bytes.insert(bytes.end(), data, data + count);
    return true;
  }
  Bytes bytes;
};

Bytes Text(size_t size, uint32_t seed) {
  static const char* const words[] = {"the", "of", "and", "archive", "setup", "folder", "to", "in", "is",
                                      "file", "that", "for", "it", "with", "licence", "program", "Windows"};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) {
    const std::string w = words[rng() % 17];
    out.insert(out.end(), w.begin(), w.end());
    out.push_back(rng() % 9 == 0 ? '\n' : ' ');
  }
  out.resize(size);
  return out;
}

// Code-like bytes: short instructions and calls to a few hundred places.
Bytes X86Like(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() + 5 < size) {
    if (rng() % 6 == 0) {
      const int32_t target = int32_t(rng() % 300) * 64 - int32_t(out.size());
      out.push_back(0xE8);
      for (int i = 0; i < 4; i++) out.push_back(uint8_t(uint32_t(target) >> (8 * i)));
    } else {
      static const uint8_t ops[] = {0x89, 0x8B, 0x48, 0x83, 0xC3, 0x55, 0x5D, 0x31};
      out.push_back(ops[rng() % 8]);
      out.push_back(uint8_t(rng() % 16));
    }
  }
  out.resize(size, 0x90);
  return out;
}

Bytes Noise(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (uint8_t& b : out) b = uint8_t(rng());
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

PackSettings Settings(int level, int order = 6, int memory = 8) {
  PackSettings s;
  s.level = level;
  s.ppmOrder = order;
  s.ppmMemoryMiB = memory;
  return s;
}

// Stretches of the given kinds at the given starts, to the end of size.
std::vector<PackStretch> PlanOf(std::initializer_list<std::pair<size_t, bool>> parts, size_t size) {
  std::vector<PackStretch> plan;
  for (const auto& [start, ppm] : parts) {
    if (!plan.empty()) plan.back().end = start;
    plan.push_back({start, size, ppm});
  }
  return plan;
}

TEST(StreamPacker, FilesThatSwitchBetweenLzAndPpm) {
  // Text, code, text, noise, then the first text again: the last part finds
  // its match in bytes the PPM model packed.
  const Bytes text1 = Text(150000, 1), code = X86Like(120000, 2), text2 = Text(90000, 3), noise = Noise(20000, 4);
  const Bytes data = Join({text1, code, text2, noise, text1});
  const size_t a = text1.size(), b = a + code.size(), c = b + text2.size(), d = c + noise.size();
  struct Case {
    const char* what;
    std::vector<PackStretch> plan;
  } cases[] = {
      {"LZ PPM LZ PPM LZ", PlanOf({{0, false}, {a, true}, {b, false}, {c, true}, {d, false}}, data.size())},
      {"PPM LZ PPM LZ", PlanOf({{0, true}, {a, false}, {b, true}, {d, false}}, data.size())},
      {"PPM only", PlanOf({{0, true}}, data.size())},
      {"LZ PPM at the end", PlanOf({{0, false}, {d, true}}, data.size())},
      {"tiny stretches", PlanOf({{0, true}, {1, false}, {2, true}, {40, false}, {41, true}}, data.size())},
  };
  for (int level : {1, 3, 5}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + " at level " + std::to_string(level);
      StreamPacker packer;
      MemorySink sink;
      ASSERT_EQ(packer.PackFile("mixed.bin", data.data(), data.size(), c.plan, Settings(level), LzStream::Alone, sink),
                LzResult::Done)
          << what;
      size_t ppmParts = 0;
      for (const PackStretch& s : c.plan) ppmParts += s.ppm ? 1 : 0;
      EXPECT_EQ(packer.ppmStretches, ppmParts) << what;
      test::LzRig rig;
      const Bytes got = rig.Run(sink.bytes, int64_t(data.size()));
      ASSERT_TRUE(got == data) << what;
      EXPECT_FALSE(rig.decoder.ppmFailed) << what;
      EXPECT_LE(rig.decoder.input.bytePos, rig.decoder.dataEnd) << what;
      if (std::string(c.what) == "PPM LZ PPM LZ" && level >= 3) {
        // The repeat of the first text costs next to nothing (level 1 keeps
        // only the two latest places of each four bytes: not far enough back
        // in this text).
        StreamPacker alone;
        MemorySink shorter;
        const Bytes head(data.begin(), data.begin() + long(d));
        alone.PackFile("mixed.bin", head.data(), head.size(), PlanOf({{0, true}, {a, false}, {b, true}}, head.size()),
                       Settings(level), LzStream::Alone, shorter);
        EXPECT_LT(sink.bytes.size(), shorter.bytes.size() + 2000) << what;
      }
    }
  }
}

TEST(StreamPacker, LzAfterAPpmStretchLongerThanTheWindow) {
  // Only the stretch's last 4 MiB go into the LZ window (the rest is out of
  // reach): a repeat of its end is found, one of its start is not missed.
  const size_t big = (5u << 20) + 12345;
  const Bytes text = Text(big, 40);
  const Bytes data = Join({text, Bytes(text.begin(), text.begin() + 100000), Bytes(text.end() - 100000, text.end())});
  const auto plan = PlanOf({{0, true}, {big, false}}, data.size());
  for (int level : {1, 3, 5}) {
    StreamPacker packer;
    MemorySink sink;
    ASSERT_EQ(packer.PackFile("big.txt", data.data(), data.size(), plan, Settings(level, 4, 16), LzStream::Alone, sink),
              LzResult::Done);
    test::LzRig rig;
    ASSERT_TRUE(rig.Run(sink.bytes, int64_t(data.size())) == data) << "level " << level;
  }
}

TEST(StreamPacker, SolidFilesShareTheModelAndTheWindow) {
  // PPM text, an LZ file that keeps its tables, PPM again (the model goes
  // on, the LZ tables end first), a copy of the first text in LZ (matches
  // into PPM output), an empty file, and a mixed one.
  const Bytes one = Text(60000, 10);
  const std::vector<std::pair<Bytes, std::vector<PackStretch>>> files = {
      {one, PlanOf({{0, true}}, one.size())},
      {X86Like(3000, 11), PlanOf({{0, false}}, 3000)},
      {Text(40000, 12), PlanOf({{0, true}}, 40000)},
      {one, PlanOf({{0, false}}, one.size())},
      {Bytes{}, {}},
      {Join({Text(30000, 13), Noise(5000, 14)}), PlanOf({{0, true}, {30000, false}}, 35000)},
      {Text(20000, 15), PlanOf({{0, true}}, 20000)},
  };
  for (int level : {2, 5}) {
    StreamPacker packer;
    test::LzRig rig;
    for (size_t i = 0; i < files.size(); i++) {
      const std::string what = "file " + std::to_string(i) + " at level " + std::to_string(level);
      const Bytes& data = files[i].first;
      MemorySink sink;
      const LzStream stream = i == 0 ? LzStream::SolidStart : LzStream::SolidNext;
      ASSERT_EQ(packer.PackFile("f", data.data(), data.size(), files[i].second, Settings(level), stream, sink),
                LzResult::Done)
          << what;
      ASSERT_TRUE(packer.CanContinue()) << what;
      if (i == 2) {
        // The model that learnt the first file goes on: smaller than alone.
        StreamPacker alone;
        MemorySink fresh;
        alone.PackFile("f", data.data(), data.size(), files[i].second, Settings(level), LzStream::Alone, fresh);
        EXPECT_LT(sink.bytes.size() + 200, fresh.bytes.size()) << what;
      }
      if (i == 3) {
        EXPECT_LT(sink.bytes.size(), 1000u) << what << ": the copy should be a few long matches";
      }
      const Bytes got = rig.Run(sink.bytes, int64_t(data.size()), i != 0);
      ASSERT_TRUE(got == data) << what;
      EXPECT_FALSE(rig.decoder.ppmFailed) << what;
    }
  }
}

TEST(StreamPacker, PlansTextRunsForPpm) {
  const Bytes text = Text(300000, 20), code = X86Like(200000, 21);
  const Bytes data = Join({text, code, text});
  StreamPacker packer;
  struct Case {
    int level;
    int ppm;
    std::vector<bool> kinds;
  } cases[] = {
      {3, 0, {true, false, true}},
      {5, 0, {true, false, true}},
      {2, 0, {false}},   // PPM is tried from level 3
      {5, -1, {false}},  // never
      {1, 1, {true}},    // always, the whole file
  };
  for (const Case& c : cases) {
    PackSettings s = Settings(c.level);
    s.ppm = c.ppm;
    const std::vector<PackStretch> plan = packer.Plan("mixed.bin", data.data(), data.size(), s, LzStream::Alone);
    ASSERT_EQ(plan.size(), c.kinds.size()) << "level " << c.level << " ppm " << c.ppm;
    size_t at = 0;
    for (size_t i = 0; i < plan.size(); i++) {
      EXPECT_EQ(plan[i].ppm, c.kinds[i]);
      EXPECT_EQ(plan[i].start, at);
      at = plan[i].end;
    }
    EXPECT_EQ(at, data.size());
  }
  // A 24-bit bitmap whose pixel bytes all look like text stays with LZ,
  // which can filter it.
  Bytes bmp = {'B', 'M'};
  const uint32_t w = 300, h = 300, pixels = w * h * 3;
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; i++) bmp.push_back(uint8_t(v >> (8 * i)));
  };
  auto put16 = [&](uint16_t v) {
    bmp.push_back(uint8_t(v));
    bmp.push_back(uint8_t(v >> 8));
  };
  put32(54 + pixels), put32(0), put32(54);
  put32(40), put32(w), put32(h), put16(1), put16(24), put32(0), put32(pixels), put32(2835), put32(2835);
  put32(0), put32(0);
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++)
      for (uint32_t c = 0; c < 3; c++) bmp.push_back(uint8_t(0x30 + (x * (c + 1) + y * (3 - c)) / 16 % 64));
  const std::vector<PackStretch> image = packer.Plan("image.bmp", bmp.data(), bmp.size(), Settings(5), LzStream::Alone);
  ASSERT_EQ(image.size(), 1u);
  EXPECT_FALSE(image[0].ppm);

  // Noise that happens to be printable is not worth PPM.
  Bytes printable = Noise(100000, 22);
  for (uint8_t& b : printable) b = uint8_t(0x20 + b % 95);
  const std::vector<PackStretch> plan = packer.Plan("noise.txt", printable.data(), printable.size(), Settings(5), LzStream::Alone);
  ASSERT_EQ(plan.size(), 1u);
}

// A table of random 32-bit numbers in hexadecimal: its digits cost both
// coders 4 bits each, so PPM gains little over LZ.
Bytes HexTable(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  char item[16];
  while (out.size() < size) {
    const int n = std::snprintf(item, sizeof item, "0x%08X,%c", unsigned(rng()), rng() % 8 == 0 ? '\n' : ' ');
    out.insert(out.end(), item, item + n);
  }
  out.resize(size);
  return out;
}

// The sizes PPM and LZ alone give data packed as one file.
std::pair<size_t, size_t> PpmAndLzSizes(const Bytes& data, const PackSettings& settings) {
  StreamPacker packer;
  MemorySink ppm, lz;
  packer.PackFile("t", data.data(), data.size(), PlanOf({{0, true}}, data.size()), settings, LzStream::Alone, ppm);
  packer.PackFile("t", data.data(), data.size(), PlanOf({{0, false}}, data.size()), settings, LzStream::Alone, lz);
  return {ppm.bytes.size(), lz.bytes.size()};
}

TEST(StreamPacker, TakesPpmWhereItSavesTheMinimumGain) {
  for (const Bytes& data : {Text(200000, 30), HexTable(200000, 31)}) {
    // The whole file is the trial's sample: the plan follows the sizes of
    // the two whole-file encodings.
    const PackSettings base = Settings(5, 8, 16);
    const auto [ppm, lz] = PpmAndLzSizes(data, base);
    ASSERT_LT(ppm, lz);
    const int gain = int(100 * (lz - ppm) / lz);
    for (const int minGain : {gain - 2, gain + 2}) {
      if (minGain < 0) continue;
      PackSettings s = base;
      s.ppmMinGainPercent = minGain;
      StreamPacker packer;
      const std::vector<PackStretch> plan = packer.Plan("t.txt", data.data(), data.size(), s, LzStream::Alone);
      ASSERT_EQ(plan.size(), 1u);
      EXPECT_EQ(plan[0].ppm, minGain < gain) << "PPM saves " << gain << " %, the minimum is " << minGain << " %";
    }
  }
  // By default prose gains enough, the table does not; for size, both take
  // PPM.
  const Bytes prose = Text(200000, 30), code = HexTable(200000, 31);
  for (const int ppm : {0, 2}) {
    PackSettings s = Settings(5, 8, 16);
    s.ppm = ppm;
    StreamPacker packer;
    EXPECT_TRUE(packer.Plan("a.txt", prose.data(), prose.size(), s, LzStream::Alone)[0].ppm) << ppm;
    EXPECT_EQ(packer.Plan("b.txt", code.data(), code.size(), s, LzStream::Alone)[0].ppm, ppm == 2) << ppm;
  }
}

// Packs text as the first file of a solid stream, where it goes to PPM, and
// decodes it with rig.
void StartSolidInPpm(StreamPacker& packer, test::LzRig& rig, const Bytes& text, const PackSettings& s) {
  const std::vector<PackStretch> plan = packer.Plan("a.txt", text.data(), text.size(), s, LzStream::SolidStart);
  ASSERT_EQ(plan.size(), 1u);
  ASSERT_TRUE(plan[0].ppm);
  MemorySink sink;
  ASSERT_EQ(packer.PackFile("a.txt", text.data(), text.size(), plan, s, LzStream::SolidStart, sink), LzResult::Done);
  ASSERT_TRUE(rig.Run(sink.bytes, int64_t(text.size())) == text);
}

TEST(StreamPacker, TheFileAfterAPpmFileOfASolidStream) {
  // After a file that ended in PPM: text that gains little goes back to LZ
  // by default, and for size the model goes on without a trial. A second
  // copy of the file stays with LZ either way: the trial's LZ side packs its
  // sample alone, but LZ itself finds the first copy in its window and codes
  // the second in next to nothing, where PPM would code it afresh.
  const Bytes prose = Text(100000, 40), code = HexTable(100000, 41);
  struct Case {
    const char* what;
    const Bytes& next;
    bool ppmByDefault, ppmForSize;
    size_t maxPacked;
  } const cases[] = {
      {"text that gains little", code, false, true, code.size()},
      {"a second copy", prose, false, false, prose.size() / 200},
  };
  for (const Case& c : cases) {
    for (const int ppm : {0, 2}) {
      PackSettings s = Settings(5, 8, 16);
      s.ppm = ppm;
      StreamPacker packer;
      test::LzRig rig;
      ASSERT_NO_FATAL_FAILURE(StartSolidInPpm(packer, rig, prose, s)) << c.what << ", ppm " << ppm;
      const std::vector<PackStretch> second =
          packer.Plan("b.txt", c.next.data(), c.next.size(), s, LzStream::SolidNext);
      ASSERT_EQ(second.size(), 1u);
      EXPECT_EQ(second[0].ppm, ppm == 2 ? c.ppmForSize : c.ppmByDefault) << c.what << ", ppm " << ppm;
      MemorySink next;
      ASSERT_EQ(packer.PackFile("b.txt", c.next.data(), c.next.size(), second, s, LzStream::SolidNext, next),
                LzResult::Done);
      ASSERT_TRUE(rig.Run(next.bytes, int64_t(c.next.size()), true) == c.next) << c.what << ", ppm " << ppm;
      EXPECT_LT(next.bytes.size(), c.maxPacked) << c.what << ", ppm " << ppm;
      // A stream of its own has no window to lean on: PPM again.
      EXPECT_TRUE(packer.Plan("c.txt", prose.data(), prose.size(), s, LzStream::SolidStart)[0].ppm)
          << c.what << ", ppm " << ppm;
    }
  }
}

TEST(StreamPacker, FiltersInLzStretchesKeepTheirFilePositions) {
  // Code after a PPM stretch: the x86 filter's addresses depend on the
  // position in the file, not in the LZ part.
  const Bytes data = Join({Text(100000, 30), X86Like(400000, 31)});
  const auto plan = PlanOf({{0, true}, {100000, false}}, data.size());
  size_t sizes[2];
  for (int filters = 0; filters < 2; filters++) {
    StreamPacker packer;
    PackSettings s = Settings(3);
    s.filters = filters != 0;
    MemorySink sink;
    ASSERT_EQ(packer.PackFile("prog.exe", data.data(), data.size(), plan, s, LzStream::Alone, sink), LzResult::Done);
    test::LzRig rig;
    ASSERT_TRUE(rig.Run(sink.bytes, int64_t(data.size())) == data) << "filters " << filters;
    sizes[filters] = sink.bytes.size();
  }
  EXPECT_LT(sizes[1], sizes[0]) << "the code part should have been filtered";
}

TEST(StreamPacker, PpmRepeatsReachOnlyWhatTheWindowHolds) {
  // The decoder's window holds a filtered block as the stream carries it
  // (the forward transform), not as the file has it: a PPM repeat or run
  // that reaches back into such a block must not be taken from the file's
  // bytes. Each case puts copies of filtered bytes into a PPM stretch right
  // after the filtered LZ stretch.
  const Bytes code = X86Like(300000, 50);
  // Records of 12 bytes whose columns count: the delta filter's kind of data.
  Bytes table;
  for (uint32_t i = 0; table.size() < 200000; i++)
    for (uint32_t c = 0; c < 12; c++) table.push_back(uint8_t(i * (c + 1) + (i * i >> 9) * (c & 1) + c * 7));
  struct Case {
    const char* what;
    const char* name;
    Bytes filtered;
  } cases[] = {{"code", "prog.exe", code}, {"table", "table.dat", table}};
  for (const Case& c : cases) {
    Bytes text = Text(160000, 51);
    // Repeats of 100..287 bytes of the filtered part, and a run of its last byte
    // at the very start of the PPM stretch.
    std::mt19937 rng(52);
    for (int k = 0; k < 40; k++) {
      const size_t from = rng() % (c.filtered.size() - 300), to = 200 + rng() % (text.size() - 500);
      const size_t length = 100 + rng() % 188;
      std::copy(c.filtered.begin() + long(from), c.filtered.begin() + long(from + length), text.begin() + long(to));
    }
    std::fill(text.begin(), text.begin() + 64, c.filtered.back());
    const Bytes data = Join({c.filtered, text});
    const auto plan = PlanOf({{0, false}, {c.filtered.size(), true}}, data.size());
    for (int level : {3, 5}) {
      const std::string what = std::string(c.what) + " at level " + std::to_string(level);
      StreamPacker packer;
      MemorySink sink;
      ASSERT_EQ(packer.PackFile(c.name, data.data(), data.size(), plan, Settings(level, 8), LzStream::Alone, sink),
                LzResult::Done)
          << what;
      test::LzRig rig;
      const Bytes got = rig.Run(sink.bytes, int64_t(data.size()));
      ASSERT_EQ(got.size(), data.size()) << what;
      size_t first = 0;
      while (first < data.size() && got[first] == data[first]) first++;
      EXPECT_EQ(first, data.size()) << what << ": first wrong byte";
    }
  }
}

}  // namespace
}  // namespace vok
