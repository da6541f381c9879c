// Small tools shared by every conversion: scoped references, ownership
// types, the one throw helper, and the one walk over a Vector, a list and a
// null-terminated array.
#ifndef LEDRA_JNI_SUPPORT_H
#define LEDRA_JNI_SUPPORT_H

#include <jni.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "LedraWrapper.h"
#include "vesk.h"

namespace ledra {

// A local reference deleted when it leaves scope, so that a loop over a large
// Vector or array holds one element's references at a time.
template <class T>
class Local {
 public:
  Local(JNIEnv *env, T ref) : env_(env), ref_(ref) {}
  Local(Local &&other) noexcept : env_(other.env_), ref_(other.release()) {}
  Local &operator=(Local &&other) noexcept {
    if (this != &other) {
      reset(other.release());
      env_ = other.env_;
    }
    return *this;
  }
  ~Local() { reset(); }
  Local(const Local &) = delete;
  Local &operator=(const Local &) = delete;

  T get() const { return ref_; }
  // Deletes the reference held now and holds `ref` instead.
  void reset(T ref = nullptr) {
    if (ref_ && ref_ != ref) env_->DeleteLocalRef(ref_);
    ref_ = ref;
  }
  // Hands the reference to the caller, who then owns it: dropping the
  // result would leak a local reference.
  [[nodiscard]] T release() {
    T r = ref_;
    ref_ = nullptr;
    return r;
  }

 private:
  JNIEnv *env_;
  T ref_;
};

// The modified UTF-8 characters of a managed string, released exactly once.
// A null string holds no characters and calls nothing; a non-null one whose
// characters could not be had leaves the JVM's OutOfMemoryError pending.
class UtfChars {
 public:
  UtfChars(JNIEnv *env, jstring s) : env_(env), s_(s), chars_(s ? env->GetStringUTFChars(s, nullptr) : nullptr) {}
  ~UtfChars() {
    if (chars_) env_->ReleaseStringUTFChars(s_, chars_);
  }
  UtfChars(const UtfChars &) = delete;
  UtfChars &operator=(const UtfChars &) = delete;

  const char *get() const { return chars_; }

 private:
  JNIEnv *env_;
  jstring s_;
  const char *chars_;
};

struct FreeDeleter {
  void operator()(void *p) const { std::free(p); }
};
using HeapString = std::unique_ptr<char, FreeDeleter>;

// Blocks the bridge allocates itself before a record takes them over.
void freeInstance(Vesk_instance *instance);
void freeData(Vesk_data *pair);
using InstancePtr = std::unique_ptr<Vesk_instance, decltype(&freeInstance)>;
using DataPtr = std::unique_ptr<Vesk_data, decltype(&freeData)>;
using ComponentPtr = std::unique_ptr<Vesk_component, decltype(&vesk_free_component)>;
using QueryPtr = std::unique_ptr<Vesk_query, decltype(&freeVeskQuery)>;

inline ComponentPtr ownComponent(Vesk_component *c) { return ComponentPtr(c, vesk_free_component); }

// The one throw helper: replaces whatever a failed lookup left pending with a
// new exception of the named class. If the class itself cannot be found, the
// error from FindClass is what the caller sees.
void raise(JNIEnv *env, const char *className, const char *message);
void raiseOutOfMemory(JNIEnv *env);

// Member lookups that report a miss as the library's documented exception:
// null with NoSuchFieldException or NoSuchMethodException ("") pending.
inline jfieldID lookupField(JNIEnv *env, jclass cls, const char *name, const char *signature) {
  jfieldID field = env->GetFieldID(cls, name, signature);
  if (!field) throwNoSuchFieldException(env);
  return field;
}
inline jmethodID lookupMethod(JNIEnv *env, jclass cls, const char *name, const char *signature) {
  jmethodID method = env->GetMethodID(cls, name, signature);
  if (!method) throwNoSuchMethodException(env);
  return method;
}

// The class whose fields are read from obj: the managed class `name` when
// obj is one, so that a field a subclass declares under the same name, for
// its own use, does not stand in for the documented one (GetFieldID on the
// subclass would find it first); otherwise obj's own class, whose lookups
// then fail as for any object of another class.
inline Local<jclass> fieldClass(JNIEnv *env, jobject obj, const char *name) {
  Local<jclass> declared(env, env->FindClass(name));
  if (declared.get() && env->IsInstanceOf(obj, declared.get())) return declared;
  // A class this loader cannot see is not an error of the caller's object.
  if (!declared.get()) env->ExceptionClear();
  return Local<jclass>(env, env->GetObjectClass(obj));
}

// A heap copy of s in `out`; false, with an exception pending, when s is not
// null but no copy could be made.
bool copyString(JNIEnv *env, jstring s, HeapString &out);

// Reads the String field `name` of obj (looked up in cls) into `out`, a
// heap copy or null; false, with an exception pending, when the field is
// missing or its value cannot be copied.
bool readString(JNIEnv *env, jobject obj, jclass cls, const char *name, char *&out);
// Reads the int field `name`; false with NoSuchFieldException pending when
// it is missing.
bool readInt(JNIEnv *env, jobject obj, jclass cls, const char *name, int32_t &out);

// A new managed string, or null for a null native string; check for a
// pending exception after it.
inline jstring newStringOrNull(JNIEnv *env, const char *text) {
  return text ? env->NewStringUTF(text) : nullptr;
}

// Appends to a vector of owners; false, with OutOfMemoryError pending, when
// the vector cannot grow. No C++ exception ever leaves the bridge.
template <class Owned>
bool append(JNIEnv *env, std::vector<Owned> &items, Owned item) {
  try {
    items.push_back(std::move(item));
    return true;
  } catch (const std::bad_alloc &) {
    raiseOutOfMemory(env);
    return false;
  }
}

// Walks a java.util.Vector with its own "size" and "elementAt", calling
// visit(index, element) for each element; the element's reference is deleted
// after the visit. Yields the element count that "size" reported (below 1
// for an empty Vector, or one whose size() is negative: then nothing is
// visited), or nothing when an exception stopped the walk (a missing method,
// a throwing call, or a visit that returned false after raising one).
template <class Visit>
std::optional<jint> forEachElement(JNIEnv *env, jobject vector, Visit visit) {
  Local<jclass> cls(env, env->GetObjectClass(vector));
  jmethodID size = lookupMethod(env, cls.get(), "size", "()I");
  if (!size) return std::nullopt;
  jint count = env->CallIntMethod(vector, size);
  if (env->ExceptionCheck()) return std::nullopt;
  for (jint i = 0; i < count; ++i) {
    jmethodID elementAt = lookupMethod(env, cls.get(), "elementAt", "(I)Ljava/lang/Object;");
    if (!elementAt) return std::nullopt;
    Local<jobject> element(env, env->CallObjectMethod(vector, elementAt, i));
    if (env->ExceptionCheck()) return std::nullopt;
    if (!visit(i, element.get())) return std::nullopt;
  }
  return count;
}

// Iterates a registry list from its start; visit(item) returns false to stop.
template <class Visit>
void forEachItem(Vesk_list *list, Visit visit) {
  list->reset_iterator(list);
  while (list->has_more_elements(list)) {
    if (!visit(list->next_element(list))) return;
  }
}

// Iterates the entries of a null-terminated array; false when visit stopped it.
template <class T, class Visit>
bool forEachEntry(T *const *array, Visit visit) {
  for (; *array; ++array) {
    if (!visit(*array)) return false;
  }
  return true;
}

}  // namespace ledra

#endif  // LEDRA_JNI_SUPPORT_H
