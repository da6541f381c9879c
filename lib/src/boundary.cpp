// The managed exceptions that report a C++ failure at the boundary.
#include "boundary.h"

#include <cstdio>

#include "jni_support.h"

namespace ledra {

void raiseBoundaryOutOfMemory(JNIEnv *env, const char *method) noexcept {
  char message[160];
  std::snprintf(message, sizeof message, "native heap exhausted in %s", method);
  raise(env, "java/lang/OutOfMemoryError", message);
}

void raiseBoundaryError(JNIEnv *env, const char *method, const char *what) noexcept {
  char message[512];
  std::snprintf(message, sizeof message, "%s failed inside the native bridge: %s", method, what ? what : "");
  raise(env, "java/lang/Error", message);
}

}  // namespace ledra
