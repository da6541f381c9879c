// Capture: managed components, instance references and data pairs become
// registry records. A capture stops at the first exception it raises or
// meets, releases everything it built, and returns null, so the caller never
// makes a JNI call with an exception pending and nothing is leaked.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "jni_support.h"

namespace ledra {

void freeInstance(Vesk_instance *instance) {
  if (!instance) return;
  std::free(instance->id);
  std::free(instance->version);
  std::free(instance);
}

void freeData(Vesk_data *pair) {
  if (!pair) return;
  std::free(pair->key);
  std::free(pair->value);
  std::free(pair);
}

namespace {

constexpr const char *kVectorSig = "Ljava/util/Vector;";

// A zero-filled block for a record the bridge allocates itself.
template <class Record>
Record *allocateRecord(JNIEnv *env) {
  Record *record = static_cast<Record *>(std::calloc(1, sizeof(Record)));
  if (!record) raiseOutOfMemory(env);
  return record;
}

// Hands the captured items to a new list, in order. The registry's contract
// is that add_element takes every item, and what it returns means nothing
// the bridge may rely on, so ownership passes with each call. Whether every
// item arrived is then read from the list itself: an item the list does not
// hold is still ours and is freed here, and the list, which can be released
// only with a record that holds it, goes to a scratch record (in `slot`,
// which says how its items are freed). The caller then sees
// IllegalStateException naming the list, rather than a record with items
// silently missing.
template <class Owned>
Vesk_list *listOf(JNIEnv *env, std::vector<Owned> &items, const char *name, Vesk_list *Vesk_component::*slot) {
  // The items' addresses, sorted, with their places: every element the
  // list holds is looked up among them. All is reserved before the list
  // exists, so that nothing fails for want of memory once ownership has
  // begun to pass, and no C++ exception leaves the bridge.
  std::vector<std::pair<void *, size_t>> ours;
  std::vector<int> statuses;
  std::vector<char> arrived;
  try {
    ours.reserve(items.size());
    statuses.reserve(items.size());
    arrived.assign(items.size(), 0);
  } catch (const std::bad_alloc &) {
    raiseOutOfMemory(env);
    return nullptr;
  }
  for (size_t i = 0; i < items.size(); ++i) ours.emplace_back(items[i].get(), i);
  std::sort(ours.begin(), ours.end());
  Vesk_list *list = _vesk_list_create();
  if (!list) {
    raiseOutOfMemory(env);
    return nullptr;
  }
  for (Owned &item : items) statuses.push_back(list->add_element(list, item.get()));
  forEachItem(list, [&](void *element) {
    auto at = std::lower_bound(ours.begin(), ours.end(), std::make_pair(element, size_t(0)));
    if (at != ours.end() && at->first == element) arrived[at->second] = 1;
    return true;  // an element not ours is the registry's own
  });
  size_t refused = items.size();
  for (size_t i = 0; i < items.size(); ++i) {
    if (arrived[i]) {
      (void)items[i].release();  // the list holds it now
    } else if (refused == items.size()) {
      refused = i;
    }
  }
  if (refused == items.size()) return list;
  ComponentPtr scratch = ownComponent(vesk_create_component(nullptr));
  if (scratch) scratch.get()->*slot = list;
  char message[200];
  std::snprintf(message, sizeof message, "the registry refused item %zu of the list %s (status %d)", refused, name,
                statuses[refused]);
  raise(env, "java/lang/IllegalStateException", message);
  return nullptr;
}

// The Vector field `name` of obj captured element by element with
// capture(index, element) -> owner of an item (empty after raising). Null
// elements are skipped. The list is created only once the walk has
// succeeded: on failure the items captured so far are freed and no list
// exists. A null Vector, or one whose size() reports no elements, gives
// the new empty list, or no list at all with nullWhenEmpty.
template <class Owned, class Capture>
Vesk_list *captureList(JNIEnv *env, jobject obj, jclass cls, const char *name, bool nullWhenEmpty,
                       Vesk_list *Vesk_component::*slot, Capture capture) {
  // The helpers are public: a C caller may hand over null, which JNI would
  // dereference.
  if (!obj || !cls || !name) return nullptr;
  jfieldID field = lookupField(env, cls, name, kVectorSig);
  if (!field) return nullptr;
  Local<jobject> vector(env, env->GetObjectField(obj, field));
  std::vector<Owned> items;
  jint count = 0;
  if (vector.get()) {
    std::optional<jint> walked = forEachElement(env, vector.get(), [&](jint index, jobject element) {
      if (!element) return true;
      Owned item = capture(index, element);
      return item && append(env, items, std::move(item));
    });
    if (!walked) return nullptr;
    count = *walked;
  }
  if (nullWhenEmpty && count < 1) return nullptr;
  return listOf(env, items, name, slot);
}

}  // namespace
}  // namespace ledra

using namespace ledra;

