// The About box: the program's icon, its name drawn with a shade, the
// product version from the executable's own version resource and the
// maker's notice. A click anywhere on it closes it.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>

#include "vcl/Forms.h"
#include "vcl/StdCtrls.h"
#include "window/Label3D.h"

// The "ProductVersion" string of the file's version resource, looked up under
// its first translation, cut at 32 characters. Nothing when the file has no
// version resource, no translation or no such string.
std::optional<std::string> FileProductVersion(const std::string &path);

class TAboutBox : public vcl::TForm {
 public:
  explicit TAboutBox(HWND owner);

  // Components, in the order the form declares them.
  std::unique_ptr<vcl::TImage> ProgramIcon;
  std::unique_ptr<TLabel3D> Label3D1;
  std::unique_ptr<vcl::TLabel> Version;
  std::unique_ptr<vcl::TLabel> Copyright;

  // Handlers.
  void FormCreate();
  void FormClick(vcl::TWinControl *sender);

 protected:
  bool WndProc(UINT msg, WPARAM wp, LPARAM lp, LRESULT *result) override;

 private:
  vcl::TClickTracker click_;
};

// Shows the box modally and frees it when the box is closed.
void ShowAboutBox();
