// Running out of memory part way through an operation. This program puts its
// own malloc in front of the C library's (the registry library and the C++
// runtime bind to it), which counts the blocks that are live and, when armed
// on a thread, fails that thread's n-th allocation from then on. SQLite is
// given the C library's allocator directly, so that only the registry
// library's own blocks are failed and counted.
//
// Each operation is run with its first, second, ... allocation failing until
// it runs out of allocations to fail; every time, it must fail cleanly or
// succeed, the operation after it must give the whole right answer, and once
// the thread that made the calls has exited (which releases what it was
// handed) no block may be left over.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <thread>

#include "helpers.h"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {

std::atomic<long> live_blocks{0};
// The thread's n-th allocation from now fails; 0 when not armed.
thread_local long fail_at = 0;

bool fails_now() { return fail_at > 0 && --fail_at == 0; }

void *counted(void *p) {
  if (p) live_blocks.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void *aligned(size_t alignment, size_t size) {
  return fails_now() ? nullptr : counted(__libc_memalign(alignment, size));
}

// SQLite's allocations bypass the counting malloc. When armed on a thread,
// that thread's SQLite allocations fail from the n-th on until disarmed, as
// they do once a process has used up its address space: whatever SQLite
// would need to undo the work meanwhile fails too.
thread_local long sqlite_short_from = 0;
thread_local bool sqlite_short = false;

bool sqlite_fails_now() {
  if (!sqlite_short && sqlite_short_from > 0 && --sqlite_short_from == 0) sqlite_short = true;
  return sqlite_short;
}

void *sqlite_malloc(int n) { return sqlite_fails_now() ? nullptr : __libc_malloc(size_t(n)); }
void sqlite_free(void *p) { __libc_free(p); }
void *sqlite_realloc(void *p, int n) { return sqlite_fails_now() ? nullptr : __libc_realloc(p, size_t(n)); }
int sqlite_size(void *p) { return int(malloc_usable_size(p)); }
int sqlite_roundup(int n) { return (n + 7) & ~7; }
int sqlite_init(void *) { return SQLITE_OK; }
void sqlite_shutdown(void *) {}
const sqlite3_mem_methods kSqliteMemory = {sqlite_malloc,  sqlite_free, sqlite_realloc, sqlite_size,
                                           sqlite_roundup, sqlite_init, sqlite_shutdown, nullptr};
// Before the first connection starts SQLite. Without lookaside memory,
// which serves small blocks from a connection's own buffer, every block
// SQLite allocates comes from sqlite_malloc and may be failed.
const int sqlite_configured = sqlite3_config(SQLITE_CONFIG_MALLOC, &kSqliteMemory) |
                              sqlite3_config(SQLITE_CONFIG_LOOKASIDE, 0, 0);

}  // namespace

