/*
 * Wraps the Windows common controls (image list, toolbar, status bar, tree view, list view) and
 * adds a splitter window of its own. Calls go down to the control as messages; its notifications
 * come back through Command and Notify, which turn them into the OnXxx events. Tree nodes and list
 * rows are objects owned here, and the control keeps pointers to them or asks for them by index,
 * so the two sides must be changed in step. Selection, check and expansion states live in the
 * control and are read from it each time.
 */
#include "vcl/ComCtrls.h"

#include <algorithm>
#include <cstring>

#include "vcl/Handles.h"

namespace vcl {

// ---------------------------------------------------------------------------
// TImageList

TImageList::~TImageList() {
  if (himl_) ImageList_Destroy(himl_);
}

// Cuts a bitmap resource into 16-pixel-wide images, so a strip 160 pixels wide gives 10. Magenta,
// RGB(255, 0, 255), becomes the transparent colour. When the resource cannot be loaded the present
// image list stays; otherwise it is destroyed and replaced, and a control still holding the old
// handle must be given the new one.
void TImageList::LoadStrip(HINSTANCE inst, int resourceId) {
  TGdiObject<HBITMAP> bmp(static_cast<HBITMAP>(
      LoadImageA(inst, MAKEINTRESOURCEA(resourceId), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION)));
  if (!bmp) return;
  BITMAP info;
  GetObjectA(bmp.get(), sizeof info, &info);
  int count = info.bmWidth / 16;
  if (himl_) ImageList_Destroy(himl_);
  himl_ = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, count, 0);
  ImageList_AddMasked(himl_, bmp.get(), RGB(255, 0, 255));
}

// Draws one image into a new 16 x 16 bitmap of the given depth. With no image list loaded the
// result is a plain square in the button face colour.
HBITMAP TImageList::GetBitmap(int index, int bitsPerPixel) const {
  // A BITMAPINFO with room for a full 256-entry colour table, which the 8-bit case fills. Zeroed,
  // so the other depths pass no colours.
  struct {
    BITMAPINFOHEADER h;
    RGBQUAD colors[256];
  } bi = {};
  bi.h.biSize = sizeof bi.h;
  bi.h.biWidth = 16;
  bi.h.biHeight = 16;
  bi.h.biPlanes = 1;
  bi.h.biBitCount = static_cast<WORD>(bitsPerPixel);
  bi.h.biCompression = BI_RGB;
  TMemoryDC dc;
  TGdiObject<HBITMAP> bmp;
  {
    TWindowDC screen(nullptr);
    if (bitsPerPixel == 8) {
      // An 8-bit bitmap needs a palette; the halftone palette covers the colours.
      TGdiObject<HPALETTE> pal(CreateHalftonePalette(screen.get()));
      PALETTEENTRY entries[256] = {};
      UINT n = GetPaletteEntries(pal.get(), 0, 256, entries);
      // The two structures order their bytes differently: RGBQUAD is blue, green, red, while
      // PALETTEENTRY is red, green, blue.
      for (UINT i = 0; i < n; ++i)
        bi.colors[i] = {entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
      bi.h.biClrUsed = n;
    }
    void *bits = nullptr;
    bmp.reset(CreateDIBSection(screen.get(), reinterpret_cast<BITMAPINFO *>(&bi), DIB_RGB_COLORS,
                               &bits, nullptr, 0));
    dc.reset(CreateCompatibleDC(screen.get()));
  }
  {
    TSelectObject select(dc.get(), bmp.get());
    RECT r = {0, 0, 16, 16};
    // ILD_TRANSPARENT leaves the masked pixels untouched, so the background must be painted first.
    // The button face colour lets the bitmap serve as a TSpeedButton glyph, which is drawn as it
    // is.
    FillRect(dc.get(), &r, GetSysColorBrush(COLOR_BTNFACE));
    if (himl_) ImageList_Draw(himl_, index, dc.get(), 0, 0, ILD_TRANSPARENT);
  }
  // The caller owns the bitmap.
  return bmp.release();
}

// ---------------------------------------------------------------------------
// TToolBar

TToolBar::TToolBar(TWinControl *parent) {
  // CCS_NORESIZE and CCS_NOPARENTALIGN stop the toolbar from placing and sizing itself; its bounds
  // are set from outside, and its height by FitHeight.
  CreateChild(parent, TOOLBARCLASSNAMEA,
              TBSTYLE_FLAT | CCS_NODIVIDER | CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_TOP, 0);
  // The control needs the structure size before the first button is added, because it uses it to
  // tell which TBBUTTON layout the program has.
  SendMessageA(hwnd_, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
  SendMessageA(hwnd_, TB_SETINDENT, 6, 0);
  SendMessageA(hwnd_, TB_SETBITMAPSIZE, 0, MAKELONG(16, 16));
}

// Adds a button to the control and a matching TToolButton to buttons_. The id is the only link
// between the two: Command, Click and the enable calls find the button by it, so it must be unique
// within the toolbar. The returned pointer stays owned by the toolbar.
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
  buttons_.push_back(std::move(b));
  return buttons_.back().get();
}

TToolButton *TToolBar::AddSeparator(int width) {
  auto b = std::make_unique<TToolButton>();
  b->Separator = true;
  b->SeparatorWidth = width;
  TBBUTTON tb = {};
  // For a separator the control reads iBitmap as the width in pixels, not as an image index.
  tb.iBitmap = width;
  tb.fsStyle = BTNS_SEP;
  SendMessageA(hwnd_, TB_ADDBUTTONSA, 1, reinterpret_cast<LPARAM>(&tb));
  buttons_.push_back(std::move(b));
  return buttons_.back().get();
}

// The toolbar does not take ownership: the image list must live as long as the toolbar uses it.
void TToolBar::SetImages(HIMAGELIST images) { SendMessageA(hwnd_, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images)); }

