// Eight threads of one process mixing registrations, lookups, links and
// unregistrations on one root; afterwards the registry must be whole: both
// ends of every link agree, no link names a missing component, no instance
// number was handed out twice, and every registration that stood is found.
#include <gmock/gmock.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "helpers.h"

using namespace vt;

namespace {

using Threads = Registry;

struct Known {
  std::mutex mu;
  std::vector<std::pair<std::string, int>> live;         // registered, not yet unregistered
  std::multiset<std::pair<std::string, int>> assigned;  // every instance handed out
  std::set<std::pair<std::string, int>> removed;

  bool pick(std::mt19937 &rng, std::pair<std::string, int> &out) {
    std::lock_guard<std::mutex> l(mu);
    if (live.empty()) return false;
    out = live[rng() % live.size()];
    return true;
  }
};

// Components of the given id in a database file, read through the system's
// SQLite as the library reads it (so the process keeps its locks). A file
// still being created, without the table yet, holds none.
int count_in(const std::string &path, const std::string &id) {
  sqlite3 *db = nullptr;
  int n = 0;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << path;
  char *error = nullptr;
  const std::string sql = "SELECT count(*) FROM component WHERE id = '" + id + "'";
  if (sqlite3_exec(
          db, sql.c_str(),
          [](void *out, int, char **v, char **) { return *static_cast<int *>(out) = atoi(v[0]), 0; }, &n,
          &error) != SQLITE_OK) {
    EXPECT_THAT(error, ::testing::HasSubstr("no such table")) << path;
  }
  sqlite3_free(error);
  sqlite3_close(db);
  return n;
}

Rec named(const std::pair<std::string, int> &who) {
  Rec c = component(who.first.c_str());
  c->instance = who.second;
  return c;
}

void work(int thread, Known &known) {
  std::mt19937 rng(thread * 7919 + 1);
  auto allowed = [](int status) {
    // NOT_FOUND: another thread unregistered it; EXISTS: link already made;
    // INVALID: a link to itself or one that would close a parent loop.
    return status == VESK_OK || status == VESK_ERR_NOT_FOUND || status == VESK_ERR_EXISTS ||
           status == VESK_ERR_INVALID;
  };
  for (int i = 0; i < 150; ++i) {
    std::pair<std::string, int> a, b;
    switch (rng() % 6) {
      case 0:
      case 1: {  // register, sometimes under a parent
        std::string id = "app" + std::to_string(rng() % 4);
        Rec c = component(id.c_str());
        if (known.pick(rng, a)) c->parent = instance(a.first.c_str(), a.second);
        int status = vesk_register(c.get());
        ASSERT_TRUE(status == VESK_OK || status == VESK_ERR_INVALID) << status;
        if (status == VESK_OK) {
          std::lock_guard<std::mutex> l(known.mu);
          known.live.emplace_back(id, c->instance);
          known.assigned.emplace(id, c->instance);
        }
        break;
      }
      case 2: {  // look up
        if (!known.pick(rng, a)) break;
        Vesk_query q{};
        q.id = a.first.data();
        q.instance = a.second;
        Rec found(vesk_get(&q));
        if (found) {
          EXPECT_EQ(name(found.get()), a.first + "#" + std::to_string(a.second));
        }
        break;
      }
      case 3:
      case 4: {  // link
        if (!known.pick(rng, a) || !known.pick(rng, b)) break;
        Rec x = named(a), y = named(b);
        int status = rng() % 2 ? vesk_add_child_component(x.get(), y.get())
                               : vesk_add_required_component(x.get(), y.get());
        EXPECT_TRUE(allowed(status)) << status;
        break;
      }
      case 5: {  // unregister
        if (!known.pick(rng, a)) break;
        Rec x = named(a);
        int status = vesk_unregister(x.get());
        EXPECT_TRUE(status == VESK_OK || status == VESK_ERR_NOT_FOUND) << status;
        std::lock_guard<std::mutex> l(known.mu);
        if (status == VESK_OK) known.removed.insert(a);
        for (auto it = known.live.begin(); it != known.live.end(); ++it)
          if (*it == a) {
            known.live.erase(it);
            break;
          }
        break;
      }
    }
  }
}

TEST_F(Threads, EightThreadsLeaveTheRegistryWhole) {
  Known known;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) threads.emplace_back(work, t, std::ref(known));
  for (std::thread &t : threads) t.join();

  // No instance number was handed out twice.
  std::set<std::pair<std::string, int>> distinct(known.assigned.begin(), known.assigned.end());
  EXPECT_EQ(distinct.size(), known.assigned.size());

  Vesk_component **all = vesk_get_all();
  ASSERT_NE(all, nullptr);
  ByName by_name;
  for (Vesk_component **c = all; *c; ++c)
    EXPECT_TRUE(by_name.emplace(name(*c), *c).second) << "listed twice: " << name(*c);

  // Every registration that stood is found, and nothing else is.
  std::set<std::string> expected;
  for (const auto &who : distinct)
    if (!known.removed.count(who)) expected.insert(who.first + "#" + std::to_string(who.second));
  std::set<std::string> listed;
  for (const auto &entry : by_name) listed.insert(entry.first);
  EXPECT_EQ(listed, expected);

