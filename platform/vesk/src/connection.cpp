#include "connection.h"

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "schema.h"
#include "store.h"
#include "vesk_standin.h"

namespace vesk::store {
namespace {

constexpr int kBusyTimeoutMs = 30000;

// Opens the registry under root. A file that is not a database, or one
// this library does not know, is refused before anything is written.
std::unique_ptr<Db> open_registry(const std::string &root) {
  std::filesystem::path dir = std::filesystem::path(root) / "var" / "lib" / "vesk";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw StorageError("cannot create " + dir.string() + ": " + ec.message());
  auto db = std::make_unique<Db>((dir / "registry.db").string(),
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                                 kBusyTimeoutMs);
  schema::create_or_check(*db);
  {
    Stmt s = db->sql("PRAGMA journal_mode = WAL");
    if (!s.step() || s.text(0) != Str("wal")) throw StorageError("cannot use WAL mode");
  }
  db->exec("PRAGMA synchronous = FULL");
  db->exec("PRAGMA foreign_keys = ON");
  return db;
}

std::mutex mu;
std::optional<std::string> current_root = std::string("/");
std::unique_ptr<Db> conn;
pid_t conn_pid = 0;

}  // namespace

Session session(Access) {
  std::unique_lock<std::mutex> lock(mu);
  if (!current_root) throw InvalidRoot("the selected registry root cannot be a path");
  if (conn && conn_pid != getpid()) {
    // A connection inherited through fork() must not be used or closed in
    // the child; leave it to the parent.
    (void)conn.release();
  }
  if (!conn) {
    conn = open_registry(*current_root);
    conn_pid = getpid();
  }
  return Session(conn.get(), std::move(lock));
}

int set_root(std::optional<std::string> root) {
  std::lock_guard<std::mutex> lock(mu);
  if (root != current_root) {
    if (conn && conn_pid != getpid()) (void)conn.release();
    conn.reset();
    current_root = std::move(root);
  }
  return VESK_OK;
}

}  // namespace vesk::store
