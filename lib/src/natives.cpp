// The native methods of com.tarsk.mirel.ledra.LedraAPI. Each captures its
// arguments (components or query first, then strings), calls exactly one
// registry operation, writes back or publishes, and releases what it
// captured. A null or failed capture ends the method before the registry is
// called; an exception raised on the way stays pending for the caller. Every
// body runs inside guarded(), so no C++ exception reaches the JVM.
#include "com_tarsk_mirel_ledra_LedraAPI.h"
#include "boundary.h"
#include "jni_support.h"

#include <optional>

using namespace ledra;

namespace {

// Whether the caller's Java object is refreshed from its captured record after the registry call.
// With no, the object keeps the fields it had.
enum class WriteBack { no, yes };

// The registry's view of record written into target. The copy leaves the
// object's parent alone when the record has none, so a parent link the
// registry dropped (to a component that is not registered) is cleared here:
// otherwise the object would go on naming a parent the registry never
// recorded.
void writeBackInto(JNIEnv *env, jobject target, Vesk_component *record, bool hadParent) {
  // The full copy goes first, and the parent is handled afterwards only in the one case the copy
  // leaves open.
  fillRegistryComponent(env, target, record);
  // Clearing is needed only when the object came in with a parent and the record now has none. The
  // exception test covers a failed copy, after which the class and method lookups below must not
  // run.
  if (!hadParent || record->parent || env->ExceptionCheck()) return;
  Local<jclass> cls(env, env->GetObjectClass(target));
  // The lookup uses the object's own class and the call is virtual, so a subclass that overrides
  // setParent has its version run. Without such a method, NoSuchMethodException is left pending.
  jmethodID setter = lookupMethod(env, cls.get(), "setParent", "(Lcom/tarsk/mirel/ledra/RegistryInstance;)V");
  if (setter) env->CallVoidMethod(target, setter, nullptr);
}

// One component argument. op(record) copies any string arguments and calls
// the registry; it yields nothing when a string could not be copied, which
// ends the method like a failed capture.
template <class Op>
jint withComponent(JNIEnv *env, jobject component, WriteBack writeBack, Op op) {
  // A null component and a failed capture both end here with 0, and only the failure leaves an
  // exception pending. A result of 0 therefore does not prove that the registry was called.
  ComponentPtr record = ownComponent(getVeskComponent(env, component));
  if (!record) return 0;
  // Read before op runs, because the registry may change record->parent and the write-back has to
  // know what the object held originally.
  bool hadParent = record->parent != nullptr;
  std::optional<jint> status = op(record.get());
  if (!status) return 0;
  // The write-back does not depend on the status, so a call that returned an error code still
  // refreshes the object. An exception raised here stays pending, and Java then sees it instead of
  // the returned number.
  if (writeBack == WriteBack::yes) writeBackInto(env, component, record.get(), hadParent);
  return *status;
}

// Two component arguments; only the first is ever written back, and the
// first record is released before the second.
template <class Op>
jint withTwoComponents(JNIEnv *env, jobject first, jobject second, WriteBack writeBack, Op op) {
  // The second capture starts only after the first has succeeded, so it makes no JNI call with an
  // exception pending. If it fails or its argument is null, the first record is freed by its owner
  // on return.
  ComponentPtr a = ownComponent(getVeskComponent(env, first));
  if (!a) return 0;
  ComponentPtr b = ownComponent(getVeskComponent(env, second));
  if (!b) return 0;
  bool hadParent = a->parent != nullptr;
  jint status = op(a.get(), b.get());
  // The second object stays as it was, even if the registry changed its record.
  if (writeBack == WriteBack::yes) writeBackInto(env, first, a.get(), hadParent);
  // Left to scope exit, the owners would be destroyed in reverse order of declaration, b before a.
  // The explicit resets enforce the opposite order.
  a.reset();
  b.reset();
  return status;
}

// One component argument whose registry answer is published as a new object.
template <class Op>
jobject publishFromComponent(JNIEnv *env, jobject component, Op op) {
  // The record lives until op has returned, so op may publish strings or arrays that depend on it.
  // Whatever op returns must be a managed reference, never a pointer into the record.
  ComponentPtr record = ownComponent(getVeskComponent(env, component));
  if (!record) return nullptr;
  return op(record.get());
}

}  // namespace

