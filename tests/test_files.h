// Files and folders for the tests: temporary folders and whole-file reads
// and writes.
#pragma once

#include <string>
#include <vector>

// Removes a folder with everything in it (read-only files too).
void RemoveTree(const std::string &path);
// A file's bytes, or "<missing>" when it cannot be read.
std::string ReadFileBytes(const std::string &path);
bool WriteFileBytes(const std::string &path, const std::string &bytes);
// Names in a folder (files and folders, sorted), "." and ".." left out.
std::vector<std::string> ListDir(const std::string &dir);

// A new empty folder under the temporary directory, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &Path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};
