// Common controls: toolbar, status bar, splitter, image list, tree view,
// list view. Each object owns its window (and its image list, or node and
// item objects). One header; the definitions are in a file per control:
// ImageList.cpp, Bars.cpp (toolbar, status bar, splitter), TreeView.cpp,
// ListView.cpp (with dragging rows).
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vcl/Forms.h"
#include "vcl/Handles.h"

namespace vcl {

class TImageList {
 public:
  TImageList() = default;
  ~TImageList();
  TImageList(const TImageList &) = delete;
  TImageList &operator=(const TImageList &) = delete;
  // 16 x 16 images from a bitmap strip resource; magenta is transparent.
  void LoadStrip(HINSTANCE inst, int resourceId);
  HIMAGELIST Handle() const { return himl_; }
  int Count() const { return himl_ ? ImageList_GetImageCount(himl_) : 0; }
  // A copy of one image as a bitmap of the given bits per pixel (the
  // transparent parts filled with the button face colour).
  TGdiObject<HBITMAP> GetBitmap(int index, int bitsPerPixel) const;

 private:
  HIMAGELIST himl_ = nullptr;
};

class TToolButton {
 public:
  int Id = 0;
  std::string Caption;
  int ImageIndex = -1;
  bool Separator = false;
  int SeparatorWidth = 8;
  std::string Hint;
  TNotifyEvent OnClick;
};

class TToolBar : public TWinControl {
 public:
  explicit TToolBar(TWinControl *parent);
  // Buttons are added left to right; the toolbar keeps the objects.
  TToolButton *AddButton(const std::string &caption, int imageIndex, int id);
  TToolButton *AddSeparator(int width);
  void SetImages(HIMAGELIST images);
  void SetDisabledImages(HIMAGELIST images);
  void SetButtonEnabled(TToolButton *button, bool on);
  bool ButtonEnabled(const TToolButton *button) const;
  // Presses a button as a click does (a WM_COMMAND with its id).
  void Click(TToolButton *button);
  void FitHeight();
  bool Command(WORD code, WORD id) override;

 private:
  std::vector<std::unique_ptr<TToolButton>> buttons_;
};

class TStatusBar : public TWinControl {
 public:
  explicit TStatusBar(TWinControl *parent);
  void SetPanelWidths(const std::vector<int> &rightEdges);
  std::string PanelText(int index) const;
  void SetPanelText(int index, const std::string &text);
};

// Drags the right edge of the control to its left. Both sides keep at least
// MinSize: the control on its left, and the room right of the splitter (the
// control filling the rest of the parent).
class TSplitter : public TWinControl {
 public:
  TSplitter(TWinControl *parent, TWinControl *resized);
  int MinSize = 30;
  // The widest the resized control may be, as the parent's client area now
  // stands.
  int MaxSize() const;

 protected:
  bool WndProc(UINT msg, WPARAM wp, LPARAM lp, LRESULT *result) override;

 private:
  TWinControl *resized_;  // not owned
  bool dragging_ = false;
  int grabX_ = 0;
  int startWidth_ = 0;
};

// ---------------------------------------------------------------------------
// Tree view

class TTreeView;

// What the program keeps on a node. The node owns it: it goes with the node
// (when the tree is cleared or destroyed), so nothing is freed by hand.
class TNodeData {
 public:
  TNodeData() = default;
  virtual ~TNodeData() = default;
  TNodeData(const TNodeData &) = delete;
  TNodeData &operator=(const TNodeData &) = delete;
};

class TTreeNode {
 public:
  TTreeNode(const TTreeNode &) = delete;
  TTreeNode &operator=(const TTreeNode &) = delete;

  const std::string &Text() const { return text_; }
  int Level() const { return level_; }
  TTreeNode *Parent() const { return parent_; }
  int ImageIndex() const { return imageIndex_; }
  int SelectedIndex() const { return selectedIndex_; }
  void SetImageIndex(int i);
  void SetSelectedIndex(int i);
  int Count() const { return static_cast<int>(children_.size()); }
  TTreeNode *Item(int i) const { return children_[i]; }
  TTreeNode *getFirstChild() const { return children_.empty() ? nullptr : children_.front(); }
  // The sibling after `child`, which must be a child of this node.
  TTreeNode *GetNextChild(TTreeNode *child) const;
  HTREEITEM ItemId() const { return item_; }
  bool Expanded() const;

