/*
 * Turns SQLite's result codes into exceptions and keeps each prepared statement under its SQL text
 * for reuse. Db::sql prepares a text on first use and hands out a Stmt; the caller binds, steps
 * and reads, and the Stmt's destructor readies the statement for its next use. Two Stmts of the
 * same text share one statement, so the first must be gone before the second is asked for.
 */
#include "sqlite_db.h"

#include <new>
#include <string>

namespace vesk::store {

void fail(sqlite3 *db, int rc) {
  if (rc == SQLITE_NOMEM) throw std::bad_alloc();
  std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // A connection that may not write the file cannot rebuild the WAL index
  // when it needs it, and SQLite says so at once; the process that opened
  // the registry just then rebuilds it in a moment, so it is a wait too.
  if (rc == SQLITE_READONLY_RECOVERY) throw IndexRebuildError(msg);
  if ((rc & 0xff) == SQLITE_BUSY) throw BusyError(msg);
  throw StorageError(msg);
}

Stmt &Stmt::bind(int i, const Str &v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes now: v may be a temporary that is gone before
  // step runs.
  check(v ? sqlite3_bind_text(s_, i, v->data(), int(v->size()), SQLITE_TRANSIENT)
          : sqlite3_bind_null(s_, i));
  return *this;
}

Stmt &Stmt::bind(int i, int64_t v) {
  check(sqlite3_bind_int64(s_, i, v));
  return *this;
}

bool Stmt::step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, rc);
}

Str Stmt::text(int col) {
  if (sqlite3_column_type(s_, col) == SQLITE_NULL) return Str();
  auto *p = reinterpret_cast<const char *>(sqlite3_column_text(s_, col));
  if (!p) throw std::bad_alloc();
  return std::string(p, size_t(sqlite3_column_bytes(s_, col)));
}

Db::Db(const std::string &path, int flags) {
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The message belongs to the connection, so it is copied before the close. A constructor that
    // throws runs no destructor, hence the close here.
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    if (rc == SQLITE_NOMEM) throw std::bad_alloc();
    throw StorageError(msg);
  }
  // Without extended codes a step reports plain SQLITE_READONLY, and fail cannot tell the WAL
  // index case apart.
  sqlite3_extended_result_codes(db_, 1);
}

Db::~Db() {
  for (auto &entry : cache_) sqlite3_finalize(entry.second);
  sqlite3_close_v2(db_);
}

Stmt Db::sql(const char *text) {
  auto it = cache_.find(text);
  if (it == cache_.end()) {
    sqlite3_stmt *s = nullptr;
    int rc = sqlite3_prepare_v3(db_, text, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) fail(db_, rc);
    try {
      it = cache_.emplace(text, s).first;
    } catch (...) {
      sqlite3_finalize(s);
      throw;
    }
  }
  return Stmt(db_, it->second);
}

void Db::exec(const char *text) {
  int rc = sqlite3_exec(db_, text, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(db_, rc);
}

void Db::rollback() noexcept {
  // Some errors make SQLite roll back by itself; a ROLLBACK would then fail, with no transaction
  // open.
  if (sqlite3_get_autocommit(db_)) return;
  try {
    sql("ROLLBACK").run();
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
}

}  // namespace vesk::store
