/*
 * Feeds archive bytes to 7-Zip's handlers through its COM stream interfaces. NumberedSet finds the
 * volumes of a set, VolumeStream joins the files added to it into one range of positions, and
 * OpenCallback gives the archive's name and opens further files the handler asks for. Such a file
 * becomes a VolumeStream with a single part, and its path joins the list of those opened.
 */
#include "spi/sevenz/sz_streams.h"

#include <cstdio>
#include <cstring>

#include "spi/common/spi_common.h"

namespace axal7z {

bool VolumeStream::Add(const std::string &path) {
  std::unique_ptr<spi::FileSource> s(new spi::FileSource);
  if (!s->Open(path.c_str())) return false;
  const uint64_t size = s->Size();
  // The part starts where the stream ended so far: files of 100 and 50 bytes start at 0 and 100,
  // and size_ becomes 150.
  parts_.push_back(Part{std::move(s), size_});
  size_ += size;
  return true;
}

Z7_COM7F_IMF(VolumeStream::Read(void *data, UInt32 size, UInt32 *processedSize)) {
  if (processedSize) *processedSize = 0;
  UInt32 done = 0;
  uint8_t *out = static_cast<uint8_t *>(data);
  // One call may cross volumes: with parts of 100 and 50 bytes, 20 bytes read at 90 come as 10
  // from the first and 10 from the second.
  while (done < size && pos_ < size_) {
    // The part that holds pos_: the last one that starts at or before it.
    size_t i = parts_.size();
    while (i > 0 && parts_[i - 1].start > pos_) --i;
    if (i == 0) break;
    Part &part = parts_[i - 1];
    const uint64_t off = pos_ - part.start;
    const uint64_t left = part.source->Size() - off;
    const UInt32 want = static_cast<UInt32>(left < size - done ? left : size - done);
    const long long got = part.source->ReadUpTo(off, out + done, want);
    if (got < 0) {
      if (processedSize) *processedSize = done;
      return E_FAIL;
    }
    if (got == 0) break;
    done += static_cast<UInt32>(got);
    pos_ += static_cast<uint64_t>(got);
  }
  if (processedSize) *processedSize = done;
  return S_OK;
}

Z7_COM7F_IMF(VolumeStream::Seek(Int64 offset, UInt32 seekOrigin, UInt64 *newPosition)) {
  int64_t base;
  switch (seekOrigin) {
    case STREAM_SEEK_SET:
      base = 0;
      break;
    case STREAM_SEEK_CUR:
      base = static_cast<int64_t>(pos_);
      break;
    case STREAM_SEEK_END:
      base = static_cast<int64_t>(size_);
      break;
    default:
      return STG_E_INVALIDFUNCTION;
  }
  if (offset < 0 && base + offset < 0) return HRESULT_WIN32_ERROR_NEGATIVE_SEEK;
  // A position past the end is accepted; Read then returns no bytes and S_OK.
  pos_ = static_cast<uint64_t>(base + offset);
  if (newPosition) *newPosition = pos_;
  return S_OK;
}

std::vector<std::string> NumberedSet(const std::string &first) {
  std::vector<std::string> out;
  // The last three characters are the number: "a.7z.001" leaves "a.7z.".
  const std::string stem = first.substr(0, first.size() - 3);
  // 7-Zip numbers with three digits and more once past 999.
  for (unsigned k = 1; k < 100000; ++k) {
    char num[16];
    std::snprintf(num, sizeof num, "%03u", k);
    const std::string path = stem + num;
    if (GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES) break;
    out.push_back(path);
  }
  return out;
}

namespace {

std::wstring Widen(const std::string &ansi) {
  const int n =
      MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), &w[0], n);
  return w;
}

}  // namespace

OpenCallback::OpenCallback(const std::string &path) {
  // The folder part, up to the last single-byte separator.
  size_t cut = 0;
  for (spi::CharCursor at(path); at.More(); at.Next()) {
    const char c = at.Single();
    if (c == '\\' || c == '/' || c == ':') cut = at.At() + 1;
  }
  folder_ = path.substr(0, cut);
  name_ = Widen(path.substr(cut));
  opened_.push_back(path);
}

Z7_COM7F_IMF(OpenCallback::SetTotal(const UInt64 *, const UInt64 *)) { return S_OK; }
Z7_COM7F_IMF(OpenCallback::SetCompleted(const UInt64 *, const UInt64 *)) { return S_OK; }

Z7_COM7F_IMF(OpenCallback::GetProperty(PROPID propID, PROPVARIANT *value)) {
  NWindows::NCOM::CPropVariant prop;
  if (propID == kpidName) prop = name_.c_str();
  // Detach moves the value into the caller's PROPVARIANT; a property other than the name goes out
  // empty.
  prop.Detach(value);
  return S_OK;
}

Z7_COM7F_IMF(OpenCallback::GetStream(const wchar_t *name, IInStream **inStream)) {
  *inStream = nullptr;
  // Another file of the set is named by the archive: a bare name in the
  // archive's folder, nothing that climbs out of it.
  if (!name || !*name || opened_.size() >= 1024) return S_FALSE;
  for (const wchar_t *p = name; *p; ++p) {
    if (*p == L'\\' || *p == L'/' || *p == L':') return S_FALSE;
  }
  if (std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0) return S_FALSE;
  const int n = WideCharToMultiByte(CP_ACP, 0, name, -1, nullptr, 0, nullptr, nullptr);
  // The count includes the closing zero, so 1 is an empty name and 0 a failed conversion.
  if (n <= 1) return S_FALSE;
  std::string leaf(static_cast<size_t>(n), '\0');
  BOOL lossy = FALSE;
  WideCharToMultiByte(CP_ACP, 0, name, -1, &leaf[0], n, nullptr, &lossy);
  // A character the code page lacks would be replaced, and the result could name another file.
  if (lossy) return S_FALSE;
  leaf.resize(static_cast<size_t>(n - 1));
  const std::string path = folder_ + leaf;
  VolumeStream *file = new VolumeStream;
  // The pointer takes the first reference, so a failed Add frees the stream on return, and Detach
  // below passes the reference to the caller.
  CMyComPtr<IInStream> s(file);
  if (!file->Add(path)) return S_FALSE;
  opened_.push_back(path);
  *inStream = s.Detach();
  return S_OK;
}

}  // namespace axal7z