  // The program's data on this node, or nullptr.
  std::unique_ptr<TNodeData> Data;

 private:
  friend class TTreeView;
  TTreeNode() = default;
  TTreeView *owner_ = nullptr;
  TTreeNode *parent_ = nullptr;
  std::vector<TTreeNode *> children_;  // owned by the tree view
  size_t indexInParent_ = 0;
  std::string text_;
  int level_ = 0;
  int imageIndex_ = -1;
  int selectedIndex_ = -1;
  HTREEITEM item_ = nullptr;
};

class TTreeNodes;

class TTreeView : public TWinControl {
 public:
  explicit TTreeView(TWinControl *parent);
  ~TTreeView() override;

  TTreeNodes *Items() { return items_.get(); }
  TTreeNode *Selected() const;
  void SetSelected(TTreeNode *node);
  void SetImages(HIMAGELIST images);
  void SetShowLines(bool on);
  void FullExpand();

  // Node operations (reached through TTreeNodes).
  TTreeNode *AddChild(TTreeNode *parent, const std::string &text, int image = -1,
                      int selected = -1);
  TTreeNode *GetFirstNode() const { return roots_.empty() ? nullptr : roots_.front(); }
  int NodeCount() const { return static_cast<int>(all_.size()); }
  void ClearNodes();
  void BeginUpdate();
  void EndUpdate();
  void UpdateNodeImages(TTreeNode *node);

  std::function<void(TWinControl *sender, TTreeNode *node)> OnChange;

  bool Notify(NMHDR *hdr, LRESULT *result) override;

 private:
  std::unique_ptr<TTreeNodes> items_;
  std::vector<TTreeNode *> roots_;
  std::vector<std::unique_ptr<TTreeNode>> all_;
  int updateCount_ = 0;
};

// A view on a tree view's nodes; several may exist for one tree.
class TTreeNodes {
 public:
  explicit TTreeNodes(TTreeView *tree) : tree_(tree) {}
  // A new last child of parent, or a new last top-level node when parent is
  // nullptr.
  TTreeNode *AddChild(TTreeNode *parent, const std::string &text, int image = -1,
                      int selected = -1) {
    return tree_->AddChild(parent, text, image, selected);
  }
  // A new last sibling of `sibling` (top level when it is nullptr).
  TTreeNode *Add(TTreeNode *sibling, const std::string &text, int image = -1, int selected = -1) {
    return tree_->AddChild(sibling ? sibling->Parent() : nullptr, text, image, selected);
  }
  TTreeNode *GetFirstNode() const { return tree_->GetFirstNode(); }
  int Count() const { return tree_->NodeCount(); }
  void Clear() { tree_->ClearNodes(); }
  void BeginUpdate() { tree_->BeginUpdate(); }
  void EndUpdate() { tree_->EndUpdate(); }

 private:
  TTreeView *tree_;  // not owned
};

// ---------------------------------------------------------------------------
// List view

// Keeps a tree's or a list's update bracket open for a scope.
template <typename Control>
class TUpdateBracket {
 public:
  explicit TUpdateBracket(Control &control) : control_(control) { control_.BeginUpdate(); }
  ~TUpdateBracket() { control_.EndUpdate(); }
  TUpdateBracket(const TUpdateBracket &) = delete;
  TUpdateBracket &operator=(const TUpdateBracket &) = delete;

 private:
  Control &control_;
};

class TListView;

class TListItem {
 public:
  TListItem(const TListItem &) = delete;
  TListItem &operator=(const TListItem &) = delete;

  const std::string &Caption() const { return caption_; }
  void SetCaption(const std::string &s);
  int ImageIndex() const { return imageIndex_; }
  void SetImageIndex(int i);
  std::vector<std::string> SubItems;
  intptr_t Data = 0;
  int Index() const { return index_; }
  bool Selected() const;
  void SetSelected(bool on);
  bool Checked() const;
  void SetChecked(bool on);

