// Passwords of encrypted members: the plug-in asks the user in a small
// dialog of its own, and keeps what worked only while it is loaded.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace spi {

// A password as typed (UTF-16, so that each format can make the bytes it
// derives its key from). Its memory is wiped when it is dropped, so that no
// copy outlives its use; it is never written anywhere.
class Secret {
 public:
  Secret() = default;
  Secret(const wchar_t *text, size_t n);
  Secret(const Secret &other) : Secret(other.data(), other.size()) {}
  Secret &operator=(const Secret &other);
  ~Secret() { Clear(); }

  const wchar_t *data() const { return text_.data(); }
  size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  void Clear();
  // The bytes of the password in code page cp (CP_ACP, CP_UTF8), wiped by
  // the caller's Wipe; false when some character has no bytes there.
  bool Bytes(UINT cp, std::vector<char> *out) const;

 private:
  std::vector<wchar_t> text_;
};

// Zeroes a buffer that held a password or a key, in a way the compiler
// keeps.
void Wipe(void *p, size_t n);
inline void Wipe(std::vector<char> &v) {
  Wipe(v.data(), v.size());
  v.clear();
}

// What the dialog says and how the user answered.
enum class Answer { kOk, kCancel };

// Shows the password dialog, modal, owned by the window that is active in
// this process (or its foreground window, or none): the archive's and the
// member's names, a masked password box with a "show" check box, OK and
// Cancel. `wrong` says the last password failed the member's check.
Answer AskPassword(const std::string &archive, const std::string &member, bool wrong,
                   Secret *password);

// The passwords of one load of the plug-in: per archive, the one that
// worked last, tried first for the next member; and whether the user gave
// up (Cancel), after which that archive's encrypted members fail at once
// until the plug-in is unloaded (a Save holds one load from its first file
// to its last). Everything is wiped at unload.
class Passwords {
 public:
  // The password that worked last for the archive, if any.
  bool Known(const std::string &archive, Secret *out) const;
  void Worked(const std::string &archive, const Secret &password);
  bool GaveUp(const std::string &archive) const;
  void GiveUp(const std::string &archive);

  // Tries passwords for a member until `check` accepts one: the known one
  // first, then what the user types (asked again, saying it was wrong, as
  // long as check refuses). check returns 0 for a password that fits, a
  // positive SPI code to stop with that code, or -1 for a wrong password.
  // Returns 0 with the password that fit, or the SPI code to fail with
  // (SPI_NOT_SUPPORT after Cancel, now or earlier in this load).
  template <class Check>
  int Find(const std::string &archive, const std::string &member, Check check);

 private:
  struct Entry {
    std::string archive;
    Secret password;
    bool known = false;
    bool gaveUp = false;
  };
  Entry *Of(const std::string &archive, bool make);
  const Entry *Of(const std::string &archive) const;
  std::vector<Entry> entries_;
};

// The one Passwords of this load of the plug-in.
Passwords &ThePasswords();

template <class Check>
int Passwords::Find(const std::string &archive, const std::string &member, Check check) {
  Secret tried;
  if (Known(archive, &tried)) {
    const int r = check(tried);
    if (r == 0) return 0;
    if (r > 0) return r;
  }
  bool wrong = false;
  for (;;) {
    if (GaveUp(archive)) return 2;  // SPI_NOT_SUPPORT
    if (AskPassword(archive, member, wrong, &tried) != Answer::kOk) {
      GiveUp(archive);
      return 2;
    }
    const int r = check(tried);
    if (r == 0) {
      Worked(archive, tried);
      return 0;
    }
    if (r > 0) return r;
    wrong = true;
  }
}

}  // namespace spi
