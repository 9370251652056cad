/*
 * Number and message formatting, path handling, directory creation and text comparison on byte
 * strings that may hold double-byte characters. Decimal output goes through SplitDigits, which
 * rounds ties away from zero, and then takes on the user's separators; Format hands its f and n
 * conversions to the same routines. The path functions rest on LastDelimiterEnd, which walks whole
 * characters with TCharCursor so that a second byte equal to "\" is not taken for a delimiter. The
 * separators are the only shared state, cached on first use.
 */
#include "vcl/SysUtils.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vcl {

namespace {

std::string LocaleInfo(LCTYPE type, const char *fallback) {
  char buf[16];
  int n = GetLocaleInfoA(LOCALE_USER_DEFAULT, type, buf, sizeof buf);
  // The count includes the terminator: "," gives n = 2 and a string of length 1. Both failure (0)
  // and an empty setting (1) take the fallback.
  return n > 1 ? std::string(buf, n - 1) : std::string(fallback);
}

// The separators are read once: a list of many rows formats many numbers.
const std::string &ThousandSeparator() {
  // A change of the user's locale settings while the program runs is not picked up.
  static const std::string sep = LocaleInfo(LOCALE_STHOUSAND, ",");
  return sep;
}

const std::string &DecimalSeparator() {
  static const std::string sep = LocaleInfo(LOCALE_SDECIMAL, ".");
  return sep;
}

// True when |value| lies exactly halfway between two numbers of `decimals`
// places: value * 10^decimals is an integer and a half, with no rounding in
// the product (fma gives its error exactly).
bool IsTie(double magnitude, int decimals) {
  if (!std::isfinite(magnitude) || decimals < 0 || decimals > 22) return false;
  double scale = 1;  // exact up to 10^22
  for (int i = 0; i < decimals; ++i) scale *= 10;
  const double product = magnitude * scale;
  // A nonzero error means the product was rounded and only looks like a half. 2.675 is stored
  // slightly below its decimal value; times 100 it rounds to 267.5, but the error shows it is no
  // tie, so it prints as 2.67. 0.125 gives exactly 12.5 and becomes 0.13.
  if (std::fma(magnitude, scale, -product) != 0) return false;
  return product - std::floor(product) == 0.5;
}

// Digits of |value| rounded to `decimals` places, ties away from zero, as
// integer and fraction texts. printf rounds ties to even, so a tie is printed
// with one place more (exact then) and rounded up by hand.
void SplitDigits(double value, int decimals, std::string *intPart, std::string *fracPart) {
  const double magnitude = std::fabs(value);
  const bool tie = IsTie(magnitude, decimals);
  // The largest double has 309 integer digits, which leaves room for the point and 201 places;
  // snprintf cuts anything longer.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", tie ? decimals + 1 : decimals, magnitude);
  std::string s = buf;
  // There is no point when no places are printed, nor in "inf" or "nan"; the whole text is then
  // the integer part.
  size_t dot = s.find('.');
  *intPart = s.substr(0, dot);
  *fracPart = dot == std::string::npos ? std::string() : s.substr(dot + 1);
  if (!tie) return;
  fracPart->pop_back();  // the 5
  // Joined so that a carry can cross the decimal point. 1.125 at two places: "112" becomes "113",
  // split again as "1" and "13".
  std::string digits = *intPart + *fracPart;
  size_t i = digits.size();
  while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
  // Reached when every digit was 9: 9.5 at no places has the digits "9", which turn to "0" and
  // then "10".
  if (i == 0)
    digits.insert(digits.begin(), '1');
  else
    ++digits[i - 1];
  // The number of places is fixed, so a digit gained by the carry goes to the integer part.
  const size_t intLen = digits.size() - fracPart->size();
  *intPart = digits.substr(0, intLen);
  *fracPart = digits.substr(intLen);
}

// Decides the sign from the printed digits, so -0.004 at two places gives "0.00" and not "-0.00".
bool IsNegativeAfterRounding(double value, int decimals) {
  if (!(value < 0)) return false;
  std::string ip, fp;
  SplitDigits(value, decimals, &ip, &fp);
  for (char c : ip + fp)
    if (c != '0') return true;
  return false;
}

}  // namespace

EListError EListError::OutOfRange(int index) {
  return EListError(Format("リスト インデックスが範囲を超えています (%d)", index));
}

