// The main window driven in this process, as the window tests and the
// benchmark drive it: a captured default exception handler, the registry and
// settings files beside the executable, the main window with scripted
// dialogs, the message loop pumped and message boxes closed. Free of any
// test framework; not part of the program.
#pragma once

#include <windows.h>

#include <commctrl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browse/ArchivePath.h"
#include "window/SBDlg.h"
#include "window/Unit1.h"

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

// Handles every message waiting in this thread's queue.
void Pump();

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

// The windows of this thread of one class, visible or not.
std::vector<HWND> ThreadWindows(const char *cls);

// Runs a command that may show message boxes, closing every box it shows.
std::vector<SeenBox> WithMessageBoxes(const std::function<void()> &command);
