// The bare-file floor of an extraction under Wine: the files an archive holds
// (the same folders, names and sizes) made with CreateFileA, WriteFile and
// CloseHandle only, and the folders with CreateDirectoryA. Nothing is read or
// decoded, no time stamp is set and no name is checked: what is left is what
// any extractor pays Wine and the file system for each file.
//
// Usage: floor_bench.exe <listing> <target folder>
//
// The listing (bench.py writes it from the archive's directory) has one line
// per member: its size, a tab and its path, "\" separated; a path ending in
// "\" is a folder. Folders are made first, parents before children, then
// the files in the listing's order. Prints
//   RESULT floor.files <n>      RESULT floor.folders <n>
//   RESULT floor.seconds <time of the folders and files together>
// and exits 1 when a file or folder could not be made.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "bench_clock.h"

namespace {

struct Member {
  std::string path;
  unsigned long long size;
};

bool ReadListing(const char *file, std::vector<Member> *files, std::set<std::string> *folders) {
  FILE *f = std::fopen(file, "rb");
  if (!f) return false;
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    const size_t tab = s.find('\t');
    if (tab == std::string::npos) continue;
    Member m{s.substr(tab + 1), std::strtoull(s.c_str(), nullptr, 10)};
    // Every folder on the way, whether the archive lists it or not.
    for (size_t i = m.path.find('\\'); i != std::string::npos; i = m.path.find('\\', i + 1))
      folders->insert(m.path.substr(0, i));
    if (!m.path.empty() && m.path.back() != '\\') files->push_back(m);
  }
  std::fclose(f);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: floor_bench.exe <listing> <target folder>\n");
    return 2;
  }
  std::vector<Member> files;
  std::set<std::string> folders;  // sorted: a parent before its children
  if (!ReadListing(argv[1], &files, &folders)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  const std::string target = argv[2];
  unsigned long long largest = 0;
  for (const Member &m : files) largest = m.size > largest ? m.size : largest;
  const std::vector<char> data(static_cast<size_t>(largest ? largest : 1), 'x');

  int failed = 0;
  const double t0 = bench::Now();
  for (const std::string &dir : folders) {
    const std::string full = target + "\\" + dir;
    if (!CreateDirectoryA(full.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
      ++failed;
  }
  for (const Member &m : files) {
    const std::string full = target + "\\" + m.path;
    HANDLE h = CreateFileA(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      ++failed;
      continue;
    }
    DWORD done = 0;
    if (m.size &&
        (!WriteFile(h, data.data(), static_cast<DWORD>(m.size), &done, nullptr) || done != m.size))
      ++failed;
    CloseHandle(h);
  }
  const double seconds = bench::Now() - t0;
  std::printf("RESULT floor.files %zu\nRESULT floor.folders %zu\nRESULT floor.seconds %.6f\n",
              files.size(), folders.size(), seconds);
  if (failed) std::fprintf(stderr, "%d files or folders could not be made\n", failed);
  return failed ? 1 : 0;
}