std::string FormatNumber(double value, int decimals) {
  std::string ip, fp;
  SplitDigits(value, decimals, &ip, &fp);
  const std::string &sep = ThousandSeparator();
  std::string grouped;
  int n = static_cast<int>(ip.size());
  for (int i = 0; i < n; ++i) {
    grouped += ip[i];
    // Digits still to come. For 1234567 a separator follows the 1 (6 left) and the 4 (3 left),
    // giving 1,234,567 where the separator is a comma.
    int left = n - 1 - i;
    if (left > 0 && left % 3 == 0) grouped += sep;
  }
  std::string out = IsNegativeAfterRounding(value, decimals) ? "-" : "";
  out += grouped;
  if (decimals > 0) out += DecimalSeparator() + fp;
  return out;
}

// No grouping, but the decimal separator is still the user's: 1.5 at one place reads "1,5" where
// that is a comma.
std::string FormatFixed(double value, int decimals) {
  std::string ip, fp;
  SplitDigits(value, decimals, &ip, &fp);
  std::string out = IsNegativeAfterRounding(value, decimals) ? "-" : "";
  out += ip;
  if (decimals > 0) out += DecimalSeparator() + fp;
  return out;
}

// Knows d, u, x, s, f and n, with a precision but no flags or widths. Here n is a number with
// thousands separators, unlike printf's n. Arguments are taken unchecked, so their types must
// match the conversions.
std::string Format(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string out;
  for (const char *p = fmt; *p; ++p) {
    // Looking at single bytes is enough in Shift-JIS: second bytes start at 0x40, above "%"
    // (0x25).
    if (*p != '%') {
      out += *p;
      continue;
    }
    ++p;
    if (*p == '%') {
      out += '%';
      continue;
    }
    // -1 stands for no precision given, for which f and n use 2 places; "%.f" gives 0. The other
    // conversions ignore it.
    int precision = -1;
    if (*p == '.') {
      ++p;
      precision = 0;
      while (*p >= '0' && *p <= '9') precision = precision * 10 + (*p++ - '0');
    }
    char buf[64];
    switch (*p) {
      case 'd':
        std::snprintf(buf, sizeof buf, "%d", va_arg(ap, int));
        out += buf;
        break;
      case 'u':
        std::snprintf(buf, sizeof buf, "%u", va_arg(ap, unsigned));
        out += buf;
        break;
      case 'x':
        std::snprintf(buf, sizeof buf, "%x", va_arg(ap, unsigned));
        out += buf;
        break;
      case 's': {
        const char *s = va_arg(ap, const char *);
        out += s ? s : "";
        break;
      }
      case 'f':
        out += FormatFixed(va_arg(ap, double), precision < 0 ? 2 : precision);
        break;
      case 'n':
        out += FormatNumber(va_arg(ap, double), precision < 0 ? 2 : precision);
        break;
      case '\0':
        // A lone "%" ends the text. Stepping back lets the loop's ++p land on the terminator
        // instead of passing it.
        --p;
        break;
      default:
        out += '%';
        out += *p;
        break;
    }
  }
  va_end(ap);
  return out;
}

size_t FindSingleByte(const std::string &text, char c, size_t from) {
  // The walk starts at the beginning even when `from` is later, because whether a byte stands
  // alone depends on the bytes before it.
  for (TCharCursor at(text); at.More(); at.Next())
    if (at.At() >= from && at.Single() == c) return at.At();
  return std::string::npos;
}

// Gives one piece more than there are delimiters: "a,,b" splits into "a", "" and "b", and an empty
// text into one empty piece.
std::vector<std::string> SplitSingleByte(const std::string &text, char c) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t at; (at = FindSingleByte(text, c, start)) != std::string::npos; start = at + 1)
    pieces.push_back(text.substr(start, at - start));
  pieces.push_back(text.substr(start));
  return pieces;
}

// Returns the index just after the last delimiter, or 0 without one, so the result can be used
// directly as a split point.
size_t LastDelimiterEnd(const std::string &path, const char *delimiters) {
  // The delimiters as a set of bytes (a catalogue asks this of every
  // member's path: a search of the delimiters' text per character cost
  // more than the walk).
  uint64_t set[4] = {};
  for (const char *d = delimiters; *d; ++d) {
    const auto b = static_cast<unsigned char>(*d);
    // One bit per byte value: "\" is 92, so word 1, bit 28.
    set[b >> 6] |= uint64_t{1} << (b & 63);
  }
  size_t end = 0;
  for (TCharCursor at(path); at.More(); at.Next()) {
    const auto b = static_cast<unsigned char>(at.Single());
    // The set cannot contain 0, as filling it stops at the terminator, so a zero from Single()
    // never moves the end.
    if (b != 0 && (set[b >> 6] >> (b & 63)) & 1) end = at.At() + 1;
  }
  return end;
}

