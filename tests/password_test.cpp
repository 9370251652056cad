// The plug-ins' password dialog and the passwords kept for one load, driven
// as a user drives them: the real dialog, found from another thread, typed
// into and answered with its buttons.
#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "spi/common/spi_password.h"

namespace {

const wchar_t kTitle[] = L"パスワードの入力";

HWND WaitForDialog(int ms = 20000) {
  for (int waited = 0; waited < ms; waited += 20) {
    if (HWND w = FindWindowW(L"#32770", kTitle)) {
      if (IsWindowVisible(w)) return w;
    }
    Sleep(20);
  }
  return nullptr;
}

void WaitGone(HWND dlg) {
  for (int i = 0; i < 1000 && IsWindow(dlg); ++i) Sleep(10);
}

std::wstring TextOf(HWND w) {
  wchar_t buf[512] = {};
  GetWindowTextW(w, buf, 512);
  return buf;
}

// What the driving thread saw of one dialog.
struct Seen {
  HWND owner = nullptr;
  std::wstring archive, member, message;
  wchar_t maskBefore = 0, maskShown = 0;
};

// Drives the next dialog: reads it, optionally ticks "show", types `text`
// character by character as the keyboard would, and presses OK or Cancel.
void Drive(const std::wstring &text, bool ok, Seen *seen, bool tickShow = false) {
  HWND dlg = WaitForDialog();
  ASSERT_NE(dlg, nullptr);
  seen->owner = GetWindow(dlg, GW_OWNER);
  seen->archive = TextOf(GetDlgItem(dlg, 101));
  seen->member = TextOf(GetDlgItem(dlg, 103));
  seen->message = TextOf(GetDlgItem(dlg, 104));
  HWND box = GetDlgItem(dlg, 105);
  seen->maskBefore = static_cast<wchar_t>(SendMessageW(box, EM_GETPASSWORDCHAR, 0, 0));
  if (tickShow) {
    SendMessageW(GetDlgItem(dlg, 106), BM_CLICK, 0, 0);
    seen->maskShown = static_cast<wchar_t>(SendMessageW(box, EM_GETPASSWORDCHAR, 0, 0));
  }
  for (wchar_t c : text) SendMessageW(box, WM_CHAR, c, 0);
  SendMessageW(GetDlgItem(dlg, ok ? IDOK : IDCANCEL), BM_CLICK, 0, 0);
  WaitGone(dlg);
}

// A visible, active top-level window of the test, as the host's would be.
class HostWindow {
 public:
  HostWindow() {
    hwnd_ = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 300,
                            200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    SetForegroundWindow(hwnd_);
    SetActiveWindow(hwnd_);
  }
  ~HostWindow() { DestroyWindow(hwnd_); }
  HWND get() const { return hwnd_; }

