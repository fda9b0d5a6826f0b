#include "extract/metadata.hpp"

#include <cstring>

#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/os_files.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "ui/messages.hpp"
#include "ui/ui.hpp"

namespace vok {

namespace {

// Security information: the discretionary access list alone.
constexpr uint32_t DaclInformation = 0x4;

// The fixed part of a self-relative descriptor and its control bits.
constexpr int32_t DescriptorHeaderSize = 20;
constexpr uint16_t ControlDaclPresent = 0x0004;
constexpr uint16_t ControlSaclPresent = 0x0010;
constexpr uint16_t ControlSelfRelative = 0x8000;
// What a restored list keeps of the stored control: inherited or protected.
constexpr uint16_t ControlDaclKept = 0x0100 | 0x0400 | 0x1000;
constexpr int MaxSubAuthorities = 15;
constexpr int32_t AclHeaderSize = 8;
constexpr int32_t AceHeaderSize = 4;

int g_supportOverride = -1;
SecuritySetter g_securitySetter = nullptr;

bool HasWide(const WideChar* wide) { return wide != nullptr && wide[0] != 0; }

bool StreamsAndSecurity() {
  if (g_supportOverride >= 0) return g_supportOverride != 0;
  return HasStreamsAndSecurity();
}

bool SetSecurity(const char* name, const WideChar* wideName, uint32_t info, const uint8_t* data, size_t size) {
  if (g_securitySetter != nullptr) return g_securitySetter(name, wideName, info, data, size);
  return SetFileSecurityDescriptor(name, wideName, info, data, size);
}

// A SID at offset: revision 1 and its sub-authorities inside the data.
bool SidFits(const uint8_t* data, int32_t size, uint32_t offset) {
  if (offset == 0) return true;
  const uint64_t start = offset;
  if (start + 8 > uint64_t(size)) return false;
  const int count = data[start + 1];
  return data[start] == 1 && count <= MaxSubAuthorities && start + 8 + 4 * uint64_t(count) <= uint64_t(size);
}

// An access list at offset: its header, its stated size and every entry inside the data.
bool AclFits(const uint8_t* data, int32_t size, uint32_t offset) {
  if (offset == 0) return true;
  const uint64_t start = offset;
  if (start + AclHeaderSize > uint64_t(size)) return false;
  const uint8_t revision = data[start];
  const uint32_t aclSize = GetLe16(data + start + 2);
  const uint32_t aceCount = GetLe16(data + start + 4);
  if (revision < 2 || revision > 4 || aclSize < uint32_t(AclHeaderSize) || start + aclSize > uint64_t(size))
    return false;
  const uint64_t end = start + aclSize;
  uint64_t pos = start + AclHeaderSize;
  for (uint32_t i = 0; i < aceCount; i++) {
    if (pos + AceHeaderSize > end) return false;
    const uint32_t aceSize = GetLe16(data + pos + 2);
    if (aceSize < uint32_t(AceHeaderSize) || pos + aceSize > end) return false;
    pos += aceSize;
  }
  return true;
}

// A SID whose meaning is the same on every machine: Everyone, the local and
// creator SIDs, the NT authority's single-RID ones (SYSTEM, Authenticated
// Users, INTERACTIVE, the service accounts ...), the built-in groups
// (S-1-5-32-*), service SIDs (S-1-5-80-*, derived from the service's name)
// and the application-package groups (S-1-15-2-*). Machine and domain
// accounts (S-1-5-21-*) and logon sessions are not: on another machine they
// name nobody, or somebody else.
bool IsWellKnownSid(const uint8_t* sid, uint32_t room) {
  if (room < 8 || sid[0] != 1) return false;
  const uint32_t count = sid[1];
  if (count > uint32_t(MaxSubAuthorities) || 8 + 4 * count > room) return false;
  if (sid[2] != 0 || sid[3] != 0 || sid[4] != 0 || sid[5] != 0 || sid[6] != 0) return false;
  const uint8_t authority = sid[7];
  const uint32_t first = count > 0 ? GetLe32(sid + 8) : 0;
  switch (authority) {
    case 1:  // world
    case 2:  // local
    case 3:  // creator
      return true;
    case 5:  // NT authority
      return count >= 1 && ((count == 1 && first <= 20 && first != 5) || first == 32 || first == 80);
    case 15:  // application packages
      return count >= 1 && first == 2;
    default:
      return false;
  }
}

}  // namespace

bool MakeRestorableDescriptor(const uint8_t* data, int32_t size, DynArray<uint8_t>& out) {
  out.Reset();
  auto append = [&out](const uint8_t* bytes, uint32_t count) {
    const int32_t at = out.Count();
    out.SetSize(at + int32_t(count));
    std::memcpy(out.Items() + at, bytes, count);
  };
  if (!IsWellFormedSecurityDescriptor(data, size)) return false;
  const uint16_t control = GetLe16(data + 2);
  const uint32_t daclOffset = GetLe32(data + 16);
  // No list, or an empty ("null") one that would open the file to everybody.
  if ((control & ControlDaclPresent) == 0 || daclOffset == 0) return false;
  const uint8_t* acl = data + daclOffset;
  const uint32_t aceCount = GetLe16(acl + 4);

  uint8_t header[DescriptorHeaderSize + AclHeaderSize] = {1, 0};
  PutLe16(header + 2, uint16_t(ControlSelfRelative | ControlDaclPresent | (control & ControlDaclKept)));
  PutLe32(header + 16, uint32_t(DescriptorHeaderSize));
  header[DescriptorHeaderSize] = acl[0];
  append(header, sizeof header);
  uint32_t kept = 0;
  uint32_t pos = AclHeaderSize;
  for (uint32_t i = 0; i < aceCount; i++) {
    const uint8_t* ace = acl + pos;
    const uint32_t aceSize = GetLe16(ace + 2);
    // Allowed (0) and denied (1) entries: the SID follows the mask.
    if ((ace[0] == 0 || ace[0] == 1) && aceSize > 8 && IsWellKnownSid(ace + 8, aceSize - 8)) {
      append(ace, aceSize);
      kept++;
    }
    pos += aceSize;
  }
  uint8_t* image = out.Items();
  PutLe16(image + DescriptorHeaderSize + 2, uint16_t(out.Count() - DescriptorHeaderSize));
  PutLe16(image + DescriptorHeaderSize + 4, uint16_t(kept));
  return true;
}

bool IsSafeStreamName(const uint8_t* serviceData, int32_t size) {
  if (serviceData == nullptr || size < 4 || size % 2 != 0) return false;
  const int32_t units = size / 2;
  auto unit = [&](int32_t i) { return WideChar(GetLe16(serviceData + 2 * i)); };
  if (unit(0) != u':') return false;
  int32_t end = units;
  // ":name:$DATA" names the same stream as ":name".
  static const char16_t kDataType[] = u":$DATA";
  const int32_t typeLength = 6;
  if (units > typeLength + 1) {
    bool isType = true;
    for (int32_t i = 0; i < typeLength && isType; i++) {
      WideChar c = unit(units - typeLength + i);
      if (c >= u'a' && c <= u'z') c = WideChar(c - u'a' + u'A');
      isType = c == kDataType[i];
    }
    if (isType) end = units - typeLength;
  }
  if (end < 2) return false;
  for (int32_t i = 1; i < end; i++) {
    const WideChar c = unit(i);
    if (c < 0x20 || c == u'\\' || c == u'/' || c == u':' || c == 0x7F) return false;
  }
  return true;
}

bool IsWellFormedSecurityDescriptor(const uint8_t* data, int32_t size) {
  if (data == nullptr || size < DescriptorHeaderSize) return false;
  const uint16_t control = GetLe16(data + 2);
  if (data[0] != 1 || (control & ControlSelfRelative) == 0) return false;
  if (!SidFits(data, size, GetLe32(data + 4)) || !SidFits(data, size, GetLe32(data + 8))) return false;
  if ((control & ControlSaclPresent) != 0 && !AclFits(data, size, GetLe32(data + 12))) return false;
  if ((control & ControlDaclPresent) != 0 && !AclFits(data, size, GetLe32(data + 16))) return false;
  return true;
}

bool BuildStreamPath(const char* destName, const WideChar* wideDestName, const uint8_t* serviceData,
                     int32_t serviceDataSize, WideChar* path) {
  WideChar fileName[MaxPath];
  if (HasWide(wideDestName))
    CopyWide(fileName, wideDestName, MaxPath);
  else if (!NarrowToWide(destName != nullptr ? destName : "", fileName, MaxPath))
    fileName[0] = 0;
  path[0] = 0;
  // Without a file name the stream would land on the current folder.
  if (fileName[0] == 0) return false;
  // "a:name" names a drive's stream; ".\a:name" the file's.
  if (fileName[1] == 0) CopyWide(path, u".\\", StreamPathRoom);
  AppendWide(path, fileName, StreamPathRoom);

  const int32_t length = WideLength(path);
  const int32_t units = serviceDataSize > 0 ? serviceDataSize / 2 : 0;
  if (int64_t(length) + units >= StreamPathRoom) {
    path[0] = 0;
    return false;
  }
  BytesToWide(serviceData, path + length, units);
  path[length + units] = 0;
  return true;
}

void ApplyServiceBlock(const ExtractionSettings& settings, ArchiveReader& archive, const char* destName,
                       const WideChar* wideDestName) {
  const char* blockName = archive.serviceBlock.name;
  if (settings.restoreSecurity && StrEqual(blockName, "ACL") == 0)
    RestoreSecurityDescriptor(archive, destName, wideDestName);
  else if (StrEqual(blockName, "STM") == 0)
    WriteStream(archive, destName, wideDestName);
}

void RestoreSecurityDescriptor(ArchiveReader& archive, const char* destName, const WideChar* wideDestName) {
  if (!StreamsAndSecurity()) return;
  DynArray<uint8_t> descriptor;
  if (!archive.ReadServiceData(&descriptor, nullptr)) return;
  bool set = false;
  // Only the access list is set, and only its entries for SIDs that mean the
  // same everywhere: an archive must not make its files owned by somebody
  // (the restore privilege would allow any owner) nor grant an account of the
  // machine it was made on. A descriptor whose parts point outside the stored
  // bytes never reaches the system; it fails like one the system refuses.
  DynArray<uint8_t> restorable;
  if (MakeRestorableDescriptor(descriptor.Items(), descriptor.Count(), restorable))
    set = SetSecurity(destName, HasWide(wideDestName) ? wideDestName : nullptr, DaclInformation, restorable.Items(),
                      size_t(restorable.Count()));
  if (!set) {
    ReportError(nullptr, LoadMessage(MsgSecurityNotRestored), destName);
    RecordError(Warning);
  }
}

void WriteStream(ArchiveReader& archive, const char* destName, const WideChar* wideDestName) {
  if (!StreamsAndSecurity()) return;
  const DynArray<uint8_t>& streamName = archive.serviceBlock.serviceData;
  if (!IsSafeStreamName(streamName.Items(), streamName.Count())) {
    ReportError(nullptr, LoadMessage(MsgBadStreamName), destName);
    RecordError(Warning);
    return;
  }
  WideChar path[StreamPathRoom];
  if (!BuildStreamPath(destName, wideDestName, streamName.Items(), streamName.Count(), path)) {
    RecordError(CrcError);
    return;
  }

  // Writing a stream changes the file's times, and a read-only file takes
  // no stream at all: both are put back afterwards.
  DirEntry entry;
  const bool found = FindOne(destName, wideDestName, entry);
  const bool readOnly = found && (entry.attributes & AttrReadOnly) != 0;
  if (readOnly) SetAttributes(destName, wideDestName, entry.attributes & ~AttrReadOnly);

  char narrowPath[MaxPath];
  if (!WideToNarrow(path, narrowPath, MaxPath)) narrowPath[0] = 0;
  {
    // A stream whose data fails is abandoned, and so deleted.
    DiskFile stream;
    if (stream.CreateOrReport(narrowPath, path) && archive.ReadServiceData(nullptr, &stream)) stream.Close();
  }

  if (found) {
    DiskFile file;
    if (file.Open(destName, wideDestName, true, true))
      OsSetFileTimes(file.handle, &entry.rawCreation, &entry.rawAccess, &entry.rawWrite);
  }
  if (readOnly) SetAttributes(destName, wideDestName, entry.attributes);
}

void OverrideStreamsAndSecurityForTests(int value) { g_supportOverride = value; }

void SetSecuritySetterForTests(SecuritySetter setter) { g_securitySetter = setter; }

}  // namespace vok
