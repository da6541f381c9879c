// The bridge out of memory. This program's malloc, calloc and realloc stand
// in front of the C library's. Armed on a thread, they fail the n-th block
// that the bridge's own code asks for (the caller's address lies in the text
// of libLedraWrapper.so) and serve every other caller: the JVM aborts when
// one of its own allocations fails, and the C++ runtime would throw. Every
// block the bridge gets is tracked until it is freed, so that one it forgets
// shows up even when it never crossed into the registry.
//
// Each native and helper of the table is run with its first, second, ...
// bridge allocation failing until a run makes no failed allocation. A run
// that met a failure must give 0 or null with OutOfMemoryError pending,
// never reach the registry operation, and leave nothing alive; the run
// after it must give the whole right answer. The same is done with the
// registry failing to create a list.
#include <link.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

#include "support.h"

extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void __libc_free(void *);
}

namespace {

// The executable segments of the bridge, found once before the first arming.
struct Range {
  uintptr_t begin = 0, end = 0;
};
constexpr int kMaxRanges = 8;
Range bridge_text[kMaxRanges];
std::atomic<int> bridge_ranges{0};

bool fromBridge(const void *caller) {
  auto at = reinterpret_cast<uintptr_t>(caller);
  int n = bridge_ranges.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i)
    if (at >= bridge_text[i].begin && at < bridge_text[i].end) return true;
  return false;
}

int findBridge(struct dl_phdr_info *info, size_t, void *) {
  if (!info->dlpi_name || !std::strstr(info->dlpi_name, "libLedraWrapper.so")) return 0;
  int n = bridge_ranges.load();
  for (int i = 0; i < info->dlpi_phnum && n < kMaxRanges; ++i) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || !(ph.p_flags & PF_X)) continue;
    bridge_text[n].begin = info->dlpi_addr + ph.p_vaddr;
    bridge_text[n].end = bridge_text[n].begin + ph.p_memsz;
    ++n;
  }
  bridge_ranges.store(n, std::memory_order_release);
  return 0;
}

// The thread's n-th bridge allocation from now fails; 0 when not armed.
thread_local long fail_at = 0;
thread_local bool failed = false;

bool failsNow(const void *caller) {
  if (fail_at == 0 || !fromBridge(caller)) return false;
  if (--fail_at > 0) return false;
  failed = true;
  return true;
}

// The bridge's live blocks, in an open-addressed table that never allocates
// and takes no lock: free() runs on every thread of the JVM. Only the thread
// that calls the bridge adds to it; a removed block leaves a tombstone, and
// the table is emptied whenever it holds no block.
constexpr size_t kSlots = 1 << 12;
void *const kRemoved = reinterpret_cast<void *>(uintptr_t(1));
std::atomic<void *> tracked[kSlots];
std::atomic<long> tracked_count{0};
std::atomic<bool> table_full{false};

size_t slotOf(const void *p) { return size_t((reinterpret_cast<uintptr_t>(p) >> 4) * 2654435761u % kSlots); }

void track(void *p) {
  for (size_t i = 0, s = slotOf(p); i < kSlots; ++i, s = (s + 1) % kSlots) {
    void *v = tracked[s].load();
    if ((v == nullptr || v == kRemoved) && tracked[s].compare_exchange_strong(v, p)) {
      tracked_count.fetch_add(1);
      return;
    }
  }
  table_full = true;
}

void untrack(void *p) {
  if (tracked_count.load(std::memory_order_relaxed) == 0) return;
  for (size_t i = 0, s = slotOf(p); i < kSlots; ++i, s = (s + 1) % kSlots) {
    void *v = tracked[s].load();
    if (v == nullptr) return;
    if (v == p && tracked[s].compare_exchange_strong(v, kRemoved)) {
      tracked_count.fetch_sub(1);
      return;
    }
  }
}

// Called between runs, on the thread that calls the bridge: forgets every
// block (a leak has been reported by then) and the tombstones.
void clearTracked() {
  for (auto &slot : tracked) slot.store(nullptr);
  tracked_count = 0;
  table_full = false;
}

void *fromBridgeAllocator(void *p, const void *caller) {
  if (p && fromBridge(caller)) track(p);
  return p;
}

}  // namespace

