/*
 * Wipes the full password array, all sizeof bytes, when a settings record is destroyed.
 */
#include "extract/extraction_settings.hpp"

#include "platform/secrets.hpp"

namespace vok {

ExtractionSettings::~ExtractionSettings() {
  SecureZero(password, sizeof password);
}

}  // namespace vok
