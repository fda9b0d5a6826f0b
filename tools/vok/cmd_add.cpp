// vok a: packs files and folders into a new archive.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli.hpp"
#include "crypt/crc32.hpp"
#include "pack/archive_writer.hpp"
#include "pack/filtered_source.hpp"
#include "pack/lz_encoder.hpp"
#include "pack/service_data.hpp"
#include "pack/solid_order.hpp"
#include "pack/stream_packer.hpp"
#include "pack/vm_assembler.hpp"
#include "platform/errors.hpp"
#include "platform/file_streams.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"
#include "ui/console/console_ui.hpp"

namespace vok::cli {

namespace {

// An archived name being built: narrow and wide forms kept in step.
struct ArcName {
  char narrow[MaxPath] = {};
  WideChar wide[MaxPath] = {};
  bool useWide = false;  // some part of the name needs the wide form
};

class Packer {
 public:
  Packer(const Options& options, ArchiveWriter& writer) : options_(options), writer_(writer) {}

  bool Start() {
    FullPathName(options_.archive.narrow, archiveFull_);
    return true;
  }

  // One path from the command line.
  void AddPath(const CliPath& path, const std::string& shown) {
    char narrow[MaxPath];
    WideChar wide[MaxPath];
    CopyString(narrow, path.narrow, MaxPath);
    CopyWide(wide, path.wide, MaxPath);
    StripTrailingSeparators(narrow);
    StripTrailingSeparatorsW(wide);

    if (HasWildcards(narrow, wide)) {
      char folder[MaxPath];
      GetFolderPart(narrow, folder, MaxPath);
      ArcName prefix;
      MakeTopName(folder, nullptr, prefix);
      StripTrailingSeparators(prefix.narrow);
      AddMatches(narrow, wide, prefix);
      return;
    }
    uint32_t attributes = GetAttributes(narrow, wide);
    if (attributes == InvalidAttributes) {
      Warn("cannot find %s: skipped", shown.c_str());
      return;
    }
    ArcName name;
    MakeTopName(narrow, wide, name);
    if (IsDirAttributes(attributes)) {
      AddFolderContents(narrow, wide, name);
      DirEntry entry;
      if (name.narrow[0] != 0 && FindOne(narrow, wide, entry)) AddFolderEntry(entry, name);
      return;
    }
    DirEntry entry;
    if (!FindOne(narrow, wide, entry)) {
      Warn("cannot read %s: skipped", shown.c_str());
      return;
    }
    if (name.narrow[0] == 0) {
      Warn("%s has no name to store: skipped", shown.c_str());
      return;
    }
    AddFileEntry(entry, name);
  }

  bool failed() const { return writer_.Failed(); }
  int files = 0, folders = 0;
  uint64_t bytes = 0;

 private:
  static void StripTrailingSeparators(char* s) {
    size_t n = std::strlen(s);
    while (n > 1 && IsPathSeparator(s[n - 1]) && !(n == 3 && s[1] == ':')) s[--n] = 0;
  }
  static void StripTrailingSeparatorsW(WideChar* s) {
    int n = WideLength(s);
    while (n > 1 && (s[n - 1] == u'\\' || s[n - 1] == u'/') && !(n == 3 && s[1] == u':')) s[--n] = 0;
  }

  void Warn(const char* format, const char* argument) {
    char text[2 * MaxPath];
    std::snprintf(text, sizeof text, format, argument);
    LogError("%s", text);
    RecordError(Warning);
  }

  // The stored form of a path from the command line: no drive, no leading
  // separators, no climbing out with "..": what extraction would keep anyway.
  static void MakeTopName(const char* narrow, const WideChar* wide, ArcName& name) {
    SafeRelativeName(narrow, name.narrow, MaxPath);
    if (std::strcmp(name.narrow, ".") == 0) name.narrow[0] = 0;
    if (wide != nullptr && wide[0] != 0) {
      SafeRelativeNameW(wide, name.wide, MaxPath);
      if (name.wide[0] == u'.' && name.wide[1] == 0) name.wide[0] = 0;
      name.useWide = name.wide[0] != 0;
    }
  }

