// Secrets on Linux: getrandom, termios without echo, prctl.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <termios.h>
#include <unistd.h>

#include "platform/secrets.hpp"

namespace vok {

// getrandom may return fewer bytes than asked, so the loop keeps requesting the remainder until
// size bytes are filled.
bool RandomBytes(void* out, size_t size) {
  uint8_t* p = static_cast<uint8_t*>(out);
  size_t done = 0;
  while (done < size) {
    const ssize_t got = getrandom(p + done, size - done, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // The whole buffer is zeroed, including bytes already filled, so a failure never leaves
      // partial random data behind.
      std::memset(out, 0, size);
      return false;
    }
    done += size_t(got);
  }
  return true;
}

bool InputIsTerminal() { return isatty(STDIN_FILENO) != 0; }

bool ReadSecretLine(const char* prompt, char* out, int outSize, bool* fromTerminal) {
  out[0] = 0;
  const bool terminal = InputIsTerminal();
  if (fromTerminal != nullptr) *fromTerminal = terminal;
  std::fputs(prompt, stderr);
  std::fflush(stderr);

  termios saved;
  bool echoOff = false;
  if (terminal && tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO);
    // ECHONL still echoes the Enter key, so the cursor moves to the next line even though the
    // secret itself is not shown.
    quiet.c_lflag |= ECHONL;
    // echoOff is set only when the change took effect, so the restore below runs only then.
    echoOff = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  // Read byte by byte from the descriptor: stdio's buffer would keep a copy
  // of the line, and of whatever followed it, where nobody wipes it.
  int length = 0;
  bool ended = false, tooLong = false, gotAny = false;
  for (;;) {
    char c;
    const ssize_t got = read(STDIN_FILENO, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ended = true;
      break;
    }
    gotAny = true;
    if (c == '\n') break;
    // Bytes past outSize - 1 are dropped, but reading goes on to the newline so the rest of the
    // line is consumed rather than left for the next read.
    if (length < outSize - 1)
      out[length++] = c;
    else
      tooLong = true;
  }
  if (echoOff) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  if (terminal && !echoOff) std::fputc('\n', stderr);
  while (length > 0 && out[length - 1] == '\r') length--;
  out[length] = 0;
  // Only end of input before any byte fails: "abc" followed by end of input without a newline
  // still returns true with "abc".
  if ((ended && !gotAny) || tooLong) {
    SecureZero(out, size_t(outSize));
    if (ended && !gotAny && !terminal) std::fputc('\n', stderr);
    return false;
  }
  return true;
}

void KeepSecretsOutOfDumps() { prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); }

}  // namespace vok
