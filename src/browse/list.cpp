#include "list.h"

#include <cstring>

#include "SysUtils.h"

TArcList::~TArcList() {
  for (ArcFileList *rec : FList) delete rec;
}

std::string RecordText(const char *field, size_t size) {
  const void *nul = std::memchr(field, 0, size);
  return std::string(field, nul ? static_cast<const char *>(nul) - field : size);
}

void TArcList::Add(const spi::FileInfo *info) {
  auto *rec = new ArcFileList;
  try {
    rec->FileName = RecordText(info->filename, sizeof info->filename);
    rec->FileSize = info->filesize;
    rec->PackedSize = info->compsize;
    rec->Position = info->position;
    rec->Method = RecordText(reinterpret_cast<const char *>(info->method), sizeof info->method);
    FList.push_back(rec);
  } catch (...) {
    delete rec;
    throw;
  }
}

ArcFileList *TArcList::Items(int index) const {
  if (index < 0 || index >= Count())
    throw vcl::EListError::OutOfRange(index);
  return FList[index];
}
