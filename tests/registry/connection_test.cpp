// Connections under load: processes creating one registry at once, fork()
// while other threads are inside the library, threads mixing every kind of
// operation on one root, and a write lock held by another process.
#include <gmock/gmock.h>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "helpers.h"
#include "processes.h"

using namespace vt;
using namespace std::chrono_literals;

namespace {

class Connections : public Registry {
 protected:
  void TearDown() override {
    unsetenv("VESK_STANDIN_BUSY_TIMEOUT_MS");
    Registry::TearDown();
  }
  // A lock timeout for the connections opened from now on (each thread
  // opens its own on its first operation after the root changes).
  void busy_timeout(const char *ms) {
    setenv("VESK_STANDIN_BUSY_TIMEOUT_MS", ms, 1);
    ASSERT_EQ(vesk_set_alternate_root(S(root_.c_str())), VESK_OK);
  }
};

TEST_F(Connections, ProcessesCreatingOneRegistryAtOnceAllGetIt) {
  constexpr int kProcesses = 8, kRounds = 200, kEach = 1;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string root = root_ + "/race-" + std::to_string(round);
    // One pipe is every helper's stdin: closing it starts them together,
    // each after its own delay, so that every phase of one process's
    // creating the registry meets another's opening it.
    int gate[2];
    ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
    std::vector<Helper> helpers;
    for (int i = 0; i < kProcesses; ++i) {
      static const int step_us[] = {0, 100, 250, 500, 1000, 2000};
      std::string delay_us = std::to_string(i * step_us[round % 6] + (round / 6) * 37);
      helpers.push_back(Helper::start(
          {root, "gate", delay_us, "register", "first", std::to_string(kEach)}, {}, gate[0]));
    }
    close(gate[0]);
    close(gate[1]);
    for (Helper &h : helpers) {
      std::vector<std::string> lines = h.lines();
      EXPECT_EQ(lines.size(), size_t(kEach)) << (lines.empty() ? "" : lines.back());
      EXPECT_EQ(h.finish(), 0);
    }
    ASSERT_EQ(vesk_set_alternate_root(S(root.c_str())), VESK_OK);
    std::set<std::string> expected;
    for (int n = 1; n <= kProcesses * kEach; ++n) expected.insert("first#" + std::to_string(n));
    EXPECT_EQ(all_names(), expected);
  }
}

// How many descriptors this process has open on the files of the registry
// under root.
int registry_descriptors(const std::string &root) {
  const std::string db = root + "/var/lib/vesk/registry.db";
  DIR *fds = opendir("/proc/self/fd");
  if (!fds) return -1;
  int n = 0;
  for (dirent *e = readdir(fds); e; e = readdir(fds)) {
    char target[4096];
    ssize_t len = readlinkat(dirfd(fds), e->d_name, target, sizeof target - 1);
    if (len > 0 && std::string(target, size_t(len)).rfind(db, 0) == 0) ++n;
  }
  closedir(fds);
  return n;
}

TEST_F(Connections, ChildForkedWhileOtherThreadsAreInsideTheLibraryWorks) {
#if defined(__SANITIZE_ADDRESS__)
  // This toolchain's AddressSanitizer allocator takes no lock around fork():
  // a child forked while another thread allocates can inherit its region
  // mutex held and hang in its first malloc, outside the library (seen now
  // and then in the sanitizer build). glibc's malloc, in the normal build,
  // is safe.
  GTEST_SKIP() << "AddressSanitizer's allocator is not fork-safe with threads allocating";
#endif
  registered("before.fork");
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int t = 0; t < 4; ++t)
    busy.emplace_back([&stop, t] {
      std::string id = "busy." + std::to_string(t);
      while (!stop.load()) {
        Rec c = component(id.c_str());
        if (vesk_register(c.get()) != VESK_OK) return;
        Vesk_query q{};
        q.id = c->id;
        vesk_free_component(vesk_get(&q));
        vesk_get_all();
        if (vesk_unregister(c.get()) != VESK_OK) return;
      }
    });
  constexpr int kChildren = 60;
  int worked = 0, failed = 0, hung = 0, kept_inherited = 0;
  for (int i = 0; i < kChildren; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Only the library and _exit here: no test machinery in the child.
      Vesk_component *c = component("child").release();
      int status = vesk_register(c);
      Vesk_query q{};
      q.id = const_cast<char *>("before.fork");
      Vesk_component *found = vesk_get(&q);
      if (status != VESK_OK || !found || vesk_unregister(c) != VESK_OK) _exit(1);
      // Its own connection's database, WAL and index files; those of the
      // connections it inherited were closed by its first operation.
      _exit(registry_descriptors(root_) <= 3 ? 0 : 2);
    }
    int code = Helper::wait_for(pid, 60s);
    (code == 0 ? worked : code == -2 ? hung : code == 2 ? kept_inherited : failed)++;
  }
  stop.store(true);
  for (std::thread &t : busy) t.join();
  EXPECT_EQ(hung, 0);
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(kept_inherited, 0);
  EXPECT_EQ(worked, kChildren);
  EXPECT_EQ(all_names(), std::set<std::string>{"before.fork#1"});
}

