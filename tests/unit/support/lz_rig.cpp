/*
 * Drives LzDecoder as the extractor does. The constructor resets global run state, makes a
 * temporary folder with a random suffix and prepares the decoder window once. Each Run writes the
 * packed bytes to a new numbered file, reopens the reader on it, resets and reattaches the stream,
 * and decodes into a zeroed memory buffer.
 */
#include "support/lz_rig.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace vok::test {

namespace fs = std::filesystem;

// decoder is bound to stream, which is declared before it and so already exists.
LzRig::LzRig() : decoder(stream) {
  ResetRunState();
  folder = fs::temp_directory_path() / ("vok-lz-" + std::to_string(std::random_device()()));
  fs::create_directories(folder);
  decoder.PrepareWindow();
}

LzRig::~LzRig() {
  reader.Close();
  std::error_code error;
  // The error_code overload keeps a failed removal from throwing in the destructor.
  fs::remove_all(folder, error);
}

Bytes LzRig::Run(const Bytes& packed, int64_t expectedSize, bool solid, int version) {
  std::string path = (folder / ("packed" + std::to_string(files++))).string();
  EXPECT_TRUE(WriteBytes(path, packed));
  if (reader.IsOpen()) reader.Close();
  EXPECT_TRUE(reader.Open(path.c_str(), nullptr));
  stream.Reset();
  stream.Attach(&reader, nullptr);
  stream.remainingPacked = int64_t(packed.size());
  stream.volumeLength = int64_t(packed.size());
  // Room beyond the size, so that any excess would show.
  output.assign(size_t(expectedSize) + 65536, 0);
  stream.SetMemoryOutput(output.data(), int64_t(output.size()));
  decoder.expectedSize = expectedSize;
  decoder.Decompress(version, solid);
  EXPECT_LE(stream.unpWritten, expectedSize);
  // Clamped to the buffer in case unpWritten exceeds it.
  return Bytes(output.begin(), output.begin() + std::min<int64_t>(stream.unpWritten, int64_t(output.size())));
}

}  // namespace vok::test