extern "C" {
__attribute__((noinline)) void *malloc(size_t n) {
  const void *caller = __builtin_return_address(0);
  return failsNow(caller) ? nullptr : fromBridgeAllocator(__libc_malloc(n), caller);
}
__attribute__((noinline)) void *calloc(size_t n, size_t size) {
  const void *caller = __builtin_return_address(0);
  return failsNow(caller) ? nullptr : fromBridgeAllocator(__libc_calloc(n, size), caller);
}
__attribute__((noinline)) void *realloc(void *p, size_t n) {
  const void *caller = __builtin_return_address(0);
  if (failsNow(caller)) return nullptr;
  void *moved = __libc_realloc(p, n);
  if (p && (moved || n == 0)) untrack(p);
  return fromBridgeAllocator(moved, caller);
}
void free(void *p) {
  if (p) untrack(p);
  __libc_free(p);
}
}

namespace {

using namespace bt;

#define NATIVE(name) Java_com_tarsk_mirel_ledra_LedraAPI_n_1##name

const char *kVectorSetter = "(Ljava/util/Vector;)V";

// What a call gave: its status, and the reference or record it returned.
struct Outcome {
  jint status = 0;
  const void *result = nullptr;
};

enum class Items { Instances, Strings, Data };

// The records' and lists' own, beside the shared one for an instance.
using bt::describe;

std::string describe(const Vesk_list *l, Items kind) {
  if (!l) return "null";
  std::string out = "[";
  for (size_t i = 0; i < vesk_double_list_size(l); ++i) {
    void *item = vesk_double_list_item(l, i);
    if (i) out += ",";
    switch (kind) {
      case Items::Instances: out += describe(static_cast<Vesk_instance *>(item)); break;
      case Items::Strings: out += opt(static_cast<const char *>(item)); break;
      case Items::Data: {
        auto *d = static_cast<Vesk_data *>(item);
        out += opt(d->key) + "=" + opt(d->value);
        break;
      }
    }
  }
  return out + "]";
}

// What a captured record holds, the display name aside (it is the
// registry's, and reading it back is a logged call).
std::string describe(const Vesk_component *c) {
  if (!c) return "null";
  return "id=" + opt(c->id) + " version=" + opt(c->version) + " vendor=" + opt(c->vendor) +
         " unique=" + opt(c->unique_name) + " location=" + opt(c->location) + " uninstaller=" + opt(c->uninstaller) +
         " instance=" + std::to_string(c->instance) + " parent=" + describe(c->parent) +
         " compatible=" + describe(c->backward_compatible, Items::Strings) +
         " required=" + describe(c->required, Items::Instances) +
         " dependent=" + describe(c->dependent, Items::Instances) +
         " children=" + describe(c->children, Items::Instances) + " data=" + describe(c->app_data, Items::Data);
}

// A component with every string, a parent and every list filled: its
// capture allocates some twenty blocks and creates five lists.
jobject richComponent(const char *id) {
  ComponentFields f;
  f.id = id;
  f.uniqueName = "rich.un";
  f.version = "1.2";
  f.vendor = "Tarsk";
  f.displayName = "Rich";
  f.location = "/opt/rich";
  f.uninstaller = "rm -r /opt/rich";
  f.instance = 2;
  jobject c = component(f);
  call(c, "setParent", "(Lcom/tarsk/mirel/ledra/RegistryInstance;)V", inst("par", 1, "0.1"));
  call(c, "addBackwardCompatableVersion", kVectorSetter, vec({jstr("0.9"), jstr("1.0")}));
  call(c, "setRequiredComponents", kVectorSetter, vec({inst("req", 1, "1")}));
  call(c, "setDependentComponents", kVectorSetter, vec({inst("dep", 2, "2")}));
  call(c, "setChildren", kVectorSetter, vec({inst("kid", 3, "3")}));
  call(c, "setAppData", kVectorSetter, vec({kvp("k", "v")}));
  return c;
}

std::string richRecord(const char *id) {
  return "id=" + opt(id) +
         " version=\"1.2\" vendor=\"Tarsk\" unique=\"rich.un\" location=\"/opt/rich\""
         " uninstaller=\"rm -r /opt/rich\" instance=2 parent=\"par\"#1/\"0.1\" compatible=[\"0.9\",\"1.0\"]"
         " required=[\"req\"#1/\"1\"] dependent=[\"dep\"#2/\"2\"] children=[\"kid\"#3/\"3\"] data=[\"k\"=\"v\"]";
}

jobject plainComponent(const char *id) {
  ComponentFields f;
  f.id = id;
  f.uniqueName = id;
  f.displayName = "Plain";
  return component(f);
}

// Records the registry's view of the first component as an operation
// receives it.
void recordOnEntry(const char *op, Vesk_component *a, Vesk_component *, void *ctx) {
  auto *seen = static_cast<std::string *>(ctx);
  *seen += std::string(op) + ": " + describe(a) + "\n";
}

std::string what(const std::optional<Thrown> &t) {
  return t ? t->cls + ": " + t->msg.value_or("(null)") : "nothing thrown";
}

std::string displayNameHandedOver() {
  const vesk_double_call *c = lastCall("vesk_add_display_name");
  return c && c->nstr > 1 && c->str[1] ? c->str[1] : "(none)";
}

// One row: prepare() scripts the double and builds the arguments (nothing
// it does is failed), and returns the call itself; answer() checks a run
// that met no failure.
struct Case {
  const char *name;
  const char *op;   // the registry operation a failed capture must not reach
  bool makesLists;  // its capture creates registry lists
  std::function<std::function<Outcome()>(JNIEnv *)> prepare;
  std::function<void(JNIEnv *, const Outcome &)> answer;
};

// What the hook or a helper's call saw, the scripted records and the
// component argument of a row; reset before each run.
std::string g_seen;
std::vector<Vesk_component *> g_array;
jobject g_argument = nullptr;

const Case kCases[] = {
    {"n_register", "vesk_register", true,
     [](JNIEnv *e) -> std::function<Outcome()> {
       vesk_double_set_status(7);
       vesk_double_set_update(1, 9, "registry-vendor");
       vesk_double_set_hook(recordOnEntry, &g_seen);
       jobject c = g_argument = richComponent("reg.id");
       return [e, c] { return Outcome{NATIVE(register)(e, nullptr, c)}; };
     },
     [](JNIEnv *, const Outcome &got) {
       EXPECT_EQ(got.status, 7) << "the registry's status, unchanged";
       EXPECT_EQ(g_seen, "vesk_register: " + richRecord("reg.id") + "\n");
       EXPECT_EQ(displayNameHandedOver(), "Rich");
       EXPECT_EQ(getInt(g_argument, "instance"), 9) << "the registry's view is written back";
       EXPECT_EQ(getStr(g_argument, "vendor"), std::optional<std::string>("registry-vendor"));
     }},
    {"n_get", "vesk_get", false,
     [](JNIEnv *e) -> std::function<Outcome()> {
       Vesk_component *match = registryRecord("found.id", 1, "found.un");
       match->instance = 3;
       vesk_double_set_get_result(match);
       jobject q = make("com/tarsk/mirel/ledra/RegistryQuery",
                        "(Ljava/lang/String;ILjava/lang/String;Ljava/lang/String;Ljava/lang/String;)V", jstr("q.id"),
                        -2, jstr("1.0"), jstr("q.un"), jstr("/q/loc"));
       return [e, q] { return Outcome{0, NATIVE(get)(e, nullptr, q)}; };
     },
     [](JNIEnv *, const Outcome &got) {
       auto found = static_cast<jobject>(const_cast<void *>(got.result));
       const vesk_double_call *c = lastCall("vesk_get");
       ASSERT_NE(c, nullptr);
       ASSERT_EQ(c->nstr, 4);
       EXPECT_STREQ(c->str[0], "q.id");
       EXPECT_STREQ(c->str[1], "q.un");
       EXPECT_STREQ(c->str[2], "1.0");
       EXPECT_STREQ(c->str[3], "/q/loc");
       EXPECT_EQ(c->ival, -2);
       ASSERT_NE(found, nullptr);
       EXPECT_EQ(getStr(found, "id"), std::optional<std::string>("found.id"));
       EXPECT_EQ(getStr(found, "uniqueName"), std::optional<std::string>("found.un"));
       EXPECT_EQ(getInt(found, "instance"), 3);
     }},
    {"n_getChildComponents", "vesk_get_child_components", true,
     [](JNIEnv *e) -> std::function<Outcome()> {
       g_array = {registryRecord("kid.a", 0, "a.un"), registryRecord("kid.b", 1, "b.un"), nullptr};
       vesk_double_set_component_array(g_array.data());
       vesk_double_set_hook(recordOnEntry, &g_seen);
       jobject c = richComponent("parent.id");
       return [e, c] { return Outcome{0, NATIVE(getChildComponents)(e, nullptr, c)}; };
     },
     [](JNIEnv *e, const Outcome &got) {
       EXPECT_EQ(g_seen, "vesk_get_child_components: " + richRecord("parent.id") + "\n");
       auto array = static_cast<jobjectArray>(const_cast<void *>(got.result));
       ASSERT_NE(array, nullptr);
       ASSERT_EQ(e->GetArrayLength(array), 2);
       EXPECT_EQ(getStr(e->GetObjectArrayElement(array, 0), "id"), std::optional<std::string>("kid.a"));
       EXPECT_EQ(getStr(e->GetObjectArrayElement(array, 1), "id"), std::optional<std::string>("kid.b"));
     }},
    {"n_setData", "vesk_set_data", false,
     [](JNIEnv *e) -> std::function<Outcome()> {
       vesk_double_set_status(7);
       jobject c = plainComponent("data.id");
       jstring key = jstr("the-key"), value = jstr("the-value");
       return [e, c, key, value] { return Outcome{NATIVE(setData)(e, nullptr, c, key, value)}; };
     },
     [](JNIEnv *, const Outcome &got) {
       EXPECT_EQ(got.status, 7);
       const vesk_double_call *c = lastCall("vesk_set_data");
       ASSERT_NE(c, nullptr);
       ASSERT_EQ(c->nstr, 2);
       EXPECT_STREQ(c->str[0], "the-key");
       EXPECT_STREQ(c->str[1], "the-value");
       EXPECT_EQ(displayNameHandedOver(), "Plain");
     }},
    {"n_createComponent", "vesk_create_component", false,
     [](JNIEnv *e) -> std::function<Outcome()> {
       jstring id = jstr("new.id");
       return [e, id] { return Outcome{0, NATIVE(createComponent)(e, nullptr, id)}; };
     },
     [](JNIEnv *, const Outcome &got) {
       auto made = static_cast<jobject>(const_cast<void *>(got.result));
       ASSERT_NE(made, nullptr);
       EXPECT_EQ(getStr(made, "id"), std::optional<std::string>("new.id"));
     }},
    {"n_setAlternateRoot", "vesk_set_alternate_root", false,
     [](JNIEnv *e) -> std::function<Outcome()> {
       jstring root = jstr("/srv/other-root");
       return [e, root] {
         NATIVE(setAlternateRoot)(e, nullptr, root);
         return Outcome{};
       };
     },
     [](JNIEnv *, const Outcome &) {
       const vesk_double_call *c = lastCall("vesk_set_alternate_root");
       ASSERT_NE(c, nullptr);
       EXPECT_STREQ(c->str[0], "/srv/other-root");
     }},
    // The exported helpers hand their records to the caller, who frees them.
    {"getVeskComponent", nullptr, true,
     [](JNIEnv *e) -> std::function<Outcome()> {
       jobject c = richComponent("helper.id");
       return [e, c] {
         Vesk_component *r = getVeskComponent(e, c);
         g_seen = describe(r);
         vesk_free_component(r);
         return Outcome{0, r};
       };
     },
     [](JNIEnv *, const Outcome &got) {
       EXPECT_NE(got.result, nullptr);
       EXPECT_EQ(g_seen, richRecord("helper.id"));
       EXPECT_EQ(displayNameHandedOver(), "Rich");
     }},
    {"getVeskComponentArray", nullptr, false,
     [](JNIEnv *e) -> std::function<Outcome()> {
       jobject v = vec({plainComponent("first.id"), nullptr, plainComponent("second.id")});
       return [e, v] {
         Vesk_component **array = getVeskComponentArray(e, v);
         g_seen.clear();
         for (Vesk_component **at = array; at && *at; ++at) {
           g_seen += std::string((*at)->id ? (*at)->id : "null") + ";";
           vesk_free_component(*at);
         }
         free(array);
         return Outcome{0, array};
       };
     },
     [](JNIEnv *, const Outcome &got) {
       EXPECT_NE(got.result, nullptr);
       EXPECT_EQ(g_seen, "first.id;second.id;") << "the null element is skipped, the array null-terminated";
     }},
    {"getObjectString", nullptr, false,
     [](JNIEnv *e) -> std::function<Outcome()> {
       jobject c = plainComponent("string.id");
       jclass cls = bt::cls("com/tarsk/mirel/ledra/RegistryComponent");
       return [e, c, cls] {
         char *s = getObjectString(e, c, cls, "id");
         g_seen = s ? s : "null";
         free(s);
         return Outcome{0, s};
       };
     },
     [](JNIEnv *, const Outcome &got) {
       EXPECT_NE(got.result, nullptr);
       EXPECT_EQ(g_seen, "string.id");
     }},
};

// A way to make a run fail: arm(n) after the row is prepared, met() after
// the run says whether the failure was reached.
struct Fault {
  const char *name;
  void (*arm)(long n);
  bool (*met)();
};

const Fault kBridgeAllocation = {
    "bridge allocation", [](long n) { fail_at = n; },
    [] {
      bool was = failed;
      fail_at = 0;
      failed = false;
      return was;
    }};

// The JVM's own copy of a string failing: when HotSpot cannot allocate the
// bytes for GetStringUTFChars it answers null and raises nothing. The
// thread's function table is swapped for a copy whose GetStringUTFChars
// answers null on its n-th call and passes every other call on.
JNIEnv *g_jni_env = nullptr;
const JNINativeInterface_ *g_jni_table = nullptr;
JNINativeInterface_ g_failing_table;
long g_utf_fail_at = 0;
bool g_utf_failed = false;

const char *failingGetStringUTFChars(JNIEnv *env, jstring s, jboolean *isCopy) {
  if (g_utf_fail_at > 0 && --g_utf_fail_at == 0) {
    g_utf_failed = true;
    return nullptr;
  }
  return g_jni_table->GetStringUTFChars(env, s, isCopy);
}

const Fault kJvmStringCopy = {"JVM string copy",
                              [](long n) {
                                g_jni_env = bt::env();
                                g_jni_table = g_jni_env->functions;
                                g_failing_table = *g_jni_table;
                                g_failing_table.GetStringUTFChars = failingGetStringUTFChars;
                                g_utf_fail_at = n;
                                g_utf_failed = false;
                                g_jni_env->functions = &g_failing_table;
                              },
                              [] {
                                g_jni_env->functions = g_jni_table;
                                g_utf_fail_at = 0;
                                bool was = g_utf_failed;
                                g_utf_failed = false;
                                return was;
                              }};

const Fault kListCreation = {"list creation", [](long n) { vesk_double_refuse_list_create(n); },
                             [] {
                               vesk_double_refuse_list_create(0);
                               for (auto *c : calls("_vesk_list_create"))
                                 if (c->list == 0) return true;
                               return false;
                             }};

const Fault kRecordCreation = {"record creation", [](long n) { vesk_double_refuse_create_component(n); },
                               [] {
                                 vesk_double_refuse_create_component(0);
                                 for (auto *c : calls("vesk_create_component"))
                                   if (c->result == 0) return true;
                                 return false;
                               }};

class MemoryFault : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    if (bridge_ranges.load() == 0) dl_iterate_phdr(findBridge, nullptr);
    ASSERT_GT(bridge_ranges.load(), 0) << "libLedraWrapper.so is not mapped";
    ASSERT_FALSE(table_full.load());
  }

  static void freshRow() {
    vesk_double_reset();
    g_seen.clear();
    g_array.clear();
    g_argument = nullptr;
  }

  // Ends a run: the double saw no misuse, and once it has released all it
  // holds, no block the bridge allocated is left.
  static void endRun() {
    EXPECT_EQ(anomalies(), "") << "the double saw misuse";
    vesk_double_reset();
    EXPECT_EQ(tracked_count.load(), 0) << "blocks the bridge allocated were never freed";
    EXPECT_FALSE(table_full.load());
    clearTracked();
  }

  void succeeds(const Case &c) {
    LocalFrame frame;
    freshRow();
    std::function<Outcome()> run = c.prepare(e);
    Outcome got = run();
    auto thrown = takeException();
    EXPECT_FALSE(thrown) << what(thrown);
    if (!thrown) c.answer(e, got);
    endRun();
  }

  // Runs the row with its 1st, 2nd, ... failure until a run meets none;
  // gives the number of runs that met one.
  long runFailing(const Case &c, const Fault &fault) {
    for (long n = 1; n < 1000; ++n) {
      SCOPED_TRACE(std::string(fault.name) + " " + std::to_string(n) + " failing");
      {
        LocalFrame frame;
        freshRow();
        std::function<Outcome()> run = c.prepare(e);
        long records = vesk_double_live_records(), lists = vesk_double_live_lists(),
             strings = vesk_double_live_strings();
        fault.arm(n);
        Outcome got = run();
        bool met = fault.met();
        auto thrown = takeException();  // the first JNI call after the native
        if (!met) {
          // Nothing left to fail: this run is the plain one.
          EXPECT_FALSE(thrown) << what(thrown);
          if (!thrown) c.answer(e, got);
          endRun();
          return n - 1;
        }
        if (thrown) {
          EXPECT_EQ(thrown->cls, "java.lang.OutOfMemoryError") << what(thrown);
        } else {
          ADD_FAILURE() << "the failure raised nothing";
        }
        EXPECT_EQ(got.status, 0) << "a status from a call that failed";
        EXPECT_EQ(got.result, nullptr) << "a result from a call that failed";
        if (c.op) {
          EXPECT_TRUE(calls(c.op).empty()) << c.op << " was called after a failed capture";
        }
        EXPECT_EQ(vesk_double_live_records(), records) << "records left alive";
        EXPECT_EQ(vesk_double_live_lists(), lists) << "lists left alive";
        EXPECT_EQ(vesk_double_live_strings(), strings) << "handed-over strings left alive";
        endRun();
      }
      // The failure leaves nothing behind that spoils the next call.
      succeeds(c);
      if (HasFatalFailure()) return n;
    }
    ADD_FAILURE() << "still failing after 1000 runs";
    return 0;
  }
};

