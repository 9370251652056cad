// The handle owners: every handle released exactly once, whichever way it
// travels (moved, reset, given up, or left behind by an exception).
#include "vcl/Handles.h"

#include <stdexcept>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "tests/test_files.h"

using namespace vcl;

namespace {

// Handles are small integers; 0 holds nothing; releases are written down.
std::vector<int> released;
struct CountedTraits {
  using Handle = int;
  static Handle Empty() { return 0; }
  static void Release(Handle h) { released.push_back(h); }
};
using Counted = TOwnedHandle<CountedTraits>;

static_assert(!std::is_copy_constructible_v<TFileHandle> && !std::is_copy_assignable_v<TFileHandle>,
              "a copy would close twice");
static_assert(!std::is_copy_constructible_v<TModule> &&
                  !std::is_copy_constructible_v<TGdiObject<HFONT>>,
              "a copy would free twice");
static_assert(!std::is_copy_constructible_v<TWindowDC> &&
                  !std::is_copy_constructible_v<TSelectObject> &&
                  !std::is_copy_constructible_v<TLocalLock> &&
                  !std::is_copy_constructible_v<TPaintDC>,
              "a copy would release twice");

}  // namespace

TEST(OwnedHandle, EveryWayOutReleasesOnce) {
  struct Case {
    const char *name;
    void (*run)();
    std::vector<int> expected;
  } cases[] = {
      {"end of scope", [] { Counted a(1); }, {1}},
      {"empty", [] { Counted a; }, {}},
      {"moved into a new owner",
       [] {
         Counted a(1);
         Counted b(std::move(a));
         EXPECT_FALSE(a);
         EXPECT_EQ(b.get(), 1);
       },
       {1}},
      {"moved over a held handle",
       [] {
         Counted a(1), b(2);
         b = std::move(a);
         EXPECT_EQ(released, std::vector<int>{2});
       },
       {2, 1}},
      {"moved onto itself",
       [] {
         Counted a(1);
         Counted &same = a;
         a = std::move(same);
         EXPECT_EQ(a.get(), 1);
       },
       {1}},
      {"reset to another",
       [] {
         Counted a(1);
         a.reset(2);
       },
       {1, 2}},
      {"reset to the handle it holds",
       [] {
         Counted a(1);
         a.reset(1);
       },
       {1}},
      {"given up",
       [] {
         Counted a(1);
         EXPECT_EQ(a.release(), 1);
       },
       {}},
      {"an exception",
       [] {
         try {
           Counted a(1);
           throw std::runtime_error("x");
         } catch (const std::runtime_error &) {
         }
       },
       {1}},
  };
  for (const Case &c : cases) {
    released.clear();
    c.run();
    EXPECT_EQ(released, c.expected) << c.name;
  }
}

TEST(OwnedHandle, ReleasesTheRealHandles) {
  // A file: the handle is closed when its owner goes, so the file can be
  // opened again without sharing.
  TempDir dir;
  const std::string path = dir / "owned.txt";
  {
    TFileHandle f(CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(f);
    TFileHandle again(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_FALSE(again) << "the first handle should still hold the file";
  }
  TFileHandle after(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_TRUE(after);
  after.reset();

  // A module (our fixture plug-in, which nothing else here loads): the one
  // reference travels with the move and is given back once.
  ASSERT_EQ(GetModuleHandleA("axfixture.spi"), nullptr);
  {
    TModule m(LoadLibraryA("axfixture.spi"));
    ASSERT_TRUE(m);
    TModule moved(std::move(m));
    EXPECT_NE(GetModuleHandleA("axfixture.spi"), nullptr);
  }
  EXPECT_EQ(GetModuleHandleA("axfixture.spi"), nullptr);
}

TEST(Finally, RunsOnEveryWayOut) {
  int runs = 0;
  {
    Finally f([&runs] { ++runs; });
  }
  EXPECT_EQ(runs, 1);
  try {
    Finally f([&runs] { ++runs; });
    throw std::runtime_error("x");
  } catch (const std::runtime_error &) {
  }
  EXPECT_EQ(runs, 2);
}
