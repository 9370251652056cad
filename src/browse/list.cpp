/*
 * Copies fixed-size plug-in records into a folder's own list. Text fields may fill their whole
 * width without a NUL, so each is cut by a bounded search. Items returns a pointer into the
 * vector, which an Add that reallocates leaves dangling.
 */
#include "browse/list.h"

#include <cstring>

#include "vcl/SysUtils.h"

TMethodText::TMethodText(const char *field, size_t size) {
  const void *nul = std::memchr(field, 0, size);
  size_t n = nul ? static_cast<size_t>(static_cast<const char *>(nul) - field) : size;
  // Keeps the ninth byte as the terminator: a field of 8 characters without a NUL copies 8.
  if (n > sizeof text_ - 1) n = sizeof text_ - 1;
  std::memcpy(text_, field, n);
}

std::string RecordText(const char *field, size_t size) {
  const void *nul = std::memchr(field, 0, size);
  return std::string(field, nul ? static_cast<const char *>(nul) - field : size);
}

void TArcList::Add(const spi::FileInfo *info) {
  // After Expect calls totalling 500, the first Add reserves 500.
  if (FList.size() == FList.capacity() && FExpected > FList.size()) FList.reserve(FExpected);
  ArcFileList rec;
  rec.FileName = RecordText(info->filename, sizeof info->filename);
  rec.FileSize = info->filesize;
  rec.PackedSize = info->compsize;
  rec.Position = info->position;
  rec.Method = TMethodText(reinterpret_cast<const char *>(info->method), sizeof info->method);
  FList.push_back(std::move(rec));
}

const ArcFileList *TArcList::Items(int index) const {
  if (index < 0 || index >= Count()) throw vcl::EListError::OutOfRange(index);
  return &FList[index];
}
