/*
 * Gives the bridge tests one Java VM, short helpers for managed objects, and views of the registry
 * double's log. The VM starts at the first call of env() and then serves the whole process, so the
 * tests share it. Helpers that look up or run managed code report problems as test failures and
 * return null, zero or nothing, so a test goes on unless it asserts. BridgeTest brackets each
 * test: it resets the double and opens a local reference frame, then checks for pending exceptions
 * and misuse before closing the frame and resetting again.
 */
#include "support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#ifndef LEDRA_TEST_JVM_OPTIONS
#error "LEDRA_TEST_JVM_OPTIONS must be defined by the build"
#endif

namespace bt {
namespace {

// Both are set once by create(). A JNIEnv is valid only on the thread it belongs to, so the
// helpers must run on the thread that first called env().
JavaVM *g_vm = nullptr;
JNIEnv *g_env = nullptr;

// Empty pieces are dropped, so "a||b" gives a and b, and an empty string gives no options at all.
std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep))
    if (!cur.empty()) out.push_back(cur);
  return out;
}

void create() {
  std::vector<std::string> opts = split(LEDRA_TEST_JVM_OPTIONS, '|');
  bool checked = false;
  // The option must match exactly. Without checked JNI many wrong calls would pass unnoticed, so
  // create() refuses to start.
  for (auto &o : opts) checked = checked || o == "-Xcheck:jni";
  if (!checked) {
    fprintf(stderr, "the test JVM must run with -Xcheck:jni\n");
    abort();
  }
  // A suite run against managed class variants is given its class path.
  const char *classpath = std::getenv("LEDRA_TEST_CLASSPATH");
  opts.push_back(std::string("-Djava.class.path=") + (classpath ? classpath : LEDRA_TEST_CLASSPATH));
  opts.push_back(std::string("-Djava.library.path=") + LEDRA_BRIDGE_DIR);
  opts.push_back("-Xshare:auto");
  // These entries point into the strings of opts, so opts must be complete by now: another
  // push_back could move the strings and leave the pointers dangling.
  std::vector<JavaVMOption> vmopts(opts.size());
  for (size_t i = 0; i < opts.size(); ++i) {
    vmopts[i].optionString = const_cast<char *>(opts[i].c_str());
    vmopts[i].extraInfo = nullptr;
  }
  JavaVMInitArgs args;
  args.version = JNI_VERSION_10;
  args.nOptions = static_cast<jint>(vmopts.size());
  args.options = vmopts.data();
  // An option the VM doesn't know makes creation fail, and so aborts the run, instead of being
  // skipped.
  args.ignoreUnrecognized = JNI_FALSE;
  void *penv = nullptr;
  if (JNI_CreateJavaVM(&g_vm, &penv, &args) != JNI_OK) {
    fprintf(stderr, "JNI_CreateJavaVM failed\n");
    abort();
  }
  g_env = static_cast<JNIEnv *>(penv);
}

// Managed code run by a helper must not throw; checked JNI also wants the
// check made before the next call.
void settle(const char *what) {
  JNIEnv *e = g_env;
  if (e->ExceptionCheck()) {
    // ExceptionDescribe prints the exception and also clears it, so the next JNI call is allowed
    // and TearDown doesn't report it a second time.
    e->ExceptionDescribe();
    ADD_FAILURE() << what << " threw";
  }
}

// The search starts at the object's runtime class and includes inherited methods. On failure the
// result is null and the test is already marked as failed, so callers just return.
jmethodID method(jobject obj, const char *name, const char *sig) {
  JNIEnv *e = env();
  jclass c = e->GetObjectClass(obj);
  jmethodID m = e->GetMethodID(c, name, sig);
  // JNI permits this call even while the error of a failed lookup is pending.
  e->DeleteLocalRef(c);
  if (!m) {
    e->ExceptionDescribe();
    ADD_FAILURE() << "no method " << name << sig;
  }
  return m;
}

// Finds private and inherited fields too. If a subclass declares a field of the same name and
// type, that one is found, as the search starts at the runtime class.
jfieldID field(jobject obj, const char *name, const char *sig) {
  JNIEnv *e = env();
  jclass c = e->GetObjectClass(obj);
  jfieldID f = e->GetFieldID(c, name, sig);
  e->DeleteLocalRef(c);
  if (!f) {
    e->ExceptionClear();
    ADD_FAILURE() << "no field " << name << " " << sig;
  }
  return f;
}

}  // namespace

JNIEnv *env() {
  if (!g_env) create();
  return g_env;
}

JavaVM *vm() {
  // Called for its effect: it creates the VM if needed, which sets g_vm.
  env();
  return g_vm;
}

