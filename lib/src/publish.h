// Publication tools shared by the component, list and array publishers.
#ifndef LEDRA_PUBLISH_H
#define LEDRA_PUBLISH_H

#include "jni_support.h"

namespace ledra {

// A new object of the named class made with the constructor of the given
// signature; null, with an exception pending, when anything failed.
template <class... Args>
jobject newObject(JNIEnv *env, const char *className, const char *signature, Args... args) {
  Local<jclass> cls(env, env->FindClass(className));
  if (!cls.get()) return nullptr;
  jmethodID ctor = lookupMethod(env, cls.get(), "<init>", signature);
  if (!ctor) return nullptr;
  jobject object = env->NewObject(cls.get(), ctor, args...);
  return env->ExceptionCheck() ? nullptr : object;
}

// A new java.util.Vector filled by each(add), where add(element) appends one
// element (null included) and returns false with an exception pending when
// "add" threw. each returns false when it stopped on an exception; the
// Vector is then dropped and the result is null.
template <class Each>
jobject publishVector(JNIEnv *env, Each each) {
  Local<jclass> cls(env, env->FindClass("java/util/Vector"));
  if (!cls.get()) return nullptr;
  jmethodID ctor = lookupMethod(env, cls.get(), "<init>", "()V");
  if (!ctor) return nullptr;
  Local<jobject> vector(env, env->NewObject(cls.get(), ctor));
  if (env->ExceptionCheck()) return nullptr;
  jmethodID add = lookupMethod(env, cls.get(), "add", "(Ljava/lang/Object;)Z");
  if (!add) return nullptr;
  auto append = [&](jobject element) {
    env->CallBooleanMethod(vector.get(), add, element);
    return !env->ExceptionCheck();
  };
  if (!each(append)) return nullptr;
  return vector.release();
}

// Publishes every item of a list, or every entry of an array, as one Vector
// element made by make(item); a null item is added as null, or skipped with
// skipNull. Each element's reference is deleted once it has been added.
template <class Iterate, class Make>
jobject publishItems(JNIEnv *env, Iterate iterate, bool skipNull, Make make) {
  return publishVector(env, [&](auto &append) {
    bool ok = true;
    iterate([&](auto *item) {
      if (!item && skipNull) return true;
      Local<jobject> element(env, item ? make(item) : nullptr);
      ok = !env->ExceptionCheck() && append(element.get());
      return ok;
    });
    return ok;
  });
}

template <class Item, class Make>
jobject publishList(JNIEnv *env, Vesk_list *list, bool skipNull, Make make) {
  if (!list) return nullptr;
  return publishItems(
      env, [list](auto visit) { forEachItem(list, [&](void *item) { return visit(static_cast<Item *>(item)); }); },
      skipNull, make);
}

template <class T, class Make>
jobject publishArray(JNIEnv *env, T *const *array, Make make) {
  if (!array) return nullptr;
  return publishItems(
      env, [array](auto visit) { forEachEntry(array, visit); }, false, make);
}

}  // namespace ledra

#endif  // LEDRA_PUBLISH_H
