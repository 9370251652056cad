#include "vcl/Forms.h"

#include <commctrl.h>

#include <unordered_map>

namespace vcl {

TApplication *Application = nullptr;
TScreen *Screen = nullptr;

namespace {

const char kFormClass[] = "TArclumeForm";
const char kAppClass[] = "TArclumeApplication";

// The objects of our windows by handle. Kept here, not in window
// properties or a SetWindowSubclass chain: under Wine every property look-up
// is a round trip to the wineserver (about 140 us per message through a
// subclassed tree view, against 1 us for the tree itself). All our windows
// belong to the one UI thread.
std::unordered_map<HWND, TWinControl *> &Objects() {
  static std::unordered_map<HWND, TWinControl *> objects;
  return objects;
}

// Posted to the application window when it has received the focus.
const UINT kAppFocused = WM_USER + 1;

// The form that is to be active when the application window is: the modal
// form or dialog above the main form, or the main form.
HWND ActivationTarget(HWND app, HWND mainForm) {
  HWND popup = GetLastActivePopup(app);
  if (popup && popup != app && IsWindowVisible(popup) && IsWindowEnabled(popup)) return popup;
  if (mainForm && IsWindowVisible(mainForm) && IsWindowEnabled(mainForm)) return mainForm;
  // The main form is disabled: a dialog of the system (a message box, the
  // folder browser) is above it.
  if (mainForm) {
    popup = GetLastActivePopup(mainForm);
    if (popup && popup != mainForm && IsWindowVisible(popup)) return popup;
  }
  return nullptr;
}

// The program's visible, enabled top-level windows other than `except`,
// disabled for a modal loop.
struct TaskWindows {
  HWND except;
  std::vector<HWND> disabled;
};

BOOL CALLBACK DisableTaskWindow(HWND hwnd, LPARAM lp) {
  auto *t = reinterpret_cast<TaskWindows *>(lp);
  if (hwnd != t->except && IsWindowVisible(hwnd) && IsWindowEnabled(hwnd)) {
    EnableWindow(hwnd, FALSE);
    t->disabled.push_back(hwnd);
  }
  return TRUE;
}

}  // namespace

HFONT UIFont() {
  // Shared by every form for the life of the process.
  static HFONT font =
      CreateFontA(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, SHIFTJIS_CHARSET, 0, 0, 0, 0, "MS UI Gothic");
  return font;
}

const char *ChildWindowClass(const char *name, LPCSTR cursor, int background) {
  WNDCLASSA wc = {};
  HINSTANCE inst = GetModuleHandleA(nullptr);
  if (!GetClassInfoA(inst, name, &wc)) {
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = inst;
    wc.hCursor = LoadCursorA(nullptr, cursor);
    wc.hbrBackground =
        background ? reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(background + 1)) : nullptr;
    wc.lpszClassName = name;
    RegisterClassA(&wc);
  }
  return name;
}

// ---------------------------------------------------------------------------
// TApplication

TApplication::TApplication() : instance_(GetModuleHandleA(nullptr)) {
  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_WIN95_CLASSES | ICC_BAR_CLASSES |
                                              ICC_LISTVIEW_CLASSES | ICC_TREEVIEW_CLASSES |
                                              ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  WNDCLASSA wc = {};
  wc.lpfnWndProc = AppWindowProc;
  wc.hInstance = instance_;
  wc.hIcon = LoadIconA(instance_, MAKEINTRESOURCEA(1));
  wc.lpszClassName = kAppClass;
  RegisterClassA(&wc);
  // A caption, a system menu and a minimise box give the taskbar button its
  // text, icon and menu; no size and the middle of the screen, as the classic
  // library places it.
  handle_ = CreateWindowExA(0, kAppClass, "",
                            WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX,
                            GetSystemMetrics(SM_CXSCREEN) / 2, GetSystemMetrics(SM_CYSCREEN) / 2, 0,
                            0, nullptr, nullptr, instance_, nullptr);
  TForm::RegisterWindowClass();
  Screen = &screen_;
}

TApplication::~TApplication() {
  if (Screen == &screen_) Screen = nullptr;
  if (handle_) DestroyWindow(handle_);
}

void TApplication::SetTitle(const std::string &title) {
  title_ = title;
  SetWindowTextA(handle_, title.c_str());
}

