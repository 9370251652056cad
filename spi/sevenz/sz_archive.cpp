#include "spi/sevenz/sz_archive.h"

#include <cstring>

#include "spi/common/spi_api.h"
#include "spi/common/spi_entry.h"

// 7-Zip's table of handlers (ArchiveExports.cpp of the library).
STDAPI CreateArchiver(const GUID *clsid, const GUID *iid, void **outObject);
STDAPI GetNumberOfFormats(UINT32 *numFormats);
STDAPI GetHandlerProperty2(UInt32 formatIndex, PROPID propID, PROPVARIANT *value);

using namespace spi;

namespace axal7z {

namespace {

// A new handler of 7-Zip's for the format of that name, or null.
CMyComPtr<IInArchive> NewHandler(const char *name) {
  CMyComPtr<IInArchive> out;
  UINT32 n = 0;
  if (GetNumberOfFormats(&n) != S_OK) return out;
  for (UINT32 i = 0; i < n; ++i) {
    NWindows::NCOM::CPropVariant prop;
    if (GetHandlerProperty2(i, NArchive::NHandlerPropID::kName, &prop) != S_OK ||
        prop.vt != VT_BSTR)
      continue;
    std::wstring have(prop.bstrVal);
    std::wstring want;
    for (const char *p = name; *p; ++p) want += static_cast<wchar_t>(*p);
    if (have != want) continue;
    NWindows::NCOM::CPropVariant id;
    if (GetHandlerProperty2(i, NArchive::NHandlerPropID::kClassID, &id) != S_OK ||
        id.vt != VT_BSTR || SysStringByteLen(id.bstrVal) != sizeof(GUID))
      return out;
    GUID clsid;
    std::memcpy(&clsid, id.bstrVal, sizeof clsid);
    void *p = nullptr;
    if (CreateArchiver(&clsid, &IID_IInArchive, &p) == S_OK && p)
      out.Attach(static_cast<IInArchive *>(p));
    return out;
  }
  return out;
}

int CodeOf(HRESULT hr) {
  if (hr == E_OUTOFMEMORY) return SPI_NO_MEMORY;
  if (hr == E_ABORT) return SPI_ABORT;
  // Headers behind a method the library lacks (encrypted 7z headers).
  if (hr == E_NOTIMPL) return SPI_NOT_SUPPORT;
  return SPI_OUT_OF_ORDER;
}

int64_t Seconds(const FILETIME &ft) {
  const uint64_t t = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<int64_t>(t / 10000000u) - 11644473600LL;
}

bool U64(const PROPVARIANT &p, uint64_t *v) {
  switch (p.vt) {
    case VT_UI1:
      *v = p.bVal;
      return true;
    case VT_UI2:
      *v = p.uiVal;
      return true;
    case VT_UI4:
      *v = p.ulVal;
      return true;
    case VT_UI8:
      *v = p.uhVal.QuadPart;
      return true;
    case VT_I8:
      *v = p.hVal.QuadPart < 0 ? 0 : static_cast<uint64_t>(p.hVal.QuadPart);
      return true;
    default:
      return false;
  }
}

}  // namespace

int Archive::Open(const char *path) {
  Close();
  if (!path || !*path) return SPI_FILE_READ_ERROR;
  std::vector<std::string> files;
  if (FirstOfNumberedSet(path)) files = NumberedSet(path);
  if (files.empty()) files.push_back(path);
  VolumeStream *volumes = new VolumeStream;
  CMyComPtr<IInStream> stream(volumes);
  for (const std::string &f : files) {
    if (!volumes->Add(f)) return SPI_FILE_READ_ERROR;
  }
  std::vector<uint8_t> head(kDetectBytes);
  UInt32 got = 0;
  if (stream->Read(head.data(), static_cast<UInt32>(head.size()), &got) != S_OK)
    return SPI_FILE_READ_ERROR;
  const Format format = Detect(head.data(), got);
  if (format == Format::kNone) return SPI_NOT_SUPPORT;
  // A bridge disc whose UDF side does not open is read as ISO 9660, as
  // 7-Zip falls back to it.
  std::vector<Format> tries{format};
  if (format == Format::kUdf && got > 0x8006 && std::memcmp(head.data() + 0x8001, "CD001", 5) == 0)
    tries.push_back(Format::kIso);
  int rc = SPI_NOT_SUPPORT;
  for (Format f : tries) {
    CMyComPtr<IInArchive> h = NewHandler(HandlerName(f));
    if (!h) continue;
    if (stream->Seek(0, STREAM_SEEK_SET, nullptr) != S_OK) return SPI_FILE_READ_ERROR;
    OpenCallback *asked = new OpenCallback(files[0]);
    CMyComPtr<IArchiveOpenCallback> callback(asked);
    const UInt64 maxStart = 0;
    const HRESULT hr = h->Open(stream, &maxStart, callback);
    if (hr != S_OK) {
      h->Close();
      rc = hr == S_FALSE ? SPI_OUT_OF_ORDER : CodeOf(hr);
      if (rc == SPI_NO_MEMORY) return rc;
      continue;
    }
    UInt32 n = 0;
    if (h->GetNumberOfItems(&n) != S_OK) {
      h->Close();
      return SPI_OUT_OF_ORDER;
    }
    // The other cabinets of a set the handler opened (the first is the
    // archive's own file).
    const std::vector<std::string> &opened = asked->Opened();
    files.insert(files.end(), opened.begin() + 1, opened.end());
    handler_ = h;
    count_ = n;
    size_ = volumes->Size();
    path_ = path;
    format_ = f;
    for (const std::string &f2 : files) {
      spi::ArchiveKey key;
      if (spi::KeyOf(f2.c_str(), 0, &key)) keys_.push_back(key);
    }
    return SPI_ALL_RIGHT;
  }
  return rc;
}

void Archive::Close() {
  if (handler_) handler_->Close();
  handler_.Release();
  count_ = 0;
  size_ = 0;
  path_.clear();
  format_ = Format::kNone;
  keys_.clear();
}

bool Archive::Same(const char *path) const {
  if (!handler_ || !path || path_ != path || keys_.empty()) return false;
  // A numbered set that has gained a volume is another archive.
  if (FirstOfNumberedSet(path) && NumberedSet(path).size() > keys_.size()) return false;
  for (const spi::ArchiveKey &k : keys_) {
    spi::ArchiveKey now;
    // Keys hold the path upper-cased: compared through the file's own.
    if (!spi::KeyOf(k.path.c_str(), 0, &now) || now.size != k.size || now.written != k.written)
      return false;
  }
  return true;
}

bool Archive::BlockOf(uint32_t index, uint32_t *block) {
  if (!handler_ || index >= count_) return false;
  NWindows::NCOM::CPropVariant p;
  if (handler_->GetProperty(index, kpidBlock, &p) != S_OK || p.vt != VT_UI4) return false;
  *block = p.ulVal;
  return true;
}

bool Archive::Get(uint32_t index, Item *item) {
  *item = Item();
  if (!handler_ || index >= count_) return false;
  NWindows::NCOM::CPropVariant p;
  if (handler_->GetProperty(index, kpidIsDir, &p) != S_OK) return false;
  item->dir = p.vt == VT_BOOL && p.boolVal != VARIANT_FALSE;
  p.Clear();
  if (handler_->GetProperty(index, kpidPath, &p) != S_OK) return false;
  if (p.vt == VT_BSTR && p.bstrVal) item->path = p.bstrVal;
  p.Clear();
  if (handler_->GetProperty(index, kpidSize, &p) != S_OK) return false;
  item->sizeKnown = U64(p, &item->size);
  p.Clear();
  if (handler_->GetProperty(index, kpidPackSize, &p) == S_OK) U64(p, &item->packSize);
  p.Clear();
  if (handler_->GetProperty(index, kpidMTime, &p) == S_OK && p.vt == VT_FILETIME) {
    item->timed = true;
    item->mtime = Seconds(p.filetime);
  }
  p.Clear();
  if (handler_->GetProperty(index, kpidMethod, &p) == S_OK && p.vt == VT_BSTR && p.bstrVal) {
    // "LZMA2:24 BCJ": the methods without their settings.
    bool skip = false;
    for (const wchar_t *c = p.bstrVal; *c; ++c) {
      if (*c == L':') skip = true;
      if (*c == L' ') skip = false;
      if (!skip && *c < 0x80) item->method += static_cast<char>(*c);
    }
  }
  // A record's method is never empty (an empty one ends the listing).
  if (item->method.empty()) item->method = FormatName();
  p.Clear();
  if (handler_->GetProperty(index, kpidEncrypted, &p) == S_OK)
    item->encrypted = p.vt == VT_BOOL && p.boolVal != VARIANT_FALSE;
  p.Clear();
  if (handler_->GetProperty(index, kpidCRC, &p) == S_OK && p.vt == VT_UI4) {
    item->crcKnown = true;
    item->crc = p.ulVal;
  }
  return true;
}

}  // namespace axal7z

namespace axal7z {

KeptArchive &Kept() { return spi::Kept<KeptArchive>(); }

int KeptArchive::Reach(const char *path) {
  if (archive.Same(path)) return SPI_ALL_RIGHT;
  StopSolidRun();
  return archive.Open(path);
}

void KeptArchive::Close() {
  StopSolidRun();
  archive.Close();
}

}  // namespace axal7z
