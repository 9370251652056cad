// String, number and file-name routines of the form library, over Win32.
// Strings are byte strings in the ANSI code page (Shift-JIS on a Japanese
// system); every scan for a separator passes over double-byte characters.
#pragma once

#include <windows.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "spi/common/ansi_lead.h"

namespace vcl {

// The exception every handler may raise; the application object shows its
// message in a message box.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  const char *what() const noexcept override { return Message.c_str(); }
  std::string Message;
};

// A list index outside the list.
class EListError : public Exception {
 public:
  using Exception::Exception;
  // The error for an index outside a list.
  static EListError OutOfRange(int index);
};

// printf-like formatting as the form library's Format does it. Supported:
// %d (int), %u, %s (const char*), %.Nf (double), %.Nn / %.n (double, with the
// user locale's thousands separator and N decimals), %x, %%.
std::string Format(const char *fmt, ...);

// A number as "%.Nn" writes it: the user locale's grouping, N decimals.
std::string FormatNumber(double value, int decimals);
// A number as "%.Nf" writes it: the locale's decimal separator, no grouping.
// Both round a value exactly halfway away from zero, as the platform's
// Format does (C's printf rounds such ties to even).
std::string FormatFixed(double value, int decimals);

using ansi::IsLeadByte;

// The walk over ANSI text by characters (ansi_lead.h), under the layer's
// name.
using TCharCursor = ansi::CharCursor;

// Index of the first single-byte character c at or after `from` (a double-byte
// character's second byte is never taken for it), or npos.
size_t FindSingleByte(const std::string &text, char c, size_t from = 0);
// The text cut at every single-byte c; n pieces for n - 1 separators.
std::vector<std::string> SplitSingleByte(const std::string &text, char c);

// Index just past the last single-byte "\" or ":" of path (0 when none).
size_t LastDelimiterEnd(const std::string &path);
// The same for any of the single-byte delimiters given.
size_t LastDelimiterEnd(const std::string &path, const char *delimiters);
// The text after the last "\" or ":".
std::string ExtractFileName(const std::string &path);
// The path up to and including its last "\" or ":".
std::string ExtractFilePath(const std::string &path);
// The directory part: like ExtractFilePath, but a final "\" is dropped unless
// it follows ":" or another "\" (so C:\x gives C:\, C:\a\x gives C:\a).
std::string ExtractFileDir(const std::string &path);
// Replaces the extension (from the last "." after the last "\" or ":"), or
// appends ext when there is none.
std::string ChangeFileExt(const std::string &path, const std::string &ext);
// True when the text ends in a single-byte "\" (a DBCS second byte 0x5C does
// not count).
bool EndsWithPathDelimiter(const std::string &path);
// Appends a "\" to a folder's path unless it is empty or already ends in a
// single-byte "\", "/" or ":", so that a name can follow.
void AppendSeparator(std::string &dir);
// dir and name joined so.
std::string JoinPath(const std::string &dir, const std::string &name);

bool FileExists(const std::string &path);  // a file, not a directory
bool DirectoryExists(const std::string &path);
bool ForceDirectories(const std::string &path);

std::string LowerCase(std::string s);                         // ASCII letters only
std::string AnsiLowerCase(std::string s);                     // CharLowerBuffA
int CompareText(const std::string &a, const std::string &b);  // ASCII case ignored
// CompareStringA(user default locale, NORM_IGNORECASE): <0, 0, >0.
int AnsiCompareText(const std::string &a, const std::string &b);

// Full path of the running executable.
std::string ApplicationExeName();

}  // namespace vcl