void TApplication::Run(TForm *mainForm) {
  mainForm_ = mainForm;
  mainForm->isMain_ = true;
  // The taskbar button comes with the main form.
  ShowWindow(handle_, SW_SHOWNA);
  mainForm->Show();
  while (HandleMessage()) {
  }
  ShowWindow(handle_, SW_HIDE);
}

void TApplication::Minimize() {
  if (IsIconic(handle_)) return;
  if (mainForm_ && IsWindowVisible(mainForm_->Handle())) {
    ShowWindow(mainForm_->Handle(), SW_HIDE);
    hiddenByMinimize_ = true;
  }
  ShowWindow(handle_, SW_MINIMIZE);
}

LRESULT CALLBACK TApplication::AppWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  TApplication *app = Application && Application->handle_ == hwnd ? Application : nullptr;
  if (!app) return DefWindowProcA(hwnd, msg, wp, lp);
  HWND mainForm = app->mainForm_ ? app->mainForm_->Handle() : nullptr;
  switch (msg) {
    case WM_SETFOCUS:
      // Activated through its taskbar button: the focus belongs to a form.
      PostMessageA(hwnd, kAppFocused, 0, 0);
      break;
    case kAppFocused:
      if (!IsIconic(hwnd) && GetFocus() == hwnd) {
        if (HWND target = ActivationTarget(hwnd, mainForm)) SetActiveWindow(target);
      }
      return 0;
    case WM_SIZE:
      if (wp != SIZE_MINIMIZED && app->hiddenByMinimize_) {
        app->hiddenByMinimize_ = false;
        if (mainForm) {
          ShowWindow(mainForm, SW_SHOW);
          if (HWND target = ActivationTarget(hwnd, mainForm)) SetActiveWindow(target);
        }
      }
      break;
    case WM_CLOSE:
      // "Close window" on the taskbar button.
      if (app->mainForm_) app->mainForm_->Close();
      return 0;
    default:
      break;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

bool TApplication::HandleMessage() {
  MSG msg;
  if (GetMessageA(&msg, nullptr, 0, 0) <= 0) return false;
  HWND root = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
  TWinControl *form = root ? TWinControl::FromHandle(root) : nullptr;
  if (form && dynamic_cast<TForm *>(form) && IsDialogMessageA(root, &msg)) return true;
  TranslateMessage(&msg);
  DispatchMessageA(&msg);
  return true;
}

void TApplication::ProcessMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

void TApplication::Invoke(const std::function<void()> &handler) {
  try {
    handler();
  } catch (const std::exception &e) {
    HandleException(e);
  } catch (...) {
    HandleException(Exception("unknown error"));
  }
}

void TApplication::HandleException(const std::exception &e) {
  if (OnException) {
    OnException(e.what());
    return;
  }
  HWND owner = GetActiveWindow();
  MessageBoxA(owner ? owner : handle_, e.what(), title_.empty() ? "Arclume" : title_.c_str(),
              MB_OK | MB_ICONERROR);
}

// ---------------------------------------------------------------------------
// TScreen

HCURSOR TScreen::Handle(TCursor c) {
  static const HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT);
  static const HCURSOR arrow = LoadCursorA(nullptr, IDC_ARROW);
  return c == crHourGlass ? wait : arrow;
}

void TScreen::SetCursor(TCursor c) {
  // Only a change is set, judged by what was set last, not by asking the
  // system: under Wine each SetCursor and each GetCursor is a round trip to
  // the wineserver (about 40 us, for every member of a Save). Nothing else
  // in this thread changes the cursor while another than the default is up:
  // the forms answer WM_SETCURSOR with it.
  if (c == cursor_) return;
  cursor_ = c;
  ::SetCursor(Handle(c));
}

// ---------------------------------------------------------------------------
// TWinControl

TWinControl::~TWinControl() {
  if (hwnd_) {
    Detach(hwnd_);
    if (classProc_) SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(classProc_));
    DestroyWindow(hwnd_);
    hwnd_ = nullptr;
  }
}

TWinControl *TWinControl::FromHandle(HWND hwnd) {
  if (!hwnd) return nullptr;
  const auto &objects = Objects();
  auto it = objects.find(hwnd);
  return it == objects.end() ? nullptr : it->second;
}

void TWinControl::Attach(HWND hwnd) {
  hwnd_ = hwnd;
  Objects()[hwnd] = this;
}