jclass cls(const char *name) {
  // With no managed caller on the stack, FindClass uses the system class loader, which is why the
  // test classes have to be on java.class.path.
  jclass c = env()->FindClass(name);
  if (!c) {
    env()->ExceptionDescribe();
    ADD_FAILURE() << "class not found: " << name;
  }
  return c;
}

// Null stays null, so callers can pass an absent string straight through to a constructor or
// setter.
jstring jstr(const char *utf) { return utf ? env()->NewStringUTF(utf) : nullptr; }

// The length is passed explicitly, so a U+0000 inside the text is kept, and surrogate halves go
// through unchanged.
jstring jstr16(const std::u16string &s) {
  return env()->NewString(reinterpret_cast<const jchar *>(s.data()), static_cast<jsize>(s.size()));
}

// Keeps a null string apart from an empty one. The bytes are modified UTF-8, where U+0000 is C0
// 80, so building the std::string doesn't stop early at it.
std::optional<std::string> str(jstring s) {
  if (!s) return std::nullopt;
  const char *c = env()->GetStringUTFChars(s, nullptr);
  std::string out(c);
  env()->ReleaseStringUTFChars(s, c);
  return out;
}

// The compiler can't check the variable arguments against sig, so their number and types must
// match it. The result is null if the class or constructor is missing or the constructor throws.
jobject make(const char *name, const char *sig, ...) {
  JNIEnv *e = env();
  jclass c = cls(name);
  if (!c) return nullptr;
  jmethodID ctor = e->GetMethodID(c, "<init>", sig);
  if (!ctor) {
    e->ExceptionDescribe();
    ADD_FAILURE() << "no constructor " << name << sig;
    return nullptr;
  }
  va_list ap;
  va_start(ap, sig);
  jobject o = e->NewObjectV(c, ctor, ap);
  va_end(ap);
  settle(name);
  e->DeleteLocalRef(c);
  return o;
}

void call(jobject obj, const char *name, const char *sig, ...) {
  jmethodID m = method(obj, name, sig);
  if (!m) return;
  va_list ap;
  va_start(ap, sig);
  env()->CallVoidMethodV(obj, m, ap);
  va_end(ap);
  settle(name);
}

// The result is a local reference, which lives until the enclosing frame is popped.
jobject callObj(jobject obj, const char *name, const char *sig, ...) {
  jmethodID m = method(obj, name, sig);
  if (!m) return nullptr;
  va_list ap;
  va_start(ap, sig);
  jobject r = env()->CallObjectMethodV(obj, m, ap);
  va_end(ap);
  settle(name);
  return r;
}

// A result of 0 may also mean that the method is missing, but then a failure has been recorded.
jint callInt(jobject obj, const char *name, const char *sig, ...) {
  jmethodID m = method(obj, name, sig);
  if (!m) return 0;
  va_list ap;
  va_start(ap, sig);
  jint r = env()->CallIntMethodV(obj, m, ap);
  va_end(ap);
  settle(name);
  return r;
}

jobject callStatic(const char *name, const char *mname, const char *sig, ...) {
  JNIEnv *e = env();
  jclass c = cls(name);
  jmethodID m = e->GetStaticMethodID(c, mname, sig);
  if (!m) {
    e->ExceptionDescribe();
    ADD_FAILURE() << "no static method " << mname << sig;
    return nullptr;
  }
  va_list ap;
  va_start(ap, sig);
  jobject r = e->CallStaticObjectMethodV(c, m, ap);
  va_end(ap);
  settle(mname);
  e->DeleteLocalRef(c);
  return r;
}

// Writes the field directly and runs no setter, so a test can put an object into a state its
// methods might not produce.
void setStr(jobject obj, const char *name, const char *value) {
  jfieldID f = field(obj, name, "Ljava/lang/String;");
  if (!f) return;
  jstring s = jstr(value);
  env()->SetObjectField(obj, f, s);
  if (s) env()->DeleteLocalRef(s);
}

void setInt(jobject obj, const char *name, jint value) {
  if (jfieldID f = field(obj, name, "I")) env()->SetIntField(obj, f, value);
}

void setObj(jobject obj, const char *name, const char *sig, jobject value) {
  if (jfieldID f = field(obj, name, sig)) env()->SetObjectField(obj, f, value);
}

// An empty result means a null field, or a missing one, in which case field() has recorded a
// failure.
std::optional<std::string> getStr(jobject obj, const char *name) {
  jfieldID f = field(obj, name, "Ljava/lang/String;");
  if (!f) return std::nullopt;
  auto s = static_cast<jstring>(env()->GetObjectField(obj, f));
  auto out = str(s);
  if (s) env()->DeleteLocalRef(s);
  return out;
}

jint getInt(jobject obj, const char *name) {
  jfieldID f = field(obj, name, "I");
  return f ? env()->GetIntField(obj, f) : 0;
}