 private:
  friend class TListView;
  TListItem() = default;
  TListView *owner_ = nullptr;
  std::string caption_;
  int imageIndex_ = -1;
  int index_ = 0;
};

using TLVCompare = std::function<int(TListItem *a, TListItem *b)>;

// Dragging a row with the mouse: the control under the mouse is asked
// whether it accepts the drag (dsDragEnter when the drag comes over it,
// dsDragMove while it moves over it, dsDragLeave when it goes), and gets
// DragDrop when the button is released over it and it accepts. Points are
// in the target's client coordinates.
enum TDragMode { dmManual, dmAutomatic };
enum TDragState { dsDragEnter, dsDragLeave, dsDragMove };
using TDragOverEvent = std::function<void(TWinControl *sender, TWinControl *source, int x, int y,
                                          TDragState state, bool &accept)>;
using TDragDropEvent = std::function<void(TWinControl *sender, TWinControl *source, int x, int y)>;

// With LVS_OWNERDATA in its style the control holds no rows of its own: it
// asks for each row it paints, so a fill of many rows costs one message.
class TListView : public TWinControl {
 public:
  TListView(TWinControl *parent, DWORD style, DWORD exStyle);
  bool OwnerData() const { return ownerData_; }

  void AddColumn(const std::string &caption, int width, int format = LVCFMT_LEFT);
  int ColumnWidth(int index) const;
  void SetColumnWidth(int index, int width);
  void SetSmallImages(HIMAGELIST images);

  int Count() const { return static_cast<int>(items_.size()); }
  TListItem *Item(int index) const { return items_[index].get(); }
  // Appends a row; set its texts, image and data before the next message
  // loop (the control asks for them when it paints).
  TListItem *Add();
  // Inserts a row before `index`.
  TListItem *Insert(int index);
  void Delete(int index);
  void Clear();
  // Reserves room for `count` rows before a long fill.
  void SetCapacity(int count);
  int SelCount() const;
  TListItem *Selected() const;  // the first selected row, or nullptr
  // The index of the next selected row after `after` (from the top for -1),
  // or -1.
  int NextSelected(int after = -1) const;
  TListItem *GetItemAt(int x, int y) const;
  void BeginUpdate();
  void EndUpdate();
  bool Updating() const { return updateCount_ > 0; }
  // Sorts the rows with the comparison (rows that compare equal keep their
  // order); selection and focus stay with their rows.
  void CustomSort(const TLVCompare &compare);

  std::function<void(TWinControl *sender, TListItem *item)> OnChange;
  std::function<void(TWinControl *sender, int column)> OnColumnClick;
  TNotifyEvent OnDblClick;
  // A key pressed while the list has the focus, after the list has moved its
  // focus and selection for it. Enter comes here too (a dialog would take it
  // for its default button).
  std::function<void(TWinControl *sender, WORD key)> OnKeyDown;
  // On taking the focus with no row selected or marked, the first row gets
  // the focus mark.
  bool MarkFirstRowOnFocus = false;

  // dmAutomatic: pressing a row and moving the mouse starts a drag whose
  // source is this list.
  TDragMode DragMode = dmManual;
  // Accept starts true when a handler is set; without one nothing is accepted.
  TDragOverEvent OnDragOver;
  TDragDropEvent OnDragDrop;
  bool DragOver(TWinControl *source, int x, int y, TDragState state);
  void DragDrop(TWinControl *source, int x, int y);
  bool Dragging() const { return dragging_; }

  bool Notify(NMHDR *hdr, LRESULT *result) override;

 protected:
  friend class TListItem;
  bool WndProc(UINT msg, WPARAM wp, LPARAM lp, LRESULT *result) override;
  void Reindex(int from);
  void InsertRow(int index, TListItem *item);
  std::vector<std::unique_ptr<TListItem>> items_;
  int columns_ = 0;
  int updateCount_ = 0;
  bool ownerData_ = false;

 private:
  // The list view under a point of this list's client area, or nullptr.
  TListView *DragTargetAt(POINT client) const;
  void DragMoveTo(POINT client);
  void EndDrag(bool drop, POINT client);
  // Puts the focus mark on the first row when no row has it or is selected.
  void MarkFirstRowIfNoneMarked();
  bool dragging_ = false;
  HWND dragOver_ = nullptr;  // the list the drag was last over; looked up again each time
};

}  // namespace vcl
