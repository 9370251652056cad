// The archive's bytes as 7-Zip's handlers read them: one file, or the
// volumes of a numbered set (".001", ".002"...) read as one stream, and the
// other cabinets of a CAB set, which the CAB handler asks for by name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "spi/common/spi_source.h"
#include "spi/sevenz/sz_com.h"

namespace axal7z {

// Files read one after the other as one stream. A read that fails is an
// error, never fewer bytes taken for the end.
class VolumeStream Z7_final : public IInStream, public CMyUnknownImp {
 public:
  Z7_IFACES_IMP_UNK_2(ISequentialInStream, IInStream)

 public:
  // Adds a file at the end; false when it cannot be opened.
  bool Add(const std::string &path);
  size_t Count() const { return parts_.size(); }
  uint64_t Size() const { return size_; }

 private:
  struct Part {
    std::unique_ptr<spi::FileSource> source;
    uint64_t start;
  };
  std::vector<Part> parts_;
  uint64_t size_ = 0;
  uint64_t pos_ = 0;
};

// The paths of a numbered set from its first volume: "a.7z.001", then
// "a.7z.002" and on while they exist (as 7-Zip looks for them). A missing
// volume ends the set there.
std::vector<std::string> NumberedSet(const std::string &first);

// Answers the handlers' questions while an archive opens: the name of the
// archive, and the streams of the other files of a set (a CAB's next
// cabinet), which must lie in the archive's own folder.
class OpenCallback Z7_final : public IArchiveOpenCallback,
                              public IArchiveOpenVolumeCallback,
                              public CMyUnknownImp {
 public:
  Z7_IFACES_IMP_UNK_2(IArchiveOpenCallback, IArchiveOpenVolumeCallback)

 public:
  explicit OpenCallback(const std::string &path);
  // Every file the handler opened, the archive's own included.
  const std::vector<std::string> &Opened() const { return opened_; }

 private:
  std::string folder_;
  std::wstring name_;
  std::vector<std::string> opened_;
};

}  // namespace axal7z
