// The application object, the screen cursor, windowed controls and forms.
//
// Each C++ object owns its window: destroying the object destroys the window.
// Messages reach the owning object through one window procedure per kind of
// window; notifications (WM_NOTIFY, WM_COMMAND) are reflected by the parent
// to the child object that sent them. Every event handler runs through
// TApplication::Invoke, which hands exceptions to HandleException, so no
// exception ever leaves a window procedure.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vcl/SysUtils.h"

namespace vcl {

class TForm;
class TWinControl;

using TNotifyEvent = std::function<void(TWinControl *sender)>;

enum TCursor { crDefault = 0, crHourGlass = -11 };
enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };
enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

// The screen cursor: anything but crDefault overrides every window's own.
class TScreen {
 public:
  TCursor Cursor() const { return cursor_; }
  void SetCursor(TCursor c);
  // The system cursor shown for c (loaded once: the shared system cursors
  // never change while the program runs).
  static HCURSOR Handle(TCursor c);

 private:
  TCursor cursor_ = crDefault;
};

class TApplication {
 public:
  TApplication();
  ~TApplication();
  TApplication(const TApplication &) = delete;
  TApplication &operator=(const TApplication &) = delete;

  HINSTANCE Instance() const { return instance_; }
  // The application window. As in the classic form library it is the one
  // window of the program on the taskbar: it carries the title and owns the
  // main form (an owned window has no taskbar button of its own). It has no
  // size, so it is never seen; activated (its taskbar button), it hands the
  // activation on to the main form or the modal form above it.
  HWND Handle() const { return handle_; }

  const std::string &Title() const { return title_; }
  void SetTitle(const std::string &title);

  // Runs the message loop until the main form has been destroyed.
  void Run(TForm *mainForm);
  // Handles every pending message once, then returns.
  void ProcessMessages();
  // One message: translated, passed to the dialog keys of the active form,
  // dispatched. Returns false on WM_QUIT.
  bool HandleMessage();

  // Runs an event handler; an exception is reported, never propagated.
  void Invoke(const std::function<void()> &handler);
  // Default: the exception's message in a message box. Tests replace
  // OnException to see the message instead.
  void HandleException(const std::exception &e);
  std::function<void(const std::string &message)> OnException;

  TForm *MainForm() const { return mainForm_; }

  // Minimising the main form minimises the application window (its taskbar
  // button) and hides the forms; restoring it shows them again.
  void Minimize();

 private:
  static LRESULT CALLBACK AppWindowProc(HWND, UINT, WPARAM, LPARAM);
  bool hiddenByMinimize_ = false;
  HINSTANCE instance_;
  HWND handle_ = nullptr;
  std::string title_;
  TForm *mainForm_ = nullptr;  // not owned
  // The screen the global Screen points to while this application lives.
  TScreen screen_;
};

extern TApplication *Application;  // created by the program's main block or a test
extern TScreen *Screen;            // the application object's, while there is one

// Keeps the hourglass up for a scope and restores the cursor it found on
// every way out: the default cursor, unless an enclosing scope keeps the
// hourglass up for a longer task (then each step within it shows the same
// hourglass, and nothing is set between the steps).
class THourGlass {
 public:
  THourGlass() : previous_(Screen->Cursor()) { Screen->SetCursor(crHourGlass); }
  ~THourGlass() { Screen->SetCursor(previous_); }
  THourGlass(const THourGlass &) = delete;
  THourGlass &operator=(const THourGlass &) = delete;

 private:
  TCursor previous_;
};

class TWinControl {
 public:
  virtual ~TWinControl();
  TWinControl(const TWinControl &) = delete;
  TWinControl &operator=(const TWinControl &) = delete;

  HWND Handle() const { return hwnd_; }
  TWinControl *Parent() const { return parent_; }

  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  void SetLeft(int v) { SetBounds(v, Top(), Width(), Height()); }
  void SetTop(int v) { SetBounds(Left(), v, Width(), Height()); }
  void SetWidth(int v) { SetBounds(Left(), Top(), v, Height()); }
  void SetHeight(int v) { SetBounds(Left(), Top(), Width(), v); }
  virtual void SetBounds(int left, int top, int width, int height);