void TWinControl::Detach(HWND hwnd) {
  auto &objects = Objects();
  auto it = objects.find(hwnd);
  if (it != objects.end() && it->second == this) objects.erase(it);
}

void TWinControl::CreateChild(TWinControl *parent, const char *cls, DWORD style, DWORD exStyle,
                              const char *text) {
  parent_ = parent;
  HWND h = CreateWindowExA(exStyle, cls, text, style | WS_CHILD | WS_VISIBLE, 0, 0, 10, 10,
                           parent->Handle(), nullptr, Application->Instance(), nullptr);
  if (!h) throw Exception(Format("ウィンドウを作成できません (%s)", cls));
  Attach(h);
  // Ours is installed as a Unicode procedure, as SetWindowSubclass installs
  // its own: messages reach it, and the class procedure after it, in the
  // forms they always did.
  classProc_ = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ControlProc)));
  SetFont(UIFont());
}

LRESULT TWinControl::CallClassProc(UINT msg, WPARAM wp, LPARAM lp) {
  return CallWindowProcW(classProc_, hwnd_, msg, wp, lp);
}

LRESULT CALLBACK TWinControl::ControlProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  TWinControl *self = FromHandle(hwnd);
  if (!self || !self->classProc_) return DefWindowProcW(hwnd, msg, wp, lp);
  if (msg == WM_NCDESTROY) {
    // The last message: the handle may name another window after it.
    const WNDPROC classProc = self->classProc_;
    self->classProc_ = nullptr;
    self->Detach(hwnd);
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(classProc));
    return CallWindowProcW(classProc, hwnd, msg, wp, lp);
  }
  LRESULT result = 0;
  bool handled = false;
  if (msg == WM_SETFOCUS) {
    // The form gives the focus back to this control when it is activated.
    if (auto *form = dynamic_cast<TForm *>(FromHandle(GetAncestor(hwnd, GA_ROOT))))
      form->activeControl_ = hwnd;
  }
  Application->Invoke([&] { handled = self->WndProc(msg, wp, lp, &result); });
  if (handled) return result;
  return CallWindowProcW(self->classProc_, hwnd, msg, wp, lp);
}

bool TWinControl::WndProc(UINT msg, WPARAM, LPARAM, LRESULT *) {
  if (msg == WM_SETFOCUS && OnEnter) OnEnter(this);
  return false;
}

bool TWinControl::Notify(NMHDR *, LRESULT *) { return false; }
bool TWinControl::Command(WORD, WORD) { return false; }

static RECT RectInParent(HWND hwnd) {
  RECT r;
  GetWindowRect(hwnd, &r);
  HWND parent = (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD) ? GetParent(hwnd) : nullptr;
  if (parent) MapWindowPoints(nullptr, parent, reinterpret_cast<POINT *>(&r), 2);
  return r;
}

int TWinControl::Left() const { return RectInParent(hwnd_).left; }
int TWinControl::Top() const { return RectInParent(hwnd_).top; }
int TWinControl::Width() const {
  RECT r = RectInParent(hwnd_);
  return r.right - r.left;
}
int TWinControl::Height() const {
  RECT r = RectInParent(hwnd_);
  return r.bottom - r.top;
}

