#include "spi/common/spi_kept.h"

#include <windows.h>

#include "spi/common/spi_lock.h"

namespace spi {
namespace {

struct UnloadList {
  static constexpr int kMax = 16;
  struct Hook {
    void (*fn)(void *);
    void *arg;
  };
  SRWLOCK lock;
  Hook hooks[kMax];
  int count;
};
UnloadList g_unload = {SRWLOCK_INIT, {}, 0};

}  // namespace

void AtUnload(void (*fn)(void *), void *arg) {
  Locked hold(&g_unload.lock);
  // More hooks than any plug-in of ours registers: the rest stays until the
  // process ends.
  if (g_unload.count < UnloadList::kMax) g_unload.hooks[g_unload.count++] = {fn, arg};
}

namespace {
// Taken while a Kept object is made.
SRWLOCK g_making = SRWLOCK_INIT;
}  // namespace

void *KeptMake(void **slot, void *(*make)(), void (*destroy)(void *)) {
  Locked hold(&g_making);
  void *p = *slot;
  if (!p) {
    p = make();
    AtUnload(destroy, p);
    __atomic_store_n(slot, p, __ATOMIC_RELEASE);
  }
  return p;
}

void RunUnloadHooks() {
  int count;
  {
    Locked hold(&g_unload.lock);
    count = g_unload.count;
    g_unload.count = 0;
  }
  for (int i = count - 1; i >= 0; --i) g_unload.hooks[i].fn(g_unload.hooks[i].arg);
}

}  // namespace spi
