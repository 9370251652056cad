// The tree view and its nodes.
#include "vcl/ComCtrls.h"

namespace vcl {

// Uses the position AddChild stored in the child, so a step to the next sibling needs no search. A
// null child, or one whose parent is another node, gives nullptr, as the last child does.
TTreeNode *TTreeNode::GetNextChild(TTreeNode *child) const {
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

// Asks the control instead of keeping a flag, so the answer also covers nodes the user opened or
// closed by hand.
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
  // Deleting the items can make the control report a selection change. With the handler gone
  // first, Notify has nothing to call while the object is being destroyed.
  OnChange = nullptr;
  ClearNodes();
}

// The node exists before its item, because the item carries the node's address. It enters siblings
// and all_ only once the control has accepted it; on failure the exception frees the node and
// neither list has seen it.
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
  // Taken before the append below: with two siblings present the new node gets 2, the slot that
  // push_back then fills.
  node->indexInParent_ = siblings.size();
  TVINSERTSTRUCTA ins = {};
  ins.hParent = parent ? parent->item_ : TVI_ROOT;
  ins.hInsertAfter = TVI_LAST;
  ins.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  ins.item.pszText = const_cast<char *>(node->text_.c_str());
  ins.item.iImage = image;
  ins.item.iSelectedImage = selected;
  // The way back from an item to its node, read by Selected and Notify. The address stays good
  // when all_ grows, since only the owning pointers move.
  ins.item.lParam = reinterpret_cast<LPARAM>(node.get());
  node->item_ = reinterpret_cast<HTREEITEM>(
      SendMessageA(hwnd_, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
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

// The control alone holds the selection. Its caret item is fetched first, then that item's lParam,
// which AddChild set to the node's address.
TTreeNode *TTreeView::Selected() const {
  auto item = reinterpret_cast<HTREEITEM>(SendMessageA(hwnd_, TVM_GETNEXTITEM, TVGN_CARET, 0));
  if (!item) return nullptr;
  TVITEMA it = {};
  it.mask = TVIF_HANDLE | TVIF_PARAM;
  it.hItem = item;
  SendMessageA(hwnd_, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it));
  return reinterpret_cast<TTreeNode *>(it.lParam);
}

void TTreeView::SetSelected(TTreeNode *node) {
  // A null node sends a null item, which clears the selection.
  SendMessageA(hwnd_, TVM_SELECTITEM, TVGN_CARET,
               reinterpret_cast<LPARAM>(node ? node->item_ : nullptr));
}

void TTreeView::SetImages(HIMAGELIST images) {
  SendMessageA(hwnd_, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images));
}

void TTreeView::SetShowLines(bool on) {
  LONG style = GetWindowLongA(hwnd_, GWL_STYLE);
  style = on ? (style | TVS_HASLINES) : (style & ~TVS_HASLINES);
  SetWindowLongA(hwnd_, GWL_STYLE, style);
}

void TTreeView::FullExpand() {
  // Deepest first (every node was added after its parent): a node expanded
  // while its parent is still closed adds nothing to the visible rows, which
  // the control recounts on every expansion.
  for (auto n = all_.rbegin(); n != all_.rend(); ++n)
    if (!(*n)->children_.empty())
      SendMessageA(hwnd_, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>((*n)->item_));
}

void TTreeView::ClearNodes() {
  // The items go before the nodes, because their lParam values point into the objects that
  // all_.clear() frees. roots_ holds plain pointers to the same nodes and owns nothing.
  if (hwnd_) SendMessageA(hwnd_, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  roots_.clear();
  all_.clear();
}

void TTreeView::BeginUpdate() {
  // Calls may nest: only the step from 0 to 1 turns drawing off, and only the matching step back
  // to 0 in EndUpdate turns it on.
  if (updateCount_++ == 0) SendMessageA(hwnd_, WM_SETREDRAW, FALSE, 0);
}

void TTreeView::EndUpdate() {
  // An EndUpdate without a BeginUpdate is ignored, so the count stays at zero or above.
  if (updateCount_ > 0 && --updateCount_ == 0) {
    SendMessageA(hwnd_, WM_SETREDRAW, TRUE, 0);
    // Changes made while drawing was off left nothing marked for repainting, so the whole client
    // area is.
    InvalidateRect(hwnd_, nullptr, TRUE);
  }
}

bool TTreeView::Notify(NMHDR *hdr, LRESULT *result) {
  if (hdr->code == TVN_SELCHANGEDA || hdr->code == TVN_SELCHANGEDW) {
    auto *nm = reinterpret_cast<NMTREEVIEWA *>(hdr);
    // When the selection is cleared there is no new item, and the handler receives nullptr.
    auto *node = nm->itemNew.hItem ? reinterpret_cast<TTreeNode *>(nm->itemNew.lParam) : nullptr;
    if (OnChange) OnChange(this, node);
    *result = 0;
    return true;
  }
  return false;
}

}  // namespace vcl
