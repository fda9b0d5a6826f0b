// What an extracted entry keeps beside its bytes: the security descriptors
// and alternate data streams stored in the service blocks that follow it.
// Attributes and times are the extractor's own (they come with the entry).
//
// Both exist only on the NT family's file systems (HasStreamsAndSecurity):
// elsewhere, on Linux too, "ACL" and "STM" blocks are passed over quietly.
#pragma once

#include "archive/archive_reader.hpp"
#include "extract/extraction_settings.hpp"
#include "platform/base.hpp"

namespace vok {

// For every service block after an entry that was written completely, with
// that entry's output names (wideDestName null or empty: none). "ACL" when
// the settings ask for security, "STM" always; other names do nothing.
void ApplyServiceBlock(const ExtractionSettings& settings, ArchiveReader& archive, const char* destName,
                       const WideChar* wideDestName);
void RestoreSecurityDescriptor(ArchiveReader& archive, const char* destName, const WideChar* wideDestName);
// Writes the stream of the current "STM" block beside destName and leaves the
// file as it found it: read-only again if it was, with its three times.
void WriteStream(ArchiveReader& archive, const char* destName, const WideChar* wideDestName);
// Once per process: the privilege to set system access lists (whether it is
// held decides what RestoreSecurityDescriptor sets) and the restore privilege.
void EnablePrivileges();

// Room for a stream path: the longest accepted is 1025 units.
constexpr int StreamPathRoom = 1026;
// The stream's path: the file's UTF-16 name (wideDestName when not empty,
// else destName converted), ".\" in front of a one-character name so that it
// is not taken for a drive, then the stream name of serviceData (UTF-16, low
// byte first, with its leading ':'). False when file name and stream name
// come to 1026 units or more, or the file name is empty.
bool BuildStreamPath(const char* destName, const WideChar* wideDestName, const uint8_t* serviceData,
                     int32_t serviceDataSize, WideChar* path);

// True when data is a self-relative security descriptor whose owner, group
// and access lists (with their entries) lie inside its size bytes: the
// system's call takes the descriptor without a size and would read past a
// stored one that claims more.
bool IsWellFormedSecurityDescriptor(const uint8_t* data, int32_t size);

// Test seams; they change nothing unless a test sets them.
// 1: act as if the file system had streams and descriptors, 0: as if not,
// -1: ask the platform.
void OverrideStreamsAndSecurityForTests(int value);
using SecuritySetter = bool (*)(const char* name, const WideChar* wideName, uint32_t info, const uint8_t* data,
                                size_t size);
using PrivilegeEnabler = bool (*)(const char* privilegeName);
// Null puts the platform's call back. Setting an enabler also forgets that
// the privileges were tried, so that the next descriptor tries them again.
void SetSecuritySetterForTests(SecuritySetter setter);
void SetPrivilegeEnablerForTests(PrivilegeEnabler enabler);

}  // namespace vok