  static bool Join(const ArcName& prefix, const DirEntry& entry, ArcName& out) {
    out = ArcName();
    const char* part = NamePartOf(entry.name);
    if (prefix.narrow[0] != 0) {
      CopyString(out.narrow, prefix.narrow, MaxPath);
      AppendString(out.narrow, "\\", MaxPath);
    }
    if (std::strlen(out.narrow) + std::strlen(part) >= size_t(MaxPath)) return false;
    AppendString(out.narrow, part, MaxPath);
    out.useWide = prefix.useWide || entry.wideName[0] != 0;
    if (out.useWide) {
      // The wide form of the prefix (or its narrow form widened) plus the wide name part.
      WideChar widePart[MaxPath];
      if (entry.wideName[0] != 0)
        CopyWide(widePart, PointToNameW(entry.wideName), MaxPath);
      else if (!NarrowToWide(part, widePart, MaxPath))
        return false;
      if (prefix.narrow[0] != 0) {
        if (prefix.useWide)
          CopyWide(out.wide, prefix.wide, MaxPath);
        else if (!NarrowToWide(prefix.narrow, out.wide, MaxPath))
          return false;
        AppendWide(out.wide, u"\\", MaxPath);
      }
      if (WideLength(out.wide) + WideLength(widePart) >= MaxPath) return false;
      AppendWide(out.wide, widePart, MaxPath);
    }
    return true;
  }

  void Fill(const DirEntry& entry, const ArcName& name, ArchiveEntry& out) {
    out.name = name.narrow;
    out.wideName = name.useWide ? name.wide : nullptr;
    out.attributes = entry.attributes;
    out.mtime = entry.mtime;
    out.ctime = entry.ctime;
    out.atime = entry.atime;
    out.size = entry.isDirectory ? 0 : entry.size;
  }

  void Shown(const ArcName& name, char* out) {
    if (!name.useWide || !WideToNarrow(name.wide, out, MaxPath)) CopyString(out, name.narrow, MaxPath);
  }

  void AddFolderEntry(const DirEntry& entry, const ArcName& name) {
    ArchiveEntry arcEntry;
    Fill(entry, name, arcEntry);
    if (!writer_.AddFolder(arcEntry)) {
      if (!writer_.Failed()) Warn("%s", writer_.ErrorMessage());
      return;
    }
    folders++;
  }

  void AddFileEntry(const DirEntry& entry, const ArcName& name) {
    char full[MaxPath];
    FullPathName(entry.name, full);
    if (StrEqual(full, archiveFull_) == 0) return;  // never the archive into itself
    char shown[MaxPath];
    Shown(name, shown);
    DiskFile source;
    source.reportErrors = false;
    if (!source.Open(entry.name, entry.wideName[0] != 0 ? entry.wideName : nullptr)) {
      Warn("cannot open %s: skipped", entry.name);
      return;
    }
    if (!options_.quiet) LogFormatted("Adding    %s", shown);
    ArchiveEntry arcEntry;
    Fill(entry, name, arcEntry);
    // The size as the open file has it now, not as the folder listing had it.
    int64_t size = source.FileSize();
    if (size >= 0) arcEntry.size = uint64_t(size);
    if (options_.method != 0 && arcEntry.size > 0) {
      const Packed packed = AddPackedFile(arcEntry, source);
      if (packed == Packed::Failed) return;
      if (packed == Packed::Attached) {
        AddEntryExtras(entry, shown);
        return;
      }
      if (packed == Packed::Done) {
        files++;
        bytes += arcEntry.size;
        AddEntryExtras(entry, shown);
        return;
      }
      // Store it instead: the stream did not come out smaller, or the file
      // did not read as announced (storing it says why).
      if (!source.Seek(SeekFromStart, 0)) {
        Warn("cannot read %s: skipped", entry.name);
        return;
      }
    }
    if (!writer_.AddStoredFile(arcEntry, source)) {
      if (!writer_.Failed()) Warn("%s: skipped", writer_.ErrorMessage());
      return;
    }
    files++;
    bytes += arcEntry.size;
    AddEntryExtras(entry, shown);
  }

  // A stream larger than this is left out with a warning: its data is packed
  // in memory, and the reader unpacks it in one piece.
  static constexpr uint64_t MaxStreamSize = uint64_t(64) << 20;

