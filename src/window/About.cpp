#include "window/About.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "res/resource.h"

using namespace vcl;

std::optional<std::string> FileProductVersion(const std::string &path) {
  DWORD unused = 0;
  DWORD size = GetFileVersionInfoSizeA(path.c_str(), &unused);
  if (size == 0) return std::nullopt;
  std::vector<char> block(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, block.data())) return std::nullopt;

  void *value = nullptr;
  UINT length = 0;
  // Shorter than one language and code page pair is no translation either.
  if (!VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length) ||
      length < sizeof(DWORD))
    return std::nullopt;
  DWORD translation;
  std::memcpy(&translation, value, sizeof translation);
  // The pair is stored language first, so as one number the code page is the
  // high half; the string table is named language first.
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08lX", static_cast<unsigned long>(translation));
  const std::string table = std::string(hex + 4, 4) + std::string(hex, 4);

  const std::string key = "\\StringFileInfo\\" + table + "\\ProductVersion";
  value = nullptr;
  length = 0;
  if (!VerQueryValueA(block.data(), key.c_str(), &value, &length) || length == 0)
    return std::nullopt;
  const char *text = static_cast<const char *>(value);
  return std::string(text, strnlen(text, length < 32 ? length : 32));
}

TAboutBox::TAboutBox(HWND owner)
    // A fixed dialog frame and a caption without the system menu: no close
    // box, and no minimise or maximise box (a dialog frame has neither, so a
    // double-click on the caption does not maximise the box either).
    : TForm(owner, WS_POPUP | WS_CAPTION | DS_MODALFRAME, WS_EX_DLGMODALFRAME) {
  SetText("バージョン情報");
  SetClientSize(194, 59);

  ProgramIcon = std::make_unique<TImage>(this);
  ProgramIcon->SetBounds(4, 4, 32, 32);

  Label3D1 = std::make_unique<TLabel3D>(this);
  Label3D1->SetBounds(44, 4, 105, 21);
  Label3D1->SetCaption("Arclume");
  Label3D1->Font().SetName("ＭＳ Ｐゴシック");
  Label3D1->Font().SetHeight(13);
  Label3D1->Font().SetBold(true);
  Label3D1->Font().SetColor(clBlack);
  Label3D1->SetShadeColor(clWhite);

  Version = std::make_unique<TLabel>(this, "Version");
  Version->SetBounds(68, 24, 39, 12);

  Copyright = std::make_unique<TLabel>(this, "Copyright (C) 2026 Vandrel");
  Copyright->AutoSize = false;
  Copyright->SetAlignment(taRightJustify);
  Copyright->SetBounds(16, 40, 173, 12);

  auto click = [this](TWinControl *s) { FormClick(s); };
  ProgramIcon->OnClick = click;
  Label3D1->OnClick = click;
  Version->OnClick = click;
  Copyright->OnClick = click;

  // An error while creating is reported; the box opens all the same.
  Application->Invoke([this] { FormCreate(); });
}

void TAboutBox::FormCreate() {
  // Placement: around the mouse, wherever that puts the box.
  POINT p = {0, 0};
  GetCursorPos(&p);
  SetBounds(p.x - 100, p.y - 30, Width(), Height());

  if (auto v = FileProductVersion(ApplicationExeName())) Version->SetCaption("Version " + *v);

  // A copy: the image destroys its picture, the module's icon is shared.
  HICON icon = LoadIconA(Application->Instance(), MAKEINTRESOURCEA(IDI_APP));
  if (icon) ProgramIcon->SetIcon(CopyIcon(icon));
}

void TAboutBox::FormClick(TWinControl *) { SetModalResult(mrOk); }

bool TAboutBox::WndProc(UINT msg, WPARAM wp, LPARAM lp, LRESULT *result) {
  switch (msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
      if (click_.Feed(hwnd_, msg, lp)) FormClick(this);
      break;
    default:
      break;
  }
  return TForm::WndProc(msg, wp, lp, result);
}

void ShowAboutBox() {
  // The box belongs to the application; its window is owned by the main
  // window, which the modal loop disables meanwhile.
  TForm *main = Application->MainForm();
  auto box = std::make_unique<TAboutBox>(main ? main->Handle() : Application->Handle());
  box->ShowModal();
}
