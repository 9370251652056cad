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

namespace {

// The ANSI text as UTF-16, embedded NULs included.
std::wstring Widen(const std::string &text) {
  if (text.empty()) return std::wstring();
  const int len = static_cast<int>(text.size());
  int n = MultiByteToWideChar(CP_ACP, 0, text.data(), len, nullptr, 0);
  std::wstring out(n > 0 ? static_cast<size_t>(n) : 0, L'\0');
  if (n > 0) n = MultiByteToWideChar(CP_ACP, 0, text.data(), len, &out[0], n);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::string Narrow(const std::wstring &text) {
  if (text.empty()) return std::string();
  const int len = static_cast<int>(text.size());
  int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), len, nullptr, 0, nullptr,
                              nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0)
    n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), len, &out[0], n, "?",
                            nullptr);
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

}  // namespace

bool TOpenDialog::Execute() {
  // The Unicode dialog: the ANSI one hands back "?" for every character the
  // code page cannot write, and such a path names no file. The caller gets
  // the path as the dialog gave it, to find a form the ANSI calls can open.
  const std::wstring filter = Widen(DialogFilter(Filter));
  const std::wstring initialDir = Widen(InitialDir);
  const std::wstring title = Widen(Title);
  std::vector<wchar_t> file(32768, L'\0');
  // The last choice again, unless the caller has set another name since.
  const std::wstring start =
      !WideFileName.empty() && Narrow(WideFileName) == FileName ? WideFileName : Widen(FileName);
  start.copy(file.data(), file.size() - 1);
  OPENFILENAMEW ofn = {};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = Owner;
  ofn.lpstrFilter = Filter.empty() ? nullptr : filter.c_str();
  ofn.nFilterIndex = static_cast<DWORD>(FilterIndex);
  ofn.lpstrFile = file.data();
  ofn.nMaxFile = static_cast<DWORD>(file.size());
  ofn.lpstrInitialDir = initialDir.empty() ? nullptr : initialDir.c_str();
  ofn.lpstrTitle = title.empty() ? nullptr : title.c_str();
  ofn.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_ENABLESIZING;
  if (!GetOpenFileNameW(&ofn)) return false;
  WideFileName = file.data();
  FileName = Narrow(WideFileName);
  FilterIndex = static_cast<int>(ofn.nFilterIndex);
  return true;
}

}  // namespace vcl
