// How often an operation looks up the registry's file by name: every
// operation makes sure the file it has open is still the one at the root's
// path (the root renamed or removed, or a symbolic link on the way to it
// pointed elsewhere, make it another). A root named through a symbolic link
// that never changes, or with "//" or "./" in it, is the same registry as
// its plain path and must cost no more to use. This program puts its own
// stat in front of the C library's (the registry library's and SQLite's
// calls bind to it) and counts them, so it is a program of its own.
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "helpers.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<long> lookups{0};

template <class Fn>
Fn next(const char *name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int stat(const char *__restrict path, struct stat *__restrict st) __THROW {
  static auto real = next<int (*)(const char *, struct stat *)>("stat");
  if (counting.load()) lookups.fetch_add(1);
  return real(path, st);
}

extern "C" int stat64(const char *__restrict path, struct stat64 *__restrict st) __THROW {
  static auto real = next<int (*)(const char *, struct stat64 *)>("stat64");
  if (counting.load()) lookups.fetch_add(1);
  return real(path, st);
}

namespace {

using namespace vt;
namespace fs = std::filesystem;

class RootLookups : public Registry {
 protected:
  // File look-ups by name that `reads` lookups of a registered component
  // make on `root`, once the thread's connection is open and has been
  // checked by an operation (what is looked up once per connection is
  // not counted).
  long lookups_of_reads(const std::string &root, int reads) {
    EXPECT_EQ(vesk_set_alternate_root(S(root.c_str())), VESK_OK);
    Vesk_query q{};
    q.id = S("app");
    for (int i = 0; i < 2; ++i) {  // opens the connection, then checks it
      Vesk_component *c = vesk_get(&q);
      EXPECT_NE(c, nullptr) << "the registry is not found through " << root;
      vesk_free_component(c);
    }
    lookups.store(0);
    counting.store(true);
    int found = 0;
    for (int i = 0; i < reads; ++i) {
      Vesk_component *again = vesk_get(&q);
      found += again != nullptr;
      vesk_free_component(again);
    }
    counting.store(false);
    free(q.id);
    EXPECT_EQ(found, reads) << "through " << root;
    return lookups.load();
  }
};

TEST_F(RootLookups, ANameOfTheRootThatIsNotItsPlainPathCostsNoMoreLookups) {
  const std::string plain = root_ + "/plain";
  Rec app(vesk_create_component(S("app")));
  ASSERT_EQ(vesk_set_alternate_root(S(plain.c_str())), VESK_OK);
  ASSERT_EQ(vesk_register(app.get()), VESK_OK);
  fs::create_directory_symlink(plain, root_ + "/link");
  fs::create_directory(root_ + "/up");
  fs::create_directory_symlink(root_, root_ + "/up/above");

  constexpr int kReads = 50;
  const long baseline = lookups_of_reads(plain, kReads);
  ASSERT_GT(baseline, 0) << "stat was not counted: the registry's calls did not bind to it";
  const std::string names[] = {
      root_ + "/link",            // the root is a symbolic link
      root_ + "/up/above/plain",  // a folder above it is one
      root_ + "//plain",
      root_ + "/./plain/",
  };
  for (const std::string &name : names) {
    SCOPED_TRACE(name);
    EXPECT_LE(lookups_of_reads(name, kReads), baseline)
        << "through " << name << " each read looks the file up more often than through " << plain
        << " (" << baseline << " look-ups for " << kReads << " reads)";
  }
}

}  // namespace
