// The file headers of a RAR archive (RAR 1.5 to 4.x, and RAR 5), read by
// this plug-in itself. libarchive 3.6.2 does not say everything the host
// must know: it reads a RAR 5 member encrypted with AES as if it were not
// (a stored one comes out as its ciphertext), it gives a RAR 5 file copy
// (a member whose data is that of an earlier one) as an empty file, it
// stops at the first member of a solid RAR 4 archive, and it decodes RAR
// 1.5 and 2.x members as if they were RAR 2.9. The walk tells these apart
// and names the members libarchive does not reach.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "spi/arc/arc_window.h"

namespace axalarc {

// RAR 5 redirection types (the file header's redirection record).
enum RarRedirect : int {
  kRedirNone = 0,
  kRedirUnixLink = 1,
  kRedirWinLink = 2,
  kRedirJunction = 3,
  kRedirHardLink = 4,
  kRedirFileCopy = 5,
};

struct RarEntry {
  std::string name;  // UTF-8 when utf8, else the stored bytes; "/" or "\" separated
  bool utf8 = false;
  uint64_t size = 0;
  uint32_t dosTime = 0;   // RAR 4: the DOS date and time; 0 when not known
  int64_t unixTime = -1;  // RAR 5: seconds since 1970, -1 when not stored
  bool dir = false;
  bool encrypted = false;
  bool solid = false;  // RAR 4: decoding goes on from the member before
  // A method libarchive decodes: RAR 4 stored, or packed by RAR 2.9 and
  // later (RAR 1.5 to 2.6 use other codes); RAR 5 of the version 5.0 codes.
  bool decodable = true;
  int redirect = kRedirNone;  // RAR 5
  std::string target;         // the redirection's target, UTF-8
};

struct RarArchive {
  int version = 0;  // 4 or 5 once a signature was found at the file's start
  bool volume = false;
  bool solid = false;
  std::vector<RarEntry> entries;  // every file header, in order
};

// Reads the headers of the archive at the file's start, up to its end
// header, a header that cannot be read, or the file's end. False when the
// file does not start with a RAR signature. Headers only: the time is a few
// reads per member, the memory the members' names.
bool WalkRar(const ReadAtFn &readAt, uint64_t fileSize, RarArchive *out);

// The Unicode name of a RAR 4 file header flagged Unicode: UTF-8 stored
// as is, or RAR's packed form after the name's bytes and a NUL. False when
// the packed form is broken.
bool RarUnicodeName(const std::string &field, std::string *utf8);

}  // namespace axalarc