// fork() does not wait for a thread that waits for another process's lock,
// and the child reads while that lock is still held.
TEST_F(Connections, ForkWhileAThreadWaitsForAnotherProcessesLock) {
  busy_timeout("60000");
  registered("before.fork");
  Helper holder = Helper::start({root_, "hold-write-lock"});
  ASSERT_EQ(holder.line(), "held");
  int writer_status = 1;
  std::thread writer([&] { writer_status = vesk_register(component("late").get()); });
  std::this_thread::sleep_for(50ms);  // let the writer reach the lock, if it can
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Vesk_query q{};
    q.id = const_cast<char *>("before.fork");
    Vesk_component *found = vesk_get(&q);
    Vesk_component **all = vesk_get_all();
    _exit(found && all && all[0] && !all[1] ? 0 : 1);
  }
  EXPECT_EQ(Helper::wait_for(pid, 60s), 0);
  // Only now is the lock released: had fork() waited for the writer, the
  // writer would have run out of time by now.
  EXPECT_EQ(holder.finish(), 0);
  writer.join();
  EXPECT_EQ(writer_status, VESK_OK);
  EXPECT_EQ(all_names(), (std::set<std::string>{"before.fork#1", "late#1"}));
}

// Eight threads register, read, link and unregister on one root; afterwards
// the registry holds exactly what the threads believe they left, and both
// ends of every link agree.
TEST_F(Connections, ThreadsMixingEveryOperationKeepTheRegistryConsistent) {
  constexpr int kThreads = 8, kSteps = 300;
  std::vector<std::set<std::string>> kept(kThreads);
  std::vector<std::vector<std::string>> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &kept, &errors] {
      std::mt19937 rng(unsigned(t) * 7919u);
      std::string id = "t" + std::to_string(t);
      std::vector<int> mine;  // instances this thread registered and keeps
      auto fail = [&](const std::string &what) { errors[size_t(t)].push_back(what); };
      auto rec = [](const std::string &rid, int n) {
        Rec c = component(rid.c_str());
        c->instance = n;
        return c;
      };
      for (int step = 0; step < kSteps; ++step) {
        int op = int(rng() % 10);
        if (mine.size() < 2 || op < 3) {
          Rec c = component(id.c_str());
          if (vesk_register(c.get()) != VESK_OK) fail("register");
          mine.push_back(c->instance);
        } else if (op < 6) {
          int n = mine[rng() % mine.size()];
          Vesk_query q{};
          q.id = const_cast<char *>(id.c_str());
          q.instance = n;
          Vesk_component *got = vesk_get(&q);
          if (!got || got->instance != n) fail("get " + std::to_string(n));
          vesk_free_component(got);
          Rec c = rec(id, n);
          if (!vesk_get_child_components(c.get())) fail("children");
        } else if (op < 8) {
          // A link to a component of this thread or of another one; the
          // other may be gone by now.
          Rec a = rec(id, mine[rng() % mine.size()]);
          int other = int(rng() % kThreads);
          Rec b = rec("t" + std::to_string(other), int(rng() % 20) + 1);
          int status = op == 6 ? vesk_add_child_component(a.get(), b.get())
                               : vesk_add_required_component(a.get(), b.get());
          if (status != VESK_OK && status != VESK_ERR_NOT_FOUND && status != VESK_ERR_EXISTS &&
              status != VESK_ERR_INVALID)
            fail("link " + std::to_string(status));
        } else {
          size_t at = rng() % mine.size();
          Rec c = rec(id, mine[at]);
          if (vesk_unregister(c.get()) != VESK_OK) fail("unregister");
          mine.erase(mine.begin() + long(at));
        }
      }
      for (int n : mine) kept[size_t(t)].insert(id + "#" + std::to_string(n));
    });
  for (std::thread &t : threads) t.join();
  std::set<std::string> expected;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_THAT(errors[size_t(t)], ::testing::IsEmpty()) << "thread " << t;
    expected.insert(kept[size_t(t)].begin(), kept[size_t(t)].end());
  }
  Vesk_component **all = vesk_get_all();
  ASSERT_NE(all, nullptr);
  std::set<std::string> stored;
  ByName by_name;
  for (Vesk_component **p = all; *p; ++p) {
    EXPECT_TRUE(stored.insert(name(*p)).second) << "twice: " << name(*p);
    by_name[name(*p)] = *p;
  }
  EXPECT_EQ(stored, expected);
  size_t links = 0;
  expect_links_agree(by_name, links);
}

