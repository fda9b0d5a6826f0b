// A security descriptor that lets only the user running the program, SYSTEM
// and the Administrators group into a folder, and everything created in it.
#pragma once

#include <windows.h>

#include <cstdint>

namespace vok {

struct OwnerOnlySecurity {
  SECURITY_ATTRIBUTES attributes;
  SECURITY_DESCRIPTOR descriptor;
  alignas(8) uint8_t user[256];
  alignas(8) uint8_t system[SECURITY_MAX_SID_SIZE];
  alignas(8) uint8_t admins[SECURITY_MAX_SID_SIZE];
  alignas(8) uint8_t acl[512];
};

// Fills `security` (which must stay in place while `attributes` is used).
// False when the process token or a SID cannot be read: the caller then
// makes nothing rather than a folder open to everybody.
bool BuildOwnerOnlySecurity(OwnerOnlySecurity& security);

}  // namespace vok
