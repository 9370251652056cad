/*
 * Asks the user for an archive's password in a modal dialog and remembers the answers per archive.
 * AskPassword builds the dialog template in memory and runs it; DialogProc copies the typed text
 * into the caller's Secret, which Bytes converts to a code page's bytes on request. Passwords
 * keeps, for each archive path, the password reported through Worked and whether GiveUp was
 * called; asking and remembering are separate, so a caller has to join them. Buffers that held
 * password text are overwritten before they are reused or given up.
 */
#include "spi/common/spi_password.h"

#include <cstdint>
#include <cstring>

#include "spi/common/spi_kept.h"

namespace spi {

// SecureZeroMemory is used because a compiler may drop a plain memset of memory that is not read
// again. Null or zero length does nothing, which covers a vector that has no block yet.
void Wipe(void *p, size_t n) {
  if (p && n) SecureZeroMemory(p, n);
}

Secret::Secret(const wchar_t *text, size_t n) : text_(text, text + n) {}

// Clear runs before assign, since a longer text may make the vector free its block, and the old
// password must be gone from it by then. Without the self check, Clear would erase the text about
// to be copied.
Secret &Secret::operator=(const Secret &other) {
  if (this != &other) {
    Clear();
    text_.assign(other.text_.begin(), other.text_.end());
  }
  return *this;
}

void Secret::Clear() {
  // The vector's whole block, not only its size: a shorter password may
  // have followed a longer one in it.
  Wipe(text_.data(), text_.capacity() * sizeof(wchar_t));
  text_.clear();
}

// False means the password cannot be written exactly in this code page, and out is then left
// empty. An empty password succeeds with no bytes.
bool Secret::Bytes(UINT cp, std::vector<char> *out) const {
  Wipe(*out);
  if (text_.empty()) return true;
  // Best-fit mapping would quietly turn a missing character into a similar one and so give a
  // different password. For CP_UTF8 Windows accepts neither that flag nor a used-default pointer,
  // so an unpaired surrogate is caught by WC_ERR_INVALID_CHARS instead.
  const DWORD flags = cp == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL lossy = FALSE;
  BOOL *used = cp == CP_UTF8 ? nullptr : &lossy;
  // The length is passed explicitly, so n counts no terminator and none ends up in out.
  const int n = WideCharToMultiByte(cp, flags, text_.data(), static_cast<int>(text_.size()),
                                    nullptr, 0, nullptr, used);
  if (n <= 0 || lossy) return false;
  out->resize(static_cast<size_t>(n));
  WideCharToMultiByte(cp, flags, text_.data(), static_cast<int>(text_.size()), out->data(), n,
                      nullptr, used);
  if (lossy) {
    Wipe(*out);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The dialog, from a template made in memory (a plug-in carries no
// resources of its own).

namespace {

// Starting at 100 keeps these clear of IDOK (1) and IDCANCEL (2), which arrive through the same
// WM_COMMAND.
enum : int {
  kArchiveLabel = 100,
  kArchiveName,
  kMemberLabel,
  kMemberName,
  kMessage,
  kPasswordBox,
  kShowBox,
};

// The most characters the box takes: far beyond any real password, and a
// bound on what a key derivation is given.
constexpr int kMaxPassword = 1024;
constexpr wchar_t kMask = 0x25CF;  // a black circle

// Appends values low byte first, as the dialog template format wants: Dword(0x00010002) gives 02
// 00 01 00.
class TemplateWriter {
 public:
  void Word(uint16_t w) {
    bytes_.push_back(static_cast<uint8_t>(w));
    bytes_.push_back(static_cast<uint8_t>(w >> 8));
  }
  void Dword(uint32_t d) {
    Word(static_cast<uint16_t>(d));
    Word(static_cast<uint16_t>(d >> 16));
  }
  void Text(const wchar_t *s) {
    // The test comes after the write, so the terminator is written too and an empty string still
    // takes one word.
    do Word(static_cast<uint16_t>(*s));
    while (*s++);
  }
  void Align() {
    while (bytes_.size() % 4) bytes_.push_back(0);
  }
  void Item(uint32_t style, int16_t x, int16_t y, int16_t cx, int16_t cy, uint16_t id,
            uint16_t atom, const wchar_t *text) {
    // Each item must start on a DWORD boundary, and the text before it can end off one: 30 bytes
    // are padded to 32.
    Align();
    Dword(style | WS_CHILD | WS_VISIBLE);
    Dword(0);
    Word(static_cast<uint16_t>(x));
    Word(static_cast<uint16_t>(y));
    Word(static_cast<uint16_t>(cx));
    Word(static_cast<uint16_t>(cy));
    Word(id);
    // 0xFFFF says that the next word is a predefined class atom, not the start of a class name.
    Word(0xFFFF);
    Word(atom);
    Text(text);
    Word(0);  // no creation data
  }
  // DialogBoxIndirect wants the template DWORD-aligned: a vector's block is.
  const DLGTEMPLATE *get() const { return reinterpret_cast<const DLGTEMPLATE *>(bytes_.data()); }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

constexpr uint16_t kButton = 0x0080, kEdit = 0x0081, kStatic = 0x0082;

TemplateWriter MakeTemplate() {
  TemplateWriter t;
  t.Dword(DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU);
  t.Dword(0);
  // Must equal the number of Item calls below, or the dialog is read wrongly.
  t.Word(9);  // items
  t.Word(0);
  t.Word(0);
  t.Word(240);
  t.Word(98);
  t.Word(0);  // no menu
  t.Word(0);  // the dialog class
  t.Text(L"パスワードの入力");
  // Point size and face name are present because DS_SETFONT is set; they follow the title
  // directly.
  t.Word(9);
  t.Text(L"MS UI Gothic");
  // SS_NOPREFIX shows an & in a file name as it is, and SS_PATHELLIPSIS shortens a long path in
  // the middle.
  const uint32_t name = SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_PATHELLIPSIS;
  t.Item(SS_LEFT, 7, 7, 36, 9, kArchiveLabel, kStatic, L"書庫:");
  t.Item(name, 45, 7, 188, 9, kArchiveName, kStatic, L"");
  t.Item(SS_LEFT, 7, 19, 36, 9, kMemberLabel, kStatic, L"ファイル:");
  t.Item(name, 45, 19, 188, 9, kMemberName, kStatic, L"");
  t.Item(SS_LEFT | SS_NOPREFIX, 7, 33, 226, 9, kMessage, kStatic, L"");
  t.Item(ES_PASSWORD | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 7, 45, 226, 12, kPasswordBox,
         kEdit, L"");
  t.Item(BS_AUTOCHECKBOX | WS_TABSTOP, 7, 62, 140, 10, kShowBox, kButton,
         L"パスワードを表示する(&S)");
  t.Item(BS_DEFPUSHBUTTON | WS_TABSTOP, 129, 78, 50, 14, IDOK, kButton, L"OK");
  t.Item(BS_PUSHBUTTON | WS_TABSTOP, 183, 78, 50, 14, IDCANCEL, kButton, L"キャンセル");
  return t;
}

std::wstring Wide(const std::string &ansi) {
  if (ansi.empty()) return std::wstring();
  const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()),
                                    nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), &w[0], n);
  return w;
}

// Lives on AskPassword's stack, which outlasts the modal dialog; password points to the caller's
// Secret.
struct Asking {
  std::wstring archive, member;
  bool wrong;
  Secret *password;
};

INT_PTR CALLBACK DialogProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: {
      const Asking *a = reinterpret_cast<const Asking *>(lp);
      SetWindowLongPtrW(dlg, DWLP_USER, lp);
      SetDlgItemTextW(dlg, kArchiveName, a->archive.c_str());
      SetDlgItemTextW(dlg, kMemberName, a->member.c_str());
      SetDlgItemTextW(dlg, kMessage,
                      a->wrong ? L"パスワードが違います。もう一度入力してください。"
                               : L"この書庫のファイルは暗号化されています。パスワードを入力してください。");
      HWND box = GetDlgItem(dlg, kPasswordBox);
      SendMessageW(box, EM_LIMITTEXT, kMaxPassword, 0);
      SendMessageW(box, EM_SETPASSWORDCHAR, kMask, 0);
      SetFocus(box);
      // Over the host's window, even when the host is not in front.
      SetForegroundWindow(dlg);
      return FALSE;  // the focus is set
    }
    case WM_COMMAND: {
      const int id = LOWORD(wp);
      if (id == kShowBox && HIWORD(wp) == BN_CLICKED) {
        const bool show = IsDlgButtonChecked(dlg, kShowBox) == BST_CHECKED;
        HWND box = GetDlgItem(dlg, kPasswordBox);
        // Zero removes the mask and shows the text. The edit control does not redraw itself on
        // this message, hence the InvalidateRect.
        SendMessageW(box, EM_SETPASSWORDCHAR, show ? 0 : kMask, 0);
        InvalidateRect(box, nullptr, TRUE);
        return TRUE;
      }
      // Esc and the title bar's close button come as IDCANCEL too, so every way out passes through
      // here.
      if (id == IDOK || id == IDCANCEL) {
        Asking *a = reinterpret_cast<Asking *>(GetWindowLongPtrW(dlg, DWLP_USER));
        HWND box = GetDlgItem(dlg, kPasswordBox);
        if (id == IDOK && a) {
          // One more than EM_LIMITTEXT allows, for the terminator: the longest entry, 1024
          // characters, is not cut.
          wchar_t text[kMaxPassword + 1];
          const int n = GetWindowTextW(box, text, kMaxPassword + 1);
          *a->password = Secret(text, n > 0 ? static_cast<size_t>(n) : 0);
          Wipe(text, sizeof text);
        }
        // The box's own copy goes with the dialog; empty it first.
        SetWindowTextW(box, L"");
        EndDialog(dlg, id);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

// The foreground window may belong to another program, and a modal dialog would disable it as its
// owner.
bool OurWindow(HWND w) {
  DWORD pid = 0;
  return w && GetWindowThreadProcessId(w, &pid) && pid == GetCurrentProcessId();
}

// The window the dialog belongs over: the active window of the calling
// thread, else this process's foreground window.
HWND OwnerWindow() {
  HWND w = GetActiveWindow();
  if (!w) {
    w = GetForegroundWindow();
    if (!OurWindow(w)) w = nullptr;
  }
  return w;
}

HINSTANCE ThisModule() {
  HMODULE m = nullptr;
  // Looks the module up by an address inside it, which gives the plug-in's own handle and not the
  // host's. The reference count is unchanged, so nothing has to be freed.
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&OwnerWindow), &m);
  return m;
}

}  // namespace

Answer AskPassword(const std::string &archive, const std::string &member, bool wrong,
                   Secret *password) {
  password->Clear();
  Asking a{Wide(archive), Wide(member), wrong, password};
  const TemplateWriter t = MakeTemplate();
  const INT_PTR r = DialogBoxIndirectParamW(ThisModule(), t.get(), OwnerWindow(), DialogProc,
                                            reinterpret_cast<LPARAM>(&a));
  // A dialog that could not be created returns 0 or -1 and counts as cancelled. OK with an empty
  // box is still kOk, with an empty password.
  if (r != IDOK) {
    password->Clear();
    return Answer::kCancel;
  }
  return Answer::kOk;
}

// ---------------------------------------------------------------------------

Passwords::Entry *Passwords::Of(const std::string &archive, bool make) {
  // Paths are compared without regard to case, so two spellings share one entry.
  for (Entry &e : entries_)
    if (lstrcmpiA(e.archive.c_str(), archive.c_str()) == 0) return &e;
  if (!make) return nullptr;
  entries_.emplace_back();
  entries_.back().archive = archive;
  return &entries_.back();
}

const Passwords::Entry *Passwords::Of(const std::string &archive) const {
  // Casting const away is harmless here: with make false nothing is added.
  return const_cast<Passwords *>(this)->Of(archive, false);
}

bool Passwords::Known(const std::string &archive, Secret *out) const {
  const Entry *e = Of(archive);
  // On false, out is left as it was.
  if (!e || !e->known) return false;
  *out = e->password;
  return true;
}

void Passwords::Worked(const std::string &archive, const Secret &password) {
  Entry *e = Of(archive, true);
  e->password = password;
  e->known = true;
}

bool Passwords::GaveUp(const std::string &archive) const {
  const Entry *e = Of(archive);
  return e && e->gaveUp;
}

// A password already known stays, so Known and GaveUp can both be true for one archive.
void Passwords::GiveUp(const std::string &archive) { Of(archive, true)->gaveUp = true; }

// Kept<T> deletes it at unload: every Secret's destructor wipes its text.
Passwords &ThePasswords() { return Kept<Passwords>(); }

}  // namespace spi