size_t open_files() {
  auto fds = std::filesystem::directory_iterator("/proc/self/fd");
  return size_t(std::distance(begin(fds), end(fds)));
}

// Every thread opens its own connection; one that exits closes it, so the
// process's open files do not grow with the threads that came and went.
TEST_F(Connections, ThreadsThatExitCloseTheirConnections) {
  registered("shared");
  // Nothing of this thread's stays open on the registry while we count.
  std::string elsewhere = root_ + "/elsewhere";
  ASSERT_EQ(vesk_set_alternate_root(S(elsewhere.c_str())), VESK_OK);
  vesk_get_all();
  ASSERT_EQ(vesk_set_alternate_root(S(root_.c_str())), VESK_OK);
  size_t before = open_files();
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> threads;
    std::atomic<int> worked{0};
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&] {
        Vesk_query q{};
        q.id = const_cast<char *>("shared");
        Vesk_component *c = vesk_get(&q);
        Rec mine = component("mine");
        if (c && vesk_register(mine.get()) == VESK_OK && vesk_unregister(mine.get()) == VESK_OK)
          worked++;
        vesk_free_component(c);
      });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(worked.load(), 8);
    EXPECT_EQ(open_files(), before) << "round " << round;
  }
}

// A write lock held by another process: this process's readers read on,
// in every thread, while one of its writers waits for the lock.
TEST_F(Connections, ReadersKeepReadingWhileAWriterWaitsForAnotherProcess) {
  busy_timeout("60000");
  Rec parent = registered("parent");
  Rec child = registered("child");
  ASSERT_EQ(vesk_add_child_component(parent.get(), child.get()), VESK_OK);

  Helper holder = Helper::start({root_, "hold-write-lock"});
  ASSERT_EQ(holder.line(), "held");
  std::atomic<bool> writer_done{false};
  int writer_status = 1;
  std::thread writer([&] {
    Rec c = component("written.while.locked");
    writer_status = vesk_register(c.get());
    writer_done.store(true);
  });
  std::this_thread::sleep_for(50ms);  // let the writer reach the lock, if it can
  std::vector<std::thread> readers;
  std::atomic<int> good_reads{0};
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        Vesk_query q{};
        q.id = const_cast<char *>("child");
        Vesk_component *c = vesk_get(&q);
        Vesk_component **kids = c ? vesk_get_child_components(parent.get()) : nullptr;
        if (c && c->parent && kids && names(kids) == std::vector<std::string>{"child#1"} &&
            names(vesk_get_all()) == std::vector<std::string>{"parent#1", "child#1"})
          good_reads++;
        vesk_free_component(c);
      }
    });
  for (std::thread &t : readers) t.join();
  EXPECT_EQ(good_reads.load(), 80);
  // The lock is still held, so the writer cannot have finished.
  EXPECT_FALSE(writer_done.load());
  EXPECT_EQ(holder.finish(), 0);
  writer.join();
  EXPECT_EQ(writer_status, VESK_OK);
  EXPECT_EQ(all_names(), (std::set<std::string>{"parent#1", "child#1", "written.while.locked#1"}));
}

