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
  std::string FileName;
  std::string Title;
  HWND Owner = nullptr;
  // Shows the dialog; true when a file was chosen (FileName holds its path).
  virtual bool Execute();
};

}  // namespace vcl
