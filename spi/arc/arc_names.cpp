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
  // Bytes of the code page, or bytes that are no text at all: as they are,
  // the name rule makes each byte that is no character "_". (Taken as
  // Latin-1 they would come to the same name as the UTF-8 name of the same
  // characters, and two members to one file.)
  return bytes;
}

std::string AnsiName(archive_entry *e, bool unicodeFormat, std::string *utf8) {
  std::string ignored;
  if (!utf8) utf8 = &ignored;
  utf8->clear();
  // A format of Unicode names: the UTF-8 form first. libarchive makes the
  // wide form through the locale's multibyte form, and in the C locale a
  // name with a character beyond Latin-1 (RAR 5's "тест.txt") has none.
  if (unicodeFormat) {
    const char *u = archive_entry_pathname_utf8(e);
    if (u && *u) {
      *utf8 = u;
      return spi::Utf8ToAnsi(*utf8);
    }
  }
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
  return bytes;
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
