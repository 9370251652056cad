// What a plug-in keeps from one call to the next lives while it is loaded:
// made at its first use, freed when the host unloads the plug-in.
#pragma once

namespace spi {

// fn(arg) runs when the host unloads the plug-in, the latest registered
// first. Not at process exit: then the process's memory and handles go with
// it, and other threads may have died holding locks.
void AtUnload(void (*fn)(void *), void *arg);

// Where Kept<T> keeps its T: constant-initialized, so no guard variable.
// (A function's static with a dynamic initializer is guarded by the
// runtime's threads library, which takes a TLS index the first time and
// never gives it back: one index lost per load of the plug-in, and a host
// that loads it per call runs out of them after about a thousand loads.)
template <class T>
struct KeptSlot {
  static T *object;
};
template <class T>
T *KeptSlot<T>::object = nullptr;

// *slot, made by make() (and given to destroy at unload) the first time.
void *KeptMake(void **slot, void *(*make)(), void (*destroy)(void *));

// The one T of this plug-in that lives while it is loaded: made at the first
// use, deleted when the plug-in is unloaded.
template <class T>
T &Kept() {
  if (T *p = __atomic_load_n(&KeptSlot<T>::object, __ATOMIC_ACQUIRE)) return *p;
  return *static_cast<T *>(KeptMake(
      reinterpret_cast<void **>(&KeptSlot<T>::object), []() -> void * { return new T; },
      [](void *p) { delete static_cast<T *>(p); }));
}

// Runs the AtUnload functions, the latest registered first (DllMain, on
// the host's FreeLibrary).
void RunUnloadHooks();

}  // namespace spi
