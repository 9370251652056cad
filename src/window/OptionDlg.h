// The plug-in manager: a modal dialog that edits copies of the registry
// lines as rows (description, patterns, location, enabled), adds plug-ins
// from their DLLs and opens a plug-in's own settings dialog.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "plugins/Registry.h"
#include "vcl/Buttons.h"
#include "vcl/ComCtrls.h"
#include "vcl/Dialogs.h"
#include "vcl/Forms.h"

// The Windows system directory (no trailing "\"), recorded when the main
// window is created. A plug-in chosen from it (or from the executable's
// folder) is registered by its bare name.
extern std::string SystemDir;

class TOptionDlg : public vcl::TForm {
 public:
  // owner: the window kept disabled while the dialog runs modally.
  explicit TOptionDlg(HWND owner);
  ~TOptionDlg() override;

  // Components, in the order the form declares them.
  std::unique_ptr<vcl::TSpeedButton> SpeedButton1;  // add
  std::unique_ptr<vcl::TSpeedButton> SpeedButton2;  // delete
  std::unique_ptr<vcl::TSpeedButton> SpeedButton3;  // configure
  std::unique_ptr<vcl::TButton> OKBtn;
  std::unique_ptr<vcl::TButton> CancelBtn;
  std::unique_ptr<vcl::TListView> ListView1;
  // Tests may replace it with their own subclass.
  std::unique_ptr<vcl::TOpenDialog> OpenDialog1;

  // Appends a row (caption, both sub-items, check box).
  vcl::TListItem *AddRow(const SpiRow &row);
  SpiRow RowAt(int index) const;

  // Handlers.
  void FormCreate();
  void SpeedButton1Click(vcl::TWinControl *sender);
  void SpeedButton2Click(vcl::TWinControl *sender);
  void SpeedButton3Click(vcl::TWinControl *sender);
  void ListView1DragOver(vcl::TWinControl *sender, vcl::TWinControl *source, int x, int y,
                         vcl::TDragState state, bool &accept);
  void ListView1DragDrop(vcl::TWinControl *sender, vcl::TWinControl *source, int x, int y);

  // Runs once each time the dialog's modal loop has started; tests drive the
  // open dialog from here.
  static std::function<void(TOptionDlg &)> OnShown;

 protected:
  bool WndProc(UINT msg, WPARAM wp, LPARAM lp, LRESULT *result) override;
};
