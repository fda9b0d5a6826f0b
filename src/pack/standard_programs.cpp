#include "pack/standard_programs.hpp"

#include <array>

namespace vok {

namespace {

// Each program is zeros except for its first byte, the checksum (the XOR of
// all the other bytes), and the 8 bytes at its end, of which the solver used
// only a few bits. The values were found once by a throwaway solver: with the
// checksum byte following the other bytes, the CRC-32 of the whole string is
// an affine function over GF(2) of the bits of the last 8 bytes, so Gaussian
// elimination on that 32 x 64 system gives bits that make the CRC-32 equal
// the value the decoder looks for; the free bits were left 0.
template <uint32_t Length>
constexpr std::array<uint8_t, Length> Program(uint8_t checksum, std::array<uint8_t, 8> tail) {
  std::array<uint8_t, Length> bytes{};
  bytes[0] = checksum;
  for (uint32_t i = 0; i < 8; i++) bytes[Length - 8 + i] = tail[i];
  return bytes;
}

constexpr auto E8Program = Program<53>(0x0C, {0x15, 0x87, 0xA0, 0x38, 0x06, 0x00, 0x00, 0x00});
constexpr auto E8E9Program = Program<57>(0x70, {0xAC, 0x10, 0x44, 0x88, 0x00, 0x00, 0x00, 0x00});
constexpr auto ItaniumProgram = Program<120>(0xAD, {0x1E, 0x1D, 0x97, 0x38, 0x01, 0x00, 0x00, 0x00});
constexpr auto DeltaProgram = Program<29>(0x38, {0x05, 0x93, 0x94, 0x3A, 0x00, 0x00, 0x00, 0x00});
constexpr auto RgbProgram = Program<149>(0x57, {0x58, 0x47, 0x68, 0x26, 0x06, 0x00, 0x00, 0x00});
constexpr auto AudioProgram = Program<216>(0x33, {0xCF, 0xA5, 0xF8, 0xA1, 0x00, 0x00, 0x00, 0x00});
constexpr auto UpperCaseProgram = Program<40>(0x65, {0x92, 0x63, 0xAB, 0x3F, 0x00, 0x00, 0x00, 0x00});

template <size_t N>
const uint8_t* Give(const std::array<uint8_t, N>& bytes, uint32_t& length) {
  length = uint32_t(N);
  return bytes.data();
}

}  // namespace

const uint8_t* StandardProgramBytes(StandardFilter kind, uint32_t& length) {
  switch (kind) {
    case StandardFilter::E8: return Give(E8Program, length);
    case StandardFilter::E8E9: return Give(E8E9Program, length);
    case StandardFilter::Itanium: return Give(ItaniumProgram, length);
    case StandardFilter::Delta: return Give(DeltaProgram, length);
    case StandardFilter::Rgb: return Give(RgbProgram, length);
    case StandardFilter::Audio: return Give(AudioProgram, length);
    case StandardFilter::UpperCase: return Give(UpperCaseProgram, length);
    case StandardFilter::None: break;
  }
  length = 0;
  return nullptr;
}

}  // namespace vok
