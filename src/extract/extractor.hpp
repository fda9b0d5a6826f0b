// Turns the entries of an archive into files and folders below the current
// directory (or the settings' destination prefix).
#pragma once

#include "archive/archive_reader.hpp"
#include "extract/extraction_settings.hpp"
#include "extract/packed_stream.hpp"
#include "unpack/lz_decoder.hpp"

namespace vok {

class Extractor {
 public:
  Extractor();
  ~Extractor();
  Extractor(const Extractor&) = delete;
  Extractor& operator=(const Extractor&) = delete;

  void ExtractAll(ExtractionSettings& settings);
  void ExtractOneArchive(ExtractionSettings& settings, const char* archiveName, const WideChar* wideArchiveName);
  bool ExtractCurrentBlock(int headerSize);
  bool CreateOutputFile(DiskFile* outFile, char* name, WideChar* wideName, uint32_t dosTime, int64_t unpSize,
                        bool* skipped);
  bool FreeShortName(const char* name, const WideChar* wideName);

  PackedStream stream;
  LzDecoder decoder;
  char filePassword[MaxPassword] = {};
  int extractedCount = 0;
  bool lastEntryExtracted = false;
  bool authSeen = false;
  bool passwordCancelled = false;
  char destName[MaxPath] = {};
  WideChar wideDestName[MaxPath] = {};

 private:
  // The two ends of ExtractCurrentBlock, once the entry's names are settled.
  bool ExtractFolder(bool extract);
  bool ExtractFile(bool extract, bool skipMode, const char* entryName);
  // Whether a component of the entry's output path below the destination is
  // a symbolic link, junction or other reparse point. The extraction makes
  // none, so one found there was put there by somebody else, and following
  // it would write wherever it points: such an entry is refused.
  bool LinkInTheWay() const;
  // The time to set for a mode of the settings, or null when it is off.
  static const TimeRecord* ModeTime(int mode, const TimeRecord& time);

  ExtractionSettings* settings_ = nullptr;
  ArchiveReader* archive_ = nullptr;
  // Where the entry's own part of wideDestName begins.
  int wideDestPrefix_ = 0;
  // Command 'T': every entry is decoded and checked, nothing is created.
  bool testOnly_ = false;
};

}  // namespace vok
