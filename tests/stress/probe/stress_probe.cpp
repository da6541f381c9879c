// What the stress checks measure from inside the JVM: the registry's count
// of component records handed out and not yet released, and the bytes of
// native heap in use.
#include <jni.h>
#include <malloc.h>

#include "vesk_standin.h"

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime's allocator interface (its header is not
// installed with every compiler).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

extern "C" {

JNIEXPORT jlong JNICALL Java_com_tarsk_mirel_ledra_stress_NativeProbe_liveRecords(JNIEnv *, jclass) {
  return static_cast<jlong>(vesk_standin_live_records());
}

JNIEXPORT jlong JNICALL Java_com_tarsk_mirel_ledra_stress_NativeProbe_heapInUse(JNIEnv *, jclass) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator serves every malloc; glibc's figures stay empty.
  return static_cast<jlong>(__sanitizer_get_current_allocated_bytes());
#else
  // Blocks in use in every arena, plus blocks served by mmap.
  struct mallinfo2 info = mallinfo2();
  return static_cast<jlong>(info.uordblks + info.hblkhd);
#endif
}

}  // extern "C"