// Writes that wait together are run together, in one transaction: each
// still stands or falls alone. While another process holds the write lock,
// one thread's write waits for it and the others queue behind it; once the
// lock is released they run as one batch, and a write refused half way
// (a parent that would close a loop, after the component's row was
// rewritten) leaves nothing behind while the others around it stand.
TEST_F(Connections, WritesQueuedTogetherEachStandOrFallAlone) {
  busy_timeout("60000");
  Rec a = registered("a");
  Rec b = registered("b");
  ASSERT_EQ(vesk_add_child_component(a.get(), b.get()), VESK_OK);

  Helper holder = Helper::start({root_, "hold-write-lock"});
  ASSERT_EQ(holder.line(), "held");
  int first_status = 1;
  std::thread first([&] { first_status = vesk_register(component("first").get()); });
  std::this_thread::sleep_for(50ms);  // first now waits for the lock

  struct Write {
    const char *what;
    int expected;
    std::function<int()> run;
    int status = 1;
  } writes[] = {
      {"register", VESK_OK, [] { return vesk_register(component("joins.1").get()); }},
      {"a loop through the parent", VESK_ERR_INVALID,
       [&] {
         Rec again = component("a");
         again->instance = 1;
         std::free(again->version);
         again->version = S("9.9");
         again->parent = instance("b", 1);
         return vesk_register(again.get());
       }},
      {"unregister what is not there", VESK_ERR_NOT_FOUND,
       [] {
         Rec missing = component("missing");
         missing->instance = 1;
         return vesk_unregister(missing.get());
       }},
      {"add_version", VESK_OK, [&] { return vesk_add_compatible_version(a.get(), S("2.0")); }},
      {"a link to itself", VESK_ERR_INVALID, [&] { return vesk_add_child_component(a.get(), a.get()); }},
      {"set_data", VESK_OK, [&] { return vesk_set_data(a.get(), S("key"), S("queued")); }},
      {"register another", VESK_OK, [] { return vesk_register(component("joins.2").get()); }},
  };
  std::vector<std::thread> threads;
  for (Write &w : writes) threads.emplace_back([&w] { w.status = w.run(); });
  std::this_thread::sleep_for(100ms);  // every one of them queued
  EXPECT_EQ(holder.finish(), 0);
  first.join();
  for (std::thread &t : threads) t.join();

  EXPECT_EQ(first_status, VESK_OK);
  for (const Write &w : writes) EXPECT_EQ(w.status, w.expected) << w.what;
  EXPECT_EQ(all_names(),
            (std::set<std::string>{"a#1", "b#1", "first#1", "joins.1#1", "joins.2#1"}));
  Vesk_query q{};
  q.id = const_cast<char *>("a");
  Vesk_component *got = vesk_get(&q);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(str(got->version), "1.0");  // the refused registration's rewrite was undone
  EXPECT_EQ(got->parent, nullptr);
  EXPECT_EQ(strings(got->backward_compatible), std::vector<std::string>{"2.0"});
  vesk_free_component(got);
  EXPECT_EQ(str(vesk_get_data(a.get(), S("key"))), "queued");
  EXPECT_EQ(names(vesk_get_child_components(a.get())), std::vector<std::string>{"b#1"});
}

// A C caller may cancel a thread while its write waits: the thread that
// runs the batch, waiting for another process's lock, or one queued behind
// it. The cancel takes effect once the write has returned; every write
// stands, and the process goes on.
TEST_F(Connections, ThreadsCancelledDuringAWriteFinishItFirst) {
  busy_timeout("60000");
  Rec seed = registered("seed");
  struct Writer {
    std::string id;
    pthread_t thread{};
    std::atomic<int> status{1};
    std::atomic<bool> returned{false};
  };
  for (const char *cancelled : {"leader", "queued"}) {
    SCOPED_TRACE(std::string("cancelling the ") + cancelled);
    Helper holder = Helper::start({root_, "hold-write-lock"});
    ASSERT_EQ(holder.line(), "held");
    Writer writers[3];
    auto run = [](void *arg) -> void * {
      auto *w = static_cast<Writer *>(arg);
      w->status = vesk_register(component(w->id.c_str()).get());
      w->returned = true;
      pthread_testcancel();  // where the cancel lands
      return nullptr;
    };
    for (int i = 0; i < 3; ++i) {
      writers[i].id = std::string(cancelled) + "." + std::to_string(i);
      ASSERT_EQ(pthread_create(&writers[i].thread, nullptr, run, &writers[i]), 0);
      // The first leads the batch and waits for the lock; the others queue.
      std::this_thread::sleep_for(50ms);
    }
    Writer &victim = writers[std::string(cancelled) == "leader" ? 0 : 1];
    ASSERT_EQ(pthread_cancel(victim.thread), 0);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(holder.finish(), 0);
    for (Writer &w : writers) {
      void *result = nullptr;
      ASSERT_EQ(pthread_join(w.thread, &result), 0);
      EXPECT_TRUE(w.returned) << w.id;
      EXPECT_EQ(w.status, VESK_OK) << w.id;
      if (&w == &victim) {
        EXPECT_EQ(result, PTHREAD_CANCELED) << w.id;
      }
    }
    std::set<std::string> names = all_names();
    for (Writer &w : writers) EXPECT_EQ(names.count(w.id + "#1"), 1u) << w.id;
  }
}