  bool Enabled() const { return IsWindowEnabled(hwnd_) != 0; }
  void SetEnabled(bool on) { EnableWindow(hwnd_, on); }
  bool Visible() const { return IsWindowVisible(hwnd_) != 0; }
  // True when the control's window has the keyboard focus.
  bool Focused() const { return hwnd_ && GetFocus() == hwnd_; }
  void SetFocus() { ::SetFocus(hwnd_); }
  std::string Text() const;
  void SetText(const std::string &s) { SetWindowTextA(hwnd_, s.c_str()); }
  void SetFont(HFONT font) {
    SendMessageA(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }

  TAlign Align = alNone;
  TNotifyEvent OnEnter;  // the control receives the keyboard focus

  // The object owning a window of ours, or nullptr.
  static TWinControl *FromHandle(HWND hwnd);

  // A notification sent to this control's parent about this control.
  virtual bool Notify(NMHDR *hdr, LRESULT *result);
  // A WM_COMMAND about this control (code, id).
  virtual bool Command(WORD code, WORD id);

 protected:
  TWinControl() = default;
  // Creates a child window of a system class and routes its messages here.
  void CreateChild(TWinControl *parent, const char *cls, DWORD style, DWORD exStyle,
                   const char *text = "");
  // Attaches an existing window to this object, so FromHandle finds it.
  void Attach(HWND hwnd);
  // FromHandle no longer finds this object by that window.
  void Detach(HWND hwnd);
  // The control's class procedure, for a message WndProc handles in part.
  LRESULT CallClassProc(UINT msg, WPARAM wp, LPARAM lp);
  // Messages of the control's own window, before its class procedure.
  virtual bool WndProc(UINT msg, WPARAM wp, LPARAM lp, LRESULT *result);

  HWND hwnd_ = nullptr;
  TWinControl *parent_ = nullptr;  // not owned
  // The procedure of the control's class, while ours stands before it.
  WNDPROC classProc_ = nullptr;

 private:
  static LRESULT CALLBACK ControlProc(HWND, UINT, WPARAM, LPARAM);
};

// A top-level window. Subclasses lay out their components in the constructor.
class TForm : public TWinControl {
 public:
  // owner: the window that owns this one (nullptr for a main window).
  explicit TForm(HWND owner = nullptr, DWORD style = WS_OVERLAPPEDWINDOW, DWORD exStyle = 0);
  ~TForm() override;

  void Show();
  // Runs a modal loop until ModalResult becomes non-zero; returns it.
  int ShowModal();
  int ModalResult() const { return modalResult_; }
  void SetModalResult(int r) { modalResult_ = r; }
  // Closes the form as its close box does: OnClose runs first; an exception
  // from it abandons the close.
  void Close();

  void SetClientSize(int width, int height);
  int ClientWidth() const;
  int ClientHeight() const;

  // Children laid out by Align when the form is resized.
  void AddAligned(TWinControl *child) { aligned_.push_back(child); }
  void Realign();

  // The button pressed by Enter (its id); 0 for none.
  void SetDefaultButton(int id) { defaultId_ = id; }

  // The child that has the focus while the form is active. It is
  // remembered when the form is deactivated and gets the focus back when
  // the form is activated again (after a dialog, a message box, another
  // program); until a child has had the focus, the first control in tab
  // order gets it.
  HWND ActiveControl() const { return activeControl_; }
  void SetActiveControl(TWinControl *control) {
    activeControl_ = control ? control->Handle() : nullptr;
  }

  std::function<void()> OnClose;
  std::function<void()> OnDestroy;

  static void RegisterWindowClass();

 protected:
  bool WndProc(UINT msg, WPARAM wp, LPARAM lp, LRESULT *result) override;

 private:
  static LRESULT CALLBACK FormProc(HWND, UINT, WPARAM, LPARAM);
  // Gives the focus to the remembered child, or the first control in tab
  // order; false when there is neither.
  bool RestoreFocus();
  friend class TWinControl;
  HWND activeControl_ = nullptr;        // a child window of this form, or nullptr
  std::vector<TWinControl *> aligned_;  // not owned
  int modalResult_ = mrNone;
  bool modal_ = false;
  bool isMain_ = false;
  int defaultId_ = 0;
  friend class TApplication;
};

// The font the program's forms use: "MS UI Gothic", 12 pixels, Shift-JIS.
HFONT UIFont();

// A window class of ours for a child control drawn by its object (the
// object's WndProc sees every message first); registered on first use.
// Returns the name, for CreateChild.
const char *ChildWindowClass(const char *name, LPCSTR cursor = IDC_ARROW, int background = 0);

}  // namespace vcl