void TToolBar::SetDisabledImages(HIMAGELIST images) {
  SendMessageA(hwnd_, TB_SETDISABLEDIMAGELIST, 0, reinterpret_cast<LPARAM>(images));
}

void TToolBar::SetButtonEnabled(TToolButton *button, bool on) {
  SendMessageA(hwnd_, TB_ENABLEBUTTON, button->Id, MAKELONG(on ? TRUE : FALSE, 0));
}

bool TToolBar::ButtonEnabled(const TToolButton *button) const {
  return SendMessageA(hwnd_, TB_ISBUTTONENABLED, button->Id, 0) != 0;
}

// Sends the parent the same WM_COMMAND that a mouse click on the button produces, so a click from
// code takes the same route as a real one. It is sent even for a disabled button; Command does the
// refusing.
void TToolBar::Click(TToolButton *button) {
  SendMessageA(GetParent(hwnd_), WM_COMMAND, MAKEWPARAM(button->Id, BN_CLICKED),
               reinterpret_cast<LPARAM>(hwnd_));
}

void TToolBar::FitHeight() {
  DWORD size = static_cast<DWORD>(SendMessageA(hwnd_, TB_GETBUTTONSIZE, 0, 0));
  // The high word is the button height; 4 pixels are added for the bar itself, so buttons 35 high
  // give a bar 39 high.
  SetWindowPos(hwnd_, nullptr, 0, 0, Width(), HIWORD(size) + 4, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Returns true for an id that belongs to one of the buttons, even when the button is disabled or
// has no handler, so the command counts as handled. Separators are passed over whatever their Id
// holds.
bool TToolBar::Command(WORD, WORD id) {
  for (auto &b : buttons_) {
    if (!b->Separator && b->Id == id) {
      // A disabled button never clicks.
      if (ButtonEnabled(b.get()) && b->OnClick) b->OnClick(this);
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

// Takes right edges in client coordinates, not widths: panels 100 and 50 wide are given as 100 and
// 150. An edge of -1 runs to the end of the bar.
void TStatusBar::SetPanelWidths(const std::vector<int> &rightEdges) {
  SendMessageA(hwnd_, SB_SETPARTS, rightEdges.size(), reinterpret_cast<LPARAM>(rightEdges.data()));
}

std::string TStatusBar::PanelText(int index) const {
  // The length may come back in characters rather than bytes: leave room.
  LRESULT r = SendMessageA(hwnd_, SB_GETTEXTLENGTHA, index, 0);
  // The low word is the length and the high word the drawing style, which must be cut off. A
  // length of 5 gives a buffer of 12 bytes, enough for five double-byte characters and the NUL;
  // the strlen below trims the rest.
  std::string s(2 * LOWORD(r) + 2, '\0');
  SendMessageA(hwnd_, SB_GETTEXTA, index, reinterpret_cast<LPARAM>(&s[0]));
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

// The widest the resized control may get while MinSize pixels stay free right of the splitter.
// With the control 200 wide, the splitter's right edge at 205, a client width of 800 and MinSize
// 50, that is 200 + 595 - 50 = 745.
int TSplitter::MaxSize() const {
  RECT client, mine;
  GetClientRect(parent_->Handle(), &client);
  GetWindowRect(hwnd_, &mine);
  // Passing the RECT as two points converts both corners from screen to client coordinates in one
  // call.
  MapWindowPoints(nullptr, parent_->Handle(), reinterpret_cast<POINT *>(&mine), 2);
  // The room right of the splitter, were the control as wide as it is now.
  return resized_->Width() + (client.right - mine.right) - MinSize;
}

bool TSplitter::WndProc(UINT msg, WPARAM wp, LPARAM lp, LRESULT *result) {
  switch (msg) {
    case WM_LBUTTONDOWN: {
      // Screen coordinates, because the splitter may itself move during the drag, and positions
      // relative to it would shift along.
      POINT p;
      GetCursorPos(&p);
      dragging_ = true;
      grabX_ = p.x;
      startWidth_ = resized_->Width();
      SetCapture(hwnd_);
      *result = 0;
      return true;
    }
    case WM_MOUSEMOVE:
      if (dragging_) {
        POINT p;
        GetCursorPos(&p);
        // Counted from the width at the start of the drag, not from the last move, so clamped
        // moves add up no error. Grabbed at x = 500 with a width of 200, the mouse at 530 gives
        // 230.
        int w = startWidth_ + (p.x - grabX_);
        const int maxWidth = MaxSize();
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
        // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED back into this method
        // before it returns. The same branch ends the drag when another window takes the capture.
        dragging_ = false;
        if (msg == WM_LBUTTONUP) ReleaseCapture();
      }
      return false;
    default:
      return TWinControl::WndProc(msg, wp, lp, result);
  }
}

// ---------------------------------------------------------------------------
// TTreeView

TTreeNode *TTreeNode::GetNextChild(TTreeNode *child) const {
  // The child's stored position makes this a direct lookup instead of a search. Null comes back
  // after the last child, and also for a null child or one belonging to another parent.
  if (!child || child->parent_ != this) return nullptr;
  size_t i = child->indexInParent_ + 1;
  return i < children_.size() ? children_[i] : nullptr;
}

void TTreeNode::SetImageIndex(int i) {
  imageIndex_ = i;
  owner_->UpdateNodeImages(this);
}

void TTreeNode::SetSelectedIndex(int i) {
  selectedIndex_ = i;
  owner_->UpdateNodeImages(this);
}

// Asks the control, since the user can open and close nodes without this class taking note. The
// reply may carry other state bits, hence the second mask.
bool TTreeNode::Expanded() const {
  return (SendMessageA(owner_->Handle(), TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item_),
                       TVIS_EXPANDED) &
          TVIS_EXPANDED) != 0;
}

TTreeView::TTreeView(TWinControl *parent) : items_(std::make_unique<TTreeNodes>(this)) {
  CreateChild(parent, WC_TREEVIEWA,
              TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS | WS_TABSTOP,
              WS_EX_CLIENTEDGE);
  SendMessageA(hwnd_, TVM_SETINDENT, 19, 0);
}

TTreeView::~TTreeView() {
  // Deleting the items can move the selection and so raise TVN_SELCHANGED; with the handler gone,
  // no outside code is called with a node about to be freed.
  OnChange = nullptr;
  ClearNodes();
}

// Adds a node as the last child of parent, or as a root when parent is null. all_ owns the node;
// roots_ and children_ hold plain pointers in display order. Since a parent must exist first, all_
// also keeps parents ahead of their children, which FullExpand relies on.
TTreeNode *TTreeView::AddChild(TTreeNode *parent, const std::string &text, int image,
                               int selected) {
  std::unique_ptr<TTreeNode> node(new TTreeNode);
  node->owner_ = this;
  node->parent_ = parent;
  node->text_ = text;
  node->level_ = parent ? parent->level_ + 1 : 0;
  node->imageIndex_ = image;
  node->selectedIndex_ = selected;
  auto &siblings = parent ? parent->children_ : roots_;
  node->indexInParent_ = siblings.size();
  TVINSERTSTRUCTA ins = {};
  ins.hParent = parent ? parent->item_ : TVI_ROOT;
  ins.hInsertAfter = TVI_LAST;
  ins.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  ins.item.pszText = const_cast<char *>(node->text_.c_str());
  ins.item.iImage = image;
  ins.item.iSelectedImage = selected;
  // The item carries the address of its node, which is how Selected and Notify get from the
  // control back to the object. The node is on the heap, so the address stays good when all_
  // grows.
  ins.item.lParam = reinterpret_cast<LPARAM>(node.get());
  node->item_ = reinterpret_cast<HTREEITEM>(
      SendMessageA(hwnd_, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
  // Thrown before the node enters either list, so a failed insertion leaves the lists unchanged
  // and frees the node.
  if (!node->item_) throw Exception("ツリー項目を追加できません");
  siblings.push_back(node.get());
  all_.push_back(std::move(node));
  return all_.back().get();
}

void TTreeView::UpdateNodeImages(TTreeNode *node) {
  TVITEMA it = {};
  it.mask = TVIF_HANDLE | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  it.hItem = node->item_;
  it.iImage = node->imageIndex_;
  it.iSelectedImage = node->selectedIndex_;
  SendMessageA(hwnd_, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&it));
}

TTreeNode *TTreeView::Selected() const {
  auto item = reinterpret_cast<HTREEITEM>(SendMessageA(hwnd_, TVM_GETNEXTITEM, TVGN_CARET, 0));
  if (!item) return nullptr;
  TVITEMA it = {};
  it.mask = TVIF_HANDLE | TVIF_PARAM;
  it.hItem = item;
  SendMessageA(hwnd_, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it));
  return reinterpret_cast<TTreeNode *>(it.lParam);
}

// A null node clears the selection. A change made here is notified like one made by the user, so
// OnChange runs for it too.
void TTreeView::SetSelected(TTreeNode *node) {
  SendMessageA(hwnd_, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(node ? node->item_ : nullptr));
}

void TTreeView::SetImages(HIMAGELIST images) {
  SendMessageA(hwnd_, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images));
}

void TTreeView::SetShowLines(bool on) {
  LONG style = GetWindowLongA(hwnd_, GWL_STYLE);
  style = on ? (style | TVS_HASLINES) : (style & ~TVS_HASLINES);
  SetWindowLongA(hwnd_, GWL_STYLE, style);
}

// Walks the flat list of nodes, so no recursion is needed; nodes without children have nothing to
// open and are skipped.
void TTreeView::FullExpand() {
  // Deepest first (every node was added after its parent): a node expanded
  // while its parent is still closed adds nothing to the visible rows, which
  // the control recounts on every expansion.
  for (auto n = all_.rbegin(); n != all_.rend(); ++n)
    if (!(*n)->children_.empty())
      SendMessageA(hwnd_, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>((*n)->item_));
}

void TTreeView::ClearNodes() {
  // The control's items go first, because they hold pointers to the nodes, and notifications sent
  // during the deletion may still look them up.
  if (hwnd_) SendMessageA(hwnd_, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  roots_.clear();
  all_.clear();
}

// Brackets may nest: only the outermost pair switches redrawing off and on.
void TTreeView::BeginUpdate() {
  if (updateCount_++ == 0) SendMessageA(hwnd_, WM_SETREDRAW, FALSE, 0);
}

void TTreeView::EndUpdate() {
  // An EndUpdate without its BeginUpdate is ignored rather than taking the count below zero.
  if (updateCount_ > 0 && --updateCount_ == 0) {
    SendMessageA(hwnd_, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(hwnd_, nullptr, TRUE);
  }
}

bool TTreeView::Notify(NMHDR *hdr, LRESULT *result) {
  // The control may notify in ANSI or Unicode form. Both are accepted, as the two structures
  // differ only in the type of the text pointer, which is not used here.
  if (hdr->code == TVN_SELCHANGEDA || hdr->code == TVN_SELCHANGEDW) {
    auto *nm = reinterpret_cast<NMTREEVIEWA *>(hdr);
    auto *node = nm->itemNew.hItem ? reinterpret_cast<TTreeNode *>(nm->itemNew.lParam) : nullptr;
    if (OnChange) OnChange(this, node);
    *result = 0;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// TListView

void TListItem::SetCaption(const std::string &s) {
  // The control has no copy of the text, so a redraw is enough to make it ask for the new one.
  // During an update the redraw is left out, since EndUpdate repaints the whole list.
  caption_ = s;
  if (owner_ && !owner_->Updating()) SendMessageA(owner_->Handle(), LVM_REDRAWITEMS, index_, index_);
}

void TListItem::SetImageIndex(int i) {
  imageIndex_ = i;
  if (owner_ && !owner_->Updating()) SendMessageA(owner_->Handle(), LVM_REDRAWITEMS, index_, index_);
}

bool TListItem::Selected() const {
  return (SendMessageA(owner_->Handle(), LVM_GETITEMSTATE, index_, LVIS_SELECTED) & LVIS_SELECTED) != 0;
}

void TListItem::SetSelected(bool on) {
  LVITEMA it = {};
  it.stateMask = LVIS_SELECTED;
  it.state = on ? LVIS_SELECTED : 0;
  SendMessageA(owner_->Handle(), LVM_SETITEMSTATE, index_, reinterpret_cast<LPARAM>(&it));
}

// The check box is the state image number held in bits 12 to 15: 1 is unchecked, 2 is checked. A
// state of 0x2000 shifted right by 12 gives 2.
bool TListItem::Checked() const {
  LRESULT s = SendMessageA(owner_->Handle(), LVM_GETITEMSTATE, index_, LVIS_STATEIMAGEMASK);
  return ((s & LVIS_STATEIMAGEMASK) >> 12) == 2;
}

void TListItem::SetChecked(bool on) {
  LVITEMA it = {};
  it.stateMask = LVIS_STATEIMAGEMASK;
  it.state = INDEXTOSTATEIMAGEMASK(on ? 2 : 1);
  SendMessageA(owner_->Handle(), LVM_SETITEMSTATE, index_, reinterpret_cast<LPARAM>(&it));
}

TListView::TListView(TWinControl *parent, DWORD style, DWORD exStyle) {
  // An owner-data control stores no rows, only a count, and asks for the contents by index. The
  // flag decides in most row methods below which way the control is kept in step.
  ownerData_ = (style & LVS_OWNERDATA) != 0;
  CreateChild(parent, WC_LISTVIEWA, style | WS_TABSTOP, WS_EX_CLIENTEDGE);
  SendMessageA(hwnd_, LVM_SETEXTENDEDLISTVIEWSTYLE, exStyle, exStyle);
}

// Column 0 shows a row's caption and column c its SubItems[c - 1]. For a list that is not
// owner-data, add the columns before the rows: InsertRow sets up the text callbacks only for
// columns that exist by then.
void TListView::AddColumn(const std::string &caption, int width, int format) {
  LVCOLUMNA col = {};
  col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
  col.fmt = format;
  col.cx = width;
  col.pszText = const_cast<char *>(caption.c_str());
  col.iSubItem = columns_;
  SendMessageA(hwnd_, LVM_INSERTCOLUMNA, columns_, reinterpret_cast<LPARAM>(&col));
  ++columns_;
}

int TListView::ColumnWidth(int index) const {
  return static_cast<int>(SendMessageA(hwnd_, LVM_GETCOLUMNWIDTH, index, 0));
}

void TListView::SetColumnWidth(int index, int width) {
  SendMessageA(hwnd_, LVM_SETCOLUMNWIDTH, index, MAKELPARAM(width, 0));
}

// A list view destroys its image list along with itself unless it was created with
// LVS_SHAREIMAGELISTS, so a caller that keeps ownership must pass that style to the constructor.
void TListView::SetSmallImages(HIMAGELIST images) {
  SendMessageA(hwnd_, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images));
}

// Tells the control about a row that is already in items_. Text and image are given as callbacks,
// so the control fetches them through LVN_GETDISPINFOA when it draws; only the row's address is
// stored, for CustomSort.
void TListView::InsertRow(int index, TListItem *item) {
  if (ownerData_) {
    // The count is handed over when the update bracket closes.
    if (updateCount_ == 0) SendMessageA(hwnd_, LVM_SETITEMCOUNT, Count(), LVSICF_NOSCROLL);
    return;
  }
  LVITEMA it = {};
  it.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
  it.iItem = index;
  it.pszText = LPSTR_TEXTCALLBACKA;
  it.iImage = I_IMAGECALLBACK;
  it.lParam = reinterpret_cast<LPARAM>(item);
  int at = static_cast<int>(SendMessageA(hwnd_, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it)));
  if (at < 0) throw Exception("リスト項目を追加できません");
  // Sub-item texts come from the row object too.
  for (int c = 1; c < columns_; ++c) {
    LVITEMA sub = {};
    sub.iSubItem = c;
    sub.pszText = LPSTR_TEXTCALLBACKA;
    SendMessageA(hwnd_, LVM_SETITEMTEXTA, at, reinterpret_cast<LPARAM>(&sub));
  }
}

TListItem *TListView::Add() { return Insert(Count()); }

// An index outside 0..Count() appends. The row enters items_ and is numbered before the control
// hears of it, because the control may ask for its contents straight away. If the control refuses
// the row, the catch block removes it and renumbers the rest. The list owns the row returned.
TListItem *TListView::Insert(int index) {
  if (index < 0 || index > Count()) index = Count();
  std::unique_ptr<TListItem> item(new TListItem);
  item->owner_ = this;
  item->index_ = index;
  TListItem *raw = item.get();
  items_.insert(items_.begin() + index, std::move(item));
  Reindex(index);
  try {
    InsertRow(index, raw);
  } catch (...) {
    items_.erase(items_.begin() + index);
    Reindex(index);
    throw;
  }
  return raw;
}

void TListView::Delete(int index) {
  if (index < 0 || index >= Count()) throw EListError::OutOfRange(index);
  // An ordinary control drops its row while items_ still has it, so notifications sent meanwhile
  // find the right object. An owner-data control gets the smaller count after the erase.
  if (!ownerData_) SendMessageA(hwnd_, LVM_DELETEITEM, index, 0);
  items_.erase(items_.begin() + index);
  Reindex(index);
  if (ownerData_) SendMessageA(hwnd_, LVM_SETITEMCOUNT, Count(), LVSICF_NOSCROLL);
}

void TListView::Clear() {
  SendMessageA(hwnd_, LVM_DELETEALLITEMS, 0, 0);
  items_.clear();
}

void TListView::SetCapacity(int count) {
  // For an ordinary list this message only reserves memory. For an owner-data list it would set
  // the real number of rows, so it is not sent there.
  if (!ownerData_) SendMessageA(hwnd_, LVM_SETITEMCOUNT, count, LVSICF_NOINVALIDATEALL);
  items_.reserve(count);
}

// Restores the rule that items_[i]->index_ equals i. Every insertion, removal or sort must call it
// from the first position changed, since rows use index_ to address the control.
void TListView::Reindex(int from) {
  for (int i = from; i < Count(); ++i) items_[i]->index_ = i;
}

int TListView::SelCount() const { return static_cast<int>(SendMessageA(hwnd_, LVM_GETSELECTEDCOUNT, 0, 0)); }

TListItem *TListView::Selected() const {
  int i = NextSelected();
  return i >= 0 ? items_[i].get() : nullptr;
}

TListItem *TListView::GetItemAt(int x, int y) const {
  LVHITTESTINFO hit = {};
  hit.pt = {x, y};
  int i = static_cast<int>(SendMessageA(hwnd_, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  // LVHT_ONITEM covers the icon, the label and the state image; a point elsewhere gives null.
  if (i < 0 || i >= Count() || !(hit.flags & LVHT_ONITEM)) return nullptr;
  return items_[i].get();
}

void TListView::BeginUpdate() {
  if (updateCount_++ == 0) SendMessageA(hwnd_, WM_SETREDRAW, FALSE, 0);
}

void TListView::EndUpdate() {
  // The outermost bracket hands over the row count while redrawing is still off, making up for the
  // messages InsertRow held back.
  if (updateCount_ == 1 && ownerData_) SendMessageA(hwnd_, LVM_SETITEMCOUNT, Count(), LVSICF_NOSCROLL);
  if (updateCount_ > 0 && --updateCount_ == 0) {
    SendMessageA(hwnd_, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(hwnd_, nullptr, TRUE);
  }
}

namespace {
// Orders a control's own rows as our rows already are.
int CALLBACK ByIndex(LPARAM a, LPARAM b, LPARAM) {
  // Receives the lParam values set by InsertRow, which are row addresses. Neither index is
  // negative, so the subtraction cannot overflow.
  return reinterpret_cast<TListItem *>(a)->Index() - reinterpret_cast<TListItem *>(b)->Index();
}
}  // namespace

// Finds the next selected row below `after`; -1 starts at the top. Returns -1 when there is none.
int TListView::NextSelected(int after) const {
  int i = static_cast<int>(SendMessageA(hwnd_, LVM_GETNEXTITEM, static_cast<WPARAM>(after), LVNI_SELECTED));
  return i >= 0 && i < Count() ? i : -1;
}

void TListView::CustomSort(const TLVCompare &compare) {
  // An owner-data control keeps the selection and focus by index: note them
  // by row, to put them back on the same rows after the sort.
  std::vector<TListItem *> wasSelected;
  TListItem *focusedItem = nullptr;
  if (ownerData_) {
    for (int i = NextSelected(); i >= 0; i = NextSelected(i)) wasSelected.push_back(items_[i].get());
    int focused = static_cast<int>(SendMessageA(hwnd_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
    if (focused >= 0 && focused < Count()) focusedItem = items_[focused].get();
  }
  // Stable, so rows that compare equal keep their order: sorting by one column and then by another
  // leaves the first order within equal values.
  std::stable_sort(items_.begin(), items_.end(),
                   [&](const std::unique_ptr<TListItem> &a, const std::unique_ptr<TListItem> &b) {
                     return compare(a.get(), b.get()) < 0;
                   });
  // Must come before the steps below: ByIndex sorts the control by these numbers, and SetSelected
  // addresses rows through them.
  Reindex(0);
  if (!ownerData_) {
    // The control holds rows of its own, each with its state.
    SendMessageA(hwnd_, LVM_SORTITEMS, 0, reinterpret_cast<LPARAM>(ByIndex));
    return;
  }
  // Quietly: a sort changes no row's state.
  ++updateCount_;
  LVITEMA none = {};
  none.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  // Index -1 applies the change to every row, clearing the selection and focus left at the old
  // positions.
  SendMessageA(hwnd_, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
  for (TListItem *item : wasSelected) item->SetSelected(true);
  if (focusedItem) {
    LVITEMA f = {};
    f.stateMask = LVIS_FOCUSED;
    f.state = LVIS_FOCUSED;
    SendMessageA(hwnd_, LVM_SETITEMSTATE, focusedItem->index_, reinterpret_cast<LPARAM>(&f));
  }
  // A plain decrement, not EndUpdate, because redrawing was never switched off here; the list is
  // invalidated directly instead.
  --updateCount_;
  InvalidateRect(hwnd_, nullptr, FALSE);
}

// Returns true when the notification has been dealt with and *result holds the answer for the
// control, false to leave it to default handling.
bool TListView::Notify(NMHDR *hdr, LRESULT *result) {
  switch (hdr->code) {
    case LVN_GETDISPINFOA: {
      auto *di = reinterpret_cast<NMLVDISPINFOA *>(hdr);
      int i = di->item.iItem;
      if (i < 0 || i >= Count()) return false;
      TListItem *item = items_[i].get();
      if (di->item.mask & LVIF_TEXT) {
        const std::string *text = nullptr;
        static const std::string empty;
        int sub = di->item.iSubItem;
        if (sub == 0)
          text = &item->caption_;
        else
          text = sub - 1 < static_cast<int>(item->SubItems.size()) ? &item->SubItems[sub - 1] : &empty;
        if (di->item.pszText && di->item.cchTextMax > 0) {
          // The text is cut to the control's buffer with one byte kept for the NUL: a 260-byte
          // buffer takes at most 259 bytes of text.
          size_t n = std::min<size_t>(text->size(), di->item.cchTextMax - 1);
          std::memcpy(di->item.pszText, text->data(), n);
          di->item.pszText[n] = '\0';
        }
      }
      if ((di->item.mask & LVIF_IMAGE) && di->item.iSubItem == 0) di->item.iImage = item->imageIndex_;
      *result = 0;
      return true;
    }
    case LVN_ODSTATECHANGED:
      // A range of rows of an owner-data list changed state at once.
      if (updateCount_ == 0 && OnChange) OnChange(this, nullptr);
      *result = 0;
      return true;
    case LVN_ODFINDITEMA: {
      // Typing a name's start finds the next row beginning with it.
      auto *fi = reinterpret_cast<NMLVFINDITEMA *>(hdr);
      *result = -1;
      if ((fi->lvfi.flags & (LVFI_STRING | LVFI_PARTIAL)) && fi->lvfi.psz && Count() > 0) {
        std::string prefix = fi->lvfi.psz;
        int start = fi->iStart < 0 || fi->iStart >= Count() ? 0 : fi->iStart;
        for (int k = 0; k < Count(); ++k) {
          // Searches from the start row and wraps round: with 5 rows and a start of 3 the order is
          // 3, 4, 0, 1, 2. If no row matches, the -1 set above stands.
          int i = (start + k) % Count();
          const std::string &c = items_[i]->caption_;
          if (c.size() >= prefix.size() &&
              CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, c.data(), static_cast<int>(prefix.size()),
                             prefix.data(), static_cast<int>(prefix.size())) == CSTR_EQUAL) {
            *result = i;
            break;
          }
        }
      }
      return true;
    }
    case LVN_ITEMCHANGED: {
      // Changes made while the rows are filled are summed up by the filler.
      if (updateCount_ == 0 && OnChange) {
        auto *nm = reinterpret_cast<NMLISTVIEW *>(hdr);
        // An index of -1 means the change concerns all rows at once; the handler then gets a null
        // item.
        OnChange(this, nm->iItem >= 0 && nm->iItem < Count() ? items_[nm->iItem].get() : nullptr);
      }
      *result = 0;
      return true;
    }
    case LVN_COLUMNCLICK: {
      auto *nm = reinterpret_cast<NMLISTVIEW *>(hdr);
      if (OnColumnClick) OnColumnClick(this, nm->iSubItem);
      *result = 0;
      return true;
    }
    case NM_DBLCLK:
      if (OnDblClick) OnDblClick(this);
      *result = 0;
      return true;
    case LVN_BEGINDRAG:
      // In any other mode the control's notification is left unhandled and no drag starts here.
      if (DragMode != dmAutomatic) return false;
      // The mouse is ours until the button comes up.
      SetCapture(hwnd_);
      dragging_ = true;
      dragOver_ = nullptr;
      *result = 0;
      return true;
    case LVN_ENDLABELEDITA: {
      auto *di = reinterpret_cast<NMLVDISPINFOA *>(hdr);
      int i = di->item.iItem;
      // The control holds no texts of its own (LPSTR_TEXTCALLBACKA): the row
      // keeps the new caption and the control is told to store nothing.
      if (di->item.pszText && i >= 0 && i < Count()) items_[i]->SetCaption(di->item.pszText);
      *result = FALSE;
      return true;
    }
    default:
      return false;
  }
}

bool TListView::DragOver(TWinControl *source, int x, int y, TDragState state) {
  // A list without an OnDragOver handler refuses every drag. With one, acceptance starts out as
  // true and the handler can withdraw it.
  bool accept = static_cast<bool>(OnDragOver);
  if (OnDragOver) OnDragOver(this, source, x, y, state, accept);
  return accept;
}

void TListView::DragDrop(TWinControl *source, int x, int y) {
  if (OnDragDrop) OnDragDrop(this, source, x, y);
}

// While the source has the capture, all mouse messages go to it, so the list under the pointer has
// to be found by screen position. The search climbs from the window there through its parents and
// stops at the first window that is not a child.
TListView *TListView::DragTargetAt(POINT client) const {
  POINT screen = client;
  ClientToScreen(hwnd_, &screen);
  // A list's own children (its header, an edit) stand for the list.
  for (HWND h = WindowFromPoint(screen); h; h = GetAncestor(h, GA_PARENT)) {
    if (auto *list = dynamic_cast<TListView *>(FromHandle(h))) return list;
    if (!(GetWindowLongA(h, GWL_STYLE) & WS_CHILD)) break;
  }
  return nullptr;
}

static POINT MapPoint(HWND from, HWND to, POINT p) {
  MapWindowPoints(from, to, &p, 1);
  return p;
}

// Sends each list its drag states in order. When the pointer passes from list A to list B, A gets
// dsDragLeave and B gets dsDragEnter in the same step; dsDragMove follows only from the next
// movement on. Each list receives the point in its own client coordinates.
void TListView::DragMoveTo(POINT client) {
  TListView *target = DragTargetAt(client);
  HWND over = target ? target->Handle() : nullptr;
  TDragState state = dsDragMove;
  if (over != dragOver_) {
    // The previous target is kept as a window handle and looked up again, so a window that no
    // longer belongs to a list is simply not told.
    if (auto *left = dragOver_ ? dynamic_cast<TListView *>(FromHandle(dragOver_)) : nullptr) {
      POINT p = MapPoint(hwnd_, dragOver_, client);
      left->DragOver(this, p.x, p.y, dsDragLeave);
    }
    dragOver_ = over;
    state = dsDragEnter;
  }
  bool accept = false;
  if (target) {
    POINT p = MapPoint(hwnd_, over, client);
    accept = target->DragOver(this, p.x, p.y, state);
  }
  ::SetCursor(LoadCursorA(nullptr, accept ? IDC_ARROW : IDC_NO));
}

void TListView::EndDrag(bool drop, POINT client) {
  // The drag state is reset before ReleaseCapture, whose WM_CAPTURECHANGED would otherwise enter
  // WndProc as a cancelled drag.
  dragging_ = false;
  dragOver_ = nullptr;
  if (GetCapture() == hwnd_) ReleaseCapture();
  ::SetCursor(LoadCursorA(nullptr, IDC_ARROW));
  if (!drop) return;
  if (TListView *target = DragTargetAt(client)) {
    POINT p = MapPoint(hwnd_, target->Handle(), client);
    // The target is asked once more at the point of release, and OnDragDrop runs only if it
    // accepts. By then the capture and drag state are gone, so the handler is free to start
    // something new.
    if (target->DragOver(this, p.x, p.y, dsDragMove)) target->DragDrop(this, p.x, p.y);
  }
}

bool TListView::WndProc(UINT msg, WPARAM wp, LPARAM lp, LRESULT *result) {
  if (dragging_) {
    // Under capture the pointer can be left of or above the list, so the words must be read as
    // signed: 0xFFF6 is -10, not 65526.
    POINT p = {static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
    switch (msg) {
      case WM_MOUSEMOVE:
        DragMoveTo(p);
        *result = 0;
        return true;
      case WM_LBUTTONUP:
        // Not passed on: the drag, not a click, ends here.
        EndDrag(true, p);
        *result = 0;
        return true;
      case WM_CAPTURECHANGED:
        // Here lp is the window gaining the capture, not a position. Losing it to another window
        // cancels the drag, and EndDrag does not use the point when nothing is dropped.
        if (reinterpret_cast<HWND>(lp) != hwnd_) EndDrag(false, p);
        break;
      default:
        break;
    }
  }
  return TWinControl::WndProc(msg, wp, lp, result);
}

}  // namespace vcl
