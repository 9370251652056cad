// The list view and its rows, with dragging rows between list views.
#include <algorithm>
#include <cstring>

#include "vcl/ComCtrls.h"

namespace vcl {

// Keeps the rows of a list view as objects in items_, while the Win32 control asks for their texts
// and images through Notify when it needs them. Selection, focus and check marks live in the
// control alone. Adding, deleting and sorting therefore change both sides: items_ is renumbered,
// and the control either changes its own row or, for an owner-data list, is told the new count. A
// raised updateCount_ holds back OnChange while rows are filled or sorted. A drag starts in Notify
// and is then driven by the mouse messages in WndProc until EndDrag.
void TListItem::SetCaption(const std::string &s) {
  caption_ = s;
  if (owner_ && !owner_->Updating())
    SendMessageA(owner_->Handle(), LVM_REDRAWITEMS, index_, index_);
}

void TListItem::SetImageIndex(int i) {
  imageIndex_ = i;
  if (owner_ && !owner_->Updating())
    SendMessageA(owner_->Handle(), LVM_REDRAWITEMS, index_, index_);
}

// Asks the control, so the row must already belong to a list: owner_ is used without a null check.
bool TListItem::Selected() const {
  return (SendMessageA(owner_->Handle(), LVM_GETITEMSTATE, index_, LVIS_SELECTED) &
          LVIS_SELECTED) != 0;
}

void TListItem::SetSelected(bool on) {
  LVITEMA it = {};
  it.stateMask = LVIS_SELECTED;
  it.state = on ? LVIS_SELECTED : 0;
  SendMessageA(owner_->Handle(), LVM_SETITEMSTATE, index_, reinterpret_cast<LPARAM>(&it));
}

bool TListItem::Checked() const {
  LRESULT s = SendMessageA(owner_->Handle(), LVM_GETITEMSTATE, index_, LVIS_STATEIMAGEMASK);
  // The state image number sits in bits 12 to 15: 1 is an unticked box, 2 a ticked one. A state of
  // 0x2000 shifted right by 12 gives 2.
  return ((s & LVIS_STATEIMAGEMASK) >> 12) == 2;
}

void TListItem::SetChecked(bool on) {
  LVITEMA it = {};
  it.stateMask = LVIS_STATEIMAGEMASK;
  it.state = INDEXTOSTATEIMAGEMASK(on ? 2 : 1);
  SendMessageA(owner_->Handle(), LVM_SETITEMSTATE, index_, reinterpret_cast<LPARAM>(&it));
}

TListView::TListView(TWinControl *parent, DWORD style, DWORD exStyle) {
  ownerData_ = (style & LVS_OWNERDATA) != 0;
  CreateChild(parent, WC_LISTVIEWA, style | WS_TABSTOP, WS_EX_CLIENTEDGE);
  // Passed as both mask and value, so the styles named are switched on and the others stay as they
  // are.
  SendMessageA(hwnd_, LVM_SETEXTENDEDLISTVIEWSTYLE, exStyle, exStyle);
}

void TListView::AddColumn(const std::string &caption, int width, int format) {
  LVCOLUMNA col = {};
  col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
  col.fmt = format;
  col.cx = width;
  col.pszText = const_cast<char *>(caption.c_str());
  col.iSubItem = columns_;
  SendMessageA(hwnd_, LVM_INSERTCOLUMNA, columns_, reinterpret_cast<LPARAM>(&col));
  // InsertRow uses this count to set up the sub-item texts, so in a list that isn't owner-data the
  // columns must be added before the rows.
  ++columns_;
}

int TListView::ColumnWidth(int index) const {
  return static_cast<int>(SendMessageA(hwnd_, LVM_GETCOLUMNWIDTH, index, 0));
}

void TListView::SetColumnWidth(int index, int width) {
  SendMessageA(hwnd_, LVM_SETCOLUMNWIDTH, index, MAKELPARAM(width, 0));
}

void TListView::SetSmallImages(HIMAGELIST images) {
  SendMessageA(hwnd_, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images));
}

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
  // ByIndex gets this pointer back when the control sorts, so the row object must outlive the
  // control's row.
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

