#include "browse/ArchivePath.h"

#include <windows.h>

#include <vector>

std::string WideToAnsi(const std::wstring &text, bool *exact) {
  if (exact) *exact = true;
  if (text.empty()) return std::string();
  const int len = static_cast<int>(text.size());
  // No best fit: "é" must not become "e", which may name another file.
  const DWORD flags = WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  int n = WideCharToMultiByte(CP_ACP, flags, text.data(), len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) {
    if (exact) *exact = false;
    return std::string();
  }
  std::string out(static_cast<size_t>(n), '\0');
  n = WideCharToMultiByte(CP_ACP, flags, text.data(), len, &out[0], n, "?", &usedDefault);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  // A code page may map a character to bytes that read back as another one:
  // only a round trip proves the text came across.
  if (exact) *exact = !usedDefault && n > 0 && AnsiToWide(out) == text;
  return out;
}

std::wstring AnsiToWide(const std::string &text) {
  if (text.empty()) return std::wstring();
  const int len = static_cast<int>(text.size());
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), len, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  n = MultiByteToWideChar(CP_ACP, 0, text.data(), len, &out[0], n);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

TArchivePath ArchivePathFor(const std::wstring &chosen) {
  TArchivePath result;
  bool exact = false;
  result.Shown = WideToAnsi(chosen, &exact);
  if (exact) {
    result.Path = result.Shown;
    return result;
  }
  DWORD n = GetShortPathNameW(chosen.c_str(), nullptr, 0);
  if (n == 0) return result;
  std::vector<wchar_t> buf(n + 1, L'\0');
  n = GetShortPathNameW(chosen.c_str(), buf.data(), n + 1);
  if (n == 0 || n > buf.size()) return result;
  // Where short names are switched off the long path comes back: no help.
  const std::string shortPath = WideToAnsi(std::wstring(buf.data(), n), &exact);
  if (exact) result.Path = shortPath;
  return result;
}
