// What the window tests read of the real window, through the controls' own
// messages, and the acts of a user on it; over the driver the benchmark uses
// too (drive/AppDriver.h). Free of the test framework: the tests' main is
// app_main.cpp.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "drive/AppDriver.h"
#include "tests/fixture_archive.h"
#include "tests/test_files.h"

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
