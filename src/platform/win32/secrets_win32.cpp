// Secrets on Windows: BCryptGenRandom, the console without echo.
#include <windows.h>
#include <bcrypt.h>

#include <cstdio>
#include <cstring>

#include "platform/secrets.hpp"
#include "platform/text.hpp"

namespace vok {

// BCryptGenRandom takes a ULONG count, so the request goes in pieces of at most 0x10000000 bytes.
// For example, 0x18000000 bytes go as 0x10000000 and then 0x08000000.
bool RandomBytes(void* out, size_t size) {
  uint8_t* p = static_cast<uint8_t*>(out);
  while (size > 0) {
    const ULONG piece = size > 0x10000000u ? 0x10000000u : ULONG(size);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, p, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      // The bytes already filled plus the bytes left make the whole request, so the entire buffer
      // is zeroed on failure.
      std::memset(out, 0, size_t(p - static_cast<uint8_t*>(out)) + size);
      return false;
    }
    p += piece;
    size -= piece;
  }
  return true;
}

bool InputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

// On a console the line is read one UTF-16 unit at a time up to the newline, and carriage returns
// are skipped. Overlong input is still read to its end, then rejected. Otherwise bytes are stored
// up to outSize - 1, and trailing carriage returns are dropped.
bool ReadSecretLine(const char* prompt, char* out, int outSize, bool* fromTerminal) {
  out[0] = 0;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD savedMode = 0;
  const bool terminal = GetConsoleMode(input, &savedMode) != 0;
  if (fromTerminal != nullptr) *fromTerminal = terminal;
  std::fputs(prompt, stderr);
  std::fflush(stderr);

  bool ok = false;
  if (terminal) {
    // The console gives UTF-16 whatever the code page; echo off, line mode on.
    SetConsoleMode(input, (savedMode & ~DWORD(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT);
    WideChar line[MaxPasswordUnits + 4] = {};
    int length = 0;
    bool tooLong = false, ended = false;
    for (;;) {
      WideChar c = 0;
      DWORD got = 0;
      if (!ReadConsoleW(input, &c, 1, &got, nullptr) || got == 0) {
        ended = true;
        break;
      }
      if (c == u'\n') break;
      if (c == u'\r') continue;
      if (length < MaxPasswordUnits)
        line[length++] = c;
      else
        tooLong = true;
    }
    SetConsoleMode(input, savedMode);
    std::fputc('\n', stderr);
    line[length] = 0;
    // Fails on an overlong line, on end of input with nothing typed, or when the conversion to the
    // ANSI code page fails.
    ok = !tooLong && !(ended && length == 0) && WideToNarrow(line, out, outSize);
    SecureZero(line, sizeof line);
  } else {
    // Byte by byte from the handle, so that no buffer keeps a copy.
    int length = 0;
    bool tooLong = false, gotAny = false;
    for (;;) {
      char c = 0;
      DWORD got = 0;
      if (!ReadFile(input, &c, 1, &got, nullptr) || got == 0) break;
      gotAny = true;
      if (c == '\n') break;
      if (length < outSize - 1)
        out[length++] = c;
      else
        tooLong = true;
    }
    while (length > 0 && out[length - 1] == '\r') length--;
    out[length] = 0;
    ok = gotAny && !tooLong;
    // When nothing was read, a newline still ends the prompt's line on stderr.
    if (!gotAny) std::fputc('\n', stderr);
  }
  // On failure no partial secret is left in out.
  if (!ok) SecureZero(out, size_t(outSize));
  return ok;
}

// Has nothing to do on this platform.
void KeepSecretsOutOfDumps() {}

}  // namespace vok
