// The bars of a form: tool bar, status bar and splitter.
#include <cstring>

#include "vcl/ComCtrls.h"

namespace vcl {

// ---------------------------------------------------------------------------
// TToolBar

TToolBar::TToolBar(TWinControl *parent) {
  // With CCS_NORESIZE and CCS_NOPARENTALIGN the control leaves its own size and place alone;
  // FitHeight sets the height.
  CreateChild(parent, TOOLBARCLASSNAMEA,
              TBSTYLE_FLAT | CCS_NODIVIDER | CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_TOP, 0);
  // The control must know the size of TBBUTTON before the first button is added.
  SendMessageA(hwnd_, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  SendMessageA(hwnd_, TB_SETINDENT, 6, 0);
  SendMessageA(hwnd_, TB_SETBITMAPSIZE, 0, MAKELONG(16, 16));
}

TToolButton *TToolBar::AddButton(const std::string &caption, int imageIndex, int id) {
  auto b = std::make_unique<TToolButton>();
  b->Id = id;
  b->Caption = caption;
  b->ImageIndex = imageIndex;
  std::string text = caption + '\0';
  TBBUTTON tb = {};
  tb.iBitmap = imageIndex;
  tb.idCommand = id;
  tb.fsState = TBSTATE_ENABLED;
  tb.fsStyle = BTNS_BUTTON;
  tb.iString = reinterpret_cast<INT_PTR>(text.c_str());
  SendMessageA(hwnd_, TB_ADDBUTTONSA, 1, reinterpret_cast<LPARAM>(&tb));
  SendMessageA(hwnd_, TB_SETBUTTONSIZE, 0, MAKELONG(37, 35));
  // The vector holds pointers to the buttons, so the one returned stays valid when later additions
  // make the vector grow.
  buttons_.push_back(std::move(b));
  return buttons_.back().get();
}

TToolButton *TToolBar::AddSeparator(int width) {
  auto b = std::make_unique<TToolButton>();
  b->Separator = true;
  b->SeparatorWidth = width;
  TBBUTTON tb = {};
  // For a separator iBitmap is its width in pixels, not an image index.
  tb.iBitmap = width;
  tb.fsStyle = BTNS_SEP;
  SendMessageA(hwnd_, TB_ADDBUTTONSA, 1, reinterpret_cast<LPARAM>(&tb));
  // Its Id is not set here; Command tells separators apart by the Separator flag, not by the id.
  buttons_.push_back(std::move(b));
  return buttons_.back().get();
}

void TToolBar::SetImages(HIMAGELIST images) {
  SendMessageA(hwnd_, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images));
}

void TToolBar::SetDisabledImages(HIMAGELIST images) {
  SendMessageA(hwnd_, TB_SETDISABLEDIMAGELIST, 0, reinterpret_cast<LPARAM>(images));
}

void TToolBar::SetButtonEnabled(TToolButton *button, bool on) {
  SendMessageA(hwnd_, TB_ENABLEBUTTON, button->Id, MAKELONG(on ? TRUE : FALSE, 0));
}

bool TToolBar::ButtonEnabled(const TToolButton *button) const {
  // The enabled state lives in the control alone, so there is no second copy in TToolButton to
  // keep in step.
  return SendMessageA(hwnd_, TB_ISBUTTONENABLED, button->Id, 0) != 0;
}

void TToolBar::Click(TToolButton *button) {
  // Sends the parent the same WM_COMMAND a mouse click on the button causes, instead of calling
  // OnClick directly, which would skip the enabled test in Command.
  SendMessageA(GetParent(hwnd_), WM_COMMAND, MAKEWPARAM(button->Id, BN_CLICKED),
               reinterpret_cast<LPARAM>(hwnd_));
}

void TToolBar::FitHeight() {
  DWORD size = static_cast<DWORD>(SendMessageA(hwnd_, TB_GETBUTTONSIZE, 0, 0));
  // The high word is the button height: 35 gives a bar 39 high. Width and position stay as they
  // are.
  SetWindowPos(hwnd_, nullptr, 0, 0, Width(), HIWORD(size) + 4,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool TToolBar::Command(WORD, WORD id) {
  for (auto &b : buttons_) {
    if (!b->Separator && b->Id == id) {
      // A disabled button never clicks.
      if (ButtonEnabled(b.get()) && b->OnClick) b->OnClick(this);
      // A disabled button's command counts as handled too; false means that no button has this id.
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// TStatusBar

TStatusBar::TStatusBar(TWinControl *parent) {
  CreateChild(parent, STATUSCLASSNAMEA, SBARS_SIZEGRIP | CCS_NORESIZE | CCS_NOPARENTALIGN, 0);
}

void TStatusBar::SetPanelWidths(const std::vector<int> &rightEdges) {
  // Each value is the right edge of a panel in client coordinates, not its width; -1 reaches to
  // the window's right border. The number of values sets the number of panels.
  SendMessageA(hwnd_, SB_SETPARTS, rightEdges.size(), reinterpret_cast<LPARAM>(rightEdges.data()));
}

std::string TStatusBar::PanelText(int index) const {
  // The length may come back in characters rather than bytes: leave room.
  LRESULT r = SendMessageA(hwnd_, SB_GETTEXTLENGTHA, index, 0);
  // A reported length of 10 gives 22 bytes: two for each character and two to spare.
  std::string s(2 * LOWORD(r) + 2, '\0');
  SendMessageA(hwnd_, SB_GETTEXTA, index, reinterpret_cast<LPARAM>(&s[0]));
  // Cuts the spare bytes off at the first NUL.
  s.resize(std::strlen(s.c_str()));
  return s;
}

void TStatusBar::SetPanelText(int index, const std::string &text) {
  SendMessageA(hwnd_, SB_SETTEXTA, index, reinterpret_cast<LPARAM>(text.c_str()));
}

// ---------------------------------------------------------------------------
// TSplitter

TSplitter::TSplitter(TWinControl *parent, TWinControl *resized) : resized_(resized) {
  CreateChild(parent, ChildWindowClass("TArclumeSplitter", IDC_SIZEWE, COLOR_BTNFACE), 0, 0);
}

int TSplitter::MaxSize() const {
  RECT client, mine;
  GetClientRect(parent_->Handle(), &client);
  GetWindowRect(hwnd_, &mine);
  // Brings both corners of the rectangle from screen to parent client coordinates, to be
  // comparable with client.right.
  MapWindowPoints(nullptr, parent_->Handle(), reinterpret_cast<POINT *>(&mine), 2);
  // The room right of the splitter, were the control as wide as it is now.
  return resized_->Width() + (client.right - mine.right) - MinSize;
}

// A drag runs from button-down to button-up or loss of capture. The new width is worked out from
// the values saved at the start, not from the last move, so rounding to the limits leaves no
// offset when the mouse comes back.
bool TSplitter::WndProc(UINT msg, WPARAM wp, LPARAM lp, LRESULT *result) {
  switch (msg) {
    case WM_LBUTTONDOWN: {
      POINT p;
      // Screen coordinates, because they do not depend on where the splitter itself has moved
      // during the drag.
      GetCursorPos(&p);
      dragging_ = true;
      grabX_ = p.x;
      startWidth_ = resized_->Width();
      // The capture keeps the mouse moves coming when the pointer leaves the narrow splitter.
      SetCapture(hwnd_);
      *result = 0;
      return true;
    }
    case WM_MOUSEMOVE:
      if (dragging_) {
        POINT p;
        GetCursorPos(&p);
        // Grabbed at x = 500 with a width of 200, a pointer at 560 asks for 260.
        int w = startWidth_ + (p.x - grabX_);
        const int maxWidth = MaxSize();
        // The upper limit goes first so that MinSize has the last word when the two conflict.
        if (w > maxWidth) w = maxWidth;
        if (w < MinSize) w = MinSize;  // in a window too narrow for both
        resized_->SetWidth(w);
        *result = 0;
        return true;
      }
      return false;
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
      if (dragging_) {
        // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED back into this procedure;
        // that nested call then finds no drag to end.
        dragging_ = false;
        if (msg == WM_LBUTTONUP) ReleaseCapture();
      }
      return false;
    default:
      return TWinControl::WndProc(msg, wp, lp, result);
  }
}

}  // namespace vcl
