// Writes fixture archives (.fxa) for the test plug-in (axfixture.spi and its
// variants) and reads the plug-in's call log. Header only (with the file
// helpers of tests/test_files.h).
//
//   FixtureArchive a;
//   a.AddMember("Store", FixtureArchive::kAuto, 5, 5, "dir", "a.txt", "hello")
//    .AddMember("-lh5-", 4000000000u, 3, 9, "", "b.bin", "xyz")
//    .AddDirective("!noend");
//   a.Write(path);
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/test_files.h"

class FixtureArchive {
 public:
  // The position "-": the member's 0-based index among the member lines.
  static constexpr std::nullopt_t kAuto = std::nullopt;

  // One member line. method: up to 8 bytes ("" ends the host's list);
  // path, name and content: any bytes (escaped when written).
  FixtureArchive &AddMember(const std::string &method, std::optional<uint32_t> position,
                            uint32_t packed, uint32_t size, const std::string &path,
                            const std::string &name, const std::string &content = std::string()) {
    std::string line = Escape(method, true);
    line += '\t';
    line += position ? std::to_string(*position) : std::string("-");
    line += '\t' + std::to_string(packed) + '\t' + std::to_string(size);
    line += '\t' + Escape(path) + '\t' + Escape(name);
    if (!content.empty()) line += '\t' + Escape(content);
    lines_.push_back(line);
    return *this;
  }

  // A directive: "!noend", "!fail 3", "!unsupported", "!nolock" (the "!"
  // may be left out).
  FixtureArchive &AddDirective(const std::string &directive) {
    lines_.push_back(directive.compare(0, 1, "!") == 0 ? directive : "!" + directive);
    return *this;
  }

  // A line written exactly as given: comments, blank lines, broken lines.
  FixtureArchive &AddLine(const std::string &raw) {
    lines_.push_back(raw);
    return *this;
  }

  // Lines end in CR LF instead of LF.
  FixtureArchive &UseCrLf(bool crlf = true) {
    crlf_ = crlf;
    return *this;
  }

  std::string Text() const {
    const char *eol = crlf_ ? "\r\n" : "\n";
    std::string text = std::string("FXA1") + eol;
    for (const std::string &line : lines_) text += line + eol;
    return text;
  }

  bool Write(const std::string &path) const { return WriteFileBytes(path, Text()); }

  // The writers' escaping: "%", bytes below 0x21 and bytes from 0x7F up
  // become %HH. At the start of a line "#" and "!" are escaped too, so that
  // a member is never read as a comment or a directive.
  static std::string Escape(const std::string &field, bool lineStart = false) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(field[i]);
      if (c == '%' || c < 0x21 || c >= 0x7F || (lineStart && i == 0 && (c == '#' || c == '!'))) {
        out += '%';
        out += digits[c >> 4];
        out += digits[c & 15];
      } else {
        out += static_cast<char>(c);
      }
    }
    return out;
  }

 private:
  std::vector<std::string> lines_;
  bool crlf_ = false;
};

// The whole text of the plug-in's call log (lines end in CR LF); empty when
// there is no log file.
inline std::string ReadFixtureLog(const std::string &path) {
  return PathExists(path) ? ReadFileBytes(path) : std::string();
}
