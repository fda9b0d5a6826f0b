/*
 * Builds, inside the caller's structure, an ACL with three full-access entries that files and
 * subfolders inherit: one each for the token's user, LocalSystem and Administrators. It then wraps
 * the ACL in a protected descriptor and points the SECURITY_ATTRIBUTES at it. Every pointer set up
 * here refers into the same structure, which is why it must stay in place while the attributes are
 * used. Any failing step returns false.
 */
#include "platform/win32/owner_only_win32.hpp"

namespace vok {

bool BuildOwnerOnlySecurity(OwnerOnlySecurity& s) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD needed = 0;
  // The token's user is read into the 256-byte buffer, and the call fails if it does not fit
  // there.
  const bool haveUser = GetTokenInformation(token, TokenUser, s.user, sizeof s.user, &needed) != 0;
  CloseHandle(token);
  if (!haveUser) return false;
  PSID user = reinterpret_cast<TOKEN_USER*>(s.user)->User.Sid;
  DWORD size = sizeof s.system;
  if (!CreateWellKnownSid(WinLocalSystemSid, nullptr, s.system, &size)) return false;
  size = sizeof s.admins;
  if (!CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, s.admins, &size)) return false;
  PACL acl = reinterpret_cast<PACL>(s.acl);
  // All three entries must fit into the 512-byte acl buffer, or adding an entry fails.
  if (!InitializeAcl(acl, sizeof s.acl, ACL_REVISION)) return false;
  const PSID sids[] = {user, s.system, s.admins};
  for (PSID sid : sids)
    if (!AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS, sid))
      return false;
  // Protected: nothing of the parent's (a temporary folder everybody may
  // write to) is inherited on top of these three entries.
  if (!InitializeSecurityDescriptor(&s.descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&s.descriptor, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&s.descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
    return false;
  s.attributes.nLength = sizeof s.attributes;
  s.attributes.lpSecurityDescriptor = &s.descriptor;
  s.attributes.bInheritHandle = FALSE;
  return true;
}

}  // namespace vok
