// Security descriptors and privileges of the Windows layer.
#include <windows.h>

#include "platform/files.hpp"
#include "platform/os_files.hpp"

namespace vok {

bool HasStreamsAndSecurity() { return IsNtFamily(); }

bool SetFileSecurityDescriptor(const char* name, const WideChar* wideName, uint32_t info, const uint8_t* data,
                               size_t size) {
  if (data == nullptr || size == 0) return false;
  // The call takes no size: the descriptor must be one the caller has checked.
  PSECURITY_DESCRIPTOR descriptor = const_cast<uint8_t*>(data);
  const OsName selected = SelectName(name, wideName);
  BOOL ok = selected.wide != nullptr
                ? SetFileSecurityW(reinterpret_cast<const wchar_t*>(selected.wide), SECURITY_INFORMATION(info), descriptor)
                : SetFileSecurityA(selected.narrow, SECURITY_INFORMATION(info), descriptor);
  return ok != 0;
}

bool EnableProcessPrivilege(const char* privilegeName) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token)) return false;
  bool held = false;
  TOKEN_PRIVILEGES privileges = {};
  if (LookupPrivilegeValueA(nullptr, privilegeName, &privileges.Privileges[0].Luid)) {
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // The adjustment succeeds also when the privilege is not held; only the
    // last error then tells (ERROR_NOT_ALL_ASSIGNED).
    SetLastError(0);
    if (AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) && GetLastError() == 0) held = true;
  }
  CloseHandle(token);
  return held;
}

}  // namespace vok