extern "C" {

Vesk_instance *getVeskInstance(JNIEnv *env, jobject instance) {
  if (!instance) return nullptr;
  InstancePtr record(allocateRecord<Vesk_instance>(env), freeInstance);
  if (!record) return nullptr;
  Local<jclass> cls = fieldClass(env, instance, "com/tarsk/mirel/ledra/RegistryInstance");
  if (!readString(env, instance, cls.get(), "id", record->id) ||
      !readInt(env, instance, cls.get(), "instance", record->instance) ||
      !readString(env, instance, cls.get(), "version", record->version))
    return nullptr;
  return record.release();
}

Vesk_data *getVeskData(JNIEnv *env, jobject pair) {
  if (!pair) return nullptr;
  DataPtr record(allocateRecord<Vesk_data>(env), freeData);
  if (!record) return nullptr;
  Local<jclass> cls = fieldClass(env, pair, "com/tarsk/mirel/ledra/KeyValuePair");
  if (!readString(env, pair, cls.get(), "key", record->key) ||
      !readString(env, pair, cls.get(), "value", record->value))
    return nullptr;
  return record.release();
}

Vesk_list *getVeskInstanceList(JNIEnv *env, jobject obj, jclass cls, const char *name) {
  return captureList<InstancePtr>(env, obj, cls, name, false, &Vesk_component::children, [env](jint, jobject element) {
    return InstancePtr(getVeskInstance(env, element), freeInstance);
  });
}

Vesk_list *getVeskDataList(JNIEnv *env, jobject obj, jclass cls, const char *name) {
  return captureList<DataPtr>(env, obj, cls, name, false, &Vesk_component::app_data, [env](jint, jobject element) {
    return DataPtr(getVeskData(env, element), freeData);
  });
}

Vesk_list *getStringList(JNIEnv *env, jobject obj, jclass cls, const char *name) {
  Local<jclass> stringClass(env, env->FindClass("java/lang/String"));
  if (!stringClass.get()) return nullptr;
  return captureList<HeapString>(env, obj, cls, name, true, &Vesk_component::backward_compatible, [&](jint index, jobject element) {
    HeapString copy;
    // Anything but a String here is bad input; reading it as one would
    // crash the JVM.
    if (!env->IsInstanceOf(element, stringClass.get())) {
      char message[160];
      std::snprintf(message, sizeof message, "element %d of %s is not a java.lang.String",
                    static_cast<int>(index), name);
      raise(env, "java/lang/ClassCastException", message);
      return copy;
    }
    copyString(env, static_cast<jstring>(element), copy);
    return copy;
  });
}

Vesk_component *getVeskComponent(JNIEnv *env, jobject component) {
  if (!component) return nullptr;
  Local<jclass> cls = fieldClass(env, component, "com/tarsk/mirel/ledra/RegistryComponent");
  char *id = nullptr;
  if (!readString(env, component, cls.get(), "id", id)) return nullptr;
  ComponentPtr record = ownComponent(vesk_create_component(id));
  if (!record) {
    raiseOutOfMemory(env);
    return nullptr;
  }
  Vesk_component *c = record.get();
  char *displayName = nullptr;
  if (!readString(env, component, cls.get(), "version", c->version) ||
      !readString(env, component, cls.get(), "vendor", c->vendor) ||
      !readString(env, component, cls.get(), "uniqueName", c->unique_name) ||
      !readString(env, component, cls.get(), "displayName", displayName))
    return nullptr;
  // A registration without the name would report success for less than it
  // was given. As with list items, a status other than 0 is checked against
  // the record: the name may have arrived all the same.
  bool named = displayName != nullptr;
  int added = vesk_add_display_name(c, "en", displayName);  // the registry's now, taken or not
  if (added != 0 && named && !vesk_get_display_name(c, "en")) {
    char message[120];
    std::snprintf(message, sizeof message, "the registry refused displayName (status %d)", added);
    raise(env, "java/lang/IllegalStateException", message);
    return nullptr;
  }
  if (!readString(env, component, cls.get(), "location", c->location) ||
      !readString(env, component, cls.get(), "uninstaller", c->uninstaller) ||
      !readInt(env, component, cls.get(), "instance", c->instance) ||
      !readInt(env, component, cls.get(), "componentType", c->component_type))
    return nullptr;

  jfieldID parentField = lookupField(env, cls.get(), "parent", "Lcom/tarsk/mirel/ledra/RegistryInstance;");
  if (!parentField) return nullptr;
  Local<jobject> parent(env, env->GetObjectField(component, parentField));
  if (parent.get() && !(c->parent = getVeskInstance(env, parent.get()))) return nullptr;

  // A null compatible-version list is a valid result, so only a pending
  // exception tells that it failed.
  c->backward_compatible = getStringList(env, component, cls.get(), "backwardCompatable");
  if (env->ExceptionCheck()) return nullptr;
  if (!(c->required = getVeskInstanceList(env, component, cls.get(), "required")) ||
      !(c->dependent = getVeskInstanceList(env, component, cls.get(), "dependent")) ||
      !(c->children = getVeskInstanceList(env, component, cls.get(), "children")) ||
      !(c->app_data = getVeskDataList(env, component, cls.get(), "appData")))
    return nullptr;
  return record.release();
}

Vesk_component **getVeskComponentArray(JNIEnv *env, jobject vector) {
  if (!vector) return nullptr;
  std::vector<ComponentPtr> items;
  std::optional<jint> walked = forEachElement(env, vector, [&](jint, jobject element) {
    if (!element) return true;
    ComponentPtr item = ownComponent(getVeskComponent(env, element));
    return item && append(env, items, std::move(item));
  });
  // A failed walk and a Vector that reports no elements both give no array;
  // only the first leaves an exception pending.
  if (!walked || *walked < 1) return nullptr;
  auto array = static_cast<Vesk_component **>(std::malloc((items.size() + 1) * sizeof(Vesk_component *)));
  if (!array) {
    raiseOutOfMemory(env);
    return nullptr;
  }
  size_t n = 0;
  for (ComponentPtr &item : items) array[n++] = item.release();
  array[n] = nullptr;
  return array;
}

}  // extern "C"
