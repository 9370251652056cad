// The archive the user chose, as the program can name it: every call we make
// with it (the ANSI API, the plug-ins) takes a path in the ANSI code page.
#pragma once

#include <string>

struct TArchivePath {
  // The path for the ANSI calls and the plug-ins; empty when there is none.
  std::string Path;
  // The chosen path as well as the code page can write it: a character it
  // has no form for shows as "?".
  std::string Shown;
};

// The chosen path itself when the code page can write every character of it;
// else the file's short (8.3) path when that one can be written; else no Path.
// The short path is asked of the file system, so a file that does not exist
// has none.
TArchivePath ArchivePathFor(const std::wstring &chosen);

// A wide text in the ANSI code page, "?" for what it cannot write (no look-
// alike characters put in their place). *exact (when given) tells whether
// every character came across.
std::string WideToAnsi(const std::wstring &text, bool *exact = nullptr);
std::wstring AnsiToWide(const std::string &text);
