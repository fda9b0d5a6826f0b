// Feeds arbitrary bytes to the branding code as a module and as an .ico:
// nothing may read or write out of bounds, and whatever BrandModule accepts
// and writes must read back and brand again (its output is a module too).
#include <cstdlib>
#include <string>
#include <vector>

#include "pack/pe_resources.hpp"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// One 1x1 bitmap image.
std::vector<uint8_t> SmallIcon() {
  std::vector<uint8_t> ico = {0, 0, 1, 0, 1, 0, 1, 1, 0, 0, 1, 0, 32, 0, 48, 0, 0, 0, 22, 0, 0, 0};
  std::vector<uint8_t> image(48, 0);
  image[0] = 40, image[4] = 1, image[8] = 2, image[12] = 1, image[14] = 32;
  ico.insert(ico.end(), image.begin(), image.end());
  return ico;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  std::vector<vok::ResourceEntry> resources;
  vok::ReadPeResources(data, size, resources, error);
  std::vector<vok::IconImage> images;
  if (vok::ParseIcoFile(data, size, images, error)) Check(!images.empty());

  static const std::vector<uint8_t> icon = SmallIcon();
  vok::PeBranding branding;
  branding.iconFile = icon;
  branding.setVersion = true;
  branding.version.strings = {{u"ProductName", u"Fuzz"}};
  branding.level = vok::ExecutionLevel::RequireAdministrator;
  std::vector<uint8_t> out, again;
  if (!vok::BrandModule(data, size, branding, out, error)) {
    Check(out.empty());
    return 0;
  }
  Check(vok::ReadPeResources(out.data(), out.size(), resources, error));
  Check(vok::BrandModule(out.data(), out.size(), branding, again, error));
  return 0;
}