void TWinControl::SetBounds(int left, int top, int width, int height) {
  SetWindowPos(hwnd_, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  if (parent_) {
    if (auto *form = dynamic_cast<TForm *>(parent_)) form->Realign();
  }
}

std::string TWinControl::Text() const {
  int n = GetWindowTextLengthA(hwnd_);
  std::string s(n + 1, '\0');
  n = GetWindowTextA(hwnd_, &s[0], n + 1);
  s.resize(n > 0 ? n : 0);
  return s;
}

// ---------------------------------------------------------------------------
// TForm

void TForm::RegisterWindowClass() {
  WNDCLASSA wc = {};
  wc.style = CS_DBLCLKS;
  wc.lpfnWndProc = FormProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.hIcon = LoadIconA(wc.hInstance, MAKEINTRESOURCEA(1));
  wc.lpszClassName = kFormClass;
  RegisterClassA(&wc);
}

TForm::TForm(HWND owner, DWORD style, DWORD exStyle) {
  HWND h = CreateWindowExA(exStyle, kFormClass, "", style | WS_CLIPCHILDREN, CW_USEDEFAULT,
                           CW_USEDEFAULT, 400, 300, owner, nullptr, Application->Instance(), this);
  if (!h) throw Exception("フォームを作成できません");
  SetFont(UIFont());
}

TForm::~TForm() {
  // The window goes first, so no message reaches a half-destroyed object.
  if (hwnd_) {
    HWND h = hwnd_;
    hwnd_ = nullptr;
    Detach(h);
    SetWindowLongPtrA(h, GWLP_USERDATA, 0);
    DestroyWindow(h);
  }
}

LRESULT CALLBACK TForm::FormProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto *cs = reinterpret_cast<CREATESTRUCTA *>(lp);
    auto *self = static_cast<TForm *>(cs->lpCreateParams);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    self->Attach(hwnd);
  }
  auto *self = reinterpret_cast<TForm *>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (self && msg == WM_NCDESTROY) self->Detach(hwnd);  // the handle may be reused
  if (self) {
    LRESULT result = 0;
    bool handled = false;
    Application->Invoke([&] { handled = self->WndProc(msg, wp, lp, &result); });
    if (handled) return result;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

bool TForm::WndProc(UINT msg, WPARAM wp, LPARAM lp, LRESULT *result) {
  switch (msg) {
    case WM_NOTIFY: {
      auto *hdr = reinterpret_cast<NMHDR *>(lp);
      TWinControl *c = FromHandle(hdr->hwndFrom);
      if (c && c != this) return c->Notify(hdr, result);
      return false;
    }
    case WM_COMMAND: {
      if (lp) {
        TWinControl *c = FromHandle(reinterpret_cast<HWND>(lp));
        if (c && c != this && c->Command(HIWORD(wp), LOWORD(wp))) {
          *result = 0;
          return true;
        }
      }
      WORD id = LOWORD(wp);
      if (!lp && id == IDCANCEL && modal_) {
        modalResult_ = mrCancel;
        return true;
      }
      if (!lp && id == IDOK && defaultId_) {
        HWND button = GetDlgItem(hwnd_, defaultId_);
        if (button) SendMessageA(button, BM_CLICK, 0, 0);
        return true;
      }
      return false;
    }
    case DM_GETDEFID:
      if (!defaultId_) return false;
      *result = MAKELRESULT(defaultId_, DC_HASDEFID);
      return true;
    case WM_SIZE:
      Realign();
      return false;
    case WM_SETCURSOR:
      if (Screen && Screen->Cursor() != crDefault) {
        ::SetCursor(TScreen::Handle(crHourGlass));
        *result = TRUE;
        return true;
      }
      return false;
    case WM_ACTIVATE:
      if (LOWORD(wp) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus && IsChild(hwnd_, focus)) activeControl_ = focus;
        return false;
      }
      // Minimised: the focus waits for the restore.
      if (HIWORD(wp)) return false;
      if (!RestoreFocus()) return false;
      *result = 0;
      return true;
    case WM_SETFOCUS:
      // The form itself got the focus (from the application window, or on
      // a restore): it goes on to the control.
      RestoreFocus();
      return false;
    case WM_SYSCOMMAND:
      if ((wp & 0xFFF0) == SC_MINIMIZE && isMain_ &&
          GetWindow(hwnd_, GW_OWNER) == Application->Handle()) {
        Application->Minimize();
        *result = 0;
        return true;
      }
      return false;
    case WM_CLOSE:
      Close();
      return true;
    case WM_DESTROY:
      if (OnDestroy) OnDestroy();
      return false;
    default:
      return false;
  }
}

void TForm::Show() {
  ShowWindow(hwnd_, SW_SHOW);
  UpdateWindow(hwnd_);
}

bool TForm::RestoreFocus() {
  HWND target = activeControl_;
  if (!(target && IsWindow(target) && IsChild(hwnd_, target) && IsWindowVisible(target) &&
        IsWindowEnabled(target))) {
    activeControl_ = nullptr;
    target = GetNextDlgTabItem(hwnd_, nullptr, FALSE);
    if (target && !(GetWindowLongA(target, GWL_STYLE) & WS_TABSTOP)) target = nullptr;
  }
  if (!target) return false;
  if (GetFocus() != target) ::SetFocus(target);
  return true;
}

