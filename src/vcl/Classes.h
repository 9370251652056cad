// String lists: ordered, unsorted, duplicates kept, each string with an
// integer object slot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vcl/SysUtils.h"

namespace vcl {

class TStringList {
 public:
  TStringList() = default;
  virtual ~TStringList() = default;
  TStringList(const TStringList &) = delete;
  TStringList &operator=(const TStringList &) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  const std::string &Strings(int index) const;
  intptr_t Objects(int index) const;
  int Add(const std::string &s) { return AddObject(s, 0); }
  int AddObject(const std::string &s, intptr_t object);
  void Clear() { items_.clear(); }

  // Replaces the content with the fields of `text` split by the comma-text
  // rules: fields separated by "," or by runs of bytes 1..32, double-quoted
  // fields with "" standing for one quote, double-byte characters kept whole.
  void SetCommaText(const std::string &text);

  // Lines of a text file: a line ends at CR LF, a lone CR or a lone LF; the
  // last line needs no break; a NUL byte ends the text. Raises
  // "ファイル %s は開けません" when the file cannot be opened or read.
  void LoadFromFile(const std::string &path);
  // Writes every line followed by CR LF, creating or truncating the file.
  // Raises "ファイル %s を作成できません" when it cannot be created.
  void SaveToFile(const std::string &path) const;

 private:
  struct Item {
    std::string text;
    intptr_t object;
  };
  void CheckIndex(int index) const;
  std::vector<Item> items_;
};

// The comma-text rules as a plain function (used by TStringList and by
// callers that only need the fields).
std::vector<std::string> SplitCommaText(const std::string &text);

}  // namespace vcl
