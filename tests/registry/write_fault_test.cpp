// Writes that share a transaction when one of them fails in a way the
// others feel: this program puts its own sqlite3_step in front of SQLite's
// (the registry library's calls bind to it), which, when armed, fails a
// statement of the write of one chosen component, the "victim". SQLite's
// own calls (from sqlite3_exec) come through it too. Two faults:
// - SQLite ends the transaction part way, as it does when the disk fills up
//   or memory runs out: the victim's registration rolls the transaction
//   back and reports the chosen code;
// - a statement of the victim's write fails on its own, leaving the
//   transaction open, and then undoing that write fails too.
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

constexpr const char *kVictim = "victim";

enum class Fault { none, transaction_ends, undo_fails };
std::atomic<Fault> fault{Fault::none};
std::atomic<int> transaction_ends_with{SQLITE_FULL};
std::atomic<bool> break_next_undo{false};

// The components' inserts as run while armed, in order, so that a test can
// tell which writes ran before the victim's.
std::mutex inserts_mu;
std::vector<std::string> inserts;

bool starts(const char *text, const char *prefix) {
  return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

extern "C" int sqlite3_step(sqlite3_stmt *stmt) {
  using Step = int (*)(sqlite3_stmt *);
  static Step real = reinterpret_cast<Step>(dlsym(RTLD_NEXT, "sqlite3_step"));
  Fault armed = fault.load();
  const char *text = armed != Fault::none ? sqlite3_sql(stmt) : nullptr;
  sqlite3 *db = sqlite3_db_handle(stmt);
  if (starts(text, "ROLLBACK TO ") && break_next_undo.exchange(false)) {
    // The savepoint is released first, its changes kept in the
    // transaction, so that SQLite itself fails the ROLLBACK TO.
    std::string name(text + std::strlen("ROLLBACK TO "));
    name = name.substr(0, name.find_first_of("; "));
    sqlite3_exec(db, ("RELEASE " + name).c_str(), nullptr, nullptr, nullptr);
    return real(stmt);
  }
  bool component = starts(text, "INSERT INTO component "), data = starts(text, "INSERT INTO app_data ");
  if (component || data) {
    char *sql = sqlite3_expanded_sql(stmt);
    bool hit = sql && std::strstr(sql, (std::string("'") + kVictim + "'").c_str());
    if (sql && component) {
      std::lock_guard<std::mutex> lock(inserts_mu);
      inserts.push_back(sql);
    }
    sqlite3_free(sql);
    if (hit && component && armed == Fault::transaction_ends) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      return transaction_ends_with.load();
    }
    if (hit && data && armed == Fault::undo_fails) {
      break_next_undo.store(true);
      return SQLITE_CONSTRAINT_CHECK;
    }
  }
  return real(stmt);
}

namespace {

using namespace vt;
using namespace std::chrono_literals;

struct Write {
  const char *id;
  int status = 1;
};

class WriteFaults : public Registry {
 protected:
  void TearDown() override {
    fault.store(Fault::none);
    break_next_undo.store(false);
    inserts.clear();
    Registry::TearDown();
  }

  // Registers the five components, queued in this order behind another
  // process's lock so that they run in one transaction, with the fault
  // armed; the victim's record also holds a data entry naming it. Gives the
  // writes whose insert ran before the victim's.
  std::set<std::string> run_queued(Write (&writes)[5], Fault f, const std::string &root) {
    std::set<std::string> went_with_victim;
    Helper holder = Helper::start({root, "hold-write-lock"});
    EXPECT_EQ(holder.line(), "held");
    fault.store(f);
    std::vector<std::thread> threads;
    for (Write &w : writes) {
      threads.emplace_back([&w] {
        Rec c = component(w.id);
        if (w.id == std::string(kVictim)) c->app_data->add_element(c->app_data, data("written.by", kVictim));
        w.status = vesk_register(c.get());
      });
      std::this_thread::sleep_for(20ms);  // queued in this order, as a rule
    }
    EXPECT_EQ(holder.finish(), 0);
    for (std::thread &t : threads) t.join();
    fault.store(Fault::none);

    std::lock_guard<std::mutex> lock(inserts_mu);
    std::vector<std::string> ran;
    ran.swap(inserts);
    auto quoted = [](const std::string &sql, const char *id) {
      return sql.find(std::string("'") + id + "'") != std::string::npos;
    };
    auto victim =
        std::find_if(ran.begin(), ran.end(), [&](const std::string &sql) { return quoted(sql, kVictim); });
    EXPECT_NE(victim, ran.end()) << "the victim's insert did not run";
    for (const Write &w : writes)
      if (std::any_of(ran.begin(), victim, [&](const std::string &sql) { return quoted(sql, w.id); }))
        went_with_victim.insert(w.id);
    return went_with_victim;
  }

