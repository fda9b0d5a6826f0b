// Builds archive bytes field by field from the format's rules, independent of
// our own writer, so reader and extractor tests can check each rule against a
// stream whose every byte the test chose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vok::test {

using Bytes = std::vector<uint8_t>;

void PutU16(Bytes& out, uint16_t v);
void PutU32(Bytes& out, uint32_t v);
Bytes Concat(std::initializer_list<Bytes> parts);
uint32_t Crc32Of(const Bytes& data);
uint32_t Crc32Of(const std::string& data);

// "Vok!" 0x1A 0x07 0x00
Bytes Signature();

struct RawMain {
  uint16_t flags = 0;
  bool withEncryptVersion = false;
  uint8_t encryptVersion = 0;
  bool badCrc = false;
};
Bytes MainBlockBytes(const RawMain& main = {});
// A main block with flag 0x0002 and an old-style comment block stored inside it:
// headSize covers the comment block, the checksum only the first 13 bytes.
Bytes MainBlockWithOldComment(const Bytes& commentBlock, uint16_t flags = 0, bool badCrc = false);

// A file block (type 0x74) or service block (0x7A) with its data area.
struct RawFile {
  uint8_t blockType = 0x74;
  uint16_t flags = 0;
  uint32_t packSizeLow = 0;  // set from data unless keepSizes
  uint32_t unpSizeLow = 0;   // set from data unless keepSizes
  bool keepSizes = false;
  bool withHighSizes = false;  // adds flag 0x0100
  uint32_t packSizeHigh = 0, unpSizeHigh = 0;
  uint8_t hostOs = 2;
  uint32_t fileCrc = 0;  // CRC32 of data unless keepCrc
  bool keepCrc = false;
  uint32_t dosTime = 0x3A6B5D2D;  // 2009-03-11 11:41:26
  uint8_t unpVer = 29;
  uint8_t method = '0';
  Bytes nameArea;
  uint32_t attributes = 0x20;
  Bytes serviceData;      // service blocks: between name and salt
  Bytes salt;             // 8 bytes: adds flag 0x0400
  Bytes extendedTime;     // flag word and parts: adds flag 0x1000
  Bytes extraHeaderBytes; // after everything parsed (covered unless flag 0x0008)
  Bytes data;             // the packed data area
  bool badCrc = false;
  int headSizeOverride = -1;  // write this headSize instead of the real one
};
Bytes FileBlockBytes(const RawFile& file);

// A stored file entry with a plain narrow name.
Bytes StoredFile(const std::string& name, const std::string& content, uint16_t extraFlags = 0);
// A folder entry (flags 0xE0, attributes 0x10).
Bytes FolderEntry(const std::string& name);

struct RawEnd {
  uint16_t flags = 0;
  uint32_t optionalDword = 0;
  uint16_t optionalWord = 0;
};
Bytes EndBlockBytes(const RawEnd& end = {});

// Any other block: prefix only, or with flag 0x8000 a data size and data.
Bytes GenericBlockBytes(uint8_t type, uint16_t flags, const Bytes& body, const Bytes& data = {});

// Signature + main block + the given blocks + end block.
Bytes SimpleArchive(std::initializer_list<Bytes> blocks, uint16_t mainFlags = 0, bool withEnd = true);

// Writes bytes to path (binary); false on failure.
bool WriteBytes(const std::string& path, const Bytes& bytes);
Bytes ReadBytes(const std::string& path);

}  // namespace vok::test