  // One service block of the entry just added: its data packed like file data
  // (and encrypted as file data is).
  void AddEntryService(const char* name, const std::vector<uint8_t>& serviceData, const uint8_t* data, size_t size,
                       const char* shown) {
    ServiceData packed;
    if (!PackServiceData(data, size, options_.method, packed)) {
      char what[MaxPath + 64];
      std::snprintf(what, sizeof what, "the %s block of %s", name, shown);
      Warn("%s is too large: left out", what);
      return;
    }
    ServiceBlockSpec blockSpec;
    blockSpec.name = name;
    packed.FillSpec(blockSpec);
    blockSpec.serviceData = serviceData.empty() ? nullptr : serviceData.data();
    blockSpec.serviceDataSize = uint32_t(serviceData.size());
    blockSpec.entryData = true;
    if (!writer_.AddServiceBlock(blockSpec) && !writer_.Failed()) Warn("%s: left out", writer_.ErrorMessage());
  }

  // -ow and -os: the file's security descriptor and its alternate data streams,
  // in service blocks right after its entry.
  void AddEntryExtras(const DirEntry& entry, const char* shown) {
    if (!extras_ || writer_.Failed()) return;
    const WideChar* wide = entry.wideName[0] != 0 ? entry.wideName : nullptr;
    if (options_.saveSecurity) {
      DynArray<uint8_t> descriptor;
      if (ReadFileSecurity(entry.name, wide, descriptor))
        AddEntryService("ACL", {}, descriptor.Items(), size_t(descriptor.Count()), shown);
      else
        Warn("cannot read the security descriptor of %s", shown);
    }
    if (!options_.saveStreams) return;
    DynArray<FileStream> streams;
    if (!ListFileStreams(entry.name, wide, streams)) {
      Warn("cannot list the streams of %s", shown);
      return;
    }
    for (int32_t i = 0; i < streams.Count() && !writer_.Failed(); i++) {
      const FileStream& stream = streams[i];
      WideChar widePath[MaxPath];
      if (wide != nullptr)
        CopyWide(widePath, wide, MaxPath);
      else if (!NarrowToWide(entry.name, widePath, MaxPath))
        widePath[0] = 0;
      if (widePath[0] == 0 || WideLength(widePath) + WideLength(stream.name) >= MaxPath) {
        Warn("name too long for a stream of %s: left out", shown);
        continue;
      }
      AppendWide(widePath, stream.name, MaxPath);
      char narrowPath[MaxPath];
      if (!WideToNarrow(widePath, narrowPath, MaxPath)) narrowPath[0] = 0;
      char streamShown[MaxPath];
      if (!WideToNarrow(stream.name, streamShown, MaxPath)) CopyString(streamShown, ":?", MaxPath);
      if (stream.size > MaxStreamSize) {
        Warn("a stream of %s is larger than 64 MiB: left out", shown);
        continue;
      }
      DiskFile file;
      file.reportErrors = false;
      std::vector<uint8_t> data(size_t(stream.size));
      if (!file.Open(narrowPath, widePath) ||
          (!data.empty() && file.Read(data.data(), uint32_t(data.size())) != int32_t(data.size()))) {
        Warn("cannot read a stream of %s: left out", shown);
        continue;
      }
      // The name as the reader appends it to the output path: UTF-16, low
      // byte first, with its leading ':'.
      std::vector<uint8_t> nameBytes(size_t(WideLength(stream.name)) * 2);
      WideToBytes(stream.name, nameBytes.data(), WideLength(stream.name));
      AddEntryService("STM", nameBytes, data.data(), data.size(), shown);
      if (!options_.quiet) LogFormatted("Adding    %s%s", shown, streamShown);
    }
  }

  // The file's bytes as announced: CRC32 on the way, nothing past the size.
  class FileSource : public LzSource {
   public:
    FileSource(DiskFile& file, uint64_t size) : file_(file), left_(size) {}
    int32_t Read(uint8_t* buffer, uint32_t count) override {
      if (left_ < count) count = uint32_t(left_);
      if (count == 0) return 0;
      const int32_t got = file_.ReadOnce(buffer, count);
      if (got > 0) {
        crc = Crc32Update(crc, buffer, uint32_t(got));
        left_ -= uint32_t(got);
      }
      return got;
    }
    bool complete() const { return left_ == 0; }
    uint32_t crc = 0xFFFFFFFFu;

   private:
    DiskFile& file_;
    uint64_t left_;
  };

  // Packed data into the open file block; stops once it is no smaller than the file.
  class BlockSink : public LzSink {
   public:
    BlockSink(ArchiveWriter& writer, uint64_t limit) : writer_(writer), limit_(limit) {}
    bool Write(const uint8_t* data, uint32_t count) override {
      written_ += count;
      if (written_ >= limit_) return false;
      if (!writer_.WritePacked(data, count)) {
        failed = true;
        return false;
      }
      return true;
    }
    bool failed = false;

