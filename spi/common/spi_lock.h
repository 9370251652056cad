// The locks of the state a plug-in keeps between calls (a directory, a
// reader, a decoder, names), and the one way they are taken: for a scope.
// Every call of the plug-in in the process goes through them, so a lock left
// taken on a way out (an error return, a std::bad_alloc, an exception thrown
// by a read) would block every later call for good.
#pragma once

#include <windows.h>

namespace spi {

// A critical section owned by the object that holds it. Re-entrant: a host
// whose progress callback calls the plug-in again on the same thread finds
// the state as the outer call left it, rather than waiting on itself.
class Lock {
 public:
  Lock() { InitializeCriticalSection(&section_); }
  ~Lock() { DeleteCriticalSection(&section_); }
  Lock(const Lock &) = delete;
  Lock &operator=(const Lock &) = delete;

 private:
  friend class Locked;
  CRITICAL_SECTION section_;
};

// Holds a Lock, or a slim reader/writer lock for exclusive use (plain static
// data that needs no construction: the pools that DllMain empties), from
// here to the end of the scope.
class Locked {
 public:
  explicit Locked(Lock &lock) : section_(&lock.section_) { EnterCriticalSection(section_); }
  explicit Locked(SRWLOCK *slim) : slim_(slim) { AcquireSRWLockExclusive(slim_); }
  ~Locked() {
    if (section_)
      LeaveCriticalSection(section_);
    else
      ReleaseSRWLockExclusive(slim_);
  }
  Locked(const Locked &) = delete;
  Locked &operator=(const Locked &) = delete;

 private:
  CRITICAL_SECTION *section_ = nullptr;
  SRWLOCK *slim_ = nullptr;
};

}  // namespace spi
