// Security descriptors and privileges of the Linux layer: its file systems
// have neither descriptors of this kind nor alternate data streams, so the
// extractor is told to pass over both, and the calls only fail.
#include "platform/files.hpp"

namespace vok {

bool HasStreamsAndSecurity() { return false; }

bool SetFileSecurityDescriptor(const char*, const WideChar*, uint32_t, const uint8_t*, size_t) { return false; }

bool EnableProcessPrivilege(const char*) { return false; }

}  // namespace vok
