// Query records: made and released by the bridge alone; the registry only
// reads them.
#include <cstdlib>

#include "publish.h"

using namespace ledra;

namespace {

// The five fields of obj, read from the managed class `declared` when obj
// is one (see fieldClass).
Vesk_query *captureQuery(JNIEnv *env, jobject query, const char *declared) {
  if (!query) return nullptr;
  QueryPtr record(static_cast<Vesk_query *>(std::calloc(1, sizeof(Vesk_query))), freeVeskQuery);
  if (!record) {
    raiseOutOfMemory(env);
    return nullptr;
  }
  Local<jclass> cls = fieldClass(env, query, declared);
  Vesk_query *q = record.get();
  if (!readString(env, query, cls.get(), "id", q->id) ||
      !readString(env, query, cls.get(), "uniqueName", q->unique_name) ||
      !readString(env, query, cls.get(), "version", q->version) ||
      !readString(env, query, cls.get(), "location", q->location) ||
      !readInt(env, query, cls.get(), "instance", q->instance))
    return nullptr;
  return record.release();
}

}  // namespace

extern "C" {

Vesk_query *getVeskQuery(JNIEnv *env, jobject query) {
  return captureQuery(env, query, "com/tarsk/mirel/ledra/RegistryQuery");
}

void freeVeskQuery(Vesk_query *query) {
  if (!query) return;
  std::free(query->id);
  std::free(query->unique_name);
  std::free(query->version);
  std::free(query->location);
  std::free(query);
}

Vesk_query *getVeskQueryFromRegistryComponent(JNIEnv *env, jobject component) {
  // A component has the same five fields under the same names.
  return captureQuery(env, component, "com/tarsk/mirel/ledra/RegistryComponent");
}

jobject getRegQuery(JNIEnv *env, Vesk_query *query) {
  if (!query) return nullptr;
  Local<jstring> id(env, newStringOrNull(env, query->id));
  if (env->ExceptionCheck()) return nullptr;
  Local<jstring> uniqueName(env, newStringOrNull(env, query->unique_name));
  if (env->ExceptionCheck()) return nullptr;
  Local<jstring> version(env, newStringOrNull(env, query->version));
  if (env->ExceptionCheck()) return nullptr;
  Local<jstring> location(env, newStringOrNull(env, query->location));
  if (env->ExceptionCheck()) return nullptr;
  return newObject(env, "com/tarsk/mirel/ledra/RegistryQuery",
                   "(Ljava/lang/String;ILjava/lang/String;Ljava/lang/String;Ljava/lang/String;)V", id.get(),
                   static_cast<jint>(query->instance), version.get(), uniqueName.get(), location.get());
}

}  // extern "C"
