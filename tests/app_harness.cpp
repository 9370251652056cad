/*
 * Reads what the main form's controls show and imitates a user acting on them, mostly by sending
 * the same window messages the common controls use. The readers return plain strings and numbers
 * taken from the controls at the moment of the call. The acts either change a control's state
 * directly or hand the form a notification built by hand, then run Pump so that a test reads the
 * window after queued messages are handled.
 */
#include "tests/app_harness.h"

#include <commctrl.h>

using namespace vcl;

std::string PanelText(TForm1 &f, int panel) { return f.StatusBar1->PanelText(panel); }

// The control copies the text into a zeroed local buffer, so text beyond 511 bytes is cut.
static std::string TreeItemText(HWND tree, HTREEITEM item) {
  char buf[512] = {};
  TVITEMA it = {};
  it.mask = TVIF_TEXT | TVIF_HANDLE;
  it.hItem = item;
  it.pszText = buf;
  it.cchTextMax = sizeof buf;
  SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it));
  return buf;
}

// Walks siblings in the loop and children by recursion, each parent before its children; a null
// item ends either. Collapsed branches are included. An item at depth 2 gets four spaces.
static void CollectTree(HWND tree, HTREEITEM item, int depth, std::vector<std::string> *out) {
  for (; item; item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_NEXT,
                                                               reinterpret_cast<LPARAM>(item)))) {
    out->push_back(std::string(depth * 2, ' ') + TreeItemText(tree, item));
    CollectTree(tree,
                reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CHILD,
                                                         reinterpret_cast<LPARAM>(item))),
                depth + 1, out);
  }
}

std::vector<std::string> TreeLines(TForm1 &f) {
  std::vector<std::string> lines;
  HWND tree = f.TreeView1->Handle();
  CollectTree(tree, reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_ROOT, 0)),
              0, &lines);
  return lines;
}

std::string SelectedNodeText(TForm1 &f) {
  HWND tree = f.TreeView1->Handle();
  auto item = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
  // The marker keeps "nothing selected" apart from a node with empty text.
  return item ? TreeItemText(tree, item) : "<none>";
}

std::string ListItemText(HWND list, int row, int sub) {
  char buf[1024] = {};
  LVITEMA it = {};
  // The row travels in the message's WPARAM, so iItem and mask stay unset.
  it.iSubItem = sub;
  it.pszText = buf;
  it.cchTextMax = sizeof buf;
  SendMessageA(list, LVM_GETITEMTEXTA, row, reinterpret_cast<LPARAM>(&it));
  return buf;
}

std::string RowText(TForm1 &f, int row) {
  HWND list = f.ListView1->Handle();
  return ListItemText(list, row, 0) + "|" + ListItemText(list, row, 1) + "|" +
         ListItemText(list, row, 2) + "|" + ListItemText(list, row, 3);
}

std::vector<std::string> RowCaptions(TForm1 &f) {
  std::vector<std::string> out;
  HWND list = f.ListView1->Handle();
  int n = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) out.push_back(ListItemText(list, i, 0));
  return out;
}

int RowImage(TForm1 &f, int row) {
  // Zeroed first, so a row that does not exist reads as image 0.
  LVITEMA it = {};
  it.mask = LVIF_IMAGE;
  it.iItem = row;
  SendMessageA(f.ListView1->Handle(), LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it));
  return it.iImage;
}

bool SelectFolder(TForm1 &f, const std::vector<std::string> &path) {
  TTreeNode *node = f.TreeView1->Items()->GetFirstNode();
  for (const std::string &name : path) {
    TTreeNode *next = ChildFolder(node, name);
    // Leaves before any message is sent, so a failed lookup keeps the old selection.
    if (!next) return false;
    node = next;
  }
  SendMessageA(f.TreeView1->Handle(), TVM_SELECTITEM, TVGN_CARET,
               reinterpret_cast<LPARAM>(node->ItemId()));
  Pump();
  return true;
}

void SelectRows(TForm1 &f, const std::vector<int> &rows) {
  HWND list = f.ListView1->Handle();
  LVITEMA clear = {};
  clear.stateMask = LVIS_SELECTED;
  // Index -1 addresses all rows at once; the zero state under this mask clears their selection, so
  // an empty `rows` leaves none selected.
  SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&clear));
  for (int r : rows) {
    LVITEMA it = {};
    // The mask limits the change to the selection bit, leaving focus alone.
    it.stateMask = LVIS_SELECTED;
    it.state = LVIS_SELECTED;
    SendMessageA(list, LVM_SETITEMSTATE, r, reinterpret_cast<LPARAM>(&it));
  }
  Pump();
}

void ClickColumn(TForm1 &f, int column) {
  NMLISTVIEW nm = {};
  nm.hdr.hwndFrom = f.ListView1->Handle();
  nm.hdr.idFrom = 0;
  nm.hdr.code = LVN_COLUMNCLICK;
  // A header click belongs to no row; the column goes in iSubItem.
  nm.iItem = -1;
  nm.iSubItem = column;
  SendMessageA(f.Handle(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm));
  Pump();
}

void DoubleClickList(TForm1 &f) {
  NMITEMACTIVATE nm = {};
  nm.hdr.hwndFrom = f.ListView1->Handle();
  nm.hdr.code = NM_DBLCLK;
  // No row is named here, so one meant for the double click has to be selected beforehand.
  nm.iItem = -1;
  SendMessageA(f.Handle(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm));
  Pump();
}

bool ButtonEnabled(TForm1 &f, TToolButton *b) {
  // The toolbar looks the button up by command id, not by position.
  return SendMessageA(f.ToolBar1->Handle(), TB_ISBUTTONENABLED, b->Id, 0) != 0;
}
