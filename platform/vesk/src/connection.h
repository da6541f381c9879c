// The calling thread's connection to the registry under the selected root.
// Operations get their connection only through session(), so how
// connections are opened, shared and reset stays in connection.cpp.
#pragma once

#include "sqlite_db.h"

namespace vesk::store {

// write: only for the thread running a batch of writes (writes.cpp);
// operations write through write() there.
enum class Access { read, write };

// The connection one operation uses, for the length of that operation.
// While a session lives the thread counts as inside the library, which
// fork() waits for (see connection.cpp).
class Session {
 public:
  explicit Session(Db *db) : db_(db) {}
  Session(Session &&o) noexcept : db_(o.db_), live_(o.live_) { o.live_ = false; }
  Session(const Session &) = delete;
  ~Session();
  // False only for a read on a root that holds no registry: the operation
  // answers as the empty registry.
  explicit operator bool() const { return db_ != nullptr; }
  Db &operator*() const { return *db_; }

 private:
  Db *db_;
  bool live_ = true;
};

// Throws InvalidRoot while the selected root cannot be a path, BusyError
// when another process holds a lock past the timeout, and StorageError when
// the registry cannot be opened.
Session session(Access access);

// True while the root the calling thread's connection was opened for is
// still the selected one: a write that queues after the root changed must
// not join a transaction still open on the old root.
bool root_still_selected();

}  // namespace vesk::store
