// Strings across the boundary and the exceptions that report a failed lookup.
#include <cstdlib>
#include <cstring>

#include "jni_support.h"

namespace ledra {

void raise(JNIEnv *env, const char *className, const char *message) {
  // A failed GetFieldID/GetMethodID leaves its own error pending; it is
  // replaced so that the caller sees one exception of the documented class.
  env->ExceptionClear();
  Local<jclass> cls(env, env->FindClass(className));
  if (!cls.get()) return;
  env->ThrowNew(cls.get(), message);
}

void raiseOutOfMemory(JNIEnv *env) { raise(env, "java/lang/OutOfMemoryError", "native heap exhausted"); }

bool copyString(JNIEnv *env, jstring s, HeapString &out) {
  out.reset(getStringFromJString(env, s));
  // Null for a string means OutOfMemoryError is pending, the JVM's or ours.
  return !s || out;
}

bool readString(JNIEnv *env, jobject obj, jclass cls, const char *name, char *&out) {
  jfieldID field = lookupField(env, cls, name, "Ljava/lang/String;");
  if (!field) return false;
  Local<jstring> value(env, static_cast<jstring>(env->GetObjectField(obj, field)));
  HeapString copy;
  if (!copyString(env, value.get(), copy)) return false;
  out = copy.release();
  return true;
}

bool readInt(JNIEnv *env, jobject obj, jclass cls, const char *name, int32_t &out) {
  jfieldID field = lookupField(env, cls, name, "I");
  if (!field) return false;
  out = env->GetIntField(obj, field);
  return true;
}

}  // namespace ledra

using namespace ledra;

extern "C" {

char *getStringFromJString(JNIEnv *env, jstring s) {
  UtfChars chars(env, s);
  if (!chars.get()) {
    // The JVM answers null without raising anything when it cannot
    // allocate the copy; the caller must still see why.
    if (s && !env->ExceptionCheck()) raiseOutOfMemory(env);
    return nullptr;
  }
  size_t length = std::strlen(chars.get());
  char *copy = static_cast<char *>(std::malloc(length + 1));
  if (!copy) {
    // Else the caller could not tell this null from a null string.
    raiseOutOfMemory(env);
    return nullptr;
  }
  std::memcpy(copy, chars.get(), length + 1);
  return copy;
}

char *getObjectString(JNIEnv *env, jobject obj, jclass cls, const char *name) {
  if (!obj || !cls || !name) return nullptr;  // as captureList: JNI would dereference them
  jfieldID field = lookupField(env, cls, name, "Ljava/lang/String;");
  if (!field) return nullptr;
  Local<jstring> value(env, static_cast<jstring>(env->GetObjectField(obj, field)));
  return getStringFromJString(env, value.get());
}

void throwNoSuchMethodException(JNIEnv *env) { raise(env, "java/lang/NoSuchMethodException", ""); }

void throwNoSuchFieldException(JNIEnv *env) { raise(env, "java/lang/NoSuchFieldException", ""); }

}  // extern "C"
