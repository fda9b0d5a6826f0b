#include "extract/extraction_settings.hpp"

namespace vok {

ExtractionSettings::~ExtractionSettings() {
  volatile char* p = password;
  for (int i = 0; i < MaxPassword; i++) p[i] = 0;
}

}  // namespace vok
