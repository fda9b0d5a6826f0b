// Where the self-extractor's driver meets the engine: the comment that holds
// the setup script, and the extraction of the whole archive.
#pragma once

namespace vok {

// Opens the module file as an archive and copies its comment: *text receives
// a new buffer (Alloc) of *length + 1 bytes, the comment's bytes and a NUL;
// the comment is used as the reader delivers it, without conversion. Without
// a comment (or without an archive, which is reported) both stay as they
// were and the result is false. Should the copy's memory fail, *length is
// set and *text stays null. Resets the error state first.
bool ReadSfxComment(const char* modulePath, char** text, int* length);

// Extracts every file of the archive at modulePath into the current
// directory, with full paths and the security descriptors stored. Resets the
// error state first.
void RunExtraction(const char* modulePath);

}  // namespace vok
