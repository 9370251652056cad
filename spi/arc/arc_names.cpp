#include "spi/arc/arc_names.h"

#include <windows.h>

#include <archive_entry.h>

#include "spi/common/spi_common.h"

namespace axalarc {

namespace {

// Wide characters to the ANSI code page, with "_" for those it lacks.
std::string WideToAnsi(const wchar_t *w, std::string *utf8) {
  // Through UTF-8, so that the one conversion of spi/common decides what
  // is unmappable (surrogates, best-fit look-alikes) for every plug-in.
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  utf8->resize(static_cast<size_t>(n));
  WideCharToMultiByte(CP_UTF8, 0, w, -1, &(*utf8)[0], n, nullptr, nullptr);
  utf8->resize(static_cast<size_t>(n - 1));
  return spi::Utf8ToAnsi(*utf8);
}

bool ValidAnsi(const std::string &s) {
  return MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()),
                             nullptr, 0) > 0;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

}  // namespace

std::string AnsiFromBytes(const std::string &bytes, std::string *utf8) {
  std::string ignored;
  if (!utf8) utf8 = &ignored;
  utf8->clear();
  if (spi::IsUtf8Text(bytes)) {
    *utf8 = bytes;
    return spi::Utf8ToAnsi(bytes);
  }
  if (ValidAnsi(bytes)) return bytes;
  std::wstring latin1;
  for (char c : bytes) latin1 += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return WideToAnsi(latin1.c_str(), utf8);
}

std::string AnsiName(archive_entry *e, bool unicodeFormat, std::string *utf8) {
  std::string ignored;
  if (!utf8) utf8 = &ignored;
  utf8->clear();
  const wchar_t *w = archive_entry_pathname_w(e);
  if (!w || !*w) {
    const char *mb = archive_entry_pathname(e);
    return mb ? std::string(mb) : std::string();
  }
  if (unicodeFormat) return WideToAnsi(w, utf8);
  // A name stored as bytes comes back widened byte for byte (the C locale
  // libarchive sees in the host) or decoded in the ANSI code page (a host
  // that set its locale). Only the first keeps every character below 0x100;
  // the bytes are then taken back as they were.
  std::string bytes;
  for (const wchar_t *p = w; *p; ++p) {
    if (*p > 0xFF) return WideToAnsi(w, utf8);
    bytes += static_cast<char>(*p);
  }
  if (spi::IsUtf8Text(bytes)) {
    *utf8 = bytes;
    return spi::Utf8ToAnsi(bytes);
  }
  if (ValidAnsi(bytes)) return bytes;
  return WideToAnsi(w, utf8);
}

std::string SingleFileName(const char *archivePath) {
  std::string s = archivePath ? archivePath : "";
  size_t start = 0, dot = std::string::npos;
  for (spi::CharCursor at(s); at.More(); at.Next()) {
    const char c = at.Single();
    if (IsSeparator(c) || c == ':') {
      start = at.At() + 1;
      dot = std::string::npos;
    } else if (c == '.') {
      dot = at.At();
    }
  }
  std::string leaf =
      s.substr(start, (dot == std::string::npos || dot == start ? s.size() : dot) - start);
  std::string safe;
  return spi::SafeFileName(leaf, &safe) ? safe : std::string("data");
}

}  // namespace axalarc
