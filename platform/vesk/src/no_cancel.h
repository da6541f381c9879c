// Holds off thread cancellation for the length of a scope.
//
// No thread is cancelled in the middle of what the library does: a queued
// write sits in the queue by the address of its caller's stack, the thread
// running a batch holds every queued caller's write, fork()'s handler keeps
// every thread out of the library until it is done, and SQLite is not
// written to be unwound. A cancel that arrives meanwhile takes effect at the
// caller's next cancellation point, once the library has returned.
#pragma once

#include <pthread.h>

namespace vesk {

class NoCancel {
 public:
  NoCancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_); }
  ~NoCancel() { pthread_setcancelstate(old_, &old_); }
  NoCancel(const NoCancel &) = delete;
  NoCancel &operator=(const NoCancel &) = delete;

 private:
  int old_ = PTHREAD_CANCEL_ENABLE;
};

}  // namespace vesk
