// Thin owners of SQLite's C API: a connection, its cached prepared
// statements, one statement in use, and one transaction. Every result code
// is checked here and turned into an exception.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "model.h"
#include "store.h"

namespace vesk::store {

struct StorageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A connection that may not write the WAL index found it emptied: the
// process that opened the registry then rebuilds it in a moment, and SQLite
// does not wait for that through the busy handler.
struct IndexRebuildError : BusyError {
  using BusyError::BusyError;
};

// Throws for a failed call: std::bad_alloc, BusyError for a lock another
// connection held past the busy handler's patience, IndexRebuildError for a
// WAL index that another connection must rebuild first, else StorageError.
[[noreturn]] void fail(sqlite3 *db, int rc);

// One prepared statement in use; reset when the use ends.
class Stmt {
 public:
  Stmt(sqlite3 *db, sqlite3_stmt *s) : db_(db), s_(s) {}
  Stmt(const Stmt &) = delete;
  ~Stmt() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  Stmt &bind(int i, const Str &v);
  Stmt &bind(int i, const std::string &v) { return bind(i, Str(v)); }
  Stmt &bind(int i, int64_t v);
  // True while a row is available.
  bool step();
  void run() {
    while (step()) {
    }
  }
  int64_t i64(int col) { return sqlite3_column_int64(s_, col); }
  bool null(int col) { return sqlite3_column_type(s_, col) == SQLITE_NULL; }
  Str text(int col);

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) fail(db_, rc);
  }
  sqlite3 *db_;
  sqlite3_stmt *s_;
};

class Db {
 public:
  // Opens path (a file name or a file: URI, as flags say).
  Db(const std::string &path, int flags);
  Db(const Db &) = delete;
  ~Db();
  // The cached statement for a constant SQL text.
  Stmt sql(const char *text);
  void exec(const char *text);
  // Ends the open transaction, if any, undoing it; never throws.
  void rollback() noexcept;
  int64_t last_rowid() const { return sqlite3_last_insert_rowid(db_); }
  sqlite3 *raw() const { return db_; }

 private:
  sqlite3 *db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt *> cache_;
};

// One transaction; rolled back unless committed. Its statements are the
// connection's cached ones, so closing the connection finalizes them all.
class Txn {
 public:
  Txn(Db &db, bool write) : db_(db) { db_.sql(write ? "BEGIN IMMEDIATE" : "BEGIN").run(); }
  Txn(const Txn &) = delete;
  ~Txn() {
    if (open_) db_.rollback();
  }
  void commit() {
    db_.sql("COMMIT").run();
    open_ = false;
  }

 private:
  Db &db_;
  bool open_ = true;
};

}  // namespace vesk::store