// A thread that ends with a cancel pending, left by code that held
// cancellation off, closes its connection (which checkpoints) unhurt.
TEST_F(Connections, AThreadEndingWithACancelPendingClosesItsConnection) {
  std::atomic<int> status{1};
  std::atomic<bool> cancel_sent{false};
  pthread_t thread;
  struct Args {
    std::atomic<int> *status;
    std::atomic<bool> *cancel_sent;
  } args{&status, &cancel_sent};
  auto run = [](void *arg) -> void * {
    auto *a = static_cast<Args *>(arg);
    int old = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old);
    *a->status = vesk_register(component("pending").get());
    while (!a->cancel_sent->load()) std::this_thread::yield();
    pthread_setcancelstate(old, &old);  // not a cancellation point: the cancel stays pending
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, nullptr, run, &args), 0);
  while (status.load() == 1) std::this_thread::yield();
  ASSERT_EQ(pthread_cancel(thread), 0);
  cancel_sent = true;
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
  EXPECT_EQ(status.load(), VESK_OK);
  EXPECT_EQ(all_names().count("pending#1"), 1u);
}

// Only a whole number in the documented range sets the wait for another
// process's lock; anything else leaves the default of 30 s. With 100 ms the
// write gives up while the lock is still held; with the default it is
// still waiting a second later, and succeeds once the lock is let go.
TEST_F(Connections, TheBusyTimeoutTakesOnlyAWholeNumberInItsRange) {
  registered("a");
  struct Case {
    const char *value;
    int expected;
  } cases[] = {{"100", VESK_ERR_BUSY}, {"+100", VESK_OK},  {" 100", VESK_OK},
               {"100 ", VESK_OK},      {"100x", VESK_OK},  {"-1", VESK_OK},
               {"3600001", VESK_OK},   {"0x10", VESK_OK}};
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string("\"") + k.value + "\"");
    busy_timeout(k.value);
    Helper holder = Helper::start({root_, "hold-write-lock"});
    ASSERT_EQ(holder.line(), "held");
    std::atomic<int> status{1};
    std::thread writer([&] { status = vesk_register(component("b").get()); });
    if (k.expected == VESK_ERR_BUSY) {
      writer.join();
    } else {
      std::this_thread::sleep_for(1s);
      EXPECT_EQ(status.load(), 1) << "gave up within a second";
    }
    EXPECT_EQ(holder.finish(), 0);  // releases the lock
    if (writer.joinable()) writer.join();
    EXPECT_EQ(status.load(), k.expected);
  }
}

TEST_F(Connections, WritersGiveUpWithBusyAfterTheTimeoutHavingChangedNothing) {
  busy_timeout("100");
  Rec a = registered("a");
  Rec b = registered("b");
  ASSERT_EQ(vesk_set_data(a.get(), S("key"), S("value")), VESK_OK);
  Helper holder = Helper::start({root_, "hold-write-lock"});
  ASSERT_EQ(holder.line(), "held");
  // Every write operation, from another thread too; reads go on.
  struct Write {
    const char *what;
    std::function<int()> run;
  } writes[] = {
      {"register", [] { return vesk_register(component("new").get()); }},
      {"unregister", [&] { return vesk_unregister(a.get()); }},
      {"set_data", [&] { return vesk_set_data(a.get(), S("key"), S("other")); }},
      {"add_version", [&] { return vesk_add_compatible_version(a.get(), S("2.0")); }},
      {"add_child", [&] { return vesk_add_child_component(a.get(), b.get()); }},
      {"add_required", [&] { return vesk_add_required_component(a.get(), b.get()); }},
      {"set_parent", [&] { return vesk_set_parent(b.get(), a.get()); }},
  };
  for (const Write &w : writes) {
    EXPECT_EQ(w.run(), VESK_ERR_BUSY) << w.what;
    int status = 0;
    std::thread([&] { status = w.run(); }).join();
    EXPECT_EQ(status, VESK_ERR_BUSY) << w.what << " from another thread";
    char *v = vesk_get_data(a.get(), S("key"));
    EXPECT_EQ(str(v), "value") << w.what;
  }
  EXPECT_EQ(holder.finish(), 0);
  EXPECT_EQ(all_names(), (std::set<std::string>{"a#1", "b#1"}));
  Vesk_component *got = nullptr;
  {
    Vesk_query q{};
    q.id = const_cast<char *>("b");
    got = vesk_get(&q);
  }
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->parent, nullptr);
  vesk_free_component(got);
  // The lock released, writes work again.
  EXPECT_EQ(vesk_add_child_component(a.get(), b.get()), VESK_OK);
}

}  // namespace