   private:
    ArchiveWriter& writer_;
    uint64_t limit_;
    uint64_t written_ = 0;
  };

  // Attached: done, and counted already (with the size the program gives).
  enum class Packed { Done, Attached, StoreInstead, Failed };

  // Files up to this size are read whole, so that filters and PPM can be
  // chosen for their parts; larger ones are packed with LZ as they are read.
  static constexpr uint64_t MaxWholeFile = uint64_t(128) << 20;

  PackSettings Settings() const {
    // PPM order and memory by level (-m1 .. -m5).
    static const int orders[6] = {4, 4, 4, 6, 8, 8}, memories[6] = {8, 8, 8, 16, 32, 64};
    PackSettings settings;
    settings.level = options_.method;
    settings.filters = options_.filters;
    settings.ppm = options_.ppm;
    settings.ppmOrder = options_.ppmOrder != 0 ? options_.ppmOrder : orders[options_.method];
    settings.ppmMemoryMiB = options_.ppmMemory != 0 ? options_.ppmMemory : memories[options_.method];
    return settings;
  }

  // A solid file continues the stream of the file before it; after a file
  // that was stored or refused, a new stream starts (and the file is not
  // marked solid).
  LzStream NextStream() const {
    if (!options_.solid) return LzStream::Alone;
    return packer_.CanContinue() ? LzStream::SolidNext : LzStream::SolidStart;
  }

  bool BeginBlock(const ArchiveEntry& entry, LzStream stream) {
    FileBlockOptions blockOptions;
    blockOptions.method = uint8_t(MethodStored + options_.method);
    blockOptions.unpVer = 29;
    if (stream == LzStream::SolidNext) blockOptions.extraFlags = FileSolid;
    if (writer_.BeginFileBlock(entry, blockOptions)) return true;
    if (!writer_.Failed()) Warn("%s: skipped", writer_.ErrorMessage());
    return false;
  }

  // After the packed data went into the block: ends it, or cancels it when
  // the stream stopped, the file did not read as announced or the data did
  // not come out smaller (StoreInstead: storing it says why).
  Packed EndBlock(LzResult result, bool complete, uint32_t crc, const BlockSink& output) {
    if (output.failed) {
      packer_.DropStream();
      return Packed::Failed;  // the archive itself failed
    }
    if (result == LzResult::Done && complete) {
      if (!writer_.EndFileBlock(crc)) return Packed::Failed;
      return Packed::Done;
    }
    // The stream this file went into is gone with it (a file that changed
    // while it was read leaves a stream that decoded data nobody will see).
    packer_.DropStream();
    if (!writer_.CancelFileBlock()) return Packed::Failed;
    return Packed::StoreInstead;
  }

  Packed AddPackedFile(const ArchiveEntry& arcEntry, DiskFile& source) {
    if (arcEntry.size <= MaxWholeFile) return AddWholeFile(arcEntry, source);
    const LzStream stream = NextStream();
    if (!BeginBlock(arcEntry, stream)) return Packed::Failed;
    FileSource input(source, arcEntry.size);
    // Storing a file of a solid stream makes the next file start a stream of
    // its own, with a table set of its own: growth up to about that much is
    // accepted there.
    BlockSink output(writer_, options_.solid ? arcEntry.size + 256 : arcEntry.size);
    const LzResult result = packer_.PackStreamed(input, Settings(), stream, output);
    uint8_t probe;
    const bool complete = result == LzResult::Done && input.complete() && source.ReadOnce(&probe, 1) == 0;
    return EndBlock(result, complete, input.crc ^ 0xFFFFFFFFu, output);
  }

  // Reads up to size bytes, fewer where the file ends or fails first.
  static size_t ReadUpTo(DiskFile& file, uint8_t* data, size_t size) {
    size_t got = 0;
    while (got < size) {
      const int32_t n = file.ReadOnce(data + got, uint32_t(std::min<size_t>(size - got, 1u << 20)));
      if (n <= 0) break;
      got += size_t(n);
    }
    return got;
  }

