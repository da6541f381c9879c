// The calling thread's connection to the registry under the selected root.
// Operations get their connection only through session(), so how
// connections are opened, shared and reset stays in connection.cpp.
#pragma once

#include <chrono>

#include "sqlite_db.h"

namespace vesk::store {

struct Conn;

// write: only for the thread running a batch of writes (writes.cpp);
// operations write through write() there.
enum class Access { read, write };

// The connection one operation uses, for the length of that operation.
// While a session lives the thread counts as inside the library, which
// fork() waits for (see connection.cpp).
class Session {
 public:
  Session(Db *db, Conn *conn) : db_(db), conn_(conn) {}
  Session(Session &&o) noexcept : db_(o.db_), conn_(o.conn_), live_(o.live_) { o.live_ = false; }
  Session(const Session &) = delete;
  ~Session();
  // False only for a read on a root that holds no registry: the operation
  // answers as the empty registry.
  explicit operator bool() const { return db_ != nullptr; }
  Db &operator*() const { return *db_; }
  // After a read (failed: it threw), whether its answer must be thrown
  // away and the read made again: a read of the database file alone takes
  // no lock, and when the file changed meanwhile the answer may mix several
  // commits; and a connection that may only read can fail for the WAL
  // files coming or going while it opened. Pauses briefly before saying
  // so; throws BusyError once that has gone on for the busy timeout since
  // `since`.
  bool changed_under_read(std::chrono::steady_clock::time_point since, bool failed) const;
  // After a read failed with IndexRebuildError: another process is about
  // to rebuild the WAL index, which may happen under a connection already
  // open as well as under one opening. Pauses briefly before the read is
  // made again; throws BusyError once that has gone on for the busy
  // timeout since `since`.
  void wait_for_index(std::chrono::steady_clock::time_point since) const;

 private:
  Db *db_;
  Conn *conn_;
  bool live_ = true;
};

// Throws InvalidRoot while the selected root cannot be a path, BusyError
// when another process holds a lock past the timeout, and StorageError when
// the registry cannot be opened. A connection that may only read and fails
// to open while the WAL files come or go, or finds the database file it
// opened alone changing, is opened again, up to the busy timeout.
Session session(Access access);

// After a write of the calling thread failed: when SQLite refused it for a
// WAL index that another connection of the process opened read-only (it
// shares one among them), closes this thread's connection now and has
// every other thread open its own again at its next operation, so that
// once no connection holds the read-only index the next one is writable.
void after_failed_write();

// True while the root the calling thread's connection was opened for is
// still the selected one, and the database file it has open still the one
// at that root's path: a write that queues after the root changed, or
// after the root was removed or renamed, must not join a transaction still
// open on the old root or the old file.
bool still_the_registry_to_write();

}  // namespace vesk::store
