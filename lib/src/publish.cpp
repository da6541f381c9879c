// Publication: registry records become managed objects. Only reads what it is
// given; every step stops at the first pending exception.
#include "publish.h"

namespace ledra {
namespace {

// Turns native registry records into Java objects through JNI. getRegistryComponent constructs the
// object and passes it to fillRegistryComponent, which calls one setter after another; parents,
// lists and key/value pairs are converted by the smaller functions below, some of them handed to
// the fill step as function pointers. No state is kept between calls, and failure is reported
// through the pending Java exception, so a null result alone does not mean an error.
constexpr const char *kVectorSetter = "(Ljava/util/Vector;)V";

// The managed class a component type code selects.
const char *componentClassName(int32_t type) {
  switch (type) {
    case VESK_TYPE_PRODUCT: return "com/tarsk/mirel/ledra/SoftwareProduct";
    case VESK_TYPE_FEATURE: return "com/tarsk/mirel/ledra/SoftwareFeature";
    case VESK_TYPE_ELEMENT: return "com/tarsk/mirel/ledra/SoftwareElement";
    // An unlisted type code still gets a class, so it is published as a plain component instead of
    // failing.
    default: return "com/tarsk/mirel/ledra/RegistryComponent";
  }
}

}  // namespace
}  // namespace ledra

using namespace ledra;

extern "C" {

// Null without an exception means the component was null; null with one pending means the string,
// class, constructor or object creation failed.
jobject getRegistryComponent(JNIEnv *env, Vesk_component *component) {
  if (!component) return nullptr;
  Local<jstring> uniqueName(env, newStringOrNull(env, component->unique_name));
  if (env->ExceptionCheck()) return nullptr;
  jobject object = newObject(env, componentClassName(component->component_type), "(Ljava/lang/String;)V",
                             uniqueName.get());
  if (!object) return nullptr;
  fillRegistryComponent(env, object, component);
  // A setter the class lacks leaves the object partly filled, with the
  // exception pending for the caller.
  return object;
}

void fillRegistryComponent(JNIEnv *env, jobject target, Vesk_component *component) {
  if (!component || !target) return;
  Local<jclass> selected(env, env->FindClass(componentClassName(component->component_type)));
  if (!selected.get()) return;
  // A setter is only ever called on an instance of the class it was found in.
  Local<jclass> own(env, env->IsInstanceOf(target, selected.get()) ? nullptr : env->GetObjectClass(target));
  // Borrowed from whichever Local holds it; both live until the function returns, so the lambdas
  // below can use it throughout. For example, a product record filled into a target that is not a
  // SoftwareProduct looks its setters up in the target's own class.
  jclass cls = own.get() ? own.get() : selected.get();

  auto call = [&](const char *name, const char *signature, auto value) {
    jmethodID setter = lookupMethod(env, cls, name, signature);
    if (!setter) return false;
    env->CallVoidMethod(target, setter, value);
    // CallVoidMethod returns nothing, so a throwing setter shows only as a pending exception.
    return !env->ExceptionCheck();
  };
  auto setText = [&](const char *name, const char *text) {
    Local<jstring> value(env, newStringOrNull(env, text));
    return !env->ExceptionCheck() && call(name, "(Ljava/lang/String;)V", value.get());
  };
  auto setInt = [&](const char *name, int32_t value) { return call(name, "(I)V", static_cast<jint>(value)); };
  // A null word leaves the target's value as it was: the setter is not
  // even looked up.
  auto setPublished = [&](const char *name, const char *signature, auto *word, jobject (*publish)(JNIEnv *, decltype(word))) {
    if (!word) return true;
    Local<jobject> value(env, publish(env, word));
    return !env->ExceptionCheck() && call(name, signature, value.get());
  };

  // The && chain stops at the first failure, because further JNI calls must not be made with an
  // exception pending. If setVendor throws, ID and version are set and everything from the unique
  // name on is untouched. The display name stays owned by the record and is null without an "en"
  // entry. Linked components go out as id, instance and version only, so publishing never recurses
  // through their own links.
  setText("setID", component->id) && setText("setVersion", component->version) &&
      setText("setVendor", component->vendor) && setText("setUniqueName", component->unique_name) &&
      setText("setDisplayName", vesk_get_display_name(component, "en")) &&
      setText("setLocation", component->location) && setText("setUninstaller", component->uninstaller) &&
      setInt("setInstanceNumber", component->instance) && setInt("setComponentType", component->component_type) &&
      setPublished("setParent", "(Lcom/tarsk/mirel/ledra/RegistryInstance;)V", component->parent, getRegInstance) &&
      setPublished("setRequiredComponents", kVectorSetter, component->required, getRegInstanceVectorFromList) &&
      setPublished("setDependentComponents", kVectorSetter, component->dependent, getRegInstanceVectorFromList) &&
      setPublished("setChildren", kVectorSetter, component->children, getRegInstanceVectorFromList) &&
      setPublished("addBackwardCompatableVersion", kVectorSetter, component->backward_compatible,
                   getStringVectorFromList) &&
      setPublished("setAppData", kVectorSetter, component->app_data, getAppDataVectorFromList);
}

jobject getRegInstance(JNIEnv *env, Vesk_instance *instance) {
  if (!instance) return nullptr;
  Local<jstring> id(env, newStringOrNull(env, instance->id));
  if (env->ExceptionCheck()) return nullptr;
  Local<jstring> version(env, newStringOrNull(env, instance->version));
  if (env->ExceptionCheck()) return nullptr;
  // The arguments are variadic, so their order and types must match the signature by hand: String,
  // int, String.
  return newObject(env, "com/tarsk/mirel/ledra/RegistryInstance", "(Ljava/lang/String;ILjava/lang/String;)V",
                   id.get(), static_cast<jint>(instance->instance), version.get());
}

jobject getAppData(JNIEnv *env, Vesk_data *pair) {
  if (!pair) return nullptr;
  Local<jstring> key(env, newStringOrNull(env, pair->key));
  if (env->ExceptionCheck()) return nullptr;
  Local<jstring> value(env, newStringOrNull(env, pair->value));
  if (env->ExceptionCheck()) return nullptr;
  return newObject(env, "com/tarsk/mirel/ledra/KeyValuePair", "(Ljava/lang/String;Ljava/lang/String;)V", key.get(),
                   value.get());
}

// Null items are skipped: three items with a null in the middle give a Vector of two. A null list
// gives null, not an empty Vector.
jobject getRegInstanceVectorFromList(JNIEnv *env, Vesk_list *list) {
  return publishList<Vesk_instance>(env, list, true, [env](Vesk_instance *i) { return getRegInstance(env, i); });
}

// Null items stay as null elements, keeping positions, and the lambda is never called for them.
jobject getStringVectorFromList(JNIEnv *env, Vesk_list *list) {
  return publishList<char>(env, list, false, [env](char *s) -> jobject { return env->NewStringUTF(s); });
}

jobject getAppDataVectorFromList(JNIEnv *env, Vesk_list *list) {
  return publishList<Vesk_data>(env, list, false, [env](Vesk_data *d) { return getAppData(env, d); });
}

}  // extern "C"
