/*
 * Reads and writes the registry's comma-text lines and builds from them the tables that lead from
 * an archive's name to its plug-in. ReadSpiLine is the one parser: BuildSpiTables uses it for the
 * lookup tables and the dialog filter, SpiRowFromLine for the manager's rows. IndexOfFile then
 * searches the patterns in table order, so an earlier line wins over a later one.
 */
#include "plugins/Registry.h"

#include <windows.h>

#include "vcl/SysUtils.h"

using namespace vcl;

int TSpiStrings::IndexOfFile(const std::string &fileName) const {
  const std::string name = AnsiLowerCase(ExtractFileName(fileName));
  // The extension starts after the last "." that is not part of a
  // double-byte character.
  size_t extStart = std::string::npos;
  // For "a.tar.gz" extStart ends at 6, the start of "gz".
  for (TCharCursor at(name); at.More(); at.Next())
    if (at.Single() == '.') extStart = at.At() + 1;
  for (int i = 0; i < Count(); ++i) {
    const std::string &pattern = Strings(i);
    if (!pattern.empty() && pattern[0] == '*') {
      // "*.gz" compares its "gz" with the name's last extension. "*.tar.gz" would compare "tar.gz"
      // with "gz" and fail, and a lone "*" matches nothing.
      if (pattern.size() >= 2 && pattern[1] == '.' && extStart != std::string::npos &&
          pattern.compare(2, std::string::npos, name, extStart, std::string::npos) == 0)
        return i;
    } else if (pattern == name) {
      // A pattern without a leading "*" must equal the whole file name.
      return i;
    }
  }
  return -1;
}

std::string SpiListPath() { return ChangeFileExt(ApplicationExeName(), ".dat"); }

bool ReadSpiLine(const std::string &line, TSpiLine *out) {
  const std::vector<std::string> f = SplitCommaText(line);
  const size_t c = f.size();
  if (c <= 2) return false;
  out->enabled = f[c - 1] != "x";
  // The description and the location are the last two fields before the "x".
  const size_t description = c - (out->enabled ? 2 : 3);
  // Enabled "*.lzh,*.lha,D,a.dll" has c = 4 and description = 2, so fields 0 and 1 are patterns.
  // At description 0 one field is still taken, so patterns is never empty.
  out->patterns.assign(f.begin(), f.begin() + (description > 0 ? description : 1));
  out->description = f[description];
  out->location = f[description + 1];
  return true;
}

std::string BuildSpiTables(const TStringList &lines, TSpiStrings *exts, TStringList *files) {
  std::string combined = "アーカイブ|";
  std::string perPlugin;
  bool firstCombined = true;
  exts->Clear();
  files->Clear();
  for (int i = 0; i < lines.Count(); ++i) {
    TSpiLine line;
    // Skipped lines take no plug-in number.
    if (!ReadSpiLine(lines.Strings(i), &line) || !line.enabled) continue;
    perPlugin += "|" + line.description + "|";
    for (size_t j = 0; j < line.patterns.size(); ++j) {
      if (j > 0) perPlugin += ";";
      // files->Count() is the index this plug-in's location gets when it is added after the loop;
      // adding it earlier would shift every number by one.
      exts->AddObject(LowerCase(line.patterns[j]), files->Count());
      if (!firstCombined) combined += ";";
      combined += line.patterns[j];
      firstCombined = false;
      perPlugin += line.patterns[j];
    }
    files->Add(line.location);
  }
  // Two plug-ins A and B give "アーカイブ|*.lzh;*.zip|A|*.lzh|B|*.zip".
  return combined + perPlugin;
}

namespace {

std::string DoubleQuotes(const std::string &s) {
  // '"' (0x22) is never the second byte of a Shift-JIS character.
  std::string out;
  for (char c : s) {
    out += c;
    if (c == '"') out += '"';
  }
  return out;
}

}  // namespace

bool SpiRowFromLine(const std::string &text, SpiRow *row) {
  TSpiLine line;
  if (!ReadSpiLine(text, &line)) return false;
  row->description = line.description;
  row->patterns = line.patterns[0];
  for (size_t j = 1; j < line.patterns.size(); ++j) row->patterns += "," + line.patterns[j];
  row->location = line.location;
  row->enabled = line.enabled;
  return true;
}

std::string SpiLineFromRow(const SpiRow &row) {
  // The patterns go out unquoted so that their commas separate fields again on reading; the other
  // two are quoted so that theirs do not.
  return row.patterns + ",\"" + DoubleQuotes(row.description) + "\",\"" +
         DoubleQuotes(row.location) + (row.enabled ? "\"" : "\",x");
}

std::string SpiPatternsFromInfo(const char *info) {
  std::string out;
  // Read as unsigned so that bytes from 0x80 up stay positive; they fit no range below and are
  // dropped. "*.LZH; *.Lha" becomes "*.lzh,*.lha".
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(info); *p; ++p) {
    const unsigned char b = *p;
    if (b == ';')
      out += ',';
    else if (b == '*' || b == '.' || (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z'))
      out += static_cast<char>(b);
    else if (b >= 'A' && b <= 'Z')
      out += static_cast<char>(b - 'A' + 'a');
  }
  return out;
}