  size_t links = 0;
  expect_links_agree(by_name, links);
  if (HasFatalFailure()) return;
  for (const auto &[who, c] : by_name) {
    // No component is its own ancestor.
    std::set<std::string> up{who};
    for (Vesk_component *at = c; at->parent;) {
      std::string p = str(at->parent->id) + "#" + std::to_string(at->parent->instance);
      ASSERT_TRUE(up.insert(p).second) << who << " is its own ancestor";
      at = by_name[p];
    }
  }
  EXPECT_GT(links, 0u) << "the mix made no links to check";
  EXPECT_FALSE(known.removed.empty()) << "the mix unregistered nothing";
}

// Seven threads that register "busy" over and over until joined, so that a
// write transaction is open on the process's file nearly all the time; each
// registration must end with VESK_OK or the one other status allowed.
struct BusyWriters {
  explicit BusyWriters(int also_allowed) {
    for (int t = 0; t < 7; ++t)
      threads.emplace_back([this, also_allowed] {
        while (!stop.load()) {
          Rec c = component("busy");
          int status = vesk_register(c.get());
          EXPECT_TRUE(status == VESK_OK || status == also_allowed) << status;
        }
      });
  }
  ~BusyWriters() { join(); }
  void join() {
    stop = true;
    for (std::thread &t : threads)
      if (t.joinable()) t.join();
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
};

// Other threads keep a write transaction open nearly all the time. A write
// made after vesk_set_alternate_root() returned goes to the new root, never
// into a transaction still open on the old one, and a root that cannot be a
// file name refuses it.
TEST_F(Threads, AWriteAfterTheRootChangedGoesToTheNewRoot) {
  int misplaced = 0, accepted = 0;
  BusyWriters busy(VESK_ERR_INVALID);
  for (int round = 0; round < 100; ++round) {
    std::string root = root_ + "/r" + std::to_string(round);
    ASSERT_EQ(vesk_set_alternate_root(S(root.c_str())), VESK_OK);
    Rec marker = component("marker");
    ASSERT_EQ(vesk_register(marker.get()), VESK_OK);
    Vesk_query q{};
    q.id = const_cast<char *>("marker");
    Rec found(vesk_get(&q));
    if (!found) ++misplaced;

    // U+0000 in modified UTF-8: no file name can hold it.
    std::string invalid = root + "/x\xC0\x80y";
    ASSERT_EQ(vesk_set_alternate_root(S(invalid.c_str())), VESK_OK);
    Rec refused = component("marker");
    if (vesk_register(refused.get()) != VESK_ERR_INVALID) ++accepted;
  }
  busy.join();
  EXPECT_EQ(misplaced, 0) << "registrations made after the root changed, missing from the new root";
  EXPECT_EQ(accepted, 0) << "registrations accepted after an impossible root was selected";
}

// The same while the root's files are moved away: other threads keep a
// write transaction open nearly all the time on the file the process has
// open, and a write made after the root was renamed or removed goes to the
// registry at the root's path, never into a transaction still open on the
// old file (which is elsewhere now, or gone).
TEST_F(Threads, AWriteAfterTheRootMovedGoesToTheRegistryAtItsPath) {
  struct Case {
    const char *what;
    bool keep_old;  // renamed: the old file stays readable, and must not hold the write
  };
  const Case cases[] = {{"renamed", true}, {"removed", false}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const std::string root = root_ + "/" + k.what;
    ASSERT_EQ(vesk_set_alternate_root(S(root.c_str())), VESK_OK);
    registered("seed");
    // A write that was creating the registry when its folders were moved
    // away may fail (VESK_ERR_STORAGE); none of theirs is looked for.
    BusyWriters busy(VESK_ERR_STORAGE);
    int missing = 0, in_old = 0, failed = 0;
    for (int round = 0; round < 100; ++round) {
      // Moved within the same file system: a rename, then (for "removed")
      // the files are gone from everywhere.
      const std::string old = root_ + "/" + k.what + ".old" + std::to_string(round);
      std::error_code ec;
      std::filesystem::rename(root, old, ec);
      EXPECT_FALSE(ec) << ec.message();
      if (!k.keep_old) std::filesystem::remove_all(old, ec);
      const std::string id = "marker" + std::to_string(round);
      Rec marker = component(id.c_str());
      if (vesk_register(marker.get()) != VESK_OK) ++failed;
      Vesk_query q{};
      q.id = const_cast<char *>(id.c_str());
      Rec found(vesk_get(&q));
      if (!found) ++missing;
      // The busy writers may have moved away only the folders of a
      // registry they were still creating.
      const std::string old_db = old + "/var/lib/vesk/registry.db";
      if (k.keep_old && std::filesystem::exists(old_db)) in_old += count_in(old_db, id);
    }
    busy.join();
    EXPECT_EQ(failed, 0) << "registrations made after the root was " << k.what << " that failed";
    EXPECT_EQ(missing, 0) << "registrations made after the root was " << k.what
                          << ", missing from the registry at its path";
    EXPECT_EQ(in_old, 0) << "registrations made after the root was renamed, found in the old file";
  }
}


}  // namespace
