/*
 * Runs the shell's folder browser for a dialog object. Execute turns Options into browser flags
 * and passes the object itself as callback data; BrowseCallback then preselects Directory once the
 * browser is ready, and a confirmed choice is written back to Directory.
 */
#include "window/SBDlg.h"

#include <shlobj.h>

#include "vcl/Handles.h"
#include "vcl/SysUtils.h"

// Must stay in the order of TSBDlgOption, since Flags uses the ordinal as the index:
// biReturnOnlyFSDirs is 4 and picks BIF_RETURNONLYFSDIRS.
const uint32_t SBDlgFlags[8] = {
    BIF_BROWSEFORCOMPUTER, BIF_BROWSEFORPRINTER, BIF_DONTGOBELOWDOMAIN, BIF_RETURNFSANCESTORS,
    BIF_RETURNONLYFSDIRS,  BIF_STATUSTEXT,       BIF_NEWDIALOGSTYLE,    BIF_EDITBOX,
};

TSBDialog::TSBDialog(HWND owner) : Options{biReturnOnlyFSDirs}, owner_(owner) {}

uint32_t TSBDialog::Flags() const {
  uint32_t flags = 0;
  for (int i = 0; i < 8; ++i)
    if (Options.Contains(static_cast<TSBDlgOption>(i))) flags |= SBDlgFlags[i];
  return flags;
}

std::string TSBDialog::SelectionPath(const std::string &directory) {
  std::string path = directory;
  // Only a single-byte "\" is a separator: a double-byte character whose
  // second byte is 0x5C stays whole.
  if (path.size() > 3 && vcl::EndsWithPathDelimiter(path)) path.pop_back();
  return path;
}

int CALLBACK BrowseCallback(HWND wnd, UINT msg, LPARAM, LPARAM data) {
  auto *dialog = reinterpret_cast<TSBDialog *>(data);
  if (!dialog || msg != BFFM_INITIALIZED || dialog->Directory.empty()) return 0;
  std::string path = TSBDialog::SelectionPath(dialog->Directory);
  SendMessageA(wnd, BFFM_SETSELECTIONA, 1, reinterpret_cast<LPARAM>(path.c_str()));
  return 0;
}

bool TSBDialog::Execute() {
  char displayName[MAX_PATH + 1] = {};
  BROWSEINFOA bi = {};
  bi.hwndOwner = owner_;
  bi.pidlRoot = nullptr;
  bi.pszDisplayName = displayName;
  bi.lpszTitle = Caption.c_str();
  bi.ulFlags = Flags();
  bi.lpfn = BrowseCallback;
  bi.lParam = reinterpret_cast<LPARAM>(this);
  // The new-style browser needs COM on this thread.
  const HRESULT co = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  vcl::Finally uninitialize([co] {
    // Each successful initialisation needs its own release, even when COM was already running on
    // the thread; a failed one must not be released.
    if (SUCCEEDED(co)) CoUninitialize();
  });
  PIDLIST_ABSOLUTE pidl = SHBrowseForFolderA(&bi);
  if (!pidl) return false;
  // Declared after uninitialize, so it runs first and the list is freed while COM is still up.
  vcl::Finally freeList([pidl] { CoTaskMemFree(pidl); });
  char path[MAX_PATH + 1] = {};
  SHGetPathFromIDListA(pidl, path);
  Directory = path;
  return true;
}
