// The archive plug-in convention ("Susie 32bit plug-in"), as both sides of it
// use it: the file-information record and the entry points.
//
// Every entry point is __stdcall and exported under its plain name (the
// plug-ins link with --kill-at). Arguments that carry a position, a length or
// a handle-or-pointer are pointer-sized: 32 bits in the shipped i686 build,
// which is what the convention fixes, and wide enough for a pointer in the
// x86_64 build.
#pragma once

#include <windows.h>

#include <cstdint>

namespace spi {

#pragma pack(push, 1)
// One archive member. 428 bytes, integers 32-bit little-endian. A record
// whose method starts with a NUL ends the list.
struct FileInfo {
  unsigned char method[8];  // NUL-padded, may fill all 8 bytes
  uint32_t position;        // handed back to GetFile unchanged
  uint32_t compsize;
  uint32_t filesize;
  uint32_t timestamp;  // time_t, 32 bits
  char path[200];      // directory part, "\" separated, may be empty
  char filename[200];
  uint32_t crc;
};
#pragma pack(pop)
static_assert(sizeof(FileInfo) == 428, "the record is 428 bytes");

// Error codes of the convention.
enum : int {
  SPI_NO_FUNCTION = -1,
  SPI_ALL_RIGHT = 0,
  SPI_ABORT = 1,
  SPI_NOT_SUPPORT = 2,
  SPI_OUT_OF_ORDER = 3,
  SPI_NO_MEMORY = 4,
  SPI_MEMORY_ERROR = 5,
  SPI_FILE_READ_ERROR = 6,
  SPI_WINDOW_ERROR = 7,
  SPI_OTHER_ERROR = 8,
  SPI_FILE_WRITE_ERROR = 9,
  SPI_END_OF_FILE = 10,
};

// Low bits of the flag argument: where the input comes from and where the
// output goes.
enum : unsigned {
  SPI_INPUT_MEMORY = 0x1,     // bits 0-2: 0 file, 1 memory
  SPI_OUTPUT_MEMORY = 0x100,  // bits 8-10: 0 file, 1 memory
  SPI_IGNORE_CASE = 0x80,     // GetFileInfo: compare names ignoring case
};

typedef int(__stdcall *ProgressCallback)(int num, int denom, LONG_PTR data);

typedef int(__stdcall *GetPluginInfoFn)(int infono, LPSTR buf, int buflen);
typedef int(__stdcall *IsSupportedFn)(LPCSTR filename, ULONG_PTR dw);
typedef int(__stdcall *GetArchiveInfoFn)(LPCSTR buf, LONG_PTR len, unsigned int flag,
                                         HLOCAL *lphInf);
typedef int(__stdcall *GetFileInfoFn)(LPCSTR buf, LONG_PTR len, LPCSTR filename, unsigned int flag,
                                      FileInfo *lpInfo);
typedef int(__stdcall *GetFileFn)(LPCSTR src, LONG_PTR len, LPSTR dest, unsigned int flag,
                                  FARPROC progress, LONG_PTR lData);
typedef int(__stdcall *ConfigurationDlgFn)(HWND parent, int fnc);

}  // namespace spi

// Declarations a plug-in implements (C linkage, plain exported names).
#define SPI_EXPORT extern "C" __declspec(dllexport)