// An index outside 0..Count() appends: with 3 rows, both -1 and 7 become 3. The row enters items_
// before the control hears of it, because InsertRow sends Count() to an owner-data control and
// Notify looks rows up in items_. The list keeps ownership of the row returned.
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
    // The control refused the row: taking it out again keeps both sides at the same number of
    // rows.
    items_.erase(items_.begin() + index);
    Reindex(index);
    throw;
  }
  return raw;
}

void TListView::Delete(int index) {
  if (index < 0 || index >= Count()) throw EListError::OutOfRange(index);
  // The control's row goes first, while the object its lParam points to still exists. An
  // owner-data control has no such pointers and gets the new count after the erase.
  if (!ownerData_) SendMessageA(hwnd_, LVM_DELETEITEM, index, 0);
  items_.erase(items_.begin() + index);
  Reindex(index);
  if (ownerData_) SendMessageA(hwnd_, LVM_SETITEMCOUNT, Count(), LVSICF_NOSCROLL);
}

void TListView::Clear() {
  // Emptied before items_, so that no row of the control is left pointing to a freed object.
  SendMessageA(hwnd_, LVM_DELETEALLITEMS, 0, 0);
  items_.clear();
}

void TListView::SetCapacity(int count) {
  // For an ordinary list this message only reserves memory. For an owner-data list it would set
  // the real number of rows, so it is left out there.
  if (!ownerData_) SendMessageA(hwnd_, LVM_SETITEMCOUNT, count, LVSICF_NOINVALIDATEALL);
  items_.reserve(count);
}

void TListView::Reindex(int from) {
  // Rows before `from` keep their index. After deleting row 2 of 5, the former rows 3 and 4 become
  // 2 and 3.
  for (int i = from; i < Count(); ++i) items_[i]->index_ = i;
}

int TListView::SelCount() const {
  return static_cast<int>(SendMessageA(hwnd_, LVM_GETSELECTEDCOUNT, 0, 0));
}

TListItem *TListView::Selected() const {
  int i = NextSelected();
  return i >= 0 ? items_[i].get() : nullptr;
}

