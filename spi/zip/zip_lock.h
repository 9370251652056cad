// A critical section held for one scope. The directory cache is shared by
// every call of the plug-in in the process, so a section left entered (an
// exception thrown by a read, a bad_alloc while the entries are copied)
// would block every later call on another thread for good.
#pragma once

#include <windows.h>

namespace axalzip {

class SectionLock {
 public:
  explicit SectionLock(CRITICAL_SECTION *section) : held_(section) { EnterCriticalSection(held_); }
  ~SectionLock() { LeaveCriticalSection(held_); }
  SectionLock(const SectionLock &) = delete;
  SectionLock &operator=(const SectionLock &) = delete;

 private:
  CRITICAL_SECTION *held_;  // not owned
};

}  // namespace axalzip