TEST_F(MemoryFault, EveryBridgeAllocationThatFailsRaisesOutOfMemoryAndLeaksNothing) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_GT(runFailing(c, kBridgeAllocation), 0) << "no allocation of the bridge was failed";
  }
}

// A string the JVM cannot copy ends the call as a failed allocation of the
// bridge does: a registration whose id or version could not be read must
// not answer 0 as if it had been made.
TEST_F(MemoryFault, EveryStringTheJvmCannotCopyRaisesOutOfMemoryAndLeaksNothing) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_GT(runFailing(c, kJvmStringCopy), 0) << "no string of this row was copied";
  }
}

TEST_F(MemoryFault, EveryListTheRegistryCannotCreateRaisesOutOfMemoryAndLeaksNothing) {
  for (const Case &c : kCases) {
    if (!c.makesLists) continue;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runFailing(c, kListCreation), 5) << "compatible versions, required, dependent, children, data";
  }
}

TEST_F(MemoryFault, EveryRecordTheRegistryCannotCreateRaisesOutOfMemoryAndLeaksNothing) {
  // The component records each row's capture creates.
  const std::map<std::string, long> records = {{"n_register", 1},       {"n_getChildComponents", 1},
                                               {"n_setData", 1},        {"getVeskComponent", 1},
                                               {"getVeskComponentArray", 2}};
  for (const Case &c : kCases) {
    if (c.op && std::string(c.op) == "vesk_create_component") continue;  // below
    SCOPED_TRACE(c.name);
    auto it = records.find(c.name);
    EXPECT_EQ(runFailing(c, kRecordCreation), it == records.end() ? 0 : it->second);
  }
}