int TForm::ShowModal() {
  HWND owner = GetWindow(hwnd_, GW_OWNER);
  // The window that was active comes back when the loop ends; every other
  // window of the program takes no input meanwhile.
  HWND previous = GetActiveWindow();
  TaskWindows task{hwnd_, {}};
  EnumThreadWindows(GetCurrentThreadId(), DisableTaskWindow, reinterpret_cast<LPARAM>(&task));
  if (owner && IsWindowEnabled(owner)) {
    EnableWindow(owner, FALSE);
    task.disabled.push_back(owner);
  }
  modal_ = true;
  modalResult_ = mrNone;
  ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
  bool quit = false;
  while (modalResult_ == mrNone && IsWindow(hwnd_)) {
    if (!Application->HandleMessage()) {
      quit = true;
      break;
    }
  }
  modal_ = false;
  const bool wasActive = IsWindow(hwnd_) && GetActiveWindow() == hwnd_;
  for (HWND h : task.disabled) EnableWindow(h, TRUE);
  // Activated before the form hides, so the activation does not pass to
  // another program's window meanwhile.
  if (wasActive) {
    if (previous && previous != hwnd_ && IsWindow(previous) && IsWindowVisible(previous))
      SetActiveWindow(previous);
    else if (owner)
      SetActiveWindow(owner);
  }
  if (IsWindow(hwnd_)) ShowWindow(hwnd_, SW_HIDE);
  if (quit) PostQuitMessage(0);
  return modalResult_ == mrNone ? mrCancel : modalResult_;
}

void TForm::Close() {
  if (modal_) {
    modalResult_ = mrCancel;
    return;
  }
  if (OnClose) {
    try {
      OnClose();
    } catch (const std::exception &e) {
      // The close is abandoned: the window stays open.
      Application->HandleException(e);
      return;
    }
  }
  if (isMain_) {
    ShowWindow(hwnd_, SW_HIDE);
    PostQuitMessage(0);
  } else {
    ShowWindow(hwnd_, SW_HIDE);
  }
}

void TForm::SetClientSize(int width, int height) {
  RECT r = {0, 0, width, height};
  AdjustWindowRectEx(&r, GetWindowLongA(hwnd_, GWL_STYLE), FALSE,
                     GetWindowLongA(hwnd_, GWL_EXSTYLE));
  SetWindowPos(hwnd_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int TForm::ClientWidth() const {
  RECT r;
  GetClientRect(hwnd_, &r);
  return r.right;
}

int TForm::ClientHeight() const {
  RECT r;
  GetClientRect(hwnd_, &r);
  return r.bottom;
}

namespace {

// Moves a control of the form to its place. One that moves or changes size
// is painted again whole, its own children (a list's header) too: the bits
// the system would copy along show what the old place showed (a header cut
// off, a size grip in the middle of a wider bar).
void Place(HWND h, int left, int top, int width, int height) {
  if (width < 0) width = 0;
  if (height < 0) height = 0;
  const RECT now = RectInParent(h);
  if (now.left == left && now.top == top && now.right - now.left == width &&
      now.bottom - now.top == height)
    return;
  SetWindowPos(h, nullptr, left, top, width, height,
               SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOCOPYBITS);
  RedrawWindow(h, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
}

}  // namespace

void TForm::Realign() {
  if (aligned_.empty()) return;
  RECT r;
  GetClientRect(hwnd_, &r);
  // Top and bottom bars first, then the left-aligned controls, then the rest,
  // each in the order it was added.
  for (TWinControl *c : aligned_) {
    HWND h = c->Handle();
    RECT cr = RectInParent(h);
    if (c->Align == alTop) {
      int height = cr.bottom - cr.top;
      Place(h, r.left, r.top, r.right - r.left, height);
      r.top += height;
    } else if (c->Align == alBottom) {
      int height = cr.bottom - cr.top;
      Place(h, r.left, r.bottom - height, r.right - r.left, height);
      r.bottom -= height;
    }
  }
  for (TWinControl *c : aligned_) {
    HWND h = c->Handle();
    RECT cr = RectInParent(h);
    if (c->Align == alLeft) {
      int width = cr.right - cr.left;
      Place(h, r.left, r.top, width, r.bottom - r.top);
      r.left += width;
    }
  }
  for (TWinControl *c : aligned_) {
    if (c->Align == alClient) Place(c->Handle(), r.left, r.top, r.right - r.left, r.bottom - r.top);
  }
}

}  // namespace vcl
