// Shared harness of the bridge suites: one embedded JVM per process, small
// JNI helpers to build and read managed objects, and views of the double's
// log.
#ifndef LEDRA_BRIDGE_SUPPORT_H
#define LEDRA_BRIDGE_SUPPORT_H

#include <gtest/gtest.h>
#include <jni.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "LedraWrapper.h"
#include "com_tarsk_mirel_ledra_LedraAPI.h"
#include "vesk_double.h"

namespace bt {

// The process's JVM (created on first use with the suite's options) and the
// main thread's environment.
JNIEnv *env();
JavaVM *vm();

jclass cls(const char *name);
jstring jstr(const char *utf);
jstring jstr16(const std::u16string &s);
std::optional<std::string> str(jstring s);
// Builds an object with the given constructor signature.
jobject make(const char *cls, const char *sig, ...);
void call(jobject obj, const char *name, const char *sig, ...);
jobject callObj(jobject obj, const char *name, const char *sig, ...);
jint callInt(jobject obj, const char *name, const char *sig, ...);
jobject callStatic(const char *cls, const char *name, const char *sig, ...);

// Fields, looked up on the object's own class.
void setStr(jobject obj, const char *field, const char *value);
void setInt(jobject obj, const char *field, jint value);
void setObj(jobject obj, const char *field, const char *sig, jobject value);
std::optional<std::string> getStr(jobject obj, const char *field);
jint getInt(jobject obj, const char *field);
jobject getObj(jobject obj, const char *field, const char *sig);

// Managed values.
jobject vec(std::initializer_list<jobject> items);
jobject inst(const char *id, jint n, const char *version);
jobject kvp(const char *key, const char *value);
jobject boxed(jint v);
// Vectors that misbehave (ledratest.OddVector), each holding one element.
jobject throwingVector(bool failSize, jobject element);  // else elementAt() throws
jobject misreportingVector(jint reported, jobject element);
std::string toString(jobject obj);  // "null" for null
std::string className(jobject obj);
jint vecSize(jobject v);
jobject vecAt(jobject v, jint i);
// The "calls" log of a RecordingComponent, PlainTarget or variant class.
std::string recorded(jobject obj);

// A component built through its real constructor and setters.
struct ComponentFields {
  const char *cls = "com/tarsk/mirel/ledra/RegistryComponent";
  const char *uniqueName = "u";
  const char *id = "id";
  const char *version = nullptr;
  const char *vendor = nullptr;
  const char *displayName = nullptr;
  const char *location = nullptr;
  const char *uninstaller = nullptr;
  jint instance = 0;
  std::optional<jint> type;  // left as the constructor set it when empty
};
jobject component(const ComponentFields &fields);

// The pending exception, taken (cleared); empty when none was pending.
struct Thrown {
  std::string cls;                 // e.g. "java.lang.NoSuchFieldException"
  std::optional<std::string> msg;  // getMessage(); nullopt for null
};
std::optional<Thrown> takeException();

// Names of the logged calls, without the list iteration calls (unless
// asked for), optionally from a start index.
std::vector<std::string> ops(bool with_iteration = false, size_t from = 0);
std::vector<const vesk_double_call *> calls(const char *op);
const vesk_double_call *lastCall(const char *op);
std::vector<long> freedSerials();
std::string anomalies();

// Bytes of a heap string, for byte-exact comparisons.
std::vector<unsigned char> bytes(const char *s);

// Stdout of fn, read from fd 1 without flushing stdio afterwards, so that
// output left in a stdio buffer is not seen.
template <class F>
std::string captureStdout(F fn);
std::string captureStdoutImpl(void (*fn)(void *), void *ctx);
template <class F>
std::string captureStdout(F fn) {
  return captureStdoutImpl([](void *c) { (*static_cast<F *>(c))(); }, &fn);
}

// A local frame for one iteration of a table, so that a long table does
// not outgrow the frame the test runs in.
struct LocalFrame {
  explicit LocalFrame(jint capacity = 128) { env()->PushLocalFrame(capacity); }
  ~LocalFrame() { env()->PopLocalFrame(nullptr); }
  LocalFrame(const LocalFrame &) = delete;
  LocalFrame &operator=(const LocalFrame &) = delete;
};

// Native blocks made the way the bridge makes them (malloc'd, owned by the
// record or list they are handed to), for records a test publishes.
char *heapCopy(const char *s);
Vesk_instance *newInstance(const char *id, int32_t n, const char *version);
Vesk_data *newData(const char *key, const char *value);
// A record as the registry would hand one back.
Vesk_component *registryRecord(const char *id, int32_t type, const char *unique = "un");

// Native text as the tests show it: quoted, or null; an instance as
// id#instance/version.
std::string opt(const char *s);
std::string describe(const Vesk_instance *i);

// Each test starts from a fresh double and its own local frame, and must
// leave no exception pending and no misuse of the double behind.
class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  JNIEnv *e = nullptr;
  // Live counts of the double all back to zero.
  static void expectNoLeaks();
};

}  // namespace bt

#endif
