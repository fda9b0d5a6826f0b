/*
 * Reports Wine when ntdll.dll exports wine_get_version; other platforms report false.
 */
#include "support/wine.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vok::test {

bool RunningUnderWine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace vok::test
