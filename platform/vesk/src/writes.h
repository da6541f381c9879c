// Writes of all the process's threads go through one queue: the first
// waiting thread runs every write then waiting, each in a savepoint of its
// own, inside one transaction on its own connection, and hands each thread
// its own result. One commit then serves many writes, so threads that
// write now and then do not queue one by one for SQLite's write lock.
#pragma once

#include <type_traits>

#include "sqlite_db.h"

namespace vesk::store {

// One write operation's changes within the shared transaction: kept when
// commit() is called, undone otherwise (an early return, an exception).
// The operation is not durable until write() returns: its result stands
// only if the transaction it ran in commits.
class Change {
 public:
  // undo_failed is set when the changes could not be undone, and the whole
  // transaction must then be.
  Change(Db &db, bool &undo_failed);
  Change(const Change &) = delete;
  ~Change();
  Db &db() { return db_; }
  void commit();

 private:
  Db &db_;
  bool &undo_failed_;
  bool open_ = true;
};

namespace detail {
int write(int (*run)(void *op, Change &change), void *op);
}

// Runs op(Change &) -> int as one atomic write and returns its status.
// Throws what op threw, or what made the transaction fail (BusyError,
// StorageError, InvalidRoot, std::bad_alloc); then nothing of op stands.
// op may run on another thread, while this one waits; it must only touch
// what the call gave it.
template <class Op>
int write(Op &&op) {
  return detail::write(
      [](void *p, Change &change) -> int { return (*static_cast<std::remove_reference_t<Op> *>(p))(change); },
      &op);
}

// For connection.cpp's fork handlers: no thread is inside the library by
// then. The queue's mutex is held across fork(), and the child starts
// with an empty queue (the waiting threads are the parent's).
void writes_before_fork();
void writes_after_fork(bool in_child);

}  // namespace vesk::store
