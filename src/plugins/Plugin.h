// Loading an archive plug-in for one operation.
#pragma once

#include <windows.h>

#include <string>

#include "spi_api.h"

// Owns one load of a plug-in DLL: FreeLibrary on every way out.
class TSpiLibrary {
 public:
  explicit TSpiLibrary(const std::string &location) : module_(LoadLibraryA(location.c_str())) {}
  ~TSpiLibrary() {
    if (module_) FreeLibrary(module_);
  }
  TSpiLibrary(const TSpiLibrary &) = delete;
  TSpiLibrary &operator=(const TSpiLibrary &) = delete;

  explicit operator bool() const { return module_ != nullptr; }
  HMODULE Handle() const { return module_; }
  // An entry point by its exact name, or nullptr.
  template <typename Fn>
  Fn Proc(const char *name) const {
    return module_ ? reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(module_, name)))
                   : nullptr;
  }

 private:
  HMODULE module_;
};

// Owns a lock on a local memory block handed over by a plug-in: unlocks and
// frees it on every way out.
class TLocalBlock {
 public:
  explicit TLocalBlock(HLOCAL h) : handle_(h), data_(h ? LocalLock(h) : nullptr) {}
  ~TLocalBlock() {
    if (handle_) {
      if (data_) LocalUnlock(handle_);
      LocalFree(handle_);
    }
  }
  TLocalBlock(const TLocalBlock &) = delete;
  TLocalBlock &operator=(const TLocalBlock &) = delete;

  const unsigned char *Data() const { return static_cast<const unsigned char *>(data_); }
  size_t Size() const { return data_ ? LocalSize(handle_) : 0; }

 private:
  HLOCAL handle_;
  void *data_;
};