jobject getObj(jobject obj, const char *name, const char *sig) {
  jfieldID f = field(obj, name, sig);
  return f ? env()->GetObjectField(obj, f) : nullptr;
}

// Null items are allowed, since Vector accepts them, and keep their place in the order.
jobject vec(std::initializer_list<jobject> items) {
  jobject v = make("java/util/Vector", "()V");
  jmethodID add = method(v, "add", "(Ljava/lang/Object;)Z");
  for (jobject o : items) {
    env()->CallBooleanMethod(v, add, o);
    settle("Vector.add");
  }
  return v;
}

jobject inst(const char *id, jint n, const char *version) {
  return make("com/tarsk/mirel/ledra/RegistryInstance", "(Ljava/lang/String;ILjava/lang/String;)V",
              jstr(id), n, jstr(version));
}

jobject kvp(const char *key, const char *value) {
  return make("com/tarsk/mirel/ledra/KeyValuePair", "(Ljava/lang/String;Ljava/lang/String;)V",
              jstr(key), jstr(value));
}

jobject boxed(jint v) { return make("java/lang/Integer", "(I)V", v); }

namespace {
// The wrappers below choose the mode: 0 or 1 for a vector that throws, 2 for one that reports a
// false size. The array has one slot, which NewObjectArray fills with element.
jobject oddVector(jint mode, jint reported, jobject element) {
  jobjectArray items = env()->NewObjectArray(1, cls("java/lang/Object"), element);
  return make("ledratest/OddVector", "(II[Ljava/lang/Object;)V", mode, reported, items);
}
}  // namespace

jobject throwingVector(bool failSize, jobject element) { return oddVector(failSize ? 0 : 1, 0, element); }

jobject misreportingVector(jint reported, jobject element) { return oddVector(2, reported, element); }

std::string toString(jobject obj) {
  if (!obj) return "null";
  auto s = static_cast<jstring>(callObj(obj, "toString", "()Ljava/lang/String;"));
  return str(s).value_or("null");
}

// Class.getName uses dots, and gives arrays a form such as [Ljava.lang.Object; with brackets and
// semicolon.
std::string className(jobject obj) {
  if (!obj) return "null";
  JNIEnv *e = env();
  jclass c = e->GetObjectClass(obj);
  auto s = static_cast<jstring>(callObj(c, "getName", "()Ljava/lang/String;"));
  return str(s).value_or("?");
}

jint vecSize(jobject v) { return callInt(v, "size", "()I"); }

jobject vecAt(jobject v, jint i) { return callObj(v, "elementAt", "(I)Ljava/lang/Object;", i); }

std::string recorded(jobject obj) {
  auto s = static_cast<jstring>(callObj(obj, "log", "()Ljava/lang/String;"));
  return str(s).value_or("");
}

// The unique name goes in through the constructor and the rest through setters. The type is set
// only if given, so otherwise the value from the class's constructor stays.
jobject component(const ComponentFields &s) {
  jobject c = make(s.cls, "(Ljava/lang/String;)V", jstr(s.uniqueName));
  const char *sig = "(Ljava/lang/String;)V";
  call(c, "setID", sig, jstr(s.id));
  call(c, "setVersion", sig, jstr(s.version));
  call(c, "setVendor", sig, jstr(s.vendor));
  call(c, "setDisplayName", sig, jstr(s.displayName));
  call(c, "setLocation", sig, jstr(s.location));
  call(c, "setUninstaller", sig, jstr(s.uninstaller));
  call(c, "setInstanceNumber", "(I)V", s.instance);
  if (s.type) call(c, "setComponentType", "(I)V", *s.type);
  return c;
}

std::optional<Thrown> takeException() {
  JNIEnv *e = env();
  jthrowable t = e->ExceptionOccurred();
  if (!t) return std::nullopt;
  // Must come before className and getMessage below, because managed code may not be called while
  // an exception is pending.
  e->ExceptionClear();
  Thrown out;
  out.cls = className(t);
  auto m = static_cast<jstring>(callObj(t, "getMessage", "()Ljava/lang/String;"));
  out.msg = str(m);
  return out;
}

// Passing an earlier call count as from limits the result to later calls. The three iterator
// operations are left out unless asked for, so that a test needn't depend on how lists are walked.
std::vector<std::string> ops(bool with_iteration, size_t from) {
  std::vector<std::string> out;
  for (size_t i = from; i < vesk_double_call_count(); ++i) {
    std::string op = vesk_double_call_at(i)->op;
    if (!with_iteration &&
        (op == "reset_iterator" || op == "has_more_elements" || op == "next_element"))
      continue;
    out.push_back(op);
  }
  return out;
}