  // The whole file in memory: its parts packed with LZ (filtered where that
  // pays) or PPM (where it looks like text and beats LZ), or run through the
  // attached program.
  Packed AddWholeFile(const ArchiveEntry& arcEntry, DiskFile& source) {
    std::vector<uint8_t> data(size_t(arcEntry.size));
    const size_t got = ReadUpTo(source, data.data(), data.size());
    uint8_t probe;
    // A file that does not read as announced is stored, which says why.
    if (got != data.size() || source.ReadOnce(&probe, 1) != 0) return Packed::StoreInstead;

    const PackSettings settings = Settings();
    const LzStream stream = NextStream();
    const bool attached = !options_.vmProgram.empty();
    ArchiveEntry entry = arcEntry;
    std::vector<uint8_t> output;
    std::vector<PackStretch> plan;
    uint32_t crc;
    if (attached) {
      packer_.Attach(options_.vmProgram, data.data(), data.size(), stream, output);
      entry.size = output.size();
      crc = Crc32(output.data(), uint32_t(output.size()));
    } else {
      plan = packer_.Plan(entry.name, data.data(), data.size(), settings, stream);
      crc = Crc32(data.data(), uint32_t(data.size()));
    }
    if (!BeginBlock(entry, stream)) return Packed::Failed;
    // What the program turns out exists only as packed data: it is kept
    // whatever its size.
    uint64_t limit = options_.solid ? entry.size + 256 : entry.size;
    if (attached) limit = UINT64_MAX;
    BlockSink sink(writer_, limit);
    const LzResult result = attached ? packer_.PackAttached(settings, sink)
                                     : packer_.PackFile(entry.name, data.data(), data.size(), plan, settings, stream, sink);
    const Packed packed = EndBlock(result, true, crc, sink);
    if (packed == Packed::Done && attached) {
      files++;
      bytes += entry.size;
      return Packed::Attached;
    }
    return packed;
  }

  void AddMatches(const char* mask, const WideChar* wideMask, const ArcName& prefix) {
    DirSearch search;
    if (wideMask != nullptr && wideMask[0] != 0) search.SetMaskW(wideMask);
    search.SetMask(mask);
    DirEntry entry;
    if (options_.solid) {
      // A solid stream gets the folder's files in an order that packs
      // smaller (by type, and like files together), then its subfolders.
      std::vector<KeptEntry> found;
      while (!writer_.Failed() && search.Next(entry)) found.push_back(Keep(entry));
      if (entry.error) Warn("cannot read the folder of %s", mask);
      for (size_t i : SolidFolderOrder(found)) {
        if (writer_.Failed()) return;
        Restore(found[i], entry);
        AddMatch(entry, prefix);
      }
      return;
    }
    while (!writer_.Failed() && search.Next(entry)) AddMatch(entry, prefix);
    if (entry.error) Warn("cannot read the folder of %s", mask);
  }

  void AddMatch(const DirEntry& entry, const ArcName& prefix) {
    ArcName name;
    if (!Join(prefix, entry, name)) {
      Warn("name too long: %s: skipped", entry.name);
      return;
    }
    if (entry.isDirectory) {
      // A folder's entry follows its contents: extraction makes the folder
      // when its first file needs it and gives it its times and attributes
      // last, so creating the files does not change its time and a
      // read-only folder does not keep its own contents out.
      AddFolderContents(entry.name, entry.wideName, name);
      AddFolderEntry(entry, name);
    } else {
      AddFileEntry(entry, name);
    }
  }

  // Files in SolidOrder (large ones sketched from their content; a file
  // that cannot be read here is left to fail where it is added), then the
  // subfolders by name.
  // A folder entry kept while the rest of the folder is read: the names
  // take what they need rather than the full buffers of a DirEntry.
  struct KeptEntry {
    std::string name;
    std::u16string wideName;
    DirEntryInfo info;
  };
  static KeptEntry Keep(const DirEntry& e) { return {e.name, e.wideName, e}; }
  static void Restore(const KeptEntry& k, DirEntry& e) {
    e = DirEntry();
    static_cast<DirEntryInfo&>(e) = k.info;
    CopyString(e.name, k.name.c_str(), MaxPath);
    CopyWide(e.wideName, k.wideName.c_str(), MaxPath);
  }