// n_createComponent answers null when the registry makes no record, as for
// any other record it does not hand out.
TEST_F(MemoryFault, ACreatedRecordTheRegistryCannotMakeIsNull) {
  LocalFrame frame;
  freshRow();
  jstring id = jstr("new.id");
  kRecordCreation.arm(1);
  jobject made = NATIVE(createComponent)(e, nullptr, id);
  EXPECT_TRUE(kRecordCreation.met());
  auto thrown = takeException();
  EXPECT_FALSE(thrown) << what(thrown);
  EXPECT_EQ(made, nullptr);
  endRun();
}

// The allocator stands aside for everyone but the bridge: the double's and
// the C++ runtime's blocks, asked for while armed, are served.
TEST_F(MemoryFault, OnlyTheBridgesOwnAllocationsFail) {
  kBridgeAllocation.arm(1);
  void *own = malloc(16);
  std::string grown(4096, 'x');
  Vesk_component *r = vesk_create_component(heapCopy("not.failed"));
  EXPECT_FALSE(kBridgeAllocation.met());
  EXPECT_NE(own, nullptr);
  EXPECT_NE(r, nullptr);
  EXPECT_EQ(tracked_count.load(), 0) << "a block not the bridge's was tracked";
  free(own);
  vesk_free_component(r);
}

}  // namespace