 private:
  HWND hwnd_;
};

std::string Sjis(const wchar_t *w) {
  char buf[512] = {};
  WideCharToMultiByte(932, 0, w, -1, buf, sizeof buf, nullptr, nullptr);
  return buf;
}

TEST(PasswordDialog, AsksOverTheActiveWindowWithTheNamesAndAMaskedBox) {
  HostWindow host;
  const std::wstring typed = L"pass日本語ワード";
  // Asked first or after a wrong password, answered with OK or Cancel.
  struct Case {
    bool wrong, ok, show;
  } cases[] = {{false, true, false}, {true, true, true}, {false, false, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ok);
    Seen seen;
    std::thread driver([&] { Drive(typed, c.ok, &seen, c.show); });
    spi::Secret got;
    const spi::Answer a = spi::AskPassword(Sjis(L"C:\\受信\\見積書.zip"),
                                           Sjis(L"資料\\一覧表.xlsx"), c.wrong, &got);
    driver.join();
    EXPECT_EQ(seen.owner, host.get());
    EXPECT_EQ(seen.archive, L"C:\\受信\\見積書.zip");
    EXPECT_EQ(seen.member, L"資料\\一覧表.xlsx");
    EXPECT_EQ(seen.message.find(L"違います") != std::wstring::npos, c.wrong);
    EXPECT_NE(seen.maskBefore, 0);
    if (c.show) {
      EXPECT_EQ(seen.maskShown, 0);
    }
    if (c.ok) {
      EXPECT_EQ(a, spi::Answer::kOk);
      EXPECT_EQ(std::wstring(got.data(), got.size()), typed);
    } else {
      EXPECT_EQ(a, spi::Answer::kCancel);
      EXPECT_TRUE(got.empty());
    }
  }
}

TEST(PasswordDialog, TakesAnEmptyPasswordAndBoundsALongOne) {
  HostWindow host;
  for (size_t n : {size_t(0), size_t(1000), size_t(3000)}) {
    SCOPED_TRACE(n);
    Seen seen;
    std::thread driver([&] { Drive(std::wstring(n, L'x'), true, &seen); });
    spi::Secret got;
    EXPECT_EQ(spi::AskPassword("a.zip", "b.txt", false, &got), spi::Answer::kOk);
    driver.join();
    EXPECT_EQ(got.size(), n < 1024 ? n : 1024u);
  }
}

TEST(PasswordSecret, GivesTheBytesOfEachCodePageOrSaysItCannot) {
  const std::wstring text = L"日本語pw";
  spi::Secret s(text.data(), text.size());
  std::vector<char> bytes;
  ASSERT_TRUE(s.Bytes(932, &bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "\x93\xfa\x96\x7b\x8c\xea" "pw");
  ASSERT_TRUE(s.Bytes(CP_UTF8, &bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e" "pw");
  // A character Shift-JIS cannot write has no CP932 form (no best fit).
  const std::wstring other = L"caf\u00e9\u0101";
  spi::Secret t(other.data(), other.size());
  EXPECT_FALSE(t.Bytes(932, &bytes));
  EXPECT_TRUE(bytes.empty());
  EXPECT_TRUE(t.Bytes(CP_UTF8, &bytes));
}

TEST(PasswordsOfOneLoad, AskOncePerArchiveAgainWhenWrongAndNeverAfterCancel) {
  HostWindow host;
  spi::Passwords book;
  int checks = 0;
  // The member's check: only "right" fits.
  auto check = [&](const spi::Secret &p) {
    ++checks;
    return std::wstring(p.data(), p.size()) == L"right" ? 0 : -1;
  };
  // A wrong password, then the right one: two dialogs, the second saying
  // the first was wrong.
  std::vector<Seen> seen(2);
  std::thread driver([&] {
    Drive(L"wrong", true, &seen[0]);
    Drive(L"right", true, &seen[1]);
  });
  EXPECT_EQ(book.Find("a.zip", "1.txt", check), 0);
  driver.join();
  EXPECT_EQ(seen[0].message.find(L"違います"), std::wstring::npos);
  EXPECT_NE(seen[1].message.find(L"違います"), std::wstring::npos);
  // The next member of the archive: the password that worked, no dialog.
  checks = 0;
  EXPECT_EQ(book.Find("A.ZIP", "2.txt", check), 0);
  EXPECT_EQ(checks, 1);
  // Another archive asks; Cancel fails its member with error 2, and its
  // other members fail at once, without a dialog each.
  Seen cancelled;
  std::thread driver2([&] { Drive(L"", false, &cancelled); });
  EXPECT_EQ(book.Find("b.7z", "1.txt", check), 2);
  driver2.join();
  checks = 0;
  for (int i = 0; i < 500; ++i) EXPECT_EQ(book.Find("b.7z", "n.txt", check), 2);
  EXPECT_EQ(checks, 0);
  EXPECT_EQ(FindWindowW(L"#32770", kTitle), nullptr);
  // A check that stops with an error code (broken data) ends the search.
  EXPECT_EQ(book.Find("a.zip", "3.txt", [](const spi::Secret &) { return 3; }), 3);
}

}  // namespace
