// The shell's folder browser as a component: a prompt, options and one
// directory that is both the preselection and the answer.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

enum TSBDlgOption {
  biBrowseForComputer,
  biBrowseForPrinter,
  biDontGoBelowDomain,
  biReturnFSAncestors,
  biReturnOnlyFSDirs,
  biStatusText,
  biNewStyle,
  biEditBox,
};

// A set of options held in one byte: bit n is the option of ordinal n.
class TSBDlgOptions {
 public:
  constexpr TSBDlgOptions() = default;
  constexpr TSBDlgOptions(std::initializer_list<TSBDlgOption> options) {
    for (TSBDlgOption o : options) bits_ = static_cast<uint8_t>(bits_ | (1u << o));
  }
  constexpr bool Contains(TSBDlgOption o) const { return (bits_ >> o) & 1u; }
  constexpr uint8_t Value() const { return bits_; }
  bool operator==(const TSBDlgOptions &other) const { return bits_ == other.bits_; }

 private:
  uint8_t bits_ = 0;
};

// The browser flag of each option, by ordinal.
extern const uint32_t SBDlgFlags[8];

class TSBDialog {
 public:
  // owner: the window the browser is modal to.
  explicit TSBDialog(HWND owner);
  virtual ~TSBDialog() = default;
  TSBDialog(const TSBDialog &) = delete;
  TSBDialog &operator=(const TSBDialog &) = delete;

  std::string Directory;
  std::string Caption;
  TSBDlgOptions Options;

  // The flags the browser gets for Options.
  uint32_t Flags() const;
  // Shows the browser; true when a folder was confirmed (Directory then
  // holds its path), false when cancelled (Directory unchanged).
  virtual bool Execute();

  // The path the browser is asked to preselect for `directory`: a final
  // single-byte "\" removed, except from a drive root.
  static std::string SelectionPath(const std::string &directory);

  HWND Owner() const { return owner_; }

 private:
  HWND owner_;  // not owned
};

int CALLBACK BrowseCallback(HWND wnd, UINT msg, LPARAM lParam, LPARAM data);
