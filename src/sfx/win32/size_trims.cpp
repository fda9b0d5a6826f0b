// Replacements that keep the C++ runtime's heavy parts out of the module.
//
// The module is built without exceptions, yet a few library templates the
// engine instantiates still name the runtime's throw helpers. Linking the
// real ones brings in the exception machinery, the standard exception classes
// with their strings, a thread library and a demangler: some 90 KiB, most of
// the module's budget. In a program that cannot catch anything, each of them
// can only end the process, so that is what these do.
#include <windows.h>

#include <cstdlib>
#include <new>
#include <string>

namespace {

[[noreturn]] void EndProcess() {
  // Out of memory is the only way the engine gets here in practice; its exit
  // code is the one the engine uses for that.
  ExitProcess(8);
}

}  // namespace

namespace std {

void __throw_bad_alloc() { EndProcess(); }
void __throw_bad_array_new_length() { EndProcess(); }
void __throw_length_error(const char*) { EndProcess(); }
void __throw_logic_error(const char*) { EndProcess(); }
void __throw_out_of_range(const char*) { EndProcess(); }
void __throw_out_of_range_fmt(const char*, ...) { EndProcess(); }

}  // namespace std

// The runtime's operator new throws on failure, which on 32-bit Windows
// links the whole unwinder. Here failure ends the process (plain new) or
// gives null (nothrow new, which the engine checks and reports).
void* operator new(std::size_t size) {
  void* p = std::malloc(size != 0 ? size : 1);
  if (p == nullptr) EndProcess();
  return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace __gnu_cxx {

// Prints the demangled type of an uncaught exception in the runtime's version.
void __verbose_terminate_handler() { ExitProcess(2); }

}  // namespace __gnu_cxx