  static std::vector<size_t> SolidFolderOrder(const std::vector<KeptEntry>& found) {
    std::vector<SolidItem> files;
    std::vector<size_t> fileAt, folderAt;
    std::vector<uint8_t> data;
    for (size_t i = 0; i < found.size(); i++) {
      const KeptEntry& e = found[i];
      if (e.info.isDirectory) {
        folderAt.push_back(i);
        continue;
      }
      SolidItem item;
      item.name = NamePartOf(e.name.c_str());
      if (e.info.size >= SketchMinSize && e.info.size <= MaxWholeFile) {
        DiskFile file;
        file.reportErrors = false;
        if (file.Open(e.name.c_str(), e.wideName.empty() ? nullptr : e.wideName.c_str())) {
          data.resize(size_t(e.info.size));
          item.sketch = SketchContent(data.data(), ReadUpTo(file, data.data(), data.size()));
        }
      }
      files.push_back(item);
      fileAt.push_back(i);
    }
    std::vector<size_t> order;
    order.reserve(found.size());
    for (size_t k : SolidOrder(files)) order.push_back(fileAt[k]);
    std::sort(folderAt.begin(), folderAt.end(),
              [&found](size_t a, size_t b) { return found[a].name < found[b].name; });
    order.insert(order.end(), folderAt.begin(), folderAt.end());
    return order;
  }

  void AddFolderContents(const char* folder, const WideChar* wideFolder, const ArcName& prefix) {
    char mask[MaxPath];
    WideChar wideMask[MaxPath] = {};
    CopyString(mask, folder, MaxPath);
    size_t n = std::strlen(mask);
    if (n + 2 >= size_t(MaxPath)) {
      Warn("name too long: %s: skipped", folder);
      return;
    }
    if (n > 0 && !IsPathSeparator(mask[n - 1])) AppendString(mask, "\\", MaxPath);
    AppendString(mask, "*", MaxPath);
    if (wideFolder != nullptr && wideFolder[0] != 0) {
      CopyWide(wideMask, wideFolder, MaxPath);
      int w = WideLength(wideMask);
      if (w + 2 >= MaxPath) {
        Warn("name too long: %s: skipped", folder);
        return;
      }
      if (w > 0 && wideMask[w - 1] != u'\\' && wideMask[w - 1] != u'/') AppendWide(wideMask, u"\\", MaxPath);
      AppendWide(wideMask, u"*", MaxPath);
    }
    AddMatches(mask, wideMask, prefix);
  }

