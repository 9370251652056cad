// Waiting in the tests: for what a test waits for, never for a fixed time.
// Header only.
#pragma once

#include <windows.h>

#include <functional>

// Polls `done` until it is true or `timeoutMs` have passed; its last answer.
// `between` runs between two polls (a test that owns windows pumps its
// messages there).
inline bool WaitUntil(const std::function<bool()> &done, DWORD timeoutMs = 30000,
                      const std::function<void()> &between = nullptr) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    if (done()) return true;
    if (GetTickCount64() >= deadline) return done();
    if (between) between();
    Sleep(20);  // the polling step
  }
}

// Waits until the thread of window `h` (in any process) next takes its
// messages: a command that thread was running has returned. Posted and input
// messages may still wait in its queue. False when it did not within
// `timeoutMs`.
inline bool WaitIdle(HWND h, DWORD timeoutMs = 60000) {
  DWORD_PTR answer = 0;
  return SendMessageTimeoutA(h, WM_NULL, 0, 0, SMTO_NORMAL, timeoutMs, &answer) != 0;
}
