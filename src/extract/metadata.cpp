#include "extract/metadata.hpp"

#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/os_files.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "ui/messages.hpp"
#include "ui/ui.hpp"

namespace vok {

namespace {

// Security information: owner, group, discretionary list; the system list
// only with the privilege that guards it.
constexpr uint32_t OwnerGroupAndDacl = 0x1 | 0x2 | 0x4;
constexpr uint32_t SaclInformation = 0x8;

// The fixed part of a self-relative descriptor and its control bits.
constexpr int32_t DescriptorHeaderSize = 20;
constexpr uint16_t ControlDaclPresent = 0x0004;
constexpr uint16_t ControlSaclPresent = 0x0010;
constexpr uint16_t ControlSelfRelative = 0x8000;
constexpr int MaxSubAuthorities = 15;
constexpr int32_t AclHeaderSize = 8;
constexpr int32_t AceHeaderSize = 4;

bool g_privilegesTried = false;
bool g_securityPrivilegeHeld = false;
int g_supportOverride = -1;
SecuritySetter g_securitySetter = nullptr;
PrivilegeEnabler g_privilegeEnabler = nullptr;

bool HasWide(const WideChar* wide) { return wide != nullptr && wide[0] != 0; }

bool StreamsAndSecurity() {
  if (g_supportOverride >= 0) return g_supportOverride != 0;
  return HasStreamsAndSecurity();
}

bool SetSecurity(const char* name, const WideChar* wideName, uint32_t info, const uint8_t* data, size_t size) {
  if (g_securitySetter != nullptr) return g_securitySetter(name, wideName, info, data, size);
  return SetFileSecurityDescriptor(name, wideName, info, data, size);
}

bool EnablePrivilege(const char* privilegeName) {
  if (g_privilegeEnabler != nullptr) return g_privilegeEnabler(privilegeName);
  return EnableProcessPrivilege(privilegeName);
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

}  // namespace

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

void EnablePrivileges() {
  if (g_privilegesTried) return;
  g_privilegesTried = true;
  g_securityPrivilegeHeld = EnablePrivilege("SeSecurityPrivilege");
  // Lets owners other than the user be set; whether it was granted changes nothing here.
  EnablePrivilege("SeRestorePrivilege");
}

void RestoreSecurityDescriptor(ArchiveReader& archive, const char* destName, const WideChar* wideDestName) {
  if (!StreamsAndSecurity()) return;
  DynArray<uint8_t> descriptor;
  if (!archive.ReadServiceData(&descriptor, nullptr)) return;
  bool set = false;
  // A descriptor whose parts point outside the stored bytes is not handed to
  // the system; it fails like one the system refuses.
  if (IsWellFormedSecurityDescriptor(descriptor.Items(), descriptor.Count())) {
    EnablePrivileges();
    const uint32_t info = OwnerGroupAndDacl | (g_securityPrivilegeHeld ? SaclInformation : 0);
    set = SetSecurity(destName, HasWide(wideDestName) ? wideDestName : nullptr, info, descriptor.Items(),
                      size_t(descriptor.Count()));
  }
  if (!set) {
    ReportError(nullptr, LoadMessage(MsgNoText996), destName);
    RecordError(Warning);
  }
}

void WriteStream(ArchiveReader& archive, const char* destName, const WideChar* wideDestName) {
  if (!StreamsAndSecurity()) return;
  const DynArray<uint8_t>& streamName = archive.serviceBlock.serviceData;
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

void SetPrivilegeEnablerForTests(PrivilegeEnabler enabler) {
  g_privilegeEnabler = enabler;
  g_privilegesTried = false;
  g_securityPrivilegeHeld = false;
}

}  // namespace vok
