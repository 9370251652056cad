// The ANSI code page's lead bytes, for the host and the plug-ins alike (each
// binary that includes this keeps its own table).
#pragma once

#include <windows.h>

#include <cstdint>

namespace ansi {

namespace detail {
inline uint8_t g_leadBytes[256];
inline int g_leadBytesReady;

// Threads that meet an empty table at once fill it alike; each byte and the
// flag are stored atomically.
inline void FillLeadBytes() {
  CPINFO info;
  if (GetCPInfo(CP_ACP, &info)) {
    for (int i = 0; i + 1 < MAX_LEADBYTES && info.LeadByte[i]; i += 2)
      for (int b = info.LeadByte[i]; b <= info.LeadByte[i + 1] && b < 256; ++b)
        __atomic_store_n(&g_leadBytes[b], 1, __ATOMIC_RELAXED);
  }
  __atomic_store_n(&g_leadBytesReady, 1, __ATOMIC_RELEASE);
}
}  // namespace detail

// Is c a lead byte of the ANSI code page? The same answer as IsDBCSLeadByte,
// from a table asked of the system once: the call costs more than the rest
// of a scan, and every member's path and name is scanned, by the plug-in's
// listing and again by the catalogue.
inline bool IsLeadByte(unsigned char c) {
  if (!__atomic_load_n(&detail::g_leadBytesReady, __ATOMIC_ACQUIRE)) detail::FillLeadBytes();
  return __atomic_load_n(&detail::g_leadBytes[c], __ATOMIC_RELAXED) != 0;
}

}  // namespace ansi
