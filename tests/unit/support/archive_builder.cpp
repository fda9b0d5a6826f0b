/*
 * Lays archive blocks out byte by byte, little-endian: Prefix starts each header with a checksum
 * word, type byte, flags word and headSize word; the block functions append their fields;
 * SetHeadSize patches bytes 5-6; SealHeader then stores the low 16 bits of the CRC32 of bytes 2
 * onward into bytes 0-1. The order matters: headSize lies inside the checksummed range, so it must
 * be final before sealing. Data areas are appended after sealing and fall outside both.
 * SimpleArchive joins signature, a default main block, the caller's blocks and an end block, and
 * WriteBytes and ReadBytes move streams to and from files.
 */
#include "support/archive_builder.hpp"

#include <cstdio>

#include "crypt/crc32.hpp"

namespace vok::test {

// Low byte first: 0x1234 goes out as 0x34, 0x12.
void PutU16(Bytes& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

void PutU32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

uint32_t Crc32Of(const Bytes& data) { return Crc32(data.data(), data.size()); }
uint32_t Crc32Of(const std::string& data) { return Crc32(data.data(), data.size()); }

Bytes Signature() { return {'V', 'o', 'k', '!', 0x1A, 0x07, 0x00}; }

namespace {

// Fills in headCrc (bytes 0-1) over bytes 2..coveredEnd of the header.
void SealHeader(Bytes& header, size_t coveredEnd, bool bad) {
  // coveredEnd must lie between 2 and header.size(); bytes 0-1 are left out because they receive
  // the result.
  Bytes covered(header.begin() + 2, header.begin() + long(coveredEnd));
  uint16_t crc = uint16_t(Crc32Of(covered));
  // Flipping bits makes the stored checksum disagree with the covered bytes, for tests of mismatch
  // handling.
  if (bad) crc ^= 0x5A5A;
  header[0] = uint8_t(crc);
  header[1] = uint8_t(crc >> 8);
}

Bytes Prefix(uint8_t type, uint16_t flags) {
  // Byte 2 is the block type, flags follow at 3-4 and headSize at 5-6, seven bytes in all.
  Bytes b = {0, 0, type};
  PutU16(b, flags);
  PutU16(b, 0);  // headSize, set later
  return b;
}

void SetHeadSize(Bytes& header, size_t size) {
  header[5] = uint8_t(size);
  header[6] = uint8_t(size >> 8);
}

}  // namespace

Bytes MainBlockBytes(const RawMain& main) {
  // Flag 0x0200 is forced on whenever the encrypt-version byte is written, so flag and byte agree.
  uint16_t flags = main.flags | (main.withEncryptVersion ? 0x0200 : 0);
  Bytes b = Prefix(0x73, flags);
  // Six zero bytes of fixed fields: without the encrypt byte the main block is 7 + 2 + 4 = 13
  // bytes.
  PutU16(b, 0);
  PutU32(b, 0);
  if (main.withEncryptVersion) b.push_back(main.encryptVersion);
  // headSize is written before sealing because bytes 5-6 are inside the checksummed range.
  SetHeadSize(b, b.size());
  SealHeader(b, b.size(), main.badCrc);
  return b;
}

Bytes MainBlockWithOldComment(const Bytes& commentBlock, uint16_t flags, bool badCrc) {
  Bytes b = Prefix(0x73, flags | 0x0002);
  PutU16(b, 0);
  PutU32(b, 0);
  b.insert(b.end(), commentBlock.begin(), commentBlock.end());
  SetHeadSize(b, b.size());
  // Seals only bytes 2..12, the fixed main fields, although headSize also counts the comment
  // block.
  SealHeader(b, 13, badCrc);
  return b;
}

Bytes FileBlockBytes(const RawFile& f) {
  uint16_t flags = f.flags;
  // Flags for optional parts follow from which parts are present, so a test sets the part and gets
  // the matching flag.
  if (f.withHighSizes) flags |= 0x0100;
  if (!f.salt.empty()) flags |= 0x0400;
  if (!f.extendedTime.empty()) flags |= 0x1000;
  Bytes b = Prefix(f.blockType, flags);
  // Unless keepSizes, packed and unpacked sizes both take the data length, as for a stored file.
  PutU32(b, f.keepSizes ? f.packSizeLow : uint32_t(f.data.size()));
  PutU32(b, f.keepSizes ? f.unpSizeLow : uint32_t(f.data.size()));
  b.push_back(f.hostOs);
  PutU32(b, f.keepCrc ? f.fileCrc : Crc32Of(f.data));
  PutU32(b, f.dosTime);
  b.push_back(f.unpVer);
  b.push_back(f.method);
  PutU16(b, uint16_t(f.nameArea.size()));
  PutU32(b, f.attributes);
  if (f.withHighSizes) {
    PutU32(b, f.packSizeHigh);
    PutU32(b, f.unpSizeHigh);
  }
  b.insert(b.end(), f.nameArea.begin(), f.nameArea.end());
  b.insert(b.end(), f.serviceData.begin(), f.serviceData.end());
  b.insert(b.end(), f.salt.begin(), f.salt.end());
  b.insert(b.end(), f.extendedTime.begin(), f.extendedTime.end());
  // parsedEnd marks where the parsed fields end, before the extra header bytes.
  size_t parsedEnd = b.size();
  b.insert(b.end(), f.extraHeaderBytes.begin(), f.extraHeaderBytes.end());
  // A non-negative override lets headSize disagree with the real header length.
  SetHeadSize(b, f.headSizeOverride >= 0 ? size_t(f.headSizeOverride) : b.size());
  // With flag 0x0008 the checksum stops at parsedEnd, leaving extraHeaderBytes outside it.
  SealHeader(b, (flags & 0x0008) ? parsedEnd : b.size(), f.badCrc);
  // The data area follows the sealed header and is counted neither by headSize nor by the header
  // checksum.
  b.insert(b.end(), f.data.begin(), f.data.end());
  return b;
}

Bytes StoredFile(const std::string& name, const std::string& content, uint16_t extraFlags) {
  RawFile f;
  f.flags = extraFlags;
  f.nameArea.assign(name.begin(), name.end());
  f.data.assign(content.begin(), content.end());
  return FileBlockBytes(f);
}

Bytes FolderEntry(const std::string& name) {
  RawFile f;
  f.flags = 0x00E0;
  f.attributes = 0x10;
  f.nameArea.assign(name.begin(), name.end());
  return FileBlockBytes(f);
}

Bytes EndBlockBytes(const RawEnd& end) {
  Bytes b = Prefix(0x7B, end.flags);
  // Each optional field appears only with its flag bit, dword first then word.
  if (end.flags & 0x0002) PutU32(b, end.optionalDword);
  if (end.flags & 0x0008) PutU16(b, end.optionalWord);
  SetHeadSize(b, b.size());
  SealHeader(b, b.size(), false);
  return b;
}

Bytes GenericBlockBytes(uint8_t type, uint16_t flags, const Bytes& body, const Bytes& data) {
  Bytes b = Prefix(type, flags);
  // Flag 0x8000 puts the data size right after the prefix, ahead of the body.
  if (flags & 0x8000) PutU32(b, uint32_t(data.size()));
  b.insert(b.end(), body.begin(), body.end());
  SetHeadSize(b, b.size());
  SealHeader(b, b.size(), false);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

Bytes SimpleArchive(std::initializer_list<Bytes> blocks, uint16_t mainFlags, bool withEnd) {
  RawMain main;
  main.flags = mainFlags;
  Bytes out = Concat({Signature(), MainBlockBytes(main)});
  for (const Bytes& block : blocks) out.insert(out.end(), block.begin(), block.end());
  if (withEnd) {
    Bytes end = EndBlockBytes();
    out.insert(out.end(), end.begin(), end.end());
  }
  return out;
}

bool WriteBytes(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  // An empty buffer skips fwrite; ok is combined with fclose's result, so a failed final flush
  // also gives false.
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

Bytes ReadBytes(const std::string& path) {
  Bytes out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return out;
  // Reads in 64 KiB chunks until fread returns 0; a missing file gives an empty result.
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.insert(out.end(), buffer, buffer + n);
  std::fclose(f);
  return out;
}

}  // namespace vok::test
