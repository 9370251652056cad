// Files and folders for the tests and benchmarks: temporary folders,
// whole-file reads and writes, folder listings and trees.
#pragma once

#include <map>
#include <string>
#include <vector>

// The test program's folder, with its final "\".
std::string TestBinDir();
// Removes a folder with everything in it (read-only files too).
void RemoveTree(const std::string &path);
// A file's bytes, or "<missing>" when it cannot be read (so that a missing
// file never compares equal to an empty one). Opened sharing reads, writes
// and deletes: a plug-in may hold the file open.
std::string ReadFileBytes(const std::string &path);
// Creates or replaces the file; false when it cannot be written whole.
bool WriteFileBytes(const std::string &path, const std::string &bytes);
// A file or folder of this name exists.
bool PathExists(const std::string &path);
// Names in a folder (files and folders, sorted), "." and ".." left out.
std::vector<std::string> ListDir(const std::string &dir);
// Every regular file below `dir`: its path relative to `dir` ("\"
// separated) to its bytes. Empty folders leave no trace.
std::map<std::string, std::string> FileTree(const std::string &dir);

// A new empty folder under the temporary directory, removed with its content.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &Path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "\\" + name; }
  // An empty sub-folder `name` (emptied when it is there already); its path.
  std::string Folder(const std::string &name) const;

 private:
  std::string path_;
};
