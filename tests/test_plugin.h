// A plug-in DLL from the test program's folder, loaded for the life of one
// object as a host loads it for one operation, with its entry points.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spi/common/spi_api.h"
#include "tests/test_files.h"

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
  spi::ConfigurationDlgFn config() const {
    return Get<spi::ConfigurationDlgFn>("ConfigurationDlg");
  }

 private:
  HMODULE h_;
};

// A text field of a record, cut at its first NUL (whole when it has none).
inline std::string FieldText(const char *p, size_t n) { return std::string(p, strnlen(p, n)); }

// One record of a GetArchiveInfo listing, its text fields as strings.
struct ListedMember {
  std::string method;
  uint32_t position, compsize, filesize, timestamp;
  std::string path, name;
  std::string full() const { return path.empty() ? name : path + "\\" + name; }
};

inline ListedMember ToListedMember(const spi::FileInfo &r) {
  return {FieldText(reinterpret_cast<const char *>(r.method), sizeof r.method),
          r.position,
          r.compsize,
          r.filesize,
          r.timestamp,
          FieldText(r.path, sizeof r.path),
          FieldText(r.filename, sizeof r.filename)};
}

// The members of a listing block up to its end record (an empty method),
// never past the block's end; the block is freed.
inline std::vector<ListedMember> TakeListing(HLOCAL h) {
  std::vector<ListedMember> members;
  if (!h) return members;
  const size_t count = LocalSize(h) / sizeof(spi::FileInfo);
  const auto *r = static_cast<const spi::FileInfo *>(LocalLock(h));
  size_t i = 0;
  for (; i < count && r[i].method[0]; ++i) members.push_back(ToListedMember(r[i]));
  EXPECT_LT(i, count) << "the listing has no end record";
  LocalUnlock(h);
  LocalFree(h);
  return members;
}
