#include "sfx/settings.hpp"

namespace vok {

SfxSettings g_settings;

}  // namespace vok
