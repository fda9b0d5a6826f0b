// Deterministic sound and image files for size benchmarks: complete WAV and
// BMP files whose contents behave like real recordings and photographs
// (smooth, correlated, a little noisy) rather than like random or constant
// data. The same arguments give the same bytes on every run.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vok::bench {

namespace media_detail {

// splitmix64: small, fast and good enough for test signals.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 0x1234567ull) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double Unit() { return double(Next() >> 11) * (1.0 / 9007199254740992.0); }
  double Range(double lo, double hi) { return lo + (hi - lo) * Unit(); }

 private:
  uint64_t state_;
};

inline void Put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
inline void Put32(std::vector<uint8_t>& out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
inline void PutTag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

constexpr double Pi = 3.14159265358979323846;

}  // namespace media_detail

// A PCM WAV file at 44100 Hz: a few voices whose pitch glides slowly, each
// with notes that start and fade, panned differently per channel, plus a
// little noise. bits is 8 (unsigned samples), 16, 24 or 32 (signed).
inline std::vector<uint8_t> MakeWav(uint32_t seconds, int channels, int bits, uint32_t seed) {
  using namespace media_detail;
  const uint32_t rate = 44100;
  channels = std::clamp(channels, 1, 8);
  if (bits != 8 && bits != 16 && bits != 24 && bits != 32) bits = 16;
  const uint32_t bytesPerSample = uint32_t(bits) / 8;
  const uint32_t blockAlign = bytesPerSample * uint32_t(channels);
  const uint64_t frames = uint64_t(seconds) * rate;
  const uint32_t dataSize = uint32_t(frames * blockAlign);

  std::vector<uint8_t> out;
  out.reserve(44 + size_t(dataSize));
  PutTag(out, "RIFF");
  Put32(out, 36 + dataSize);
  PutTag(out, "WAVE");
  PutTag(out, "fmt ");
  Put32(out, 16);
  Put16(out, 1);
  Put16(out, uint32_t(channels));
  Put32(out, rate);
  Put32(out, rate * blockAlign);
  Put16(out, blockAlign);
  Put16(out, uint32_t(bits));
  PutTag(out, "data");
  Put32(out, dataSize);

  Random rnd(seed);
  struct Voice {
    double base, glideDepth, glideRate, phase, gain, pan, noteLength, notePhase;
  };
  const int voiceCount = 4;
  Voice voices[voiceCount];
  for (Voice& v : voices) {
    v = {rnd.Range(110, 880), rnd.Range(0.005, 0.03), rnd.Range(0.05, 0.4), rnd.Range(0, 2 * Pi),
         rnd.Range(0.1, 0.25), rnd.Unit(), rnd.Range(0.25, 1.2), rnd.Unit()};
  }
  const double fullScale = bits == 8 ? 127.0 : std::ldexp(1.0, bits - 1) - 1.0;
  for (uint64_t f = 0; f < frames; f++) {
    double t = double(f) / rate;
    double mix[8] = {};
    for (Voice& v : voices) {
      double frequency = v.base * (1.0 + v.glideDepth * std::sin(2 * Pi * v.glideRate * t));
      v.phase += 2 * Pi * frequency / rate;
      if (v.phase > 2 * Pi) v.phase -= 2 * Pi;
      // A note: quick attack, exponential decay, restarting every noteLength seconds.
      double inNote = std::fmod(t / v.noteLength + v.notePhase, 1.0);
      double envelope = std::min(1.0, inNote * 50.0) * std::exp(-3.0 * inNote);
      double s = v.gain * envelope * (std::sin(v.phase) + 0.3 * std::sin(2 * v.phase) + 0.1 * std::sin(3 * v.phase));
      for (int c = 0; c < channels; c++) {
        double position = channels == 1 ? 0.5 : double(c) / (channels - 1);
        mix[c] += s * (1.0 - 0.6 * std::abs(position - v.pan));
      }
    }
    for (int c = 0; c < channels; c++) {
      double value = std::clamp(mix[c] + rnd.Range(-0.002, 0.002), -1.0, 1.0);
      int64_t q = int64_t(std::llround(value * fullScale));
      if (bits == 8) {
        out.push_back(uint8_t(q + 128));
      } else {
        for (uint32_t b = 0; b < bytesPerSample; b++) out.push_back(uint8_t(uint64_t(q) >> (8 * b)));
      }
    }
  }
  return out;
}

// A 24-bit bottom-up BMP (rows padded to 4 bytes): a smooth two-colour
// gradient under a few soft-edged blobs of colour, with mild pixel noise.
inline std::vector<uint8_t> MakeBmp(uint32_t width, uint32_t height, uint32_t seed) {
  using namespace media_detail;
  width = std::max<uint32_t>(width, 1);
  height = std::max<uint32_t>(height, 1);
  const uint32_t rowBytes = (width * 3 + 3) / 4 * 4;
  const uint32_t imageSize = rowBytes * height;
  const uint32_t pixelOffset = 54;

  std::vector<uint8_t> out;
  out.reserve(pixelOffset + size_t(imageSize));
  out.push_back('B');
  out.push_back('M');
  Put32(out, pixelOffset + imageSize);
  Put32(out, 0);
  Put32(out, pixelOffset);
  Put32(out, 40);
  Put32(out, width);
  Put32(out, height);
  Put16(out, 1);
  Put16(out, 24);
  Put32(out, 0);  // no compression
  Put32(out, imageSize);
  Put32(out, 2835);  // 72 dpi
  Put32(out, 2835);
  Put32(out, 0);
  Put32(out, 0);

  Random rnd(seed);
  double top[3], bottom[3];
  for (int c = 0; c < 3; c++) {
    top[c] = rnd.Range(40, 220);
    bottom[c] = rnd.Range(40, 220);
  }
  struct Blob {
    double x, y, radius, color[3], strength;
  };
  std::vector<Blob> blobs(6);
  for (Blob& b : blobs) {
    b.x = rnd.Range(0, width);
    b.y = rnd.Range(0, height);
    b.radius = rnd.Range(0.08, 0.3) * std::max(width, height);
    for (double& c : b.color) c = rnd.Range(0, 255);
    b.strength = rnd.Range(0.4, 0.9);
  }
  for (uint32_t row = 0; row < height; row++) {
    double y = height - 1 - row;  // bottom-up: the first stored row is the image's last
    double fy = height > 1 ? y / (height - 1) : 0.0;
    for (uint32_t x = 0; x < width; x++) {
      double pixel[3];
      for (int c = 0; c < 3; c++) pixel[c] = top[c] + (bottom[c] - top[c]) * fy + 10.0 * std::sin(x * 0.01 + c);
      for (const Blob& b : blobs) {
        double dx = x - b.x, dy = y - b.y;
        double w = b.strength * std::exp(-(dx * dx + dy * dy) / (b.radius * b.radius));
        for (int c = 0; c < 3; c++) pixel[c] += (b.color[c] - pixel[c]) * w;
      }
      double noise = rnd.Range(-3, 3);
      // Stored as blue, green, red.
      for (int c = 2; c >= 0; c--)
        out.push_back(uint8_t(std::clamp(std::lround(pixel[c] + noise + rnd.Range(-1.5, 1.5)), 0L, 255L)));
    }
    for (uint32_t p = width * 3; p < rowBytes; p++) out.push_back(0);
  }
  return out;
}

}  // namespace vok::bench
