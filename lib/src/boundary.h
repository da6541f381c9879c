// The boundary between the JVM and the bridge. A C++ exception must never
// unwind through JVM frames, so every native method runs its body inside
// guarded(), which turns one into a managed exception pending for the caller.
#ifndef LEDRA_BOUNDARY_H
#define LEDRA_BOUNDARY_H

#include <jni.h>

#include <exception>
#include <new>
#include <type_traits>

namespace ledra {

// Raises OutOfMemoryError, or java.lang.Error naming the method and what
// failed; whatever exception was pending is replaced, so no JNI call is made
// with one pending.
void raiseBoundaryOutOfMemory(JNIEnv *env, const char *method) noexcept;
void raiseBoundaryError(JNIEnv *env, const char *method, const char *what) noexcept;

// Runs body(); when it throws, the method returns 0, null or nothing with
// the matching managed exception pending.
template <class Body>
auto guarded(JNIEnv *env, const char *method, Body body) noexcept -> decltype(body()) {
  using Result = decltype(body());
  try {
    return body();
  } catch (const std::bad_alloc &) {
    raiseBoundaryOutOfMemory(env, method);
  } catch (const std::exception &e) {
    raiseBoundaryError(env, method, e.what());
  } catch (...) {
    raiseBoundaryError(env, method, "an exception of unknown type");
  }
  if constexpr (!std::is_void_v<Result>) return Result{};
}

}  // namespace ledra

#endif  // LEDRA_BOUNDARY_H