TListItem *TListView::GetItemAt(int x, int y) const {
  LVHITTESTINFO hit = {};
  hit.pt = {x, y};
  int i = static_cast<int>(SendMessageA(hwnd_, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  if (i < 0 || i >= Count() || !(hit.flags & LVHT_ONITEM)) return nullptr;
  return items_[i].get();
}

void TListView::BeginUpdate() {
  // Brackets nest: only the outermost one stops the drawing.
  if (updateCount_++ == 0) SendMessageA(hwnd_, WM_SETREDRAW, FALSE, 0);
}

void TListView::EndUpdate() {
  // Sent while updateCount_ is still 1, so notifications it causes don't reach OnChange. With two
  // nested brackets and 100 rows added to an empty list, the inner EndUpdate lowers 2 to 1 and the
  // outer one sends 100.
  if (updateCount_ == 1 && ownerData_)
    SendMessageA(hwnd_, LVM_SETITEMCOUNT, Count(), LVSICF_NOSCROLL);
  // An EndUpdate without a BeginUpdate does nothing, and the counter can't go below zero.
  if (updateCount_ > 0 && --updateCount_ == 0) {
    SendMessageA(hwnd_, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(hwnd_, nullptr, TRUE);
  }
}

namespace {
// Orders a control's own rows as our rows already are.
int CALLBACK ByIndex(LPARAM a, LPARAM b, LPARAM) {
  // Indexes are never negative, so the difference can't overflow.
  return reinterpret_cast<TListItem *>(a)->Index() - reinterpret_cast<TListItem *>(b)->Index();
}
}  // namespace

int TListView::NextSelected(int after) const {
  int i = static_cast<int>(
      SendMessageA(hwnd_, LVM_GETNEXTITEM, static_cast<WPARAM>(after), LVNI_SELECTED));
  // The search begins after row `after`, with -1 meaning from the top. Passing each result back in
  // visits the selected rows in turn until -1 comes back.
  return i >= 0 && i < Count() ? i : -1;
}

void TListView::CustomSort(const TLVCompare &compare) {
  // An owner-data control keeps the selection and focus by index: note them
  // by row, to put them back on the same rows after the sort.
  std::vector<TListItem *> wasSelected;
  TListItem *focusedItem = nullptr;
  if (ownerData_) {
    for (int i = NextSelected(); i >= 0; i = NextSelected(i))
      wasSelected.push_back(items_[i].get());
    int focused = static_cast<int>(
        SendMessageA(hwnd_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
    if (focused >= 0 && focused < Count()) focusedItem = items_[focused].get();
  }
  // Stable: rows that compare equal keep their order, so sorting by name and then by date leaves
  // rows of one date in name order.
  std::stable_sort(items_.begin(), items_.end(),
                   [&](const std::unique_ptr<TListItem> &a, const std::unique_ptr<TListItem> &b) {
                     return compare(a.get(), b.get()) < 0;
                   });
  // Must come before LVM_SORTITEMS and SetSelected, which both rely on the new indexes. If A, B, C
  // become C, A, B, then C gets 0, A 1 and B 2.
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
  // Index -1 addresses every row: the old marks are cleared first, as they would now stand on
  // whichever rows moved to those positions.
  SendMessageA(hwnd_, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&none));
  for (TListItem *item : wasSelected) item->SetSelected(true);
  if (focusedItem) {
    LVITEMA f = {};
    f.stateMask = LVIS_FOCUSED;
    f.state = LVIS_FOCUSED;
    SendMessageA(hwnd_, LVM_SETITEMSTATE, focusedItem->index_, reinterpret_cast<LPARAM>(&f));
  }
  --updateCount_;
  // Erased too: a row with no image paints nothing where its icon goes, so
  // the icon of the row that stood there before would stay.
  InvalidateRect(hwnd_, nullptr, TRUE);
}

// Returns true with *result set when the notification is dealt with here, false to leave it to the
// default handling.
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
        // Column 0 is the caption and column n is SubItems[n - 1]. A row with fewer sub-items than
        // columns shows an empty cell.
        if (sub == 0)
          text = &item->caption_;
        else
          text =
              sub - 1 < static_cast<int>(item->SubItems.size()) ? &item->SubItems[sub - 1] : &empty;
        if (di->item.pszText && di->item.cchTextMax > 0) {
          // Leaves room for the terminating zero: a buffer of 260 takes at most 259 bytes of text.
          size_t n = std::min<size_t>(text->size(), di->item.cchTextMax - 1);
          std::memcpy(di->item.pszText, text->data(), n);
          di->item.pszText[n] = '\0';
        }
      }
      if ((di->item.mask & LVIF_IMAGE) && di->item.iSubItem == 0)
        di->item.iImage = item->imageIndex_;
      *result = 0;
      return true;
    }
    // The handler gets a null row here, as no single row stands for the range.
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
          // Wraps round the end: with 5 rows and a start of 3, the order is 3, 4, 0, 1, 2.
          int i = (start + k) % Count();
          const std::string &c = items_[i]->caption_;
          if (c.size() >= prefix.size() &&
              CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, c.data(),
                             static_cast<int>(prefix.size()), prefix.data(),
                             static_cast<int>(prefix.size())) == CSTR_EQUAL) {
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
        // An index of -1 means the change applies to all rows; the handler then gets a null row.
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
      if (DragMode != dmAutomatic) return false;
      // The mouse is ours until the button comes up.
      SetCapture(hwnd_);
      dragging_ = true;
      // With no list under the mouse yet, the first move over one is reported as dsDragEnter.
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
  // Without a handler the drop is refused. With one, accept starts as true, so a handler that
  // leaves it alone accepts.
  bool accept = static_cast<bool>(OnDragOver);
  if (OnDragOver) OnDragOver(this, source, x, y, state, accept);
  return accept;
}

void TListView::DragDrop(TWinControl *source, int x, int y) {
  if (OnDragDrop) OnDragDrop(this, source, x, y);
}

TListView *TListView::DragTargetAt(POINT client) const {
  POINT screen = client;
  ClientToScreen(hwnd_, &screen);
  // A list's own children (its header, an edit) stand for the list.
  for (HWND h = WindowFromPoint(screen); h; h = GetAncestor(h, GA_PARENT)) {
    if (auto *list = dynamic_cast<TListView *>(FromHandle(h))) return list;
    // The climb ends at the first window that isn't a child, so a list in an owner window is not
    // taken for the target.
    if (!(GetWindowLongA(h, GWL_STYLE) & WS_CHILD)) break;
  }
  return nullptr;
}

static POINT MapPoint(HWND from, HWND to, POINT p) {
  MapWindowPoints(from, to, &p, 1);
  return p;
}

// On a change of list, the old one gets dsDragLeave before the new one gets dsDragEnter; further
// moves over the same list are dsDragMove. Each list receives the point in its own client
// coordinates.
void TListView::DragMoveTo(POINT client) {
  TListView *target = DragTargetAt(client);
  HWND over = target ? target->Handle() : nullptr;
  TDragState state = dsDragMove;
  if (over != dragOver_) {
    // The list being left is looked up from its window handle, so no object pointer is kept
    // between moves.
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
  // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED to this window: with dragging_
  // still set, WndProc would call EndDrag a second time.
  dragging_ = false;
  dragOver_ = nullptr;
  if (GetCapture() == hwnd_) ReleaseCapture();
  ::SetCursor(LoadCursorA(nullptr, IDC_ARROW));
  if (!drop) return;
  if (TListView *target = DragTargetAt(client)) {
    POINT p = MapPoint(hwnd_, target->Handle(), client);
    // The target is asked once more at the point of release, and only a list that accepts there
    // gets the drop.
    if (target->DragOver(this, p.x, p.y, dsDragMove)) target->DragDrop(this, p.x, p.y);
  }
}

void TListView::MarkFirstRowIfNoneMarked() {
  if (Count() == 0 || SelCount() > 0) return;
  // A focus mark already on some row stays where it is.
  if (SendMessageA(hwnd_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED) >= 0) return;
  // Quietly: where the mark stands changes nothing the program shows.
  ++updateCount_;
  LVITEMA f = {};
  f.stateMask = LVIS_FOCUSED;
  f.state = LVIS_FOCUSED;
  SendMessageA(hwnd_, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&f));
  --updateCount_;
}

bool TListView::WndProc(UINT msg, WPARAM wp, LPARAM lp, LRESULT *result) {
  switch (msg) {
    case WM_GETDLGCODE: {
      // Enter belongs to a list that handles keys, not to the form's default
      // button (in a dialog without that handler it still presses it).
      const auto *m = reinterpret_cast<const MSG *>(lp);
      // lp is null when the question concerns no particular message, hence the test of m.
      if (OnKeyDown && m && m->message == WM_KEYDOWN && m->wParam == VK_RETURN) {
        *result = CallClassProc(msg, wp, lp) | DLGC_WANTMESSAGE;
        return true;
      }
      break;
    }
    case WM_SETFOCUS:
      // Tabbed into with no row selected: the keys act from the first row,
      // and the mark shows where that is.
      if (MarkFirstRowOnFocus) MarkFirstRowIfNoneMarked();
      break;
    case WM_KEYDOWN:
      if (OnKeyDown) {
        *result = CallClassProc(msg, wp, lp);
        // Runs after the class procedure, so an arrow key has already moved the selection when the
        // handler looks at it.
        OnKeyDown(this, static_cast<WORD>(wp));
        return true;
      }
      break;
    default:
      break;
  }
  if (dragging_) {
    // While captured, the mouse can be left of or above the window, so the halves are read as
    // signed: 0xFFFB is -5, not 65531.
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
        // Another window took the mouse: the drag ends without a drop, and p, which holds no
        // position for this message, goes unused.
        if (reinterpret_cast<HWND>(lp) != hwnd_) EndDrag(false, p);
        break;
      default:
        break;
    }
  }
  return TWinControl::WndProc(msg, wp, lp, result);
}

}  // namespace vcl
