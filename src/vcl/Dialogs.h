// The file-open dialog.
#pragma once

#include <windows.h>

#include <string>

namespace vcl {

// The filter as the dialog takes it: every single-byte "|" becomes a NUL, and
// a second NUL ends the list.
std::string DialogFilter(const std::string &filter);

class TOpenDialog {
 public:
  virtual ~TOpenDialog() = default;
  // Filter text: description|patterns|description|patterns...
  std::string Filter;
  int FilterIndex = 1;  // 1-based; kept from the last confirmed choice
  std::string InitialDir;
  // The chosen path as the code page writes it ("?" for a character it has
  // no form for), and as the dialog gave it. A subclass that sets only
  // FileName leaves WideFileName empty.
  std::string FileName;
  std::wstring WideFileName;
  std::string Title;
  HWND Owner = nullptr;
  // Shows the dialog; true when a file was chosen (FileName holds its path).
  virtual bool Execute();
};

}  // namespace vcl
