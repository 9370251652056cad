#include "vcl/Dialogs.h"

#include <commdlg.h>

#include <vector>

#include "vcl/SysUtils.h"

namespace vcl {

std::string DialogFilter(const std::string &filter) {
  // A 0x7C that is the second byte of a double-byte character (ポ, 表...)
  // belongs to a description.
  std::string out;
  for (const std::string &piece : SplitSingleByte(filter, '|')) {
    out += piece;
    out += '\0';
  }
  out += '\0';
  return out;
}

bool TOpenDialog::Execute() {
  const std::string filter = DialogFilter(Filter);
  std::vector<char> file(32768, '\0');
  FileName.copy(file.data(), file.size() - 1);
  OPENFILENAMEA ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = Owner;
  ofn.lpstrFilter = Filter.empty() ? nullptr : filter.c_str();
  ofn.nFilterIndex = static_cast<DWORD>(FilterIndex);
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrInitialDir = InitialDir.empty() ? nullptr : InitialDir.c_str();
  ofn.lpstrTitle = Title.empty() ? nullptr : Title.c_str();
  ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING;
  if (!GetOpenFileNameA(&ofn)) return false;
  FileName = file.data();
  FilterIndex = static_cast<int>(ofn.nFilterIndex);
  return true;
}

}  // namespace vcl
