// Owners of Win32 handles, one per kind, and a scope guard: whatever is
// acquired is released on every way out, exactly once. None can be copied
// (a copy would release twice); the ones that are handed around can be moved.
#pragma once

#include <windows.h>

#include <utility>

namespace vcl {

// Runs a clean-up step on every way out of a scope.
template <typename F>
class Finally {
 public:
  explicit Finally(F f) : f_(std::move(f)) {}
  ~Finally() { f_(); }
  Finally(const Finally &) = delete;
  Finally &operator=(const Finally &) = delete;

 private:
  F f_;
};

// One handle and the way to release it. Traits give the handle type, the
// value that holds nothing, and the release call.
template <typename Traits>
class TOwnedHandle {
 public:
  using Handle = typename Traits::Handle;

  TOwnedHandle() = default;
  explicit TOwnedHandle(Handle h) : h_(h) {}
  ~TOwnedHandle() { reset(); }
  TOwnedHandle(const TOwnedHandle &) = delete;
  TOwnedHandle &operator=(const TOwnedHandle &) = delete;
  TOwnedHandle(TOwnedHandle &&other) noexcept : h_(other.release()) {}
  TOwnedHandle &operator=(TOwnedHandle &&other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  Handle get() const { return h_; }
  bool valid() const { return h_ != Traits::Empty(); }
  explicit operator bool() const { return valid(); }
  // Gives the handle up without releasing it.
  Handle release() { return std::exchange(h_, Traits::Empty()); }
  // Releases the handle held (if any) and takes `h`.
  void reset(Handle h = Traits::Empty()) {
    if (h_ != Traits::Empty() && h_ != h) Traits::Release(h_);
    h_ = h;
  }

 private:
  Handle h_ = Traits::Empty();
};

struct TFileHandleTraits {
  using Handle = HANDLE;
  static Handle Empty() { return INVALID_HANDLE_VALUE; }
  static void Release(Handle h) { CloseHandle(h); }
};
// A file opened by CreateFile (which fails with INVALID_HANDLE_VALUE).
using TFileHandle = TOwnedHandle<TFileHandleTraits>;

// Traits of a handle that holds nothing when it is null, released by `Free`.
template <typename H, auto Free>
struct TNullableHandleTraits {
  using Handle = H;
  static Handle Empty() { return nullptr; }
  static void Release(Handle h) { Free(h); }
};

// A kernel object whose open fails with nullptr: a mutex, an event...
using TKernelHandle = TOwnedHandle<TNullableHandleTraits<HANDLE, &CloseHandle>>;
// One LoadLibrary reference.
using TModule = TOwnedHandle<TNullableHandleTraits<HMODULE, &FreeLibrary>>;
// A LocalAlloc block (for instance one a plug-in hands over).
using TLocalMemory = TOwnedHandle<TNullableHandleTraits<HLOCAL, &LocalFree>>;
// A font, brush, bitmap, palette... freed by DeleteObject.
template <typename T>
using TGdiObject = TOwnedHandle<TNullableHandleTraits<T, &DeleteObject>>;
using TIcon = TOwnedHandle<TNullableHandleTraits<HICON, &DestroyIcon>>;
// A DC made by CreateCompatibleDC.
using TMemoryDC = TOwnedHandle<TNullableHandleTraits<HDC, &DeleteDC>>;

// The lock on a local memory block: LocalUnlock on every way out. The block
// itself belongs to someone else (a TLocalMemory declared before the lock).
class TLocalLock {
 public:
  explicit TLocalLock(HLOCAL h) : h_(h), data_(h ? LocalLock(h) : nullptr) {}
  ~TLocalLock() {
    if (data_) LocalUnlock(h_);
  }
  TLocalLock(const TLocalLock &) = delete;
  TLocalLock &operator=(const TLocalLock &) = delete;

  // Null when the block could not be locked.
  void *Data() const { return data_; }

 private:
  HLOCAL h_;  // not owned
  void *data_;
};

// A window's (or, for nullptr, the screen's) DC from GetDC: ReleaseDC on
// every way out.
class TWindowDC {
 public:
  explicit TWindowDC(HWND hwnd) : hwnd_(hwnd), dc_(GetDC(hwnd)) {}
  ~TWindowDC() {
    if (dc_) ReleaseDC(hwnd_, dc_);
  }
  TWindowDC(const TWindowDC &) = delete;
  TWindowDC &operator=(const TWindowDC &) = delete;

  HDC get() const { return dc_; }
  explicit operator bool() const { return dc_ != nullptr; }

 private:
  HWND hwnd_;  // not owned
  HDC dc_;
};

// The DC of one WM_PAINT: EndPaint on every way out.
class TPaintDC {
 public:
  explicit TPaintDC(HWND hwnd) : hwnd_(hwnd), dc_(BeginPaint(hwnd, &ps_)) {}
  ~TPaintDC() { EndPaint(hwnd_, &ps_); }
  TPaintDC(const TPaintDC &) = delete;
  TPaintDC &operator=(const TPaintDC &) = delete;

  HDC get() const { return dc_; }

 private:
  HWND hwnd_;  // not owned
  PAINTSTRUCT ps_ = {};
  HDC dc_;
};

// An object selected into a DC for a scope: the one it replaced goes back
// on every way out (so the DC can be deleted and the object freed after).
class TSelectObject {
 public:
  TSelectObject(HDC dc, HGDIOBJ object) : dc_(dc), old_(SelectObject(dc, object)) {}
  ~TSelectObject() { SelectObject(dc_, old_); }
  TSelectObject(const TSelectObject &) = delete;
  TSelectObject &operator=(const TSelectObject &) = delete;

 private:
  HDC dc_;       // not owned
  HGDIOBJ old_;  // owned by whoever selected it before
};

}  // namespace vcl