  // The rows of the victim's write that reached the file.
  std::string victim_rows() {
    sqlite3 *db = nullptr;
    std::string out;
    std::string path = root_ + "/var/lib/vesk/registry.db";
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    for (const char *sql : {"SELECT 'component' FROM component WHERE id = 'victim'",
                            "SELECT 'last_instance' FROM last_instance WHERE id = 'victim'",
                            "SELECT 'app_data' FROM app_data WHERE value = 'victim'"}) {
      sqlite3_stmt *s = nullptr;
      EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &s, nullptr), SQLITE_OK) << sql;
      while (sqlite3_step(s) == SQLITE_ROW)
        out += std::string(reinterpret_cast<const char *>(sqlite3_column_text(s, 0))) + " ";
      sqlite3_finalize(s);
    }
    sqlite3_close(db);
    return out;
  }
};

// Five registrations queue behind another process's lock and run in one
// transaction; SQLite ends it at the victim's. Those before it were rolled
// back with it and must say so, with the victim's own error (out of memory
// is not a storage failure); those after it run in a transaction of their
// own and stand. Whatever order the threads queued in, each status tells
// whether that registration is stored, every write that had not run before
// the victim's succeeds, and the first (the one that waited for the lock
// and runs the batch) went with the victim.
TEST_F(WriteFaults, ATransactionSqliteEndsFailsItsWritesAndTheRestRunAfresh) {
  struct Case {
    const char *what;
    int sqlite_code, status;
  } cases[] = {
      {"disk full", SQLITE_FULL, VESK_ERR_STORAGE},
      {"out of memory", SQLITE_NOMEM, VESK_ERR_NO_MEMORY},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string root = root_ + "/" + c.what;
    ASSERT_EQ(vesk_set_alternate_root(S(root.c_str())), VESK_OK);
    registered("before.the.lock");
    Write writes[] = {{"before.1"}, {"before.2"}, {kVictim}, {"after.1"}, {"after.2"}};
    transaction_ends_with.store(c.sqlite_code);
    std::set<std::string> went_with_victim = run_queued(writes, Fault::transaction_ends, root);
    std::set<std::string> stored = all_names();
    for (const Write &w : writes) {
      EXPECT_TRUE(w.status == VESK_OK || w.status == c.status) << w.id << ": " << w.status;
      EXPECT_EQ(w.status == VESK_OK, stored.count(std::string(w.id) + "#1") == 1) << w.id;
      // The rest run afresh, in a transaction of their own, and stand.
      if (w.id != std::string(kVictim) && !went_with_victim.count(w.id)) {
        EXPECT_EQ(w.status, VESK_OK) << w.id << " was queued after the victim";
      }
    }
    // Queued well after the victim, the last write is one of the rest.
    EXPECT_FALSE(went_with_victim.count("after.2"));
    EXPECT_EQ(writes[0].status, c.status);
    EXPECT_EQ(writes[2].status, c.status);
    EXPECT_EQ(stored.count("before.the.lock#1"), 1u);
  }
}

// A write whose own statement fails is undone alone, and the others of its
// transaction go on; but when undoing it fails too, what it wrote part way
// is still in the transaction, so the whole transaction is rolled back and
// every write in it fails, rather than commit the half of a failed one.
TEST_F(WriteFaults, AWriteThatCannotBeUndoneFailsItsWholeTransaction) {
  registered("before.the.lock");
  Write writes[] = {{"before.1"}, {"before.2"}, {kVictim}, {"after.1"}, {"after.2"}};
  std::set<std::string> went_with_victim = run_queued(writes, Fault::undo_fails, root_);
  std::set<std::string> stored = all_names();
  EXPECT_EQ(writes[2].status, VESK_ERR_STORAGE);
  EXPECT_EQ(victim_rows(), "") << "rows of the failed write were committed";
  EXPECT_TRUE(went_with_victim.count("before.1")) << "the first write runs the batch";
  for (const Write &w : writes) {
    if (w.id == std::string(kVictim)) continue;
    bool with_victim = went_with_victim.count(w.id) == 1;
    EXPECT_EQ(w.status, with_victim ? VESK_ERR_STORAGE : VESK_OK) << w.id;
    EXPECT_EQ(stored.count(std::string(w.id) + "#1"), with_victim ? 0u : 1u) << w.id;
  }
  EXPECT_EQ(stored.count("before.the.lock#1"), 1u);
}

}  // namespace