extern "C" {

JNIEXPORT void JNICALL Java_com_tarsk_mirel_ledra_LedraAPI_n_1setAlternateRoot(JNIEnv *env, jobject, jstring root) {
  return guarded(env, "n_setAlternateRoot", [&]() -> void {
    HeapString copy;
    // A null root is not a failure: copyString succeeds with an empty owner, and the registry is
    // then called with null.
    if (!copyString(env, root, copy)) return;
    // release() gives up ownership, so nothing here frees the string after the call.
    vesk_set_alternate_root(copy.release());
  });
}

JNIEXPORT jint JNICALL Java_com_tarsk_mirel_ledra_LedraAPI_n_1register(JNIEnv *env, jobject, jobject component) {
  return guarded(env, "n_register", [&]() -> jint {
    // The write-back lets the caller's object show what vesk_register left in the record.
    return withComponent(env, component, WriteBack::yes, [](Vesk_component *c) { return std::optional<jint>(vesk_register(c)); });
  });
}

JNIEXPORT jint JNICALL Java_com_tarsk_mirel_ledra_LedraAPI_n_1unregister(JNIEnv *env, jobject, jobject component) {
  return guarded(env, "n_unregister", [&]() -> jint {
    return withComponent(env, component, WriteBack::no, [](Vesk_component *c) { return std::optional<jint>(vesk_unregister(c)); });
  });
}

JNIEXPORT jint JNICALL Java_com_tarsk_mirel_ledra_LedraAPI_n_1componentsEqual(JNIEnv *env, jobject, jobject a, jobject b) {
  return guarded(env, "n_componentsEqual", [&]() -> jint {
    // The registry compares two separately captured records, even when a and b are the same Java
    // object. Since 0 is also returned for a null argument or a failed capture, it is not purely
    // the registry's answer.
    return withTwoComponents(env, a, b, WriteBack::no, vesk_components_equal);
  });
}

JNIEXPORT void JNICALL Java_com_tarsk_mirel_ledra_LedraAPI_n_1setParent(JNIEnv *env, jobject, jobject component,
                                                                       jobject parent) {
  return guarded(env, "n_setParent", [&]() -> void {
    // The constant 0 only satisfies the helper's need for a status and is discarded. A null parent
    // ends the call before vesk_set_parent, so passing null does not remove an existing parent.
    withTwoComponents(env, component, parent, WriteBack::yes, [](Vesk_component *c, Vesk_component *p) {
      vesk_set_parent(c, p);
      return 0;
    });
  });
}

JNIEXPORT jint JNICALL Java_com_tarsk_mirel_ledra_LedraAPI_n_1addChildComponent(JNIEnv *env, jobject, jobject component,
                                                                               jobject child) {
  return guarded(env, "n_addChildComponent", [&]() -> jint {
    // Argument order matters: component is the object refreshed afterwards, while the Java child
    // object is not updated.
    return withTwoComponents(env, component, child, WriteBack::yes, vesk_add_child_component);
  });
}

JNIEXPORT jint JNICALL Java_com_tarsk_mirel_ledra_LedraAPI_n_1removeChildComponent(JNIEnv *env, jobject,
                                                                                  jobject component, jobject child) {
  return guarded(env, "n_removeChildComponent", [&]() -> jint {
    return withTwoComponents(env, component, child, WriteBack::yes, vesk_remove_child_component);
  });
}

JNIEXPORT jint JNICALL Java_com_tarsk_mirel_ledra_LedraAPI_n_1addDependentComponent(JNIEnv *env, jobject,
                                                                                   jobject component, jobject dependent) {
  return guarded(env, "n_addDependentComponent", [&]() -> jint {
    return withTwoComponents(env, component, dependent, WriteBack::yes, vesk_add_dependent_component);
  });
}

JNIEXPORT jint JNICALL Java_com_tarsk_mirel_ledra_LedraAPI_n_1removeDependentComponent(JNIEnv *env, jobject,
                                                                                      jobject component,
                                                                                      jobject dependent) {
  return guarded(env, "n_removeDependentComponent", [&]() -> jint {
    return withTwoComponents(env, component, dependent, WriteBack::yes, vesk_remove_dependent_component);
  });
}

JNIEXPORT jint JNICALL Java_com_tarsk_mirel_ledra_LedraAPI_n_1addRequiredComponent(JNIEnv *env, jobject,
                                                                                  jobject component, jobject required) {
  return guarded(env, "n_addRequiredComponent", [&]() -> jint {
    return withTwoComponents(env, component, required, WriteBack::yes, vesk_add_required_component);
  });
}

JNIEXPORT jint JNICALL Java_com_tarsk_mirel_ledra_LedraAPI_n_1removeRequiredComponent(JNIEnv *env, jobject,
                                                                                     jobject component,
                                                                                     jobject required) {
  return guarded(env, "n_removeRequiredComponent", [&]() -> jint {
    return withTwoComponents(env, component, required, WriteBack::yes, vesk_remove_required_component);
  });
}

JNIEXPORT jint JNICALL Java_com_tarsk_mirel_ledra_LedraAPI_n_1addCompatibleVersion(JNIEnv *env, jobject,
                                                                                  jobject component, jstring version) {
  return guarded(env, "n_addCompatibleVersion", [&]() -> jint {
    return withComponent(env, component, WriteBack::no, [&](Vesk_component *c) -> std::optional<jint> {
      HeapString v;
      // The string is copied after the component is captured, so a component failure is reported
      // first. An empty optional makes the helper return 0 without a registry call or a
      // write-back.
      if (!copyString(env, version, v)) return std::nullopt;
      return vesk_add_compatible_version(c, v.release());
    });
  });
}

JNIEXPORT jint JNICALL Java_com_tarsk_mirel_ledra_LedraAPI_n_1removeCompatibleVersion(JNIEnv *env, jobject,
                                                                                     jobject component,
                                                                                     jstring version) {
  return guarded(env, "n_removeCompatibleVersion", [&]() -> jint {
    return withComponent(env, component, WriteBack::yes, [&](Vesk_component *c) -> std::optional<jint> {
      HeapString v;
      if (!copyString(env, version, v)) return std::nullopt;
      // The registry receives ownership of the copy whatever status it returns, so this code must
      // not free it on an error.
      return vesk_remove_compatible_version(c, v.release());
    });
  });
}

JNIEXPORT jint JNICALL Java_com_tarsk_mirel_ledra_LedraAPI_n_1setData(JNIEnv *env, jobject, jobject component,
                                                                     jstring key, jstring value) {
  return guarded(env, "n_setData", [&]() -> jint {
    return withComponent(env, component, WriteBack::yes, [&](Vesk_component *c) -> std::optional<jint> {
      HeapString k, v;
      // Both copies are made before either is released. If the value cannot be copied, k still
      // owns the key and frees it, and the short-circuit avoids copying the value with an
      // exception pending.
      if (!copyString(env, key, k) || !copyString(env, value, v)) return std::nullopt;
      return vesk_set_data(c, k.release(), v.release());
    });
  });
}

JNIEXPORT jstring JNICALL Java_com_tarsk_mirel_ledra_LedraAPI_n_1getData(JNIEnv *env, jobject, jobject component,
                                                                        jstring key) {
  return guarded(env, "n_getData", [&]() -> jstring {
    // The cast is valid because the lambda yields only null or the jstring from NewStringUTF; the
    // shared helper merely returns the wider jobject type.
    return static_cast<jstring>(publishFromComponent(env, component, [&](Vesk_component *c) -> jobject {
      HeapString k;
      if (!copyString(env, key, k)) return nullptr;
      // The value stays the registry's; NewStringUTF copies it while the
      // record is still held.
      const char *value = vesk_get_data(c, k.release());
      // A null value becomes a Java null with no exception, the same result as for a null
      // component.
      return value ? env->NewStringUTF(value) : nullptr;
    }));
  });
}

JNIEXPORT jobject JNICALL Java_com_tarsk_mirel_ledra_LedraAPI_n_1createComponent(JNIEnv *env, jobject, jstring id) {
  return guarded(env, "n_createComponent", [&]() -> jobject {
    HeapString copy;
    if (!copyString(env, id, copy)) return nullptr;
    // The record is only a source for the Java object and is freed on return. If no record could
    // be made, the conversion of null gives a null result.
    ComponentPtr record = ownComponent(vesk_create_component(copy.release()));
    return getRegistryComponent(env, record.get());
  });
}

JNIEXPORT jobject JNICALL Java_com_tarsk_mirel_ledra_LedraAPI_n_1get(JNIEnv *env, jobject, jobject query) {
  return guarded(env, "n_get", [&]() -> jobject {
    QueryPtr q(getVeskQuery(env, query), freeVeskQuery);
    if (!q) return nullptr;
    // The record returned by vesk_get belongs to this method and must be freed here. A null answer
    // is passed on as a Java null.
    ComponentPtr found = ownComponent(vesk_get(q.get()));
    jobject result = getRegistryComponent(env, found.get());
    found.reset();  // the returned record goes before the query
    return result;
  });
}

JNIEXPORT jobject JNICALL Java_com_tarsk_mirel_ledra_LedraAPI_n_1getParent(JNIEnv *env, jobject, jobject component) {
  return guarded(env, "n_getParent", [&]() -> jobject {
    ComponentPtr record = ownComponent(getVeskComponent(env, component));
    if (!record) return nullptr;
    ComponentPtr parent = ownComponent(vesk_get_parent(record.get()));
    jobject result = getRegistryComponent(env, parent.get());
    // Publication must come before this, while both records are still held. Without the explicit
    // reset, the parent would be destroyed first, being declared later.
    record.reset();  // the captured record goes before the parent
    return result;
  });
}

JNIEXPORT jobjectArray JNICALL Java_com_tarsk_mirel_ledra_LedraAPI_n_1getAll(JNIEnv *env, jobject) {
  return guarded(env, "n_getAll", [&]() -> jobjectArray {
    // With no component argument there is nothing to capture. A null answer gives Java null, and
    // an array holding just its terminator gives an empty Java array.
    return getRegistryComponentArrayFromArray(env, vesk_get_all());
  });
}

JNIEXPORT jobjectArray JNICALL Java_com_tarsk_mirel_ledra_LedraAPI_n_1getChildComponents(JNIEnv *env, jobject,
                                                                                        jobject component) {
  return guarded(env, "n_getChildComponents", [&]() -> jobjectArray {
    return static_cast<jobjectArray>(publishFromComponent(env, component, [env](Vesk_component *c) -> jobject {
      // The conversion runs inside the callback so that it finishes before the captured record is
      // freed.
      return getRegistryComponentArrayFromArray(env, vesk_get_child_components(c));
    }));
  });
}

JNIEXPORT jobjectArray JNICALL Java_com_tarsk_mirel_ledra_LedraAPI_n_1getDependentComponents(JNIEnv *env, jobject,
                                                                                            jobject component) {
  return guarded(env, "n_getDependentComponents", [&]() -> jobjectArray {
    return static_cast<jobjectArray>(publishFromComponent(env, component, [env](Vesk_component *c) -> jobject {
      return getRegistryComponentArrayFromArray(env, vesk_get_dependent_components(c));
    }));
  });
}

JNIEXPORT jobjectArray JNICALL Java_com_tarsk_mirel_ledra_LedraAPI_n_1getRequiredComponents(JNIEnv *env, jobject,
                                                                                           jobject component) {
  return guarded(env, "n_getRequiredComponents", [&]() -> jobjectArray {
    return static_cast<jobjectArray>(publishFromComponent(env, component, [env](Vesk_component *c) -> jobject {
      return getRegistryComponentArrayFromArray(env, vesk_get_required_components(c));
    }));
  });
}

JNIEXPORT jobject JNICALL Java_com_tarsk_mirel_ledra_LedraAPI_n_1getCompatibleVersions(JNIEnv *env, jobject,
                                                                                      jobject component) {
  return guarded(env, "n_getCompatibleVersions", [&]() -> jobject {
    return publishFromComponent(env, component, [env](Vesk_component *c) {
      // The strings become managed copies here, so the returned Vector does not depend on the
      // record.
      return getStringVectorFromArray(env, vesk_get_compatible_versions(c));
    });
  });
}

JNIEXPORT jobject JNICALL Java_com_tarsk_mirel_ledra_LedraAPI_n_1getDataPairs(JNIEnv *env, jobject, jobject component) {
  return guarded(env, "n_getDataPairs", [&]() -> jobject {
    return publishFromComponent(env, component, [env](Vesk_component *c) {
      return getAppDataVectorFromArray(env, vesk_get_data_pairs(c));
    });
  });
}

}  // extern "C"
