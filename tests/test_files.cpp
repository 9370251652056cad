/*
 * Makes, reads, lists and deletes scratch files and folders through the ANSI Win32 calls. A
 * TempDir creates its own folder and its destructor hands that to RemoveTree, so files left inside
 * go with it.
 */
#include "tests/test_files.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "tests/fixture_archive.h"

TempDir::TempDir() {
  char base[MAX_PATH];
  GetTempPathA(MAX_PATH, base);
  static int counter = 0;
  for (;;) {
    char name[MAX_PATH + 64];
    // The process ID keeps programs running at once apart, the counter objects within one: process
    // 812's second try ends in "812-2".
    std::snprintf(name, sizeof name, "%sarclume-test-%u-%d", base, static_cast<unsigned>(GetCurrentProcessId()), ++counter);
    path_ = name;
    if (CreateDirectoryA(path_.c_str(), nullptr)) break;
  }
}

TempDir::~TempDir() { RemoveTree(path_); }

void RemoveTree(const std::string &path) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((path + "\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::string name = fd.cFileName;
      if (name == "." || name == "..") continue;
      std::string full = path + "\\" + name;
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(full);
      } else {
        // DeleteFileA refuses a read-only file, so the attribute is cleared first.
        SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(full.c_str());
      }
    } while (FindNextFileA(h, &fd));
    // An open search handle would keep the folder from being removed below.
    FindClose(h);
  }
  RemoveDirectoryA(path.c_str());
}

std::string ReadFileBytes(const std::string &path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // A marker, so that a file that can't be opened differs from an empty one.
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string s;
  char buf[65536];
  DWORD got;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got) s.append(buf, got);
  CloseHandle(h);
  return s;
}

bool WriteFileBytes(const std::string &path, const std::string &bytes) {
  return FixtureArchive::WriteBytes(path, bytes);
}

std::vector<std::string> ListDir(const std::string &dir) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name = fd.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  // Sorted, since the search order depends on the file system and callers compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}
