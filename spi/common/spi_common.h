// What every plug-in of ours shares: the plug-in-information answer, the
// record writer and the safe output path.
#pragma once

#include <string>
#include <vector>

#include "spi_api.h"

namespace spi {

// GetPluginInfo over a table of texts (0: API version, 1: name, then pairs of
// pattern list and description). Copies text cut to buflen, always
// NUL-terminated; returns the length written, 0 past the last number.
int PluginInfo(const std::vector<const char *> &texts, int infono, LPSTR buf, int buflen);

// A member as a plug-in reports it.
struct Member {
  std::string method;    // at most 8 bytes are kept
  uint32_t position = 0;
  uint32_t compsize = 0;
  uint32_t filesize = 0;
  uint32_t timestamp = 0;
  std::string path;      // "\" separated directory part
  std::string name;
  uint32_t crc = 0;
};

// Fills one record; texts longer than their fields are cut (NUL kept).
void FillRecord(FileInfo &rec, const Member &m);

// A LocalAlloc'ed block of records for the members, ended by an empty
// record. Returns SPI_ALL_RIGHT or SPI_NO_MEMORY.
int MakeRecordBlock(const std::vector<Member> &members, HLOCAL *out);

// A name that is safe to create inside a directory: no separators, drive,
// device or reserved characters, not empty, "." or "..". Returns false when
// nothing usable is left.
bool SafeFileName(const std::string &name, std::string *out);

// UTF-8 to the ANSI code page; a character the code page lacks becomes "_"
// (one "_" per character, also outside the Basic Multilingual Plane).
std::string Utf8ToAnsi(const std::string &utf8);

// Valid UTF-8 that holds characters beyond ASCII: what names written on
// Linux and macOS look like, and what Shift-JIS names almost never are.
bool IsUtf8Text(const std::string &s);

// dest + "\" + name, with no doubled separator.
std::string JoinPath(const std::string &dir, const std::string &name);

// Keeps this plug-in mapped until the process ends, from the first call of an
// archive entry point on. Hosts that load and free a plug-in around every
// call (one load per extracted member) then pay a reference count instead of
// a mapping and the runtime's start-up each time, and what a plug-in keeps
// between calls (an open archive, a decoder's position) survives the free.
void StayResident();

}  // namespace spi
