#include "plugins/Registry.h"

#include <windows.h>

#include "shell/Unit1.h"

using namespace vcl;

int TSpiStrings::IndexOfFile(const std::string &fileName) const {
  const std::string name = AnsiLowerCase(ExtractFileName(fileName));
  // The extension starts after the last "." that is not part of a
  // double-byte character.
  size_t extStart = std::string::npos;
  for (size_t i = 0; i < name.size(); ++i) {
    if (IsDBCSLeadByte(static_cast<BYTE>(name[i]))) {
      ++i;  // a lead byte at the very end ends the scan
      continue;
    }
    if (name[i] == '.') extStart = i + 1;
  }
  for (int i = 0; i < Count(); ++i) {
    const std::string &pattern = Strings(i);
    if (!pattern.empty() && pattern[0] == '*') {
      if (pattern.size() >= 2 && pattern[1] == '.' && extStart != std::string::npos &&
          pattern.compare(2, std::string::npos, name, extStart, std::string::npos) == 0)
        return i;
    } else if (pattern == name) {
      return i;
    }
  }
  return -1;
}

std::string SpiListPath() { return ChangeFileExt(ApplicationExeName(), ".dat"); }

void TForm1::BuildSpiTables() {
  std::string combined = "アーカイブ|";
  std::string perPlugin;
  bool firstCombined = true;
  FSpiExts->Clear();
  FSpiFiles->Clear();
  for (int line = 0; line < FSpiList->Count(); ++line) {
    std::vector<std::string> f = SplitCommaText(FSpiList->Strings(line));
    const int c = static_cast<int>(f.size());
    if (c <= 2 || f[c - 1] == "x") continue;
    perPlugin += "|" + f[c - 2] + "|";
    for (int j = 0; j <= c - 3; ++j) {
      if (j > 0) perPlugin += ";";
      FSpiExts->AddObject(LowerCase(f[j]), FSpiFiles->Count());
      if (!firstCombined) combined += ";";
      combined += f[j];
      firstCombined = false;
      perPlugin += f[j];
    }
    FSpiFiles->Add(f[c - 1]);
  }
  OpenDialog1->Filter = combined + perPlugin;
}
