#include "platform/long_paths.hpp"

namespace vok {

namespace {

bool IsSlash(WideChar c) { return c == u'\\' || c == u'/'; }

// "\\?\" and "\\.\", with either slash: the OS takes these as they are.
bool HasRawPrefix(const WideChar* p) {
  return IsSlash(p[0]) && IsSlash(p[1]) && (p[2] == u'?' || p[2] == u'.') && IsSlash(p[3]);
}

bool IsLetter(WideChar c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// Appends `text` at out[*length]; false when it does not fit with the terminator.
bool Put(WideChar* out, int outSize, int* length, const WideChar* text, bool slashes) {
  for (; *text != 0; text++) {
    if (*length >= outSize - 1) return false;
    out[(*length)++] = slashes && *text == u'/' ? u'\\' : *text;
  }
  out[*length] = 0;
  return true;
}

}  // namespace

bool LongPathFrom(const WideChar* path, FullPathFn fullPath, void* context, WideChar* out, int outSize) {
  if (outSize <= 0) return false;
  out[0] = 0;
  if (path == nullptr || path[0] == 0) return false;
  int length = 0;
  if (HasRawPrefix(path)) return Put(out, outSize, &length, path, false);
  WideChar full[LongPathRoom];
  if (!fullPath(path, full, LongPathRoom, context) || full[0] == 0) return false;
  if (HasRawPrefix(full)) return Put(out, outSize, &length, full, true);
  if (IsSlash(full[0]) && IsSlash(full[1])) {
    // A share: the two leading slashes give way to the UNC prefix.
    return Put(out, outSize, &length, u"\\\\?\\UNC\\", false) && Put(out, outSize, &length, full + 2, true);
  }
  if (!IsLetter(full[0]) || full[1] != u':' || !IsSlash(full[2])) return false;
  return Put(out, outSize, &length, u"\\\\?\\", false) && Put(out, outSize, &length, full, true);
}

}  // namespace vok
