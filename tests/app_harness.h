// What the window tests and the benchmark share: a captured default
// exception handler, the registry and settings files beside the executable,
// the main window with scripted dialogs, and readers of what the real
// window shows. Free of the test framework: the tests' main is app_main.cpp.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browse/ArchivePath.h"
#include "shell/Unit1.h"
#include "tests/fixture_archive.h"
#include "tests/test_files.h"

// Messages the default exception handler received since the last Take
// (the test programs' main hands it RecordException).
std::vector<std::string> TakeExceptions();
void RecordException(const std::string &message);

// The folder of the test executable (where the plug-ins are built too).
std::string BinDir();
// Writes the registry file beside the executable (CR LF after each line).
void WriteSpiList(const std::vector<std::string> &lines);
void RemoveSpiList();
void RemoveSettings();

// A registry line for one of our plug-ins in the bin folder.
std::string SpiLine(const std::string &patterns, const std::string &dll,
                    const std::string &description = "Fixture");

// An open dialog that answers with a chosen file instead of showing itself.
// With AnswerW set it answers as the real dialog does: the path as chosen,
// and as the code page writes it.
class ScriptedOpenDialog : public vcl::TOpenDialog {
 public:
  std::string Answer;
  std::wstring AnswerW;
  bool Confirm = true;
  int Calls = 0;
  std::string SeenInitialDir;
  bool Execute() override {
    ++Calls;
    SeenInitialDir = InitialDir;
    if (!Confirm) return false;
    WideFileName = AnswerW;
    FileName = AnswerW.empty() ? Answer : WideToAnsi(AnswerW);
    return true;
  }
};

// A folder chooser that answers without showing the shell's browser.
class ScriptedFolderDialog : public TSBDialog {
 public:
  explicit ScriptedFolderDialog(HWND owner) : TSBDialog(owner) {}
  std::string Answer;
  bool Confirm = true;
  int Calls = 0;
  std::vector<std::string> Captions;
  bool Execute() override {
    ++Calls;
    Captions.push_back(Caption);
    if (!Confirm) return false;
    Directory = Answer;
    return true;
  }
};

// A message box seen (and closed with OK) while a command ran.
struct SeenBox {
  std::string text, caption;
  HWND owner;
  bool errorIcon;
};

// The main window on a fresh registry: created, shown, with scripted dialogs.
class MainWindow {
 public:
  explicit MainWindow(const std::vector<std::string> &spiLines);
  ~MainWindow();
  TForm1 *operator->() { return form_.get(); }
  TForm1 &Form() { return *form_; }
  ScriptedOpenDialog *OpenDialog() { return open_; }
  ScriptedFolderDialog *FolderDialog() { return folder_; }

  // Opens an archive as the user does: the Open button's command with the
  // dialog answering `path`. A message box the open shows is closed with OK
  // and kept for TakeOpenBoxes.
  void Open(const std::string &path);
  // The same for a path chosen in the dialog's own (UTF-16) form.
  void Open(const std::wstring &path);
  // The boxes the opens showed since the last take, in order.
  std::vector<SeenBox> TakeOpenBoxes();
  // A toolbar button's command, as its click sends it.
  void Press(vcl::TToolButton *button);

 private:
  std::unique_ptr<TForm1> form_;
  ScriptedOpenDialog *open_ = nullptr;      // owned by the form
  ScriptedFolderDialog *folder_ = nullptr;  // owned by the form
  std::vector<SeenBox> openBoxes_;
};

void Pump();

// What the window shows, read through the controls' own messages.
std::string PanelText(TForm1 &f, int panel);
// Tree lines as "  " per level + text, in display order.
std::vector<std::string> TreeLines(TForm1 &f);
std::string SelectedNodeText(TForm1 &f);
// The text of a list view's row (sub-item `sub`, 0 for the caption).
std::string ListItemText(HWND list, int row, int sub);
// A list row's texts as the control gives them: caption|size|ratio|type.
std::string RowText(TForm1 &f, int row);
std::vector<std::string> RowCaptions(TForm1 &f);
int RowImage(TForm1 &f, int row);
// Selects the tree node with this path of texts below the root (empty for
// the root) through TVM_SELECTITEM, as a click does; false when there is no
// such folder.
[[nodiscard]] bool SelectFolder(TForm1 &f, const std::vector<std::string> &path);
// Sets the selection of the rows through LVM_SETITEMSTATE.
void SelectRows(TForm1 &f, const std::vector<int> &rows);
void ClickColumn(TForm1 &f, int column);
void DoubleClickList(TForm1 &f);
bool ButtonEnabled(TForm1 &f, vcl::TToolButton *b);

// The windows of this thread of one class, visible or not.
std::vector<HWND> ThreadWindows(const char *cls);

// Runs a command that may show message boxes, closing every box it shows.
std::vector<SeenBox> WithMessageBoxes(const std::function<void()> &command);
