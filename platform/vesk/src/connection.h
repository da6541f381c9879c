// The calling thread's connection to the registry under the selected root.
// Operations get their connection only through session(), so how
// connections are opened, shared and reset stays in connection.cpp.
#pragma once

#include <mutex>

#include "sqlite_db.h"

namespace vesk::store {

enum class Access { read, write };

// The connection one operation uses, for the length of that operation.
class Session {
 public:
  Session(Db *db, std::unique_lock<std::mutex> lock) : db_(db), lock_(std::move(lock)) {}
  Session(Session &&) = default;
  // False only for a read on a root that holds no registry: the operation
  // answers as the empty registry.
  explicit operator bool() const { return db_ != nullptr; }
  Db &operator*() const { return *db_; }

 private:
  Db *db_;
  std::unique_lock<std::mutex> lock_;
};

// Throws InvalidRoot while the selected root cannot be a path, and
// StorageError when the registry cannot be opened.
Session session(Access access);

}  // namespace vesk::store
