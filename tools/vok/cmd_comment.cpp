// vok c: replaces the comment of an archive, and the reading of comment files
// for a and c.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "archive/archive_reader.hpp"
#include "cli.hpp"
#include "pack/archive_writer.hpp"
#include "pack/service_data.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/secrets.hpp"
#include "platform/text.hpp"

namespace vok::cli {

bool LoadCommentFile(const Options& options, CommentText& text) {
  const char* path = options.commentFile.c_str();
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "vok: cannot open the comment file %s\n", path);
    return false;
  }
  // One byte more than the limit tells a file that is too large.
  std::vector<uint8_t> bytes(MaxCommentFileSize + 1);
  const size_t got = std::fread(bytes.data(), 1, bytes.size(), f);
  const bool readFailed = std::ferror(f) != 0;
  std::fclose(f);
  if (readFailed) {
    std::fprintf(stderr, "vok: cannot read the comment file %s\n", path);
    return false;
  }
  switch (MakeCommentText(bytes.data(), got, text)) {
    case CommentProblem::None:
      return true;
    case CommentProblem::TooLarge:
      std::fprintf(stderr, "vok: the comment file %s is larger than %s\n", path, kMaxCommentText);
      return false;
    case CommentProblem::NotUtf8:
      std::fprintf(stderr, "vok: the comment file %s is not UTF-8 text (nor UTF-16LE with a BOM)\n", path);
      return false;
    case CommentProblem::OddUtf16:
      std::fprintf(stderr, "vok: the comment file %s starts with a UTF-16LE BOM but has an odd number of bytes\n",
                   path);
      return false;
  }
  return false;
}

namespace {

// Where the archive starts in the file and its main block flags, found the
// way the reader finds them (offset 0, or the search window after it), without
// reading any header that may need a password.
bool PeekArchiveStart(DiskFile& file, int64_t& signatureAt, uint16_t& mainFlags) {
  std::vector<uint8_t> window(size_t(SignatureSearchBuffer) + SignatureSize + MainBlockSize);
  if (!file.Seek(SeekFromStart, 0)) return false;
  const int32_t got = file.Read(window.data(), uint32_t(window.size()));
  if (got < SignatureSize + MainBlockSize) return false;
  const uint8_t signature[SignatureSize] = {SignatureByte0, SignatureByte1, SignatureByte2, SignatureByte3,
                                            SignatureByte4, SignatureByte5, SignatureByte6};
  const int32_t lastStart = int32_t(MaxSfxModuleSize);
  for (int32_t i = 0; i <= lastStart && i + SignatureSize + MainBlockSize <= got; i++) {
    if (i > 0 && i < SignatureSize) continue;  // never looked at by the reader
    if (std::memcmp(window.data() + i, signature, SignatureSize) != 0) continue;
    const uint8_t* main = window.data() + i + SignatureSize;
    if (main[2] != MainBlockType) return false;
    signatureAt = i;
    mainFlags = GetLe16(main + 3);
    return true;
  }
  return false;
}

// The temporary name beside the archive.
std::string TemporaryName(const char* archive) {
  for (int n = 0; n < 1000; n++) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".vok-c%d.tmp", n);
    std::string name = std::string(archive) + suffix;
    if (GetAttributes(name.c_str(), nullptr) == InvalidAttributes) return name;
  }
  return std::string();
}

std::string ForCRuntime(std::string name) {
  // The C library takes '/' between folders on every system.
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

// Puts the new file in the place of the old one: the old one steps aside
// first, so that at every moment one complete archive has the name or its
// aside name (rename does not replace an existing file everywhere).
bool ReplaceArchive(const std::string& temporary, const std::string& archive) {
  const std::string aside = archive + ".vok-c-old.tmp";
  std::remove(ForCRuntime(aside).c_str());
  if (std::rename(ForCRuntime(archive).c_str(), ForCRuntime(aside).c_str()) != 0) return false;
  if (std::rename(ForCRuntime(temporary).c_str(), ForCRuntime(archive).c_str()) != 0) {
    std::rename(ForCRuntime(aside).c_str(), ForCRuntime(archive).c_str());
    return false;
  }
  std::remove(ForCRuntime(aside).c_str());
  return true;
}

}  // namespace

