// The access list of the module's temporary folder: the Windows security
// calls run under Wine as they do on Windows.
#ifdef VOK_TEST_WINDOWS
#include <gtest/gtest.h>

#include "platform/win32/owner_only_win32.hpp"

namespace vok {
namespace {

// Builds the owner-only security attributes, then checks that the descriptor is valid, that its
// access list is protected so entries from the parent folder do not flow in, and that it holds
// exactly three entries.
TEST(OwnerOnlySecurity, ThreeInheritableFullControlEntriesNothingInherited) {
  OwnerOnlySecurity security;
  ASSERT_TRUE(BuildOwnerOnlySecurity(security));
  ASSERT_TRUE(IsValidSecurityDescriptor(security.attributes.lpSecurityDescriptor));
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(security.attributes.lpSecurityDescriptor, &control, &revision));
  EXPECT_TRUE(control & SE_DACL_PROTECTED);
  BOOL present = FALSE, defaulted = FALSE;
  PACL acl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(security.attributes.lpSecurityDescriptor, &present, &acl, &defaulted));
  ASSERT_TRUE(present);
  ASSERT_NE(acl, nullptr);
  ASSERT_EQ(acl->AceCount, 3);

  // Each buffer is SECURITY_MAX_SID_SIZE bytes; size is reset before every CreateWellKnownSid call
  // because that call writes back the length it used.
  alignas(8) uint8_t system[SECURITY_MAX_SID_SIZE], admins[SECURITY_MAX_SID_SIZE], everyone[SECURITY_MAX_SID_SIZE],
      users[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof system;
  ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size));
  size = sizeof admins;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &size));
  size = sizeof everyone;
  ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size));
  size = sizeof users;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &size));
  // security.user holds a TOKEN_USER, and the current user's SID is the entry expected first.
  const PSID user = reinterpret_cast<TOKEN_USER*>(security.user)->User.Sid;
  // Entry i is compared with expected[i], so the order user, LocalSystem, Administrators is
  // checked as well as the members.
  const PSID expected[] = {user, system, admins};
  for (DWORD i = 0; i < acl->AceCount; i++) {
    void* raw = nullptr;
    ASSERT_TRUE(GetAce(acl, i, &raw));
    const ACCESS_ALLOWED_ACE* ace = static_cast<const ACCESS_ALLOWED_ACE*>(raw);
    EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    // Both inherit flags must be set, so files and subfolders created inside receive the same
    // entries.
    EXPECT_EQ(ace->Header.AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE),
              OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    EXPECT_EQ(ace->Mask, DWORD(FILE_ALL_ACCESS));
    // An ACE's SID starts at its SidStart field; const_cast is needed because EqualSid takes a
    // non-const PSID.
    PSID sid = const_cast<DWORD*>(&ace->SidStart);
    EXPECT_TRUE(EqualSid(sid, expected[i])) << "entry " << i;
    // Everyone and Users are checked by name, so a failure shows which broad group got in.
    EXPECT_FALSE(EqualSid(sid, everyone)) << "entry " << i;
    EXPECT_FALSE(EqualSid(sid, users)) << "entry " << i;
  }
}

}  // namespace
}  // namespace vok
#endif
