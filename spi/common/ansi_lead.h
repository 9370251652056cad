// The ANSI code page's lead bytes and a walk over ANSI text by characters,
// for the host and the plug-ins alike (each binary that includes this keeps
// its own table).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace ansi {

namespace detail {
inline uint8_t g_leadBytes[256];
inline int g_leadBytesReady;

// Threads that meet an empty table at once fill it alike; each byte and the
// flag are stored atomically.
inline void FillLeadBytes() {
  CPINFO info;
  if (GetCPInfo(CP_ACP, &info)) {
    for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i]; i += 2)
      for (int b = info.LeadByte[i]; b <= info.LeadByte[i + 1] && b < 256; ++b)
        __atomic_store_n(&g_leadBytes[b], 1, __ATOMIC_RELAXED);
  }
  __atomic_store_n(&g_leadBytesReady, 1, __ATOMIC_RELEASE);
}
}  // namespace detail

// Is c a lead byte of the ANSI code page? The same answer as IsDBCSLeadByte,
// from a table asked of the system once: the call costs more than the rest
// of a scan, and every member's path and name is scanned, by the plug-in's
// listing and again by the catalogue.
inline bool IsLeadByte(unsigned char c) {
  if (!__atomic_load_n(&detail::g_leadBytesReady, __ATOMIC_ACQUIRE)) detail::FillLeadBytes();
  return __atomic_load_n(&detail::g_leadBytes[c], __ATOMIC_RELAXED) != 0;
}

// A walk over ANSI text one character at a time: a lead byte and the byte
// after it are one character, so a second byte (0x5C "\" among them) is
// never taken for a character of its own; a lead byte at the very end stands
// alone. Every scan of a name or path for a separator, "." or quote, in the
// host and in the plug-ins, goes through it. The text must outlive the
// cursor.
class CharCursor {
 public:
  // `from` must be where a character starts (0, or where a cursor stood).
  CharCursor(const char *text, size_t size, size_t from = 0)
      : text_(text), size_(size), at_(from) {}
  explicit CharCursor(const std::string &text, size_t from = 0)
      : CharCursor(text.data(), text.size(), from) {}

  bool More() const { return at_ < size_; }
  // Where the character starts.
  size_t At() const { return at_; }
  // Its bytes: 1 or 2.
  size_t Size() const {
    return IsLeadByte(static_cast<unsigned char>(text_[at_])) && at_ + 1 < size_ ? 2 : 1;
  }
  // The character's byte when it is a single-byte one, else 0.
  char Single() const { return Size() == 1 ? text_[at_] : '\0'; }
  void Next() { at_ += Size(); }

 private:
  const char *text_;
  size_t size_;
  size_t at_;
};

}  // namespace ansi
