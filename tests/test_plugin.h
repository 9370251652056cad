// A plug-in DLL from the test program's folder, loaded for the life of one
// object as a host loads it for one operation, with its entry points.
#pragma once

#include <windows.h>

#include <string>

#include "spi/common/spi_api.h"

// The test program's folder, with its final "\".
inline std::string TestBinDir() {
  char buf[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
  std::string s(buf, n);
  return s.substr(0, s.find_last_of('\\') + 1);
}

class TestPlugin {
 public:
  // `file`: a file name in the test program's folder.
  explicit TestPlugin(const std::string &file) : h_(LoadLibraryA((TestBinDir() + file).c_str())) {}
  ~TestPlugin() {
    if (h_) FreeLibrary(h_);
  }
  TestPlugin(const TestPlugin &) = delete;
  TestPlugin &operator=(const TestPlugin &) = delete;

  bool loaded() const { return h_ != nullptr; }
  HMODULE handle() const { return h_; }
  FARPROC proc(const char *name) const { return h_ ? GetProcAddress(h_, name) : nullptr; }
  // An entry point as the type it is called through (nullptr when missing).
  template <class F>
  F Get(const char *name) const {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(proc(name)));
  }
  spi::GetPluginInfoFn info() const { return Get<spi::GetPluginInfoFn>("GetPluginInfo"); }
  spi::IsSupportedFn supported() const { return Get<spi::IsSupportedFn>("IsSupported"); }
  spi::GetArchiveInfoFn archive() const { return Get<spi::GetArchiveInfoFn>("GetArchiveInfo"); }
  spi::GetFileInfoFn fileinfo() const { return Get<spi::GetFileInfoFn>("GetFileInfo"); }
  spi::GetFileFn file() const { return Get<spi::GetFileFn>("GetFile"); }
  spi::ConfigurationDlgFn config() const { return Get<spi::ConfigurationDlgFn>("ConfigurationDlg"); }

 private:
  HMODULE h_;
};