int RunComment(const Options& constOptions) {
  Options options = constOptions;
  CommentText text;
  if (!LoadCommentFile(options, text)) return FatalError;

  const char* archiveName = options.archive.narrow;
  const WideChar* archiveWide = options.archive.wide[0] != 0 ? options.archive.wide : nullptr;
  int64_t signatureAt = 0;
  uint16_t mainFlags = 0;
  {
    DiskFile peek;
    peek.reportErrors = false;
    if (!peek.Open(archiveName, archiveWide)) {
      std::fprintf(stderr, "vok: cannot open %s\n", options.archiveArg.c_str());
      return OpenError;
    }
    if (!PeekArchiveStart(peek, signatureAt, mainFlags)) {
      std::fprintf(stderr, "vok: %s is not an archive\n", options.archiveArg.c_str());
      return FatalError;
    }
  }
  if ((mainFlags & MainEncryptVersion) != 0) {
    std::fprintf(stderr, "vok: %s has a header version this version cannot rewrite\n", options.archiveArg.c_str());
    return FatalError;
  }
  const bool encryptedHeaders = (mainFlags & MainEncryptedHeaders) != 0;
  if (encryptedHeaders && !options.havePassword) {
    if (!options.askPassword) {
      std::fprintf(stderr,
                   "vok: the headers of %s are encrypted: its comment can be changed only with its password (-p)\n",
                   options.archiveArg.c_str());
      return FatalError;
    }
    if (!ReadSecretLine("Enter password: ", options.password.text, MaxPassword, nullptr) ||
        options.password.empty()) {
      std::fprintf(stderr, "vok: no password given\n");
      return FatalError;
    }
    options.havePassword = true;
  }

  // The reader walks the old archive: the password checks the headers.
  ExtractionSettings settings;
  if (options.havePassword) CopyString(settings.password, options.password.c_str(), MaxPassword);
  ArchiveReader reader(&settings);
  if (!reader.OpenOrReport(archiveName, archiveWide)) {
    RecordError(OpenError);
    return g_errorState.exitCode;
  }
  if (!reader.ReadArchiveStart(false) || !reader.IsOpen() || reader.signaturePos != signatureAt) {
    // A wrong password has been reported by the reader already.
    if (g_errorState.exitCode != Success) return g_errorState.exitCode;
    std::fprintf(stderr, "vok: %s is not an archive that can be rewritten\n", options.archiveArg.c_str());
    return FatalError;
  }

  const std::string temporary = TemporaryName(archiveName);
  if (temporary.empty()) {
    std::fprintf(stderr, "vok: no free temporary name beside %s\n", options.archiveArg.c_str());
    return CreateError;
  }
  ArchiveWriter writer;
  auto fail = [&](int code) {
    std::fprintf(stderr, "vok: %s\n", writer.ErrorMessage()[0] != 0 ? writer.ErrorMessage() : "cannot rewrite the archive");
    writer.Abort();
    return code;
  };
  // The module of a self-extractor goes over as it is.
  if (signatureAt > 0) {
    std::vector<uint8_t> moduleBytes(static_cast<size_t>(signatureAt));
    reader.Seek(SeekFromStart, 0);
    if (reader.Read(moduleBytes.data(), uint32_t(moduleBytes.size())) != int32_t(moduleBytes.size()) ||
        !writer.SetModule(moduleBytes.data(), moduleBytes.size()))
      return fail(FatalError);
  }
  // A new comment is encrypted as the headers are; old blocks keep their own salts.
  if (encryptedHeaders && !writer.SetEncryption(options.password.c_str(), true)) return fail(FatalError);
  if (!writer.Create(temporary.c_str(), nullptr, uint16_t(mainFlags & (MainSolid | MainNumberedVolumes)))) {
    std::fprintf(stderr, "vok: %s\n", writer.ErrorMessage());
    return CreateError;
  }
  ServiceData data;
  ServiceBlockSpec blockSpec;
  if (!text.bytes.empty()) {
    if (!MakeCommentBlock(text, options.method, data, blockSpec) || !writer.AddServiceBlock(blockSpec))
      return fail(WriteError);
  }

  // The service blocks right after the main block are where the comment
  // stands: the old one is left out, the others go over. Everything from the
  // first block of another kind on is copied as it is, to the end of the file.
  reader.Seek(SeekFromStart, signatureAt + SignatureSize + reader.mainBlock.headSize);
  int64_t restFrom = reader.Tell();
  int removed = 0;
  for (;;) {
    const int64_t at = reader.Tell();
    const int parsed = reader.ReadBlockHeader();
    if (!reader.IsOpen() || reader.brokenHeader) {
      writer.Abort();
      std::fprintf(stderr, "vok: %s has a damaged header (or the password is wrong); left as it is\n",
                   options.archiveArg.c_str());
      return g_errorState.exitCode != Success ? g_errorState.exitCode : FatalError;
    }
    if (parsed == 0 || reader.lastBlockType != ServiceBlockType) {
      restFrom = at;
      break;
    }
    if (std::strcmp(reader.serviceBlock.name, "CMT") == 0) {
      removed++;
    } else if (!writer.CopyBlocks(reader, reader.currentBlockPos, reader.nextBlockPos - reader.currentBlockPos)) {
      return fail(WriteError);
    }
    reader.SkipToNextBlock();
  }
  const int64_t size = reader.FileSize();
  if (size < restFrom) return fail(FatalError);
  if (!writer.CopyBlocks(reader, restFrom, size - restFrom) || !writer.Finish(false)) return fail(WriteError);
  reader.Close();

  if (!ReplaceArchive(temporary, ForCRuntime(archiveName))) {
    DeleteFileByName(temporary.c_str(), nullptr);
    std::fprintf(stderr, "vok: cannot replace %s; it is left as it was\n", options.archiveArg.c_str());
    return WriteError;
  }
  if (!options.quiet) {
    if (text.bytes.empty())
      std::printf(removed > 0 ? "Comment removed\n" : "No comment to remove\n");
    else
      std::printf(removed > 0 ? "Comment replaced\n" : "Comment added\n");
  }
  return Success;
}

}  // namespace vok::cli
