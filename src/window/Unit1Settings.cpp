// The settings file beside the executable: window geometry, tree and column
// widths, the last archive and the last extraction directory.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "window/Unit1.h"

using namespace vcl;

namespace {

std::string SettingsPath() { return ChangeFileExt(ApplicationExeName(), ".ini"); }

std::string ReadString(const std::string &file, const char *section, const char *key,
                       const std::string &def) {
  char buf[2048];
  GetPrivateProfileStringA(section, key, def.c_str(), buf, sizeof buf, file.c_str());
  return buf;
}

// The window's rectangle on the screen, or its restored one while it is
// minimised.
RECT RestoredBounds(HWND hwnd) {
  RECT r;
  GetWindowRect(hwnd, &r);
  if (!IsIconic(hwnd)) return r;
  WINDOWPLACEMENT wp = {};
  wp.length = sizeof wp;
  if (!GetWindowPlacement(hwnd, &wp)) return r;
  r = wp.rcNormalPosition;
  // The placement is in workspace coordinates: from the top-left corner of
  // the work area, which a taskbar on the top or left moves off the
  // screen's.
  if (!(GetWindowLongA(hwnd, GWL_EXSTYLE) & WS_EX_TOOLWINDOW)) {
    MONITORINFO mi = {};
    mi.cbSize = sizeof mi;
    if (GetMonitorInfoA(MonitorFromRect(&r, MONITOR_DEFAULTTOPRIMARY), &mi))
      OffsetRect(&r, mi.rcWork.left - mi.rcMonitor.left, mi.rcWork.top - mi.rcMonitor.top);
  }
  return r;
}

}  // namespace

// Decimal, or hexadecimal after "$" (or "0x"/"0X"), optionally signed; the
// default for anything else.
int ParseSettingsInt(std::string text, int def) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.replace(0, 2, "$");
  size_t p = 0;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  int base = 10;
  if (p < text.size() && text[p] == '$') {
    base = 16;
    ++p;
  }
  if (p >= text.size()) return def;
  long long value = 0;
  for (; p < text.size(); ++p) {
    char c = text[p];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return def;
    value = value * base + digit;
    if (value > 0x100000000LL) return def;
  }
  if (negative) value = -value;
  if (base == 10 ? (value < INT_MIN || value > INT_MAX) : (value < INT_MIN || value > 0xFFFFFFFFLL))
    return def;
  return static_cast<int>(static_cast<int64_t>(value));
}

void TForm1::ReadSettings() {
  const std::string file = SettingsPath();
  auto readInt = [&](const char *section, const char *key, int def) {
    return ParseSettingsInt(ReadString(file, section, key, ""), def);
  };
  FArcFile = ReadString(file, "Pos", "File", "");
  SBDialog1->Directory = ReadString(file, "Pos", "Folder", "");
  SetTop(readInt("Pos", "top", WorkArea.top));
  SetLeft(readInt("Pos", "left", WorkArea.left));
  SetWidth(readInt("Pos", "width", 560));
  SetHeight(readInt("Pos", "height", 380));
  // A tree so wide that it would leave no room for the list is kept narrower,
  // as dragging the splitter would.
  TreeView1->SetWidth(std::min(readInt("View", "Tree", 169), Splitter1->MaxSize()));
  ListView1->SetColumnWidth(0, readInt("View", "Name", 150));
  ListView1->SetColumnWidth(1, readInt("View", "Size", 100));
  ListView1->SetColumnWidth(2, readInt("View", "Rate", 52));
  ListView1->SetColumnWidth(3, readInt("View", "Type", 50));
}

void TForm1::WriteSettings() {
  const std::string file = SettingsPath();
  auto write = [&](const char *section, const char *key, const std::string &value) {
    if (!WritePrivateProfileStringA(section, key, value.c_str(), file.c_str()))
      throw Exception(Format("%s に書き込めません", file.c_str()));
  };
  auto writeInt = [&](const char *section, const char *key, int value) {
    write(section, key, Format("%d", value));
  };
  // The window's bounds as they stand; a maximised window writes its
  // maximised bounds. A minimised one would write its icon's rectangle, far
  // off the screen, so it writes where it stands when restored.
  const RECT bounds = RestoredBounds(Handle());
  writeInt("Pos", "top", bounds.top);
  writeInt("Pos", "left", bounds.left);
  writeInt("Pos", "width", bounds.right - bounds.left);
  writeInt("Pos", "height", bounds.bottom - bounds.top);
  write("Pos", "File", FArcFile);
  write("Pos", "Folder", SBDialog1->Directory);
  writeInt("View", "Tree", TreeView1->Width());
  writeInt("View", "Name", ListView1->ColumnWidth(0));
  writeInt("View", "Size", ListView1->ColumnWidth(1));
  writeInt("View", "Rate", ListView1->ColumnWidth(2));
  writeInt("View", "Type", ListView1->ColumnWidth(3));
}
