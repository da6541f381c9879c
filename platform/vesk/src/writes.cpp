// The write queue (see writes.h).
//
// A thread that writes queues its request and waits. When no thread is
// running writes, the waiting thread whose request is not yet done takes
// every queued request, and those that queue while it runs them (up to
// kMaxBatch in all), and runs them, each in a savepoint, in one transaction
// on its own connection; then it hands out the results
// and wakes the threads they belong to, and the next waiting one. Waiting
// threads hold no lock and are outside the library as fork() sees it; the
// running thread is inside it only while it holds its connection, and
// steps out while SQLite waits for another process's lock (see
// connection.cpp). Other processes
// get SQLite's write lock between two transactions as they would between
// two writes.
#include "writes.h"

#include <sqlite3.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <vector>

#include "connection.h"
#include "schema.h"
#include "vesk_standin.h"

namespace vesk::store {

Change::Change(Db &db, bool &undo_failed) : db_(db), undo_failed_(undo_failed) {
  db_.sql("SAVEPOINT change").run();
}

Change::~Change() {
  // Undoes this write only (SQLite may have ended the whole transaction
  // already, which the runner sees).
  if (!open_ || sqlite3_get_autocommit(db_.raw())) return;
  if (sqlite3_exec(db_.raw(), "ROLLBACK TO change; RELEASE change", nullptr, nullptr, nullptr) !=
      SQLITE_OK)
    undo_failed_ = true;
}

void Change::commit() {
  db_.sql("RELEASE change").run();
  open_ = false;
}

namespace {

// Enough to share a commit among every thread of a busy process, few
// enough that one transaction stays short for other processes.
constexpr size_t kMaxBatch = 64;

struct Request {
  int (*run)(void *, Change &);
  void *op;
  int status = VESK_ERR_STORAGE;
  std::exception_ptr error;
  bool done = false;
  std::condition_variable wake;  // done, or time to run the next batch
};

// Never destroyed: threads may still write after static destruction began.
struct Queue {
  std::mutex mu;
  std::deque<Request *> waiting;
  bool running = false;  // a thread is running a batch
};
Queue &queue() {
  static Queue *q = new Queue;
  return *q;
}

// Moves waiting requests into the batch, up to kMaxBatch in all; the
// caller holds the queue's mutex.
void take_waiting(Queue &q, std::vector<Request *> &batch) {
  while (!q.waiting.empty() && batch.size() < kMaxBatch) {
    batch.push_back(q.waiting.front());
    q.waiting.pop_front();
  }
}

// Takes the writes that queued while the batch ran into its transaction:
// their threads would otherwise wait for this commit and then for one of
// their own. False when none did, and when the root changed since the
// transaction began, or its file was removed or renamed: a write queued
// after that belongs to the registry now at the root's path, so it waits
// for a batch of its own. (set_root() changes the root before it returns,
// and so before such a write can queue; the file is looked at after the
// queue's mutex is taken, so after every write it finds queued began.)
bool take_latecomers(std::vector<Request *> &batch) {
  Queue &q = queue();
  size_t before = batch.size();
  std::lock_guard<std::mutex> lock(q.mu);
  if (q.waiting.empty() || !still_the_registry_to_write()) return false;
  take_waiting(q, batch);
  return batch.size() > before;
}

void fail_all(std::vector<Request *> &batch, size_t from, size_t to, std::exception_ptr e) {
  for (size_t i = from; i < to; ++i) batch[i]->error = e;
}

// Runs batch[first...] in one transaction until the batch ends or SQLite
// ends the transaction early; returns the first request not run.
size_t run_transaction(std::vector<Request *> &batch, size_t first) {
  size_t i = first;
  try {
    Session ses = session(Access::write);
    Db &db = *ses;
    Txn txn(db, true);
    schema::upgrade(db);
    for (; i < batch.size() || take_latecomers(batch); ++i) {
      Request &r = *batch[i];
      bool undo_failed = false;
      try {
        Change change(db, undo_failed);
        r.status = r.run(r.op, change);
      } catch (...) {
        r.error = std::current_exception();
      }
      if (undo_failed || sqlite3_get_autocommit(db.raw())) {
        // SQLite rolled the whole transaction back (out of memory or disk,
        // an I/O error), or a refused write could not be undone and the
        // whole transaction is (txn): the writes before this one go too.
        std::exception_ptr e =
            r.error && !undo_failed
                ? r.error
                : std::make_exception_ptr(StorageError("the write transaction was rolled back"));
        fail_all(batch, first, i + 1, e);
        return i + 1;
      }
    }
    txn.commit();
    return i;
  } catch (...) {
    // Opening, the lock, the schema upgrade or the commit failed: nothing
    // of this transaction stands, and what was not run would fail alike.
    fail_all(batch, first, batch.size(), std::current_exception());
    after_failed_write();
    return batch.size();
  }
}

void run_batch(std::vector<Request *> &batch) {
  for (size_t i = 0; i < batch.size();) i = run_transaction(batch, i);
}

}  // namespace

namespace detail {

int write(int (*run)(void *, Change &), void *op) {
  Request r{run, op, VESK_ERR_STORAGE, nullptr, false, {}};
  Queue &q = queue();
  std::vector<Request *> batch;
  batch.reserve(kMaxBatch);  // so that taking a batch cannot fail half way
  std::unique_lock<std::mutex> lock(q.mu);
  q.waiting.push_back(&r);
  while (!r.done) {
    if (q.running) {
      r.wake.wait(lock, [&] { return r.done || !q.running; });
      continue;
    }
    q.running = true;
    batch.clear();
    take_waiting(q, batch);
    lock.unlock();
    try {
      run_batch(batch);
    } catch (...) {
      // run_batch gives every request a result itself; only the vector
      // of a fresh exception_ptr could fail here.
      fail_all(batch, 0, batch.size(), std::current_exception());
    }
    lock.lock();
    for (Request *b : batch) {
      b->done = true;
      if (b != &r) b->wake.notify_one();
    }
    q.running = false;
    // The first thread still waiting runs the next batch.
    if (!q.waiting.empty()) q.waiting.front()->wake.notify_one();
  }
  lock.unlock();
  if (r.error) std::rethrow_exception(r.error);
  return r.status;
}

}  // namespace detail

void writes_before_fork() { queue().mu.lock(); }

void writes_after_fork(bool in_child) {
  Queue &q = queue();
  if (!in_child) {
    q.mu.unlock();
    return;
  }
  // The waiting threads, and a thread about to run a batch, are the
  // parent's; the child has only the thread that forked.
  q.waiting.clear();
  q.running = false;
  new (&q.mu) std::mutex;
}

}  // namespace vesk::store