size_t LastDelimiterEnd(const std::string &path) { return LastDelimiterEnd(path, "\\:"); }

std::string ExtractFileName(const std::string &path) { return path.substr(LastDelimiterEnd(path)); }

std::string ExtractFilePath(const std::string &path) {
  return path.substr(0, LastDelimiterEnd(path));
}

// "C:\dir\a.txt" gives "C:\dir", while "C:\a.txt" keeps its root as "C:\" and "C:a.txt" gives
// "C:".
std::string ExtractFileDir(const std::string &path) {
  size_t end = LastDelimiterEnd(path);
  if (end > 0 && path[end - 1] == '\\') {
    // Keep the "\" of a root (after ":" or another "\").
    bool keep = end >= 2 && (path[end - 2] == ':' || path[end - 2] == '\\');
    // Asks whether the text without its last "\" still ends in a delimiter. With two bytes before
    // the end only the first could be meant, and a first byte is never a second half, hence end >=
    // 3.
    if (keep && end >= 3 && path[end - 2] == '\\') {
      // "\\" could be the second byte of a double-byte character.
      keep = LastDelimiterEnd(path.substr(0, end - 1)) == end - 1;
    }
    if (!keep) --end;
  }
  return path.substr(0, end);
}

std::string ChangeFileExt(const std::string &path, const std::string &ext) {
  // The search starts after the last delimiter, so the dot in "a.b\c" is not taken for an
  // extension. The last dot wins, and `ext` brings its own dot.
  size_t dot = std::string::npos;
  for (TCharCursor at(path, LastDelimiterEnd(path)); at.More(); at.Next())
    if (at.Single() == '.') dot = at.At();
  return (dot == std::string::npos ? path : path.substr(0, dot)) + ext;
}

bool EndsWithPathDelimiter(const std::string &path) {
  size_t end = LastDelimiterEnd(path);
  return end == path.size() && end > 0 && path[end - 1] == '\\';
}

void AppendSeparator(std::string &dir) {
  // An empty dir has end 0 and size 0, so it gets no "\" and JoinPath leaves the name relative.
  // "C:" also stays as it is.
  if (LastDelimiterEnd(dir, "\\/:") != dir.size()) dir += '\\';
}

std::string JoinPath(const std::string &dir, const std::string &name) {
  std::string path = dir;
  AppendSeparator(path);
  return path += name;
}

bool FileExists(const std::string &path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::string &path) {
  DWORD a = GetFileAttributesA(path.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, the directory bit too, so without the first test a
  // missing path would pass as a directory.
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool ForceDirectories(const std::string &path) {
  std::string dir = path;
  // The length test keeps a drive root such as "C:\" whole.
  if (EndsWithPathDelimiter(dir) && dir.size() > 3) dir.pop_back();
  if (dir.empty()) return false;
  if (DirectoryExists(dir)) return true;
  std::string parent = ExtractFileDir(dir);
  // A root is its own parent, so this ends the recursion.
  if (parent.empty() || parent == dir) return CreateDirectoryA(dir.c_str(), nullptr) != 0;
  if (!ForceDirectories(parent)) return false;
  // The second test accepts a directory that appeared in the meantime, for instance made by
  // another process.
  return CreateDirectoryA(dir.c_str(), nullptr) != 0 || DirectoryExists(dir);
}

std::string LowerCase(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s;
}

std::string AnsiLowerCase(std::string s) {
  if (!s.empty()) CharLowerBuffA(&s[0], static_cast<DWORD>(s.size()));
  return s;
}

int CompareText(const std::string &a, const std::string &b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    // Unsigned, so that bytes from 0x80 up sort after ASCII instead of before it.
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return x - y;
  }
  // With an equal beginning the shorter text comes first: "ab" against "ABC" gives -1. Only the
  // sign of the result has meaning.
  return static_cast<int>(a.size()) - static_cast<int>(b.size());
}

int AnsiCompareText(const std::string &a, const std::string &b) {
  // CompareStringA answers 1, 2 or 3; taking off CSTR_EQUAL (2) gives the usual -1, 0 or 1.
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()),
                        b.data(), static_cast<int>(b.size())) -
         CSTR_EQUAL;
}

std::string ApplicationExeName() {
  std::vector<char> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    // A path that does not fit returns the full buffer size, so only a smaller count is complete;
    // otherwise the buffer doubles from 260 to 520 and so on. A failed call returns 0 and ends as
    // an empty string.
    if (n < buf.size()) return std::string(buf.data(), n);
    buf.resize(buf.size() * 2);
  }
}

}  // namespace vcl
