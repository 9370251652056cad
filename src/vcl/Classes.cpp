/*
 * Holds strings with an integer slot each, splits comma text into fields, and moves lists to and
 * from text files. Every path that adds a string ends in AddObject, which appends, so an index
 * equals the order of adding. Indexed reads go through CheckIndex and raise EListError when out of
 * range. Loading and saving work on raw bytes with no conversion of the character set.
 */
#include "vcl/Classes.h"

#include <windows.h>

#include "vcl/Handles.h"

namespace vcl {

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) throw EListError::OutOfRange(index);
}

const std::string &TStringList::Strings(int index) const {
  CheckIndex(index);
  return items_[index].text;
}

intptr_t TStringList::Objects(int index) const {
  CheckIndex(index);
  return items_[index].object;
}

int TStringList::AddObject(const std::string &s, intptr_t object) {
  items_.push_back({s, object});
  return Count() - 1;
}

// `a, "b ""c""",` gives three fields: `a`, then `b "c"` with its blanks and commas protected by
// the quotes, then an empty one for the final comma.
std::vector<std::string> SplitCommaText(const std::string &text) {
  std::vector<std::string> fields;
  const size_t n = text.size();
  auto isBlank = [&](size_t i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    return c >= 1 && c <= 32;
  };
  size_t p = 0;
  while (p < n && isBlank(p)) ++p;
  while (p < n) {
    std::string field;
    if (text[p] == '"') {
      TCharCursor at(text, p + 1);
      while (at.More()) {
        if (at.Single() == '"') {
          at.Next();
          if (!at.More() || at.Single() != '"') break;  // the closing quote
          field += '"';                                 // a doubled quote stands for one
          at.Next();
          continue;
        }
        field.append(text, at.At(), at.Size());
        at.Next();
      }
      // A missing closing quote: the field runs to the end of the line.
      p = at.At();
    } else {
      const size_t start = p;
      TCharCursor at(text, p);
      for (; at.More(); at.Next()) {
        const unsigned char c = static_cast<unsigned char>(text[at.At()]);
        if (at.Size() == 1 && (c == ',' || c <= 32)) break;
      }
      p = at.At();
      field.assign(text, start, p - start);
    }
    fields.push_back(field);
    while (p < n && isBlank(p)) ++p;
    if (p < n && text[p] == ',') {
      // The loop ends with the text, so the empty field after a comma in the last position has to
      // be added here: `a,` gives `a` and an empty field.
      if (p == n - 1) fields.emplace_back();
      ++p;
      while (p < n && isBlank(p)) ++p;
    }
  }
  return fields;
}

void TStringList::SetCommaText(const std::string &text) {
  items_.clear();
  for (auto &f : SplitCommaText(text)) Add(f);
}

void TStringList::LoadFromFile(const std::string &path) {
  TFileHandle f(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f.valid()) throw Exception(Format("ファイル %s は開けません", path.c_str()));
  std::string data;
  char buf[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(f.get(), buf, sizeof buf, &got, nullptr))
      throw Exception(Format("ファイル %s は開けません", path.c_str()));
    if (got == 0) break;
    data.append(buf, got);
  }
  size_t nul = data.find('\0');
  if (nul != std::string::npos) data.resize(nul);
  // Cleared only after the whole file has been read, so a load that raises leaves the old lines in
  // place.
  items_.clear();
  size_t p = 0;
  while (p < data.size()) {
    size_t e = data.find_first_of("\r\n", p);
    if (e == std::string::npos) {
      Add(data.substr(p));
      break;
    }
    Add(data.substr(p, e - p));
    // CR LF is skipped as one break, anything else as a single byte: "a\r\n\nb" gives "a", "" and
    // "b". A break at the very end adds no empty line.
    p = (data[e] == '\r' && e + 1 < data.size() && data[e + 1] == '\n') ? e + 2 : e + 1;
  }
}

void TStringList::SaveToFile(const std::string &path) const {
  // Whole or nothing: the lines go to a new file beside the old one, which
  // replaces it only once it is complete, so a write that fails halfway (a
  // full disk, a lock) leaves the old file as it was.
  const Exception failed(Format("ファイル %s を作成できません", path.c_str()));
  std::string dir = ExtractFilePath(path);
  if (dir.empty()) dir = ".";
  char temp[MAX_PATH];
  // With 0 as its number the call also creates the file, which is why it is opened below with
  // TRUNCATE_EXISTING.
  if (!GetTempFileNameA(dir.c_str(), "arc", 0, temp)) throw failed;
  bool written = false;
  {
    TFileHandle f(CreateFileA(temp, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string data;
    for (auto &it : items_) data += it.text + "\r\n";
    DWORD done = 0;
    // An empty list needs no write and saves as an empty file. The handle must be closed before
    // the move, hence the inner block.
    written = f.valid() &&
              (data.empty() ||
               (WriteFile(f.get(), data.data(), static_cast<DWORD>(data.size()), &done, nullptr) &&
                done == data.size())) &&
              FlushFileBuffers(f.get());
  }
  if (!written ||
      !MoveFileExA(temp, path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileA(temp);
    throw failed;
  }
}

}  // namespace vcl