  const Options& options_;
  ArchiveWriter& writer_;
  StreamPacker packer_;
  // -os / -ow where the system has streams and descriptors.
  bool extras_ = (options_.saveStreams || options_.saveSecurity) && HasStreamsAndSecurity();
  char archiveFull_[MaxPath] = {};
};

}  // namespace

namespace {

// Reads and assembles the --vm-program file; false after saying why.
bool LoadVmProgram(Options& options) {
  const std::string& path = options.vmProgramArg;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "vok: cannot open %s\n", path.c_str());
    return false;
  }
  std::string text;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) text.append(chunk, n);
  const bool readFailed = std::ferror(f) != 0;
  std::fclose(f);
  if (readFailed) {
    std::fprintf(stderr, "vok: cannot read %s\n", path.c_str());
    return false;
  }
  std::string error;
  if (!AssembleVmProgram(text, options.vmProgram, error)) {
    std::fprintf(stderr, "vok: %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  // The program travels in one definition, whose body holds at most 65535
  // bytes.
  constexpr size_t MaxProgram = 0xFF00;
  if (options.vmProgram.size() > MaxProgram) {
    std::fprintf(stderr, "vok: %s: the program takes %zu bytes; at most %zu fit\n", path.c_str(),
                 options.vmProgram.size(), MaxProgram);
    return false;
  }
  return true;
}

// The module named by -sfx, or the one --sfx-arch chooses beside this program
// (voksfx.exe or voksfx32.exe); false after
// saying why (naming the module) when it cannot carry an archive.
bool LoadSfxModule(const Options& options, std::vector<uint8_t>& module) {
  std::string path = options.sfxModule;
  const char* defaultModule = DefaultSfxModule(options.sfxArch);
  if (path.empty()) {
    char own[MaxPath];
    if (!OwnExecutablePath(own, MaxPath, nullptr, 0)) {
      std::fprintf(stderr, "vok: cannot find the folder of vok to look for %s there; name the module: -sfxMODULE\n",
                   defaultModule);
      return false;
    }
    char folder[MaxPath];
    GetFolderPart(own, folder, MaxPath);
    path = folder;
    if (!path.empty() && !IsPathSeparator(path.back())) path += '/';
    path += defaultModule;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "vok: cannot open the self-extractor module %s\n", path.c_str());
    return false;
  }
  // Beyond this there is no need to read on: such a module is refused anyway.
  constexpr size_t ReadLimit = size_t(64) << 20;
  module.clear();
  uint8_t chunk[65536];
  size_t n;
  while (module.size() <= ReadLimit && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    module.insert(module.end(), chunk, chunk + n);
  const bool readFailed = std::ferror(f) != 0;
  std::fclose(f);
  if (readFailed) {
    std::fprintf(stderr, "vok: cannot read the self-extractor module %s\n", path.c_str());
    return false;
  }
  size_t at = 0;
  switch (CheckSfxModule(module.data(), module.size(), &at)) {
    case SfxModuleProblem::None:
      return true;
    case SfxModuleProblem::Empty:
      std::fprintf(stderr, "vok: the self-extractor module %s is empty\n", path.c_str());
      return false;
    case SfxModuleProblem::TooShort:
      std::fprintf(stderr, "vok: the self-extractor module %s has only %zu bytes: an archive after it would not be found\n",
                   path.c_str(), module.size());
      return false;
    case SfxModuleProblem::HasSignature:
      std::fprintf(stderr,
                   "vok: the self-extractor module %s contains an archive signature (at offset %zu): it would be taken "
                   "for the archive\n",
                   path.c_str(), at);
      return false;
    case SfxModuleProblem::TooLarge:
      std::fprintf(stderr,
                   "vok: the self-extractor module %s is too large (%s%zu bytes, at most %u): the archive after it "
                   "would not be found\n",
                   path.c_str(), module.size() > ReadLimit ? "over " : "", module.size(), unsigned(MaxSfxModuleSize));
      return false;
  }
  return false;
}

// NAME.exe for the archive name NAME.ext (or NAME): the extension of the name
// part replaced. False when the result does not fit.
template <typename Char>
bool ReplaceExtensionWithExe(Char* name, int size) {
  int length = 0;
  while (name[length] != 0) length++;
  int dot = -1;
  for (int i = length - 1; i >= 0 && name[i] != Char('\\') && name[i] != Char('/'); i--) {
    if (name[i] == Char('.')) {
      dot = i;
      break;
    }
  }
  // A leading dot of the name part belongs to the name, not to an extension.
  if (dot > 0 && name[dot - 1] != Char('\\') && name[dot - 1] != Char('/')) length = dot;
  if (length + 5 > size) return false;
  const char exe[] = ".exe";
  for (int i = 0; i < 5; i++) name[length + i] = Char(exe[i]);
  return true;
}

void ReplaceExtensionWithExe(CliPath& path) {
  if (!ReplaceExtensionWithExe(path.narrow, MaxPath)) path.tooLong = true;
  if (path.wide[0] != 0 && !ReplaceExtensionWithExe(path.wide, MaxPath)) path.tooLong = true;
}

// -t: the new archive decoded as t decodes it. An archive with a file that
// fails is removed (every volume), so that nobody ships it; exit code 3.
int SelfTest(const Options& options, int volumeCount) {
  const int packCode = g_errorState.exitCode;
  ResetErrorState();
  VolumeNaming naming;
  naming.extensionScheme = options.volumeExtScheme;
  naming.firstIsModule = options.sfx;
  const std::string first = volumeCount > 0 ? VolumePartName(options.archive.narrow, 0, volumeCount, naming) : "";
  if (!options.quiet) std::printf("Testing %s\n", first.empty() ? options.archiveArg.c_str() : first.c_str());
  const int testCode = TestNewArchive(options, first.empty() ? nullptr : first.c_str());
  if (testCode == Success) {
    if (!options.quiet) std::printf("All OK\n");
    ResetErrorState();
    if (packCode != Success) RecordError(packCode);
    return packCode;
  }
  if (volumeCount > 0) {
    for (int i = 0; i < volumeCount; i++)
      DeleteFileByName(VolumePartName(options.archive.narrow, i, volumeCount, naming).c_str(), nullptr);
  } else {
    DeleteFileByName(options.archive.narrow, options.archive.wide[0] != 0 ? options.archive.wide : nullptr);
  }
  std::fprintf(stderr, "vok: the new archive %s failed its test (exit code %d) and was removed\n",
               options.archiveArg.c_str(), testCode);
  return CrcError;
}

}  // namespace

