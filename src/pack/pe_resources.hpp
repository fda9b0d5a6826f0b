// Branding of the self-extractor module: a copy of a Windows executable (PE32
// or PE32+) with its resource section rebuilt, so that an installer carries
// its maker's icon, version information and execution level.
//
// Everything here reads bytes that come from the user (a module, an .ico), so
// every offset and size is checked against the buffer it points into; a bad
// input ends in false and a message, never in a partial result.
//
// What the rewrite supports is the layout our linker produces: the resource
// section is the last section of the file, or is followed only by the base
// relocation section, which moves behind the new resources (nothing refers
// to relocation data but its directory entry). The file must end with its
// last section: bytes after it are an appended archive or a signature, and
// branding would cut them off or invalidate them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vok {

// The icon group the module loads for its windows and dialogs (IDI_APP in
// the module's resource ids) and Explorer shows, being the module's only one.
constexpr uint16_t ModuleIconGroupId = 100;
// Type ids of the resources branding touches.
constexpr uint16_t ResourceTypeIcon = 3;
constexpr uint16_t ResourceTypeIconGroup = 14;
constexpr uint16_t ResourceTypeVersion = 16;
constexpr uint16_t ResourceTypeManifest = 24;
// The language branded resources are written in: English (United States),
// as the module's own.
constexpr uint16_t BrandLanguage = 0x0409;

// The largest .ico branding takes; the module must still fit in front of the
// archive, which the final size check decides.
constexpr size_t MaxIconFileSize = 256 * 1024;
// The most images one .ico may carry.
constexpr int MaxIconImages = 64;
// The longest version text, in UTF-16 units.
constexpr size_t MaxVersionText = 256;

// A resource's type or name: a number, or (when `name` is not empty) a name.
struct ResourceKey {
  uint16_t id = 0;
  std::u16string name;
  bool IsName() const { return !name.empty(); }
  bool operator==(const ResourceKey& other) const { return id == other.id && name == other.name; }
};

struct ResourceEntry {
  ResourceKey type;
  ResourceKey name;
  uint16_t language = 0;
  uint32_t codePage = 0;
  std::vector<uint8_t> data;
};

// One image of an .ico file: its directory entry and its bytes (a PNG file or
// a bitmap header with pixels and mask).
struct IconImage {
  uint8_t width = 0, height = 0, colorCount = 0;  // 0 width/height: 256
  uint16_t planes = 0, bitCount = 0;
  std::vector<uint8_t> data;
};

enum class ExecutionLevel { Keep, AsInvoker, HighestAvailable, RequireAdministrator };
// "asInvoker", "highestAvailable", "requireAdministrator" (as the manifest
// spells them); Keep for anything else.
ExecutionLevel ParseExecutionLevel(const char* text);
const char* ExecutionLevelName(ExecutionLevel level);

// The version information an installer shows in its properties.
struct VersionInfo {
  // Pairs of key ("ProductName", ...) and value, in the order written.
  std::vector<std::pair<std::u16string, std::u16string>> strings;
  uint16_t fileVersion[4] = {};
  uint16_t productVersion[4] = {};
};

// "1", "1.2", "1.2.3" or "1.2.3.4", each part 0 to 65535: the four numbers
// (missing ones 0). False for anything else.
bool ParseVersionNumber(const std::u16string& text, uint16_t out[4]);

struct PeBranding {
  std::vector<uint8_t> iconFile;  // an .ico file's bytes; empty: keep the module's icon
  bool setVersion = false;
  VersionInfo version;
  ExecutionLevel level = ExecutionLevel::Keep;
};

// The resource tree of a PE image as a flat list in directory order. False,
// with the reason in error, when the file is not a PE image or its resource
// directory is damaged. A file without resources gives an empty list.
bool ReadPeResources(const uint8_t* image, size_t size, std::vector<ResourceEntry>& resources, std::string& error);

// The images of an .ico file. False with the reason when it is not one.
bool ParseIcoFile(const uint8_t* data, size_t size, std::vector<IconImage>& images, std::string& error);

// The bytes of a version resource (VS_VERSIONINFO) for version. False when a
// text does not fit.
bool BuildVersionResource(const VersionInfo& version, std::vector<uint8_t>& out, std::string& error);

// The manifest with the level of its requestedExecutionLevel replaced. False
// when it has no such element.
bool SetManifestExecutionLevel(const std::vector<uint8_t>& manifest, ExecutionLevel level, std::vector<uint8_t>& out,
                               std::string& error);

// The checksum of the optional header computed over image (its own field
// counted as 0).
uint32_t PeChecksum(const uint8_t* image, size_t size, size_t checksumOffset);

// A copy of module with its resource section rebuilt as branding asks.
bool BrandModule(const uint8_t* module, size_t size, const PeBranding& branding, std::vector<uint8_t>& out,
                 std::string& error);

}  // namespace vok
