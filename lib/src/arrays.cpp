// Publication of the null-terminated arrays that registry lookups return.
#include "publish.h"

using namespace ledra;

extern "C" {

// Counting comes first because a Java array's length is fixed when it is created: {a, b, null}
// gives 2, while a lone terminator gives an empty array rather than null.
jobjectArray getRegistryComponentArrayFromArray(JNIEnv *env, Vesk_component **components) {
  if (!components) return nullptr;
  jsize count = 0;
  while (components[count]) ++count;
  Local<jclass> cls(env, env->FindClass("com/tarsk/mirel/ledra/RegistryComponent"));
  if (!cls.get()) return nullptr;
  Local<jobjectArray> array(env, env->NewObjectArray(count, cls.get(), nullptr));
  if (env->ExceptionCheck()) return nullptr;
  for (jsize i = 0; i < count; ++i) {
    // The array keeps its own reference once the element is stored, so the local one can go after
    // each pass. The check before the store is needed because SetObjectArrayElement must not be
    // called with an exception pending.
    Local<jobject> element(env, getRegistryComponent(env, components[i]));
    if (env->ExceptionCheck()) return nullptr;
    env->SetObjectArrayElement(array.get(), i, element.get());
    if (env->ExceptionCheck()) return nullptr;
  }
  return array.release();
}

jobject getStringVectorFromArray(JNIEnv *env, char **strings) {
  return publishArray(env, strings, [env](char *s) -> jobject { return env->NewStringUTF(s); });
}

jobject getRegistryComponentVectorFromArray(JNIEnv *env, Vesk_component **components) {
  return publishArray(env, components, [env](Vesk_component *c) { return getRegistryComponent(env, c); });
}

jobject getAppDataVectorFromArray(JNIEnv *env, Vesk_data **pairs) {
  return publishArray(env, pairs, [env](Vesk_data *d) { return getAppData(env, d); });
}

}  // extern "C"