extern "C" {
void *malloc(size_t n) { return fails_now() ? nullptr : counted(__libc_malloc(n)); }
void *calloc(size_t n, size_t size) { return fails_now() ? nullptr : counted(__libc_calloc(n, size)); }
void *realloc(void *p, size_t n) {
  if (!p) return malloc(n);
  if (n == 0) {
    free(p);
    return nullptr;
  }
  return fails_now() ? nullptr : __libc_realloc(p, n);
}
void *reallocarray(void *p, size_t n, size_t size) {
  if (size && n > SIZE_MAX / size) {
    errno = ENOMEM;
    return nullptr;
  }
  return realloc(p, n * size);
}
void free(void *p) {
  if (p) live_blocks.fetch_sub(1, std::memory_order_relaxed);
  __libc_free(p);
}
void *memalign(size_t alignment, size_t size) { return aligned(alignment, size); }
void *aligned_alloc(size_t alignment, size_t size) { return aligned(alignment, size); }
int posix_memalign(void **out, size_t alignment, size_t size) {
  void *p = aligned(alignment, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
void *valloc(size_t size) { return aligned(size_t(sysconf(_SC_PAGESIZE)), size); }
void *pvalloc(size_t size) {
  size_t page = size_t(sysconf(_SC_PAGESIZE));
  return aligned(page, (size + page - 1) / page * page);
}
}

namespace {

using namespace vt;

// The first component registered under id, or null.
Rec lookup(const char *id) {
  Vesk_query q{};
  q.id = const_cast<char *>(id);
  return Rec(vesk_get(&q));
}

// A registry whose arrays are refilled from plainer, fewer records: the
// refill must allocate, and each allocation may fail.
class OutOfMemory : public Registry {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite_configured, SQLITE_OK);
    Registry::SetUp();
    plain_root_ = root_ + "/plain";
    ASSERT_EQ(mkdir(plain_root_.c_str(), 0700), 0);
    // The plain registry: two bare components, one the other's child.
    ASSERT_EQ(vesk_set_alternate_root(S(plain_root_.c_str())), VESK_OK);
    Rec a = registered("a"), b = registered("b");
    ASSERT_EQ(vesk_add_child_component(a.get(), b.get()), VESK_OK);
    // The rich one: a parent of three children with every word filled.
    ASSERT_EQ(vesk_set_alternate_root(S(root_.c_str())), VESK_OK);
    Rec parent = registered("a-parent-with-a-name-longer-than-short-strings");
    for (const char *id : {"first-child-of-the-parent", "second", "third-child-of-the-parent"}) {
      Rec c(vesk_create_component(S(id)));
      c->version = S("1.0.0-a-version-string-longer-than-most");
      c->vendor = S("Tarsk, with a vendor name long enough to need its own block");
      c->location = S("/opt/rich/location");
      vesk_add_display_name(c.get(), "en", S("Rich"));
      vesk_add_display_name(c.get(), "de", S("Reich"));
      c->parent = ref_to(parent.get());
      c->children = list({});
      c->required = list({ref_to(parent.get())});
      c->dependent = list({});
      c->backward_compatible = list({S("0.9"), S("0.8-with-a-longer-suffix")});
      c->app_data = list({data("k1", "v1"), data("key-two", nullptr)});
      ASSERT_EQ(vesk_register(c.get()), VESK_OK) << id;
    }
    rich_parent_.id = S("a-parent-with-a-name-longer-than-short-strings");
    rich_parent_.instance = 1;
  }
  void TearDown() override {
    std::free(rich_parent_.id);
    Registry::TearDown();
  }

  // Runs op on a thread of its own with its n-th allocation failing, for
  // n = 1, 2, ... until op makes fewer allocations than n. prepare runs
  // first, not armed, and leaves the thread's earlier results for op to
  // write over; check runs after, not armed. A thread's first operation is
  // never armed: it registers the destructors of the thread's connection
  // and results with the C library, which ends the process when it has no
  // memory for that.
  void each_allocation_failing(const std::function<void()> &prepare, const std::function<bool()> &op,
                               const std::function<void()> &check) {
    auto run = [&](long n) {
      long left = 0;
      std::thread([&] {
        prepare();
        fail_at = n;
        bool done = op();
        left = fail_at;
        fail_at = 0;
        // What is left over on a failure shows in the count below.
        EXPECT_TRUE(done || left == 0) << "failed though allocation " << n << " never failed";
        check();
      }).join();
      return left;
    };
    run(0);  // the process's own first allocations (the connection list) are made once
    long n = 1;
    for (;; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
      long before = live_blocks.load();
      long left = run(n);
      EXPECT_EQ(live_blocks.load(), before) << "blocks left over";
      if (left > 0 || HasFailure()) break;
    }
    EXPECT_GT(n, 10) << "the operation made too few allocations to have been tested";
    RecordProperty("allocations_failed_in_turn", std::to_string(n - 1));
  }

  // Leaves this thread's results of call, made on the plain registry, for
  // the armed operation to write over; then selects the rich registry and
  // opens this thread's connection to it.
  void after_plain(const std::function<void()> &call) {
    vesk_set_alternate_root(S(plain_root_.c_str()));
    call();
    vesk_set_alternate_root(S(root_.c_str()));
    lookup("none");
  }

  Vesk_component *rich_parent() { return &rich_parent_; }

  std::string plain_root_;
  Vesk_component rich_parent_{};
};

TEST_F(OutOfMemory, GetAllFailsCleanlyWhereverMemoryRunsOut) {
  each_allocation_failing(
      [&] { after_plain([] { vesk_get_all(); }); },
      [] { return vesk_get_all() != nullptr; },
      [] { EXPECT_EQ(records_as_fresh(vesk_get_all()), 4u); });
}

TEST_F(OutOfMemory, ChildComponentsFailCleanlyWhereverMemoryRunsOut) {
  each_allocation_failing(
      [&] {
        after_plain([] {
          Vesk_component plain{};
          plain.id = const_cast<char *>("a");
          plain.instance = 1;
          vesk_get_child_components(&plain);
        });
      },
      [&] { return vesk_get_child_components(rich_parent()) != nullptr; },
      [&] { EXPECT_EQ(records_as_fresh(vesk_get_child_components(rich_parent())), 3u); });
}

TEST_F(OutOfMemory, GetFailsCleanlyWhereverMemoryRunsOut) {
  each_allocation_failing(
      [] { lookup("second"); },
      [] { return lookup("third-child-of-the-parent") != nullptr; },
      [] {
        Rec got = lookup("third-child-of-the-parent");
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(str(got->vendor), "Tarsk, with a vendor name long enough to need its own block");
        EXPECT_EQ(strings(got->backward_compatible).size(), 2u);
      });
}

// A link made while memory runs out: either the operation fails and the
// registry holds no link, or the link is made and each record the caller
// passed is left as it was or shows the registry's view (the refresh of a
// record after a change never fails the change).
TEST_F(OutOfMemory, LinkOperationsFailCleanlyWhereverMemoryRunsOut) {
  Rec needs, needed;
  std::string needs_before, needed_before;
  int status = VESK_OK;
  each_allocation_failing(
      [&] {
        needs = lookup("second");
        needed = lookup("third-child-of-the-parent");
        needs_before = described(needs.get());
        needed_before = described(needed.get());
      },
      [&] {
        status = vesk_add_required_component(needs.get(), needed.get());
        return status == VESK_OK;
      },
      [&] {
        Rec stored = lookup("second");
        ASSERT_NE(stored, nullptr);
        bool linked = refs(stored->required).size() == 2;
        EXPECT_EQ(linked, status == VESK_OK) << "status " << status;
        if (status != VESK_OK) {
          EXPECT_EQ(status, VESK_ERR_NO_MEMORY);
          EXPECT_EQ(described(needs.get()), needs_before);
        } else {
          std::string now = described(needs.get());
          EXPECT_TRUE(now == needs_before || now == described(stored.get())) << now;
          now = described(needed.get());
          Rec stored_needed = lookup("third-child-of-the-parent");
          EXPECT_TRUE(now == needed_before || now == described(stored_needed.get())) << now;
          EXPECT_EQ(vesk_remove_required_component(stored.get(), stored_needed.get()), VESK_OK);
        }
        needs.reset();
        needed.reset();
      });
}

// SQLite running out of memory in the middle of a write, and staying out of
// it for as long as the write goes on (its undo included): once memory is
// back, the registry takes writes again at once, from another thread (which
// must not find the registry's write lock still held, whether or not the
// thread that ran short calls the library again) and from this one, and the
// write has been made whole or not at all.
TEST_F(OutOfMemory, AWriteWhoseSqliteRunsOutOfMemoryLeavesTheRegistryWritable) {
  ASSERT_EQ(setenv("VESK_STANDIN_BUSY_TIMEOUT_MS", "300", 1), 0);  // read by each new connection
  long n = 1;
  for (; n < 5000; ++n) {
    SCOPED_TRACE("SQLite's allocations fail from the " + std::to_string(n) + "-th on");
    const std::string id = "short-of-memory-" + std::to_string(n);
    bool ran_short = false;
    std::thread([&] {
      lookup("second");  // opens the connection, not armed
      Rec c(vesk_create_component(S(id.c_str())));
      c->version = S("1.0");
      c->app_data = list({data("k1", "a value of some length"), data("k2", "another")});
      sqlite_short_from = n;
      int status = vesk_register(c.get());
      ran_short = sqlite_short;
      sqlite_short_from = 0;
      sqlite_short = false;
      // Before this thread calls the library again.
      std::thread([] {
        Rec other(vesk_create_component(S("from-another-thread")));
        EXPECT_EQ(vesk_register(other.get()), VESK_OK) << "another thread could not write";
      }).join();
      // A write whose undo also ran out of memory fails with the whole
      // transaction, as a storage failure.
      EXPECT_TRUE(status == VESK_OK || status == VESK_ERR_NO_MEMORY || status == VESK_ERR_STORAGE) << status;
      Rec stored = lookup(id.c_str());
      EXPECT_EQ(stored != nullptr, status == VESK_OK) << "status " << status;
      if (stored) {
        EXPECT_EQ(items(stored->app_data).size(), 2u);
      }
      Rec again(vesk_create_component(S("again")));
      EXPECT_EQ(vesk_register(again.get()), VESK_OK) << "this thread could not write";
      EXPECT_NE(lookup("again"), nullptr);
      if (stored) {
        EXPECT_EQ(vesk_unregister(stored.get()), VESK_OK);
      }
    }).join();
    if (!ran_short || HasFailure()) break;
  }
  unsetenv("VESK_STANDIN_BUSY_TIMEOUT_MS");
  EXPECT_GT(n, 10) << "the write made too few allocations to have been tested";
}

}  // namespace