std::vector<const vesk_double_call *> calls(const char *op) {
  std::vector<const vesk_double_call *> out;
  for (size_t i = 0; i < vesk_double_call_count(); ++i)
    if (std::strcmp(vesk_double_call_at(i)->op, op) == 0) out.push_back(vesk_double_call_at(i));
  return out;
}

// Null if the operation was never logged, so check it before reading a field.
const vesk_double_call *lastCall(const char *op) {
  auto all = calls(op);
  return all.empty() ? nullptr : all.back();
}

// Serials appear in the order of the calls, so a test can check the order of release as well as
// the set.
std::vector<long> freedSerials() {
  std::vector<long> out;
  for (auto *c : calls("vesk_free_component")) out.push_back(c->rec[0]);
  return out;
}

std::string anomalies() {
  std::string out;
  for (size_t i = 0; i < vesk_double_anomaly_count(); ++i)
    out += std::string(vesk_double_anomaly(i)) + "\n";
  return out;
}

// Unsigned values let bytes such as 0xC0 compare equal to the expected constants. Null and "" both
// give an empty vector.
std::vector<unsigned char> bytes(const char *s) {
  if (!s) return {};
  return std::vector<unsigned char>(s, s + std::strlen(s));
}

std::string captureStdoutImpl(void (*fn)(void *), void *ctx) {
  // Sends text that is already buffered to the real stdout first, or it could end up in the
  // capture.
  fflush(stdout);
  char path[] = "/tmp/ledra-stdout-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) {
    ADD_FAILURE() << "mkstemp failed";
    return {};
  }
  // The file loses its name at once but lives on until its last descriptor is closed, so nothing
  // is left behind in /tmp.
  unlink(path);
  // Redirection happens at descriptor 1, so output that bypasses stdio is captured as well. The
  // saved copy is what brings the real stdout back.
  int saved = dup(1);
  dup2(fd, 1);
  fn(ctx);
  // No fflush here: what the code under test left buffered is not its output.
  dup2(saved, 1);
  close(saved);
  std::string out;
  // The duplicated descriptors share one file offset, which now stands after the last byte
  // written, so reading must first go back to the start.
  lseek(fd, 0, SEEK_SET);
  char buf[4096];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fd);
  return out;
}

void BridgeTest::SetUp() {
  e = env();
  vesk_double_reset();
  // Local references made by a test collect in this frame and are released together in TearDown.
  ASSERT_EQ(e->PushLocalFrame(256), 0);
}

void BridgeTest::TearDown() {
  // Runs first, because the JNI calls that follow need the exception cleared.
  if (auto t = takeException())
    ADD_FAILURE() << "exception left pending: " << t->cls << ": " << t->msg.value_or("(null)");
  // Read before the reset below, which prepares the double for the next test.
  std::string a = anomalies();
  EXPECT_TRUE(a.empty()) << "the double saw misuse:\n" << a;
  e->PopLocalFrame(nullptr);
  vesk_double_reset();
}

// Not part of TearDown, so a test that wants this check must call it, after releasing its own
// records and lists.
void BridgeTest::expectNoLeaks() {
  EXPECT_EQ(vesk_double_live_records(), 0) << "records left alive";
  EXPECT_EQ(vesk_double_live_lists(), 0) << "lists left alive";
  EXPECT_EQ(vesk_double_live_strings(), 0) << "handed-over strings left alive";
}

// The copy comes from malloc, so it can be released with free, which string literals can't.
char *heapCopy(const char *s) { return s ? strdup(s) : nullptr; }

Vesk_instance *newInstance(const char *id, int32_t n, const char *version) {
  // Zeroed memory means that a member not set here is null or 0.
  auto *i = static_cast<Vesk_instance *>(calloc(1, sizeof(Vesk_instance)));
  i->id = heapCopy(id);
  i->instance = n;
  i->version = heapCopy(version);
  return i;
}

Vesk_component *registryRecord(const char *id, int32_t type, const char *unique) {
  Vesk_component *c = vesk_create_component(heapCopy(id));
  c->component_type = type;
  c->unique_name = heapCopy(unique);
  return c;
}

// The quotes keep a missing string, null, apart from one whose text is "null".
std::string opt(const char *s) { return s ? std::string("\"") + s + "\"" : "null"; }

// For id r1, instance 1 and version a this gives "r1"#1/"a", and a null version prints as a bare
// null.
std::string describe(const Vesk_instance *i) {
  return i ? opt(i->id) + "#" + std::to_string(i->instance) + "/" + opt(i->version) : "null";
}

Vesk_data *newData(const char *key, const char *value) {
  auto *d = static_cast<Vesk_data *>(calloc(1, sizeof(Vesk_data)));
  d->key = heapCopy(key);
  d->value = heapCopy(value);
  return d;
}

}  // namespace bt
