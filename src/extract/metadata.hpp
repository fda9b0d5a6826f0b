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
// What of a stored descriptor is restored: a self-relative descriptor with no
// owner, group or system list and a discretionary list of the stored one's
// allowed and denied entries for well-known SIDs only (inheritance and
// protection kept). False, out empty, for a descriptor that is not well
// formed or has no list (or a null one, which would open the file to all).
bool MakeRestorableDescriptor(const uint8_t* data, int32_t size, DynArray<uint8_t>& out);
// Whether an "STM" block's name (UTF-16, low byte first) is a plain stream
// name: ':' and at least one character with no '\', '/', ':' or control
// character, optionally followed by ":$DATA". Anything else could name
// another file (":\..\x.dll") and is skipped.
bool IsSafeStreamName(const uint8_t* serviceData, int32_t size);

// Test seams; they change nothing unless a test sets them.
// 1: act as if the file system had streams and descriptors, 0: as if not,
// -1: ask the platform.
void OverrideStreamsAndSecurityForTests(int value);
using SecuritySetter = bool (*)(const char* name, const WideChar* wideName, uint32_t info, const uint8_t* data,
                                size_t size);
// Null puts the platform's call back.
void SetSecuritySetterForTests(SecuritySetter setter);

}  // namespace vok
