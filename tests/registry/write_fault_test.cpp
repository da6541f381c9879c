// Writes that share a transaction when SQLite itself ends it part way, as it
// does when the disk fills up or an I/O error strikes: this program puts its
// own sqlite3_step in front of SQLite's (the registry library's calls bind to
// it), which, when armed, rolls the transaction back and reports a full disk
// for the registration of one chosen component. SQLite's own calls (from
// sqlite3_exec) come through it too.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "helpers.h"
#include "processes.h"

namespace {

std::atomic<const char *> fail_registration_of{nullptr};

// The components' inserts as run while armed, in order, so that a test can
// tell which writes ran before the victim's.
std::mutex inserts_mu;
std::vector<std::string> inserts;

}  // namespace

extern "C" int sqlite3_step(sqlite3_stmt *stmt) {
  using Step = int (*)(sqlite3_stmt *);
  static Step real = reinterpret_cast<Step>(dlsym(RTLD_NEXT, "sqlite3_step"));
  const char *victim = fail_registration_of.load();
  const char *text = victim ? sqlite3_sql(stmt) : nullptr;
  if (text && std::strncmp(text, "INSERT INTO component ", 22) == 0) {
    char *sql = sqlite3_expanded_sql(stmt);
    bool hit = sql && std::strstr(sql, (std::string("'") + victim + "'").c_str());
    if (sql) {
      std::lock_guard<std::mutex> lock(inserts_mu);
      inserts.push_back(sql);
    }
    sqlite3_free(sql);
    if (hit) {
      sqlite3_exec(sqlite3_db_handle(stmt), "ROLLBACK", nullptr, nullptr, nullptr);
      return SQLITE_FULL;
    }
  }
  return real(stmt);
}

namespace {

using namespace vt;
using namespace std::chrono_literals;

class WriteFaults : public Registry {
 protected:
  void TearDown() override {
    fail_registration_of.store(nullptr);
    inserts.clear();
    Registry::TearDown();
  }
};

// Five registrations queue behind another process's lock and run in one
// transaction; SQLite ends it at the victim's. Those before it were rolled
// back with it and must say so; those after it run in a transaction of
// their own and stand. Whatever order the threads queued in, each status
// tells whether that registration is stored, every write that had not run
// before the victim's succeeds, and the first (the one that
// waited for the lock and runs the batch) went with the victim.
TEST_F(WriteFaults, ATransactionSqliteEndsFailsItsWritesAndTheRestRunAfresh) {
  registered("before.the.lock");
  Helper holder = Helper::start({root_, "hold-write-lock"});
  ASSERT_EQ(holder.line(), "held");
  fail_registration_of.store("victim");
  struct Write {
    const char *id;
    int status = 1;
  } writes[] = {{"before.1"}, {"before.2"}, {"victim"}, {"after.1"}, {"after.2"}};
  std::vector<std::thread> threads;
  for (Write &w : writes) {
    threads.emplace_back([&w] { w.status = vesk_register(component(w.id).get()); });
    std::this_thread::sleep_for(20ms);  // queued in this order, as a rule
  }
  EXPECT_EQ(holder.finish(), 0);
  for (std::thread &t : threads) t.join();
  std::set<std::string> stored = all_names();
  // The writes whose insert ran before the victim's shared its transaction.
  std::set<std::string> went_with_victim;
  {
    std::lock_guard<std::mutex> lock(inserts_mu);
    auto quoted = [](const std::string &sql, const char *id) {
      return sql.find(std::string("'") + id + "'") != std::string::npos;
    };
    auto victim = std::find_if(inserts.begin(), inserts.end(),
                               [&](const std::string &sql) { return quoted(sql, "victim"); });
    ASSERT_NE(victim, inserts.end());
    for (const Write &w : writes)
      if (std::any_of(inserts.begin(), victim, [&](const std::string &sql) { return quoted(sql, w.id); }))
        went_with_victim.insert(w.id);
  }
  for (const Write &w : writes) {
    EXPECT_TRUE(w.status == VESK_OK || w.status == VESK_ERR_STORAGE) << w.id << ": " << w.status;
    EXPECT_EQ(w.status == VESK_OK, stored.count(std::string(w.id) + "#1") == 1) << w.id;
    // The rest run afresh, in a transaction of their own, and stand.
    if (w.id != std::string("victim") && !went_with_victim.count(w.id)) {
      EXPECT_EQ(w.status, VESK_OK) << w.id << " was queued after the victim";
    }
  }
  // Queued well after the victim, the last write is one of the rest.
  EXPECT_FALSE(went_with_victim.count("after.2"));
  EXPECT_EQ(writes[0].status, VESK_ERR_STORAGE);
  EXPECT_EQ(writes[2].status, VESK_ERR_STORAGE);
  EXPECT_EQ(stored.count("before.the.lock#1"), 1u);
}

}  // namespace
