// What the packer asks of the system about a file beyond its bytes: its
// alternate data streams and its security descriptor (NTFS on Windows; other
// systems have neither: HasStreamsAndSecurity of files.hpp tells). And the path of the running
// program, beside which the packer looks for the self-extractor module.
#pragma once

#include "platform/base.hpp"
#include "platform/memory.hpp"

namespace vok {

// One alternate data stream: its name with the leading ':' and without the
// ":$DATA" type (":Zone.Identifier"), UTF-16; the path of the stream is the
// file's path followed by this name.
struct FileStream {
  WideChar name[MaxPath] = {};
  uint64_t size = 0;
};

// The alternate data streams of a file (not its unnamed main stream). False
// when the system could not list them; a file without any gives true and an
// empty list. Where streams do not exist: true, empty.
bool ListFileStreams(const char* name, const WideChar* wideName, DynArray<FileStream>& streams);

// The file's security descriptor with owner, group and discretionary access
// list, self-relative, as the system's security calls take it back. False
// when it cannot be read; where descriptors do not exist: false, empty.
bool ReadFileSecurity(const char* name, const WideChar* wideName, DynArray<uint8_t>& descriptor);

// The full path of the running executable: narrow (ANSI code page; UTF-8 on
// POSIX) and, on Windows, its UTF-16 twin (empty elsewhere). False when the
// system does not tell or the path does not fit.
bool OwnExecutablePath(char* narrow, int narrowSize, WideChar* wide, int wideSize);

}  // namespace vok