int RunAdd(const Options& constOptions) {
  Options options = constOptions;
  if (!options.vmProgramArg.empty() && !LoadVmProgram(options)) return FatalError;
  // Everything that can be refused is refused before anything is written.
  CommentText comment;
  if (options.haveComment && !LoadCommentFile(options, comment)) return FatalError;
  std::vector<uint8_t> module;
  if (options.sfx) {
    if (!LoadSfxModule(options, module)) return FatalError;
    if (options.volumeSize == 0) {
      ReplaceExtensionWithExe(options.archive);
      if (options.archive.tooLong) {
        std::fprintf(stderr, "vok: path too long: %s\n", options.archiveArg.c_str());
        return FatalError;
      }
      char shown[MaxPath];
      CopyString(shown, options.archiveArg.c_str(), MaxPath);
      if (ReplaceExtensionWithExe(shown, MaxPath)) options.archiveArg = shown;
    }
    if (!BrandSfxModule(options, module)) return FatalError;
  }
  if ((options.saveStreams || options.saveSecurity) && !HasStreamsAndSecurity())
    std::fprintf(stderr, "vok: note: files on this system have no %s; %s ignored\n",
                 options.saveStreams && options.saveSecurity ? "alternate data streams or security descriptors"
                 : options.saveStreams                       ? "alternate data streams"
                                                             : "security descriptors",
                 options.saveStreams && options.saveSecurity ? "-os and -ow are" : options.saveStreams ? "-os is" : "-ow is");
  if (GetAttributes(options.archive.narrow, options.archive.wide) != InvalidAttributes) {
    std::fprintf(stderr, "vok: %s already exists; this version makes new archives only: remove it or choose another name\n",
                 options.archiveArg.c_str());
    return CreateError;
  }
  ArchiveWriter writer;
  if (options.havePassword && !writer.SetEncryption(options.password.c_str(), options.encryptHeaders)) {
    std::fprintf(stderr, "vok: %s\n", writer.ErrorMessage());
    return FatalError;
  }
  if (!module.empty() && !writer.SetModule(module.data(), module.size())) {
    std::fprintf(stderr, "vok: %s\n", writer.ErrorMessage());
    return FatalError;
  }
  if (options.volumeSize != 0) {
    VolumeNaming naming;
    naming.extensionScheme = options.volumeExtScheme;
    naming.firstIsModule = options.sfx;
    const std::string firstVolume = UnsizedVolumePartName(options.archive.narrow, 0, naming);
    if (!firstVolume.empty() && GetAttributes(firstVolume.c_str(), nullptr) != InvalidAttributes) {
      std::fprintf(stderr, "vok: %s already exists; this version makes new archives only: remove it or choose another name\n",
                   firstVolume.c_str());
      return CreateError;
    }
    if (!writer.SetVolumes(options.volumeSize, naming)) {
      std::fprintf(stderr, "vok: %s\n", writer.ErrorMessage());
      return FatalError;
    }
  }
  if (!writer.Create(options.archive.narrow, options.archive.wide[0] != 0 ? options.archive.wide : nullptr,
                     options.solid ? MainSolid : 0)) {
    std::fprintf(stderr, "vok: %s\n", writer.ErrorMessage());
    return CreateError;
  }
  // The comment goes right after the main block: the reader looks for it only
  // among the service blocks there.
  if (!comment.bytes.empty()) {
    ServiceData data;
    ServiceBlockSpec blockSpec;
    if (!MakeCommentBlock(comment, options.method, data, blockSpec) || !writer.AddServiceBlock(blockSpec)) {
      std::fprintf(stderr, "vok: the comment: %s\n", writer.ErrorMessage()[0] != 0 ? writer.ErrorMessage() : "too large");
      writer.Abort();
      return WriteError;
    }
  }
  Packer packer(options, writer);
  packer.Start();
  for (size_t i = 0; i < options.paths.size() && !packer.failed(); i++)
    packer.AddPath(options.paths[i], options.pathArgs[i]);
  if (packer.failed() || !writer.Finish()) {
    std::fprintf(stderr, "vok: %s\n", writer.ErrorMessage());
    writer.Abort();
    return WriteError;
  }
  if (!options.quiet)
    std::printf("%d file%s, %d folder%s, %llu bytes\n", packer.files, packer.files == 1 ? "" : "s", packer.folders,
                packer.folders == 1 ? "" : "s", static_cast<unsigned long long>(packer.bytes));
  if (options.selfTest) return SelfTest(options, writer.VolumeCount());
  return g_errorState.exitCode;
}

}  // namespace vok::cli
