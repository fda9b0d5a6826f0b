#include "pack/pe_resources.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace vok {

namespace {

uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
void Put16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}
void Append16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void Append32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(uint8_t(v >> (8 * i)));
}
void PadTo(std::vector<uint8_t>& out, size_t alignment) {
  while (out.size() % alignment != 0) out.push_back(0);
}
// True when [offset, offset + length) lies inside a buffer of size bytes.
bool Inside(size_t size, uint64_t offset, uint64_t length) { return offset <= size && length <= size - offset; }
uint64_t AlignUp(uint64_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

std::string Format(const char* format, unsigned long long a = 0, unsigned long long b = 0) {
  char text[256];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

constexpr int DirectoryResource = 2;
constexpr int DirectorySecurity = 4;
constexpr int DirectoryBaseReloc = 5;
constexpr size_t SectionHeaderSize = 40;

struct Section {
  size_t headerOffset = 0;  // of its 40-byte header in the file
  uint32_t virtualSize = 0, virtualAddress = 0, rawSize = 0, rawPointer = 0;
  uint32_t Extent() const { return std::max(virtualSize, rawSize); }
};

// The parts of the headers the rewrite reads and changes.
struct PeLayout {
  size_t optionalHeader = 0;
  bool plus = false;  // PE32+
  uint32_t sectionAlignment = 0, fileAlignment = 0;
  size_t dataDirectory = 0;  // offset of the first entry
  uint32_t directoryCount = 0;
  std::vector<Section> sections;

  size_t ChecksumOffset() const { return optionalHeader + 64; }
  size_t SizeOfImageOffset() const { return optionalHeader + 56; }
  size_t InitializedDataOffset() const { return optionalHeader + 8; }
  size_t DirectoryOffset(int index) const { return dataDirectory + 8 * size_t(index); }
};

bool ParsePe(const uint8_t* image, size_t size, PeLayout& pe, std::string& error) {
  if (size < 64 || image[0] != 'M' || image[1] != 'Z') {
    error = "not a Windows executable (no MZ header)";
    return false;
  }
  const uint32_t peOffset = Get32(image + 0x3C);
  if (!Inside(size, peOffset, 24) || std::memcmp(image + peOffset, "PE\0\0", 4) != 0) {
    error = "not a PE executable (no PE header)";
    return false;
  }
  const uint8_t* coff = image + peOffset + 4;
  const uint16_t sectionCount = Get16(coff + 2);
  const uint16_t optionalSize = Get16(coff + 16);
  pe.optionalHeader = size_t(peOffset) + 24;
  if (optionalSize < 2 || !Inside(size, pe.optionalHeader, optionalSize)) {
    error = "truncated PE optional header";
    return false;
  }
  const uint16_t magic = Get16(image + pe.optionalHeader);
  if (magic != 0x10B && magic != 0x20B) {
    error = Format("unknown PE optional header kind 0x%llx", magic);
    return false;
  }
  pe.plus = magic == 0x20B;
  const size_t directoryField = pe.plus ? 108 : 92;
  if (optionalSize < directoryField + 4) {
    error = "truncated PE optional header";
    return false;
  }
  const uint8_t* opt = image + pe.optionalHeader;
  pe.sectionAlignment = Get32(opt + 32);
  pe.fileAlignment = Get32(opt + 36);
  // Both are powers of two by the format's rules; the rewrite rounds with them.
  auto powerOfTwo = [](uint32_t v) { return v != 0 && (v & (v - 1)) == 0; };
  if (!powerOfTwo(pe.sectionAlignment) || !powerOfTwo(pe.fileAlignment) || pe.fileAlignment > 0x10000 ||
      pe.sectionAlignment > 0x10000000 || pe.fileAlignment > pe.sectionAlignment) {
    error = "PE section or file alignment is not a power of two, or the file's is the larger";
    return false;
  }
  pe.directoryCount = Get32(opt + directoryField);
  pe.dataDirectory = pe.optionalHeader + directoryField + 4;
  if (pe.directoryCount > 16 || pe.dataDirectory + 8 * size_t(pe.directoryCount) > pe.optionalHeader + optionalSize) {
    error = "PE data directory does not fit its header";
    return false;
  }
  const size_t table = pe.optionalHeader + optionalSize;
  if (sectionCount == 0 || !Inside(size, table, uint64_t(sectionCount) * SectionHeaderSize)) {
    error = "truncated PE section table";
    return false;
  }
  for (uint16_t i = 0; i < sectionCount; i++) {
    const uint8_t* h = image + table + i * SectionHeaderSize;
    Section s;
    s.headerOffset = table + i * SectionHeaderSize;
    s.virtualSize = Get32(h + 8);
    s.virtualAddress = Get32(h + 12);
    s.rawSize = Get32(h + 16);
    s.rawPointer = Get32(h + 20);
    if (s.rawSize != 0 && !Inside(size, s.rawPointer, s.rawSize)) {
      error = Format("PE section %llu lies beyond the end of the file", i + 1);
      return false;
    }
    pe.sections.push_back(s);
  }
  return true;
}

uint32_t DirectoryRva(const uint8_t* image, const PeLayout& pe, int index) {
  return uint32_t(index) < pe.directoryCount ? Get32(image + pe.DirectoryOffset(index)) : 0;
}
uint32_t DirectorySize(const uint8_t* image, const PeLayout& pe, int index) {
  return uint32_t(index) < pe.directoryCount ? Get32(image + pe.DirectoryOffset(index) + 4) : 0;
}

// The section whose address range holds rva, or -1.
int SectionOf(const PeLayout& pe, uint32_t rva) {
  for (size_t i = 0; i < pe.sections.size(); i++) {
    const Section& s = pe.sections[i];
    if (rva >= s.virtualAddress && uint64_t(rva) < uint64_t(s.virtualAddress) + s.Extent()) return int(i);
  }
  return -1;
}

// ---- reading the resource tree ----

class TreeReader {
 public:
  TreeReader(const uint8_t* image, size_t size, const PeLayout& pe, const Section& section)
      : image_(image), size_(size), pe_(pe), base_(section.rawPointer), length_(section.rawSize) {}

  bool Read(std::vector<ResourceEntry>& out, std::string& error) {
    ResourceEntry path;
    return Directory(0, 0, path, out, error);
  }

 private:
  // A tree with more leaves than this is a loop or an attack, not a module.
  static constexpr size_t MaxLeaves = 20000;

  bool Directory(uint32_t offset, int level, ResourceEntry& path, std::vector<ResourceEntry>& out, std::string& error) {
    if (!Inside(length_, offset, 16)) {
      error = "resource directory lies outside its section";
      return false;
    }
    const uint8_t* table = image_ + base_ + offset;
    const uint32_t count = uint32_t(Get16(table + 12)) + Get16(table + 14);
    if (!Inside(length_, uint64_t(offset) + 16, uint64_t(count) * 8)) {
      error = "resource directory entries lie outside their section";
      return false;
    }
    for (uint32_t i = 0; i < count; i++) {
      const uint8_t* entry = table + 16 + 8 * i;
      const uint32_t name = Get32(entry);
      const uint32_t target = Get32(entry + 4);
      ResourceKey key;
      if ((name & 0x80000000u) != 0) {
        if (!ReadName(name & 0x7FFFFFFFu, key.name, error)) return false;
      } else {
        key.id = uint16_t(name);
      }
      const bool subdirectory = (target & 0x80000000u) != 0;
      if (subdirectory != (level < 2)) {
        error = "resource directory is not three levels deep";
        return false;
      }
      if (level == 0) path.type = key;
      if (level == 1) path.name = key;
      if (subdirectory) {
        if (!Directory(target & 0x7FFFFFFFu, level + 1, path, out, error)) return false;
        continue;
      }
      path.language = key.id;
      if (out.size() >= MaxLeaves) {
        error = "resource directory has too many entries";
        return false;
      }
      if (!Leaf(target, path, out, error)) return false;
    }
    return true;
  }

  bool ReadName(uint32_t offset, std::u16string& name, std::string& error) {
    if (!Inside(length_, offset, 2)) {
      error = "resource name lies outside its section";
      return false;
    }
    const uint16_t count = Get16(image_ + base_ + offset);
    if (count == 0 || !Inside(length_, uint64_t(offset) + 2, uint64_t(count) * 2)) {
      error = "resource name is empty or lies outside its section";
      return false;
    }
    name.clear();
    for (uint16_t i = 0; i < count; i++) name.push_back(char16_t(Get16(image_ + base_ + offset + 2 + 2 * i)));
    return true;
  }

  bool Leaf(uint32_t offset, const ResourceEntry& path, std::vector<ResourceEntry>& out, std::string& error) {
    if (!Inside(length_, offset, 16)) {
      error = "resource data entry lies outside its section";
      return false;
    }
    const uint8_t* entry = image_ + base_ + offset;
    const uint32_t rva = Get32(entry);
    const uint32_t dataSize = Get32(entry + 4);
    // Resource data may live in any section in principle; ours keeps it in
    // the resource section, and the bytes must be in the file.
    int at = SectionOf(pe_, rva);
    // Data of no bytes may sit right at a section's end (the writer puts an
    // empty resource there when it comes last).
    if (at < 0 && dataSize == 0 && rva != 0) at = SectionOf(pe_, rva - 1);
    if (at < 0) {
      error = "resource data lies outside every section";
      return false;
    }
    const Section& s = pe_.sections[size_t(at)];
    const uint64_t inSection = uint64_t(rva) - s.virtualAddress;
    if (!Inside(s.rawSize, inSection, dataSize) || !Inside(size_, uint64_t(s.rawPointer) + inSection, dataSize)) {
      error = "resource data lies beyond the bytes of its section";
      return false;
    }
    // Entries may share data; a directory that repeats it beyond the size of
    // the file is built to exhaust memory.
    dataTotal_ += dataSize;
    if (dataTotal_ > size_) {
      error = "resource data adds up to more than the file";
      return false;
    }
    ResourceEntry leaf = path;
    leaf.codePage = Get32(entry + 8);
    const uint8_t* data = image_ + s.rawPointer + inSection;
    leaf.data.assign(data, data + dataSize);
    out.push_back(std::move(leaf));
    return true;
  }

  const uint8_t* image_;
  size_t size_;
  const PeLayout& pe_;
  uint32_t base_, length_;
  uint64_t dataTotal_ = 0;
};

// ---- writing the resource tree ----

// Directory order: named entries first, by their UTF-16 units, then numbered
// entries by number; the loader searches them by halves.
bool KeyLess(const ResourceKey& a, const ResourceKey& b) {
  if (a.IsName() != b.IsName()) return a.IsName();
  if (a.IsName()) return a.name < b.name;
  return a.id < b.id;
}

bool EntryLess(const ResourceEntry& a, const ResourceEntry& b) {
  if (!(a.type == b.type)) return KeyLess(a.type, b.type);
  if (!(a.name == b.name)) return KeyLess(a.name, b.name);
  return a.language < b.language;
}

// The section's bytes for resources sorted by EntryLess, for a section
// at sectionRva.
bool WriteTree(const std::vector<ResourceEntry>& entries, uint32_t sectionRva, std::vector<uint8_t>& out, std::string& error) {
  // Groups: [typeStart, typeEnd) of each type, and within it each name's range.
  struct NameGroup {
    size_t begin, end;
  };
  struct TypeGroup {
    size_t begin, end;
    std::vector<NameGroup> names;
  };
  std::vector<TypeGroup> types;
  for (size_t i = 0; i < entries.size(); i++) {
    if (types.empty() || !(entries[types.back().begin].type == entries[i].type)) types.push_back({i, i, {}});
    TypeGroup& t = types.back();
    t.end = i + 1;
    if (t.names.empty() || !(entries[t.names.back().begin].name == entries[i].name)) t.names.push_back({i, i});
    t.names.back().end = i + 1;
  }
  // Layout: the root, the type directories, the name directories, the data
  // entries, the names, then the data.
  size_t offset = 16 + 8 * types.size();
  std::vector<size_t> typeDirectory, nameDirectory;
  for (const TypeGroup& t : types) {
    typeDirectory.push_back(offset);
    offset += 16 + 8 * t.names.size();
  }
  for (const TypeGroup& t : types)
    for (const NameGroup& n : t.names) {
      nameDirectory.push_back(offset);
      offset += 16 + 8 * (n.end - n.begin);
    }
  const size_t dataEntries = offset;
  offset += 16 * entries.size();
  // Each distinct name once.
  std::map<std::u16string, size_t> nameOffset;
  auto nameAt = [&](const std::u16string& name) -> size_t {
    const auto found = nameOffset.find(name);
    return found != nameOffset.end() ? found->second : 0;
  };
  for (const ResourceEntry& e : entries)
    for (const ResourceKey* key : {&e.type, &e.name})
      if (key->IsName() && nameAt(key->name) == 0) {
        if (key->name.size() > 0xFFFF) {
          error = "a resource name is too long";
          return false;
        }
        nameOffset[key->name] = offset;
        offset += 2 + 2 * key->name.size();
      }
  std::vector<size_t> dataOffset;
  for (const ResourceEntry& e : entries) {
    offset = AlignUp(offset, 8);
    dataOffset.push_back(offset);
    offset += e.data.size();
  }
  if (offset > 0x7FFFFFFFu || uint64_t(sectionRva) + offset > 0xFFFFFFFFu) {
    error = "the resources are too large";
    return false;
  }
  out.assign(offset, 0);

  auto table = [&](size_t at, const std::vector<const ResourceKey*>& keys) {
    uint16_t named = 0;
    for (const ResourceKey* k : keys) named += k->IsName() ? 1 : 0;
    Put16(&out[at + 12], named);
    Put16(&out[at + 14], uint16_t(keys.size() - named));
  };
  auto entry = [&](size_t at, const ResourceKey& key, uint32_t target) {
    Put32(&out[at], key.IsName() ? uint32_t(0x80000000u | nameAt(key.name)) : key.id);
    Put32(&out[at + 4], target);
  };

  std::vector<const ResourceKey*> keys;
  for (const TypeGroup& t : types) keys.push_back(&entries[t.begin].type);
  table(0, keys);
  size_t nameIndex = 0;
  for (size_t ti = 0; ti < types.size(); ti++) {
    const TypeGroup& t = types[ti];
    entry(16 + 8 * ti, entries[t.begin].type, uint32_t(0x80000000u | typeDirectory[ti]));
    keys.clear();
    for (const NameGroup& n : t.names) keys.push_back(&entries[n.begin].name);
    table(typeDirectory[ti], keys);
    for (size_t ni = 0; ni < t.names.size(); ni++, nameIndex++) {
      const NameGroup& n = t.names[ni];
      const size_t directory = nameDirectory[nameIndex];
      entry(typeDirectory[ti] + 16 + 8 * ni, entries[n.begin].name, uint32_t(0x80000000u | directory));
      Put16(&out[directory + 14], uint16_t(n.end - n.begin));
      for (size_t li = n.begin; li < n.end; li++) {
        ResourceKey language;
        language.id = entries[li].language;
        entry(directory + 16 + 8 * (li - n.begin), language, uint32_t(dataEntries + 16 * li));
      }
    }
  }
  for (size_t i = 0; i < entries.size(); i++) {
    uint8_t* e = &out[dataEntries + 16 * i];
    Put32(e, uint32_t(sectionRva + dataOffset[i]));
    Put32(e + 4, uint32_t(entries[i].data.size()));
    Put32(e + 8, entries[i].codePage);
    if (!entries[i].data.empty()) std::memcpy(&out[dataOffset[i]], entries[i].data.data(), entries[i].data.size());
  }
  for (const auto& [name, at] : nameOffset) {
    Put16(&out[at], uint16_t(name.size()));
    for (size_t c = 0; c < name.size(); c++) Put16(&out[at + 2 + 2 * c], name[c]);
  }
  return true;
}

// ---- the icon group ----

// The icon ids a group resource names (nothing for a damaged one).
std::vector<uint16_t> GroupIconIds(const std::vector<uint8_t>& group) {
  std::vector<uint16_t> ids;
  if (group.size() < 6) return ids;
  const uint16_t count = Get16(&group[4]);
  if (6 + size_t(count) * 14 > group.size()) return ids;
  for (uint16_t i = 0; i < count; i++) ids.push_back(Get16(&group[6 + 14 * i + 12]));
  return ids;
}

bool ReplaceIcon(std::vector<ResourceEntry>& entries, const std::vector<IconImage>& images, std::string& error) {
  // The group the module loads; failing that the first, which Explorer shows.
  int target = -1;
  for (size_t i = 0; i < entries.size(); i++) {
    const ResourceEntry& e = entries[i];
    if (e.type.IsName() || e.type.id != ResourceTypeIconGroup) continue;
    if (!e.name.IsName() && e.name.id == ModuleIconGroupId) {
      target = int(i);
      break;
    }
    if (target < 0) target = int(i);
  }
  if (target < 0) {
    error = "has no icon to replace";
    return false;
  }
  const ResourceKey groupName = entries[size_t(target)].name;
  const uint16_t language = entries[size_t(target)].language;
  // The images of the replaced group go, unless another group shows them too.
  // Sets of icon ids, one flag per possible id.
  std::vector<bool> oldIds(0x10000), keptIds(0x10000), usedIds(0x10000);
  for (const ResourceEntry& e : entries) {
    if (e.type.IsName() || e.type.id != ResourceTypeIconGroup) continue;
    std::vector<bool>& into = e.name == groupName ? oldIds : keptIds;
    for (uint16_t id : GroupIconIds(e.data)) into[id] = true;
  }
  std::vector<ResourceEntry> kept;
  for (ResourceEntry& e : entries) {
    const bool icon = !e.type.IsName() && e.type.id == ResourceTypeIcon && !e.name.IsName();
    const bool group = !e.type.IsName() && e.type.id == ResourceTypeIconGroup && e.name == groupName;
    if (group) continue;
    if (icon && oldIds[e.name.id] && !keptIds[e.name.id]) continue;
    if (icon) usedIds[e.name.id] = true;
    kept.push_back(std::move(e));
  }
  std::vector<uint8_t> group;
  Append16(group, 0);
  Append16(group, 1);
  Append16(group, uint32_t(images.size()));
  uint32_t next = 1;
  for (const IconImage& image : images) {
    while (next < 0x10000 && usedIds[next]) next++;
    if (next >= 0x10000) {
      error = "has no free icon ids";
      return false;
    }
    ResourceEntry icon;
    icon.type.id = ResourceTypeIcon;
    icon.name.id = uint16_t(next);
    icon.language = language;
    icon.data = image.data;
    kept.push_back(std::move(icon));
    group.push_back(image.width);
    group.push_back(image.height);
    group.push_back(image.colorCount);
    group.push_back(0);
    Append16(group, image.planes);
    Append16(group, image.bitCount);
    Append32(group, uint32_t(image.data.size()));
    Append16(group, next);
    usedIds[next] = true;
  }
  ResourceEntry groupEntry;
  groupEntry.type.id = ResourceTypeIconGroup;
  groupEntry.name = groupName;
  groupEntry.language = language;
  groupEntry.data = std::move(group);
  kept.push_back(std::move(groupEntry));
  entries = std::move(kept);
  return true;
}

// ---- the version resource ----

// One node of the version tree: length, value length, type, key, value,
// children, each part starting on a 4-byte boundary of the resource.
bool AppendVersionNode(std::vector<uint8_t>& out, const std::u16string& key, const std::vector<uint8_t>& value,
                       uint16_t valueLength, uint16_t type, const std::vector<uint8_t>& children) {
  PadTo(out, 4);
  const size_t start = out.size();
  Append16(out, 0);
  Append16(out, valueLength);
  Append16(out, type);
  for (char16_t c : key) Append16(out, c);
  Append16(out, 0);
  PadTo(out, 4);
  out.insert(out.end(), value.begin(), value.end());
  if (!children.empty()) {
    PadTo(out, 4);
    out.insert(out.end(), children.begin(), children.end());
  }
  const size_t length = out.size() - start;
  if (length > 0xFFFF) return false;
  Put16(&out[start], uint32_t(length));
  return true;
}

}  // namespace

ExecutionLevel ParseExecutionLevel(const char* text) {
  for (ExecutionLevel level :
       {ExecutionLevel::AsInvoker, ExecutionLevel::HighestAvailable, ExecutionLevel::RequireAdministrator})
    if (std::strcmp(text, ExecutionLevelName(level)) == 0) return level;
  return ExecutionLevel::Keep;
}

const char* ExecutionLevelName(ExecutionLevel level) {
  switch (level) {
    case ExecutionLevel::AsInvoker:
      return "asInvoker";
    case ExecutionLevel::HighestAvailable:
      return "highestAvailable";
    case ExecutionLevel::RequireAdministrator:
      return "requireAdministrator";
    case ExecutionLevel::Keep:
      break;
  }
  return "";
}

bool ParseVersionNumber(const std::u16string& text, uint16_t out[4]) {
  uint32_t parts[4] = {};
  int count = 0;
  bool digits = false;
  for (char16_t c : text) {
    if (c == u'.') {
      if (!digits || ++count >= 4) return false;
      digits = false;
    } else if (c >= u'0' && c <= u'9') {
      parts[count] = parts[count] * 10 + uint32_t(c - u'0');
      if (parts[count] > 0xFFFF) return false;
      digits = true;
    } else {
      return false;
    }
  }
  if (!digits) return false;
  for (int i = 0; i < 4; i++) out[i] = uint16_t(parts[i]);
  return true;
}

bool ReadPeResources(const uint8_t* image, size_t size, std::vector<ResourceEntry>& resources, std::string& error) {
  resources.clear();
  PeLayout pe;
  if (!ParsePe(image, size, pe, error)) return false;
  const uint32_t rva = DirectoryRva(image, pe, DirectoryResource);
  if (rva == 0) return true;
  const int at = SectionOf(pe, rva);
  if (at < 0 || pe.sections[size_t(at)].virtualAddress != rva) {
    error = "the resource directory does not start a section";
    return false;
  }
  TreeReader reader(image, size, pe, pe.sections[size_t(at)]);
  return reader.Read(resources, error);
}

bool ParseIcoFile(const uint8_t* data, size_t size, std::vector<IconImage>& images, std::string& error) {
  images.clear();
  if (size > MaxIconFileSize) {
    error = Format("is too large (%llu bytes, at most %llu)", size, MaxIconFileSize);
    return false;
  }
  if (size < 6 || Get16(data) != 0 || Get16(data + 2) != 1) {
    error = "is not an .ico file (no icon header)";
    return false;
  }
  const uint16_t count = Get16(data + 4);
  if (count == 0 || count > MaxIconImages) {
    error = Format("has %llu images (an icon has 1 to %llu)", count, MaxIconImages);
    return false;
  }
  if (6 + size_t(count) * 16 > size) {
    error = "is truncated: its image list is cut off";
    return false;
  }
  static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  for (uint16_t i = 0; i < count; i++) {
    const uint8_t* e = data + 6 + 16 * i;
    const uint32_t length = Get32(e + 8);
    const uint32_t offset = Get32(e + 12);
    if (!Inside(size, offset, length) || length < 40) {
      error = Format("is truncated or damaged: image %llu (of %llu bytes) lies outside the file", i + 1, length);
      return false;
    }
    IconImage image;
    image.width = e[0];
    image.height = e[1];
    image.colorCount = e[2];
    image.planes = Get16(e + 4);
    image.bitCount = Get16(e + 6);
    const uint8_t* bytes = data + offset;
    const uint32_t header = Get32(bytes);
    if (std::memcmp(bytes, png, sizeof png) == 0) {
      if (image.bitCount == 0) image.bitCount = 32;
    } else if (header == 40 || header == 108 || header == 124) {
      if (image.bitCount == 0) image.bitCount = Get16(bytes + 14);
    } else {
      error = Format("is damaged: image %llu is neither a PNG image nor a bitmap", i + 1);
      return false;
    }
    if (image.planes == 0) image.planes = 1;
    image.data.assign(bytes, bytes + length);
    images.push_back(std::move(image));
  }
  return true;
}

bool BuildVersionResource(const VersionInfo& version, std::vector<uint8_t>& out, std::string& error) {
  out.clear();
  std::vector<uint8_t> strings;
  for (const auto& [key, value] : version.strings) {
    if (value.size() > MaxVersionText || key.size() > MaxVersionText) {
      error = "the version text of ";
      for (char16_t c : key) error += c < 0x80 ? char(c) : '?';
      error += Format(" is longer than %llu characters", MaxVersionText);
      return false;
    }
    std::vector<uint8_t> text;
    for (char16_t c : value) Append16(text, c);
    Append16(text, 0);
    if (!AppendVersionNode(strings, key, text, uint16_t(value.size() + 1), 1, {})) {
      error = "the version texts do not fit into a version resource (64 KiB)";
      return false;
    }
  }
  std::vector<uint8_t> table, stringInfo, translation, var, varInfo, fixed, children;
  const uint32_t fileMs = (uint32_t(version.fileVersion[0]) << 16) | version.fileVersion[1];
  const uint32_t fileLs = (uint32_t(version.fileVersion[2]) << 16) | version.fileVersion[3];
  const uint32_t productMs = (uint32_t(version.productVersion[0]) << 16) | version.productVersion[1];
  const uint32_t productLs = (uint32_t(version.productVersion[2]) << 16) | version.productVersion[3];
  // VS_FIXEDFILEINFO: signature, structure version, the versions, flags mask,
  // flags, OS (NT, 32-bit Windows), type (application), subtype, date.
  for (uint32_t v : {0xFEEF04BDu, 0x00010000u, fileMs, fileLs, productMs, productLs, 0x3Fu, 0u, 0x00040004u, 1u, 0u,
                     0u, 0u})
    Append32(fixed, v);
  Append16(translation, BrandLanguage);
  Append16(translation, 1200);  // UTF-16
  bool fits = AppendVersionNode(table, u"040904B0", {}, 0, 1, strings) &&
              AppendVersionNode(stringInfo, u"StringFileInfo", {}, 0, 1, table) &&
              AppendVersionNode(var, u"Translation", translation, 4, 0, {}) &&
              AppendVersionNode(varInfo, u"VarFileInfo", {}, 0, 1, var);
  children = stringInfo;
  PadTo(children, 4);
  children.insert(children.end(), varInfo.begin(), varInfo.end());
  fits = fits && AppendVersionNode(out, u"VS_VERSION_INFO", fixed, uint16_t(fixed.size()), 0, children);
  if (!fits) {
    error = "the version texts do not fit into a version resource (64 KiB)";
    out.clear();
    return false;
  }
  return true;
}

bool SetManifestExecutionLevel(const std::vector<uint8_t>& manifest, ExecutionLevel level, std::vector<uint8_t>& out,
                               std::string& error) {
  static const char element[] = "<requestedExecutionLevel";
  static const char attribute[] = "level=";
  const std::string text(manifest.begin(), manifest.end());
  const size_t at = text.find(element);
  const size_t end = at == std::string::npos ? at : text.find('>', at);
  if (at == std::string::npos || end == std::string::npos || level == ExecutionLevel::Keep) {
    error = "has no requestedExecutionLevel in its manifest";
    return false;
  }
  // The attribute, as a whole word inside the element.
  size_t name = at + sizeof element - 1;
  for (;;) {
    name = text.find(attribute, name);
    if (name == std::string::npos || name >= end) {
      error = "has no level in the requestedExecutionLevel of its manifest";
      return false;
    }
    const char before = text[name - 1];
    if (before == ' ' || before == '\t' || before == '\r' || before == '\n') break;
    name++;
  }
  const size_t open = name + sizeof attribute - 1;
  const char quote = open < end ? text[open] : 0;
  const size_t close = quote == '"' || quote == '\'' ? text.find(quote, open + 1) : std::string::npos;
  if (close == std::string::npos || close >= end) {
    error = "has a damaged requestedExecutionLevel in its manifest";
    return false;
  }
  const std::string changed = text.substr(0, open + 1) + ExecutionLevelName(level) + text.substr(close);
  out.assign(changed.begin(), changed.end());
  return true;
}

uint32_t PeChecksum(const uint8_t* image, size_t size, size_t checksumOffset) {
  uint64_t sum = 0;
  for (size_t i = 0; i < size; i += 2) {
    if (i >= checksumOffset && i < checksumOffset + 4) continue;
    const uint32_t word = image[i] | (i + 1 < size ? uint32_t(image[i + 1]) << 8 : 0u);
    sum += word;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return uint32_t(sum + size);
}

bool BrandModule(const uint8_t* module, size_t size, const PeBranding& branding, std::vector<uint8_t>& out,
                 std::string& error) {
  out.clear();
  PeLayout pe;
  if (!ParsePe(module, size, pe, error)) return false;
  if (DirectoryRva(module, pe, DirectorySecurity) != 0 || DirectorySize(module, pe, DirectorySecurity) != 0) {
    error = "is signed: brand the module first, then sign the installer";
    return false;
  }
  uint64_t fileEnd = 0;
  for (const Section& s : pe.sections)
    if (s.rawSize != 0) fileEnd = std::max<uint64_t>(fileEnd, uint64_t(s.rawPointer) + s.rawSize);
  if (size > fileEnd) {
    error = Format("has %llu bytes after its last section (an archive or a signature): give the bare module",
                   size - fileEnd);
    return false;
  }
  const uint32_t resourceRva = DirectoryRva(module, pe, DirectoryResource);
  const int r = resourceRva != 0 ? SectionOf(pe, resourceRva) : -1;
  if (r < 0 || pe.sections[size_t(r)].virtualAddress != resourceRva || pe.sections[size_t(r)].rawSize == 0) {
    error = "has no resource section to rebuild";
    return false;
  }
  const size_t sectionCount = pe.sections.size();
  const Section resource = pe.sections[size_t(r)];
  // Only the relocations may follow the resources, in the table, in memory
  // and in the file; every other section stays where it is.
  const bool relocFollows = size_t(r) + 2 == sectionCount;
  if (size_t(r) + 1 != sectionCount && !relocFollows) {
    error = "has sections after its resources that cannot move";
    return false;
  }
  Section reloc;
  if (relocFollows) {
    reloc = pe.sections.back();
    if (DirectoryRva(module, pe, DirectoryBaseReloc) != reloc.virtualAddress || reloc.rawSize == 0 ||
        reloc.rawPointer < uint64_t(resource.rawPointer) + resource.rawSize ||
        reloc.virtualAddress < uint64_t(resource.virtualAddress) + resource.Extent()) {
      error = "has a section after its resources that is not the relocation table";
      return false;
    }
  }
  for (size_t i = 0; i < size_t(r); i++) {
    const Section& s = pe.sections[i];
    if (s.rawSize != 0 && uint64_t(s.rawPointer) + s.rawSize > resource.rawPointer) {
      error = "has sections stored after its resources";
      return false;
    }
    // The resources grow in memory too: a section above them would end up
    // inside them.
    if (uint64_t(s.virtualAddress) + s.Extent() > resource.virtualAddress) {
      error = "has sections placed after its resources in memory";
      return false;
    }
  }
  for (uint32_t d = 0; d < pe.directoryCount; d++) {
    if (d == DirectoryResource || d == DirectoryBaseReloc || d == DirectorySecurity) continue;
    const uint32_t rva = DirectoryRva(module, pe, int(d));
    if (rva != 0 && rva >= resource.virtualAddress) {
      error = Format("keeps data directory %llu among its resources", d);
      return false;
    }
  }

  std::vector<ResourceEntry> entries;
  TreeReader reader(module, size, pe, resource);
  if (!reader.Read(entries, error)) return false;

  if (!branding.iconFile.empty()) {
    std::vector<IconImage> images;
    if (!ParseIcoFile(branding.iconFile.data(), branding.iconFile.size(), images, error)) {
      error = "icon " + error;
      return false;
    }
    if (!ReplaceIcon(entries, images, error)) return false;
  }
  if (branding.setVersion) {
    ResourceEntry version;
    version.type.id = ResourceTypeVersion;
    version.name.id = 1;
    version.language = BrandLanguage;
    if (!BuildVersionResource(branding.version, version.data, error)) return false;
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const ResourceEntry& e) { return !e.type.IsName() && e.type.id == ResourceTypeVersion; }),
                  entries.end());
    entries.push_back(std::move(version));
  }
  if (branding.level != ExecutionLevel::Keep) {
    bool found = false;
    for (ResourceEntry& e : entries) {
      if (e.type.IsName() || e.type.id != ResourceTypeManifest) continue;
      std::vector<uint8_t> changed;
      if (!SetManifestExecutionLevel(e.data, branding.level, changed, error)) return false;
      e.data = std::move(changed);
      found = true;
    }
    if (!found) {
      error = "has no manifest to set the execution level in";
      return false;
    }
  }
  std::stable_sort(entries.begin(), entries.end(), EntryLess);
  std::vector<uint8_t> tree;
  if (!WriteTree(entries, resource.virtualAddress, tree, error)) return false;

  // The file: everything before the resources as it was, the new resources,
  // then the relocations.
  const uint64_t rawSize = AlignUp(tree.size(), pe.fileAlignment);
  const uint64_t relocPointer = uint64_t(resource.rawPointer) + rawSize;
  // Behind the resources' whole extent: a loader may map their padding too.
  const uint64_t relocRva = AlignUp(uint64_t(resource.virtualAddress) + rawSize, pe.sectionAlignment);
  const uint64_t total = relocPointer + (relocFollows ? reloc.rawSize : 0);
  if (total > 0x7FFFFFFFu || relocRva + reloc.Extent() > 0x7FFFFFFFu) {
    error = "would be too large";
    return false;
  }
  out.assign(module, module + resource.rawPointer);
  out.insert(out.end(), tree.begin(), tree.end());
  out.resize(size_t(relocPointer), 0);
  if (relocFollows) out.insert(out.end(), module + reloc.rawPointer, module + reloc.rawPointer + reloc.rawSize);

  uint8_t* h = &out[pe.sections[size_t(r)].headerOffset];
  Put32(h + 8, uint32_t(tree.size()));
  Put32(h + 16, uint32_t(rawSize));
  Put32(&out[pe.DirectoryOffset(DirectoryResource) + 4], uint32_t(tree.size()));
  uint64_t imageEnd = uint64_t(resource.virtualAddress) + tree.size();
  if (relocFollows) {
    uint8_t* rh = &out[pe.sections.back().headerOffset];
    Put32(rh + 12, uint32_t(relocRva));
    Put32(rh + 20, uint32_t(relocPointer));
    Put32(&out[pe.DirectoryOffset(DirectoryBaseReloc)], uint32_t(relocRva));
    imageEnd = relocRva + reloc.Extent();
  }
  Put32(&out[pe.SizeOfImageOffset()], uint32_t(AlignUp(imageEnd, pe.sectionAlignment)));
  const uint32_t initialized = Get32(&out[pe.InitializedDataOffset()]);
  const int64_t grown = int64_t(rawSize) - int64_t(resource.rawSize);
  Put32(&out[pe.InitializedDataOffset()], uint32_t(std::max<int64_t>(0, int64_t(initialized) + grown)));
  Put32(&out[pe.ChecksumOffset()], 0);
  Put32(&out[pe.ChecksumOffset()], PeChecksum(out.data(), out.size(), pe.ChecksumOffset()));
  return true;
}

}  // namespace vok
