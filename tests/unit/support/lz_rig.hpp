// A format-29 decoder fed from a temporary file through a PackedStream with
// memory output, as the extractor drives it.
#pragma once

#include <filesystem>

#include "archive/archive_reader.hpp"
#include "extract/packed_stream.hpp"
#include "support/archive_builder.hpp"
#include "support/scripted_ui.hpp"
#include "unpack/lz_decoder.hpp"

namespace vok::test {

class LzRig {
 public:
  LzRig();
  ~LzRig();
  LzRig(const LzRig&) = delete;
  LzRig& operator=(const LzRig&) = delete;

  // Decodes packed as one file of expectedSize bytes; returns what came out
  // (never more than expectedSize without a test failure).
  Bytes Run(const Bytes& packed, int64_t expectedSize, bool solid = false, int version = 29);

  ScriptedUi ui;
  std::filesystem::path folder;
  ArchiveReader reader;
  PackedStream stream;
  LzDecoder decoder;
  Bytes output;
  int files = 0;
};

}  // namespace vok::test
