#include "drive/Files.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

std::string TestBinDir() {
  char buf[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, buf, MAX_PATH);
  const std::string path(buf, n);
  return path.substr(0, path.find_last_of('\\') + 1);
}

TempDir::TempDir() {
  char base[MAX_PATH];
  GetTempPathA(MAX_PATH, base);
  static int counter = 0;
  for (;;) {
    char name[MAX_PATH + 64];
    std::snprintf(name, sizeof name, "%sarclume-test-%u-%d", base,
                  static_cast<unsigned>(GetCurrentProcessId()), ++counter);
    path_ = name;
    if (CreateDirectoryA(path_.c_str(), nullptr)) break;
  }
}

namespace {

// Folders that outlived their TempDir: a plug-in still loaded held a file in
// them (Wine removes a file deleted while open with delete sharing only when
// it is closed, so the folder was not empty yet). Removed again when the
// test program ends, every plug-in freed by then; left, they piled up in the
// prefix's Temp folder by the thousand, and the real folder browser lists
// them all.
std::vector<std::string> &Leftovers() {
  static std::vector<std::string> folders;
  return folders;
}

void RemoveLeftovers() {
  for (const std::string &path : Leftovers()) RemoveTree(path);
}

}  // namespace

TempDir::~TempDir() {
  RemoveTree(path_);
  if (GetFileAttributesA(path_.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  if (Leftovers().empty()) std::atexit(RemoveLeftovers);
  Leftovers().push_back(path_);
}

std::string TempDir::Folder(const std::string &name) const {
  const std::string path = *this / name;
  RemoveTree(path);
  CreateDirectoryA(path.c_str(), nullptr);
  return path;
}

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
        SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileA(full.c_str());
      }
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryA(path.c_str());
}

std::string ReadFileBytes(const std::string &path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<missing>";
  std::string s;
  char buf[65536];
  DWORD got;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got) s.append(buf, got);
  CloseHandle(h);
  return s;
}

bool WriteFileBytes(const std::string &path, const std::string &bytes) {
  // Shared as editors share it: a plug-in still loaded keeps the archive it
  // read last open (for reading, sharing writes), and a rewrite in place
  // must get past that as another program's would.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = bytes.empty() || (WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()),
                                              &written, nullptr) &&
                                    written == bytes.size());
  CloseHandle(h);
  return ok;
}

bool PathExists(const std::string &path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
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
  std::sort(names.begin(), names.end());
  return names;
}

static void CollectFiles(const std::string &dir, const std::string &rel,
                         std::map<std::string, std::string> *out) {
  for (const std::string &name : ListDir(dir)) {
    const std::string path = dir + "\\" + name;
    const std::string relPath = rel.empty() ? name : rel + "\\" + name;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
      CollectFiles(path, relPath, out);
    else
      (*out)[relPath] = ReadFileBytes(path);
  }
}

std::map<std::string, std::string> FileTree(const std::string &dir) {
  std::map<std::string, std::string> files;
  CollectFiles(dir, "", &files);
  return files;
}
