/*
 * LedraWrapper.h - the conversion helpers that libLedraWrapper.so exports
 * beside its JNI methods.
 *
 * Capture (managed -> native) returns records the caller owns; publication
 * (native -> managed) only reads what it is given and returns new local
 * references. A null argument converts to null and raises nothing. A member
 * that a managed class lacks raises java/lang/NoSuchFieldException or
 * java/lang/NoSuchMethodException with the message "" and the function
 * returns null. Call them with no exception pending: a function stops at
 * the first exception that it raises or that a call it makes leaves
 * pending, so the caller sees that one.
 */
#ifndef LEDRA_WRAPPER_H
#define LEDRA_WRAPPER_H

#include <jni.h>

#include "vesk.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define LEDRA_EXPORT __attribute__((visibility("default")))
#else
#define LEDRA_EXPORT
#endif

/* Strings and exceptions. */

/* A malloc'd modified UTF-8 copy of s, owned by the caller; null for null,
 * or with OutOfMemoryError pending when the copy cannot be made. */
LEDRA_EXPORT char *getStringFromJString(JNIEnv *env, jstring s);
/* A copy of the String field `name` of obj, looked up in cls; null for a null
 * value, with NoSuchFieldException pending when cls has no such field, or
 * with OutOfMemoryError pending when the copy cannot be made. */
LEDRA_EXPORT char *getObjectString(JNIEnv *env, jobject obj, jclass cls, const char *name);
LEDRA_EXPORT void throwNoSuchMethodException(JNIEnv *env);
LEDRA_EXPORT void throwNoSuchFieldException(JNIEnv *env);

/* Capture. A returned component is released with vesk_free_component, which
 * also releases everything stored in it. */

LEDRA_EXPORT Vesk_component *getVeskComponent(JNIEnv *env, jobject component);
/* Released with free, after its strings. */
LEDRA_EXPORT Vesk_instance *getVeskInstance(JNIEnv *env, jobject instance);
LEDRA_EXPORT Vesk_data *getVeskData(JNIEnv *env, jobject pair);
/* Lists of the Vector field `name` of obj (looked up in cls); a list belongs
 * to the record it is stored in. */
LEDRA_EXPORT Vesk_list *getVeskInstanceList(JNIEnv *env, jobject obj, jclass cls, const char *name);
LEDRA_EXPORT Vesk_list *getVeskDataList(JNIEnv *env, jobject obj, jclass cls, const char *name);
LEDRA_EXPORT Vesk_list *getStringList(JNIEnv *env, jobject obj, jclass cls, const char *name);
/* A null-terminated array of captured components; the caller releases each
 * with vesk_free_component and the array with free. */
LEDRA_EXPORT Vesk_component **getVeskComponentArray(JNIEnv *env, jobject vector);

/* Queries: made and released by the bridge alone. */

LEDRA_EXPORT Vesk_query *getVeskQuery(JNIEnv *env, jobject query);
LEDRA_EXPORT void freeVeskQuery(Vesk_query *query);
LEDRA_EXPORT Vesk_query *getVeskQueryFromRegistryComponent(JNIEnv *env, jobject component);
LEDRA_EXPORT jobject getRegQuery(JNIEnv *env, Vesk_query *query);

/* Publication. */

LEDRA_EXPORT jobject getRegistryComponent(JNIEnv *env, Vesk_component *component);
LEDRA_EXPORT void fillRegistryComponent(JNIEnv *env, jobject target, Vesk_component *component);
LEDRA_EXPORT jobject getRegInstance(JNIEnv *env, Vesk_instance *instance);
LEDRA_EXPORT jobject getAppData(JNIEnv *env, Vesk_data *pair);
LEDRA_EXPORT jobject getRegInstanceVectorFromList(JNIEnv *env, Vesk_list *list);
LEDRA_EXPORT jobject getStringVectorFromList(JNIEnv *env, Vesk_list *list);
LEDRA_EXPORT jobject getAppDataVectorFromList(JNIEnv *env, Vesk_list *list);

/* Publication of the registry's null-terminated arrays. */

LEDRA_EXPORT jobjectArray getRegistryComponentArrayFromArray(JNIEnv *env, Vesk_component **components);
LEDRA_EXPORT jobject getStringVectorFromArray(JNIEnv *env, char **strings);
LEDRA_EXPORT jobject getRegistryComponentVectorFromArray(JNIEnv *env, Vesk_component **components);
LEDRA_EXPORT jobject getAppDataVectorFromArray(JNIEnv *env, Vesk_data **pairs);

/* Debug listings on standard output. */

LEDRA_EXPORT void printRegInstanceList(Vesk_list *list);
LEDRA_EXPORT void printRegDataList(Vesk_list *list);
LEDRA_EXPORT void *dbg(void *p);

#ifdef __cplusplus
}
#endif

#endif /* LEDRA_WRAPPER_H */
