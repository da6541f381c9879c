// The 24 native methods against the double: which registry operation each
// calls and with what, what it writes back or publishes, what it releases
// and in which order, and what it does with null and uncapturable input.

#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "support.h"

using namespace bt;

namespace {

// The `_1` is JNI's escape for an underscore in a Java name, so NATIVE(register) yields the symbol
// for n_register. Pasting also lets `register`, a C++ keyword, be used as the argument, since it
// never stands alone as a token.
#define NATIVE(name) Java_com_tarsk_mirel_ledra_LedraAPI_n_1##name

// Class name in the slashed form JNI uses. The tests read what such an object has noted through
// recorded(), and take an empty answer as proof that nothing was written back.
const char *kRecording = "ledratest/RecordingComponent";

// What a call returned: a status or a reference.
struct Outcome {
  // Both members start at the value a method that did nothing would give. A void method, or one
  // that returns the other kind, can therefore be checked with the same two comparisons, status 0
  // and obj null.
  jint status = 0;
  jobject obj = nullptr;
};

// Says which arguments the native method really takes. Invoke is always handed two components and
// two strings, and the row's lambda drops the rest; Two also decides whether the cases with a null
// or bad second component are run.
enum class Args { One, Two, OneString, OneTwoStrings };

using Invoke = std::function<Outcome(JNIEnv *, jobject a, jobject b, jstring s1, jstring s2)>;

// One row of expectations, which the table-driven tests below share. A changed flag therefore
// changes what several tests demand at once.
struct ComponentMethod {
  const char *name;
  const char *op;  // the one registry operation
  Args args;
  bool status;      // returns the status (else nothing, or n_getData's string)
  bool writesBack;  // into the first argument
  // Calls the native function directly, with null for the Java receiver. This holds as long as the
  // native methods make no use of that receiver.
  Invoke invoke;
};

Outcome st(jint s) { return Outcome{s, nullptr}; }

// Twenty rows, one for each native method whose first argument is a component. Returning a status
// does not imply a write-back: n_unregister, n_componentsEqual and n_addCompatibleVersion return
// one and leave the component as it was, while n_setParent writes back and returns nothing. A new
// row also changes the total of 24 asserted in the C++ exception test.
const ComponentMethod kComponentMethods[] = {
    {"n_register", "vesk_register", Args::One, true, true,
     [](JNIEnv *e, jobject a, jobject, jstring, jstring) { return st(NATIVE(register)(e, nullptr, a)); }},
    {"n_unregister", "vesk_unregister", Args::One, true, false,
     [](JNIEnv *e, jobject a, jobject, jstring, jstring) { return st(NATIVE(unregister)(e, nullptr, a)); }},
    {"n_componentsEqual", "vesk_components_equal", Args::Two, true, false,
     [](JNIEnv *e, jobject a, jobject b, jstring, jstring) { return st(NATIVE(componentsEqual)(e, nullptr, a, b)); }},
    {"n_setParent", "vesk_set_parent", Args::Two, false, true,
     [](JNIEnv *e, jobject a, jobject b, jstring, jstring) { NATIVE(setParent)(e, nullptr, a, b); return Outcome{}; }},
    {"n_addChildComponent", "vesk_add_child_component", Args::Two, true, true,
     [](JNIEnv *e, jobject a, jobject b, jstring, jstring) { return st(NATIVE(addChildComponent)(e, nullptr, a, b)); }},
    {"n_removeChildComponent", "vesk_remove_child_component", Args::Two, true, true,
     [](JNIEnv *e, jobject a, jobject b, jstring, jstring) { return st(NATIVE(removeChildComponent)(e, nullptr, a, b)); }},
    {"n_addDependentComponent", "vesk_add_dependent_component", Args::Two, true, true,
     [](JNIEnv *e, jobject a, jobject b, jstring, jstring) { return st(NATIVE(addDependentComponent)(e, nullptr, a, b)); }},
    {"n_removeDependentComponent", "vesk_remove_dependent_component", Args::Two, true, true,
     [](JNIEnv *e, jobject a, jobject b, jstring, jstring) { return st(NATIVE(removeDependentComponent)(e, nullptr, a, b)); }},
    {"n_addRequiredComponent", "vesk_add_required_component", Args::Two, true, true,
     [](JNIEnv *e, jobject a, jobject b, jstring, jstring) { return st(NATIVE(addRequiredComponent)(e, nullptr, a, b)); }},
    {"n_removeRequiredComponent", "vesk_remove_required_component", Args::Two, true, true,
     [](JNIEnv *e, jobject a, jobject b, jstring, jstring) { return st(NATIVE(removeRequiredComponent)(e, nullptr, a, b)); }},
    {"n_addCompatibleVersion", "vesk_add_compatible_version", Args::OneString, true, false,
     [](JNIEnv *e, jobject a, jobject, jstring s, jstring) { return st(NATIVE(addCompatibleVersion)(e, nullptr, a, s)); }},
    {"n_removeCompatibleVersion", "vesk_remove_compatible_version", Args::OneString, true, true,
     [](JNIEnv *e, jobject a, jobject, jstring s, jstring) { return st(NATIVE(removeCompatibleVersion)(e, nullptr, a, s)); }},
    {"n_setData", "vesk_set_data", Args::OneTwoStrings, true, true,
     [](JNIEnv *e, jobject a, jobject, jstring k, jstring v) { return st(NATIVE(setData)(e, nullptr, a, k, v)); }},
    {"n_getData", "vesk_get_data", Args::OneString, false, false,
     [](JNIEnv *e, jobject a, jobject, jstring k, jstring) { return Outcome{0, NATIVE(getData)(e, nullptr, a, k)}; }},
    // The component-argument lookups follow the same rules for their argument.
    {"n_getParent", "vesk_get_parent", Args::One, false, false,
     [](JNIEnv *e, jobject a, jobject, jstring, jstring) { return Outcome{0, NATIVE(getParent)(e, nullptr, a)}; }},
    {"n_getChildComponents", "vesk_get_child_components", Args::One, false, false,
     [](JNIEnv *e, jobject a, jobject, jstring, jstring) { return Outcome{0, NATIVE(getChildComponents)(e, nullptr, a)}; }},
    {"n_getDependentComponents", "vesk_get_dependent_components", Args::One, false, false,
     [](JNIEnv *e, jobject a, jobject, jstring, jstring) { return Outcome{0, NATIVE(getDependentComponents)(e, nullptr, a)}; }},
    {"n_getRequiredComponents", "vesk_get_required_components", Args::One, false, false,
     [](JNIEnv *e, jobject a, jobject, jstring, jstring) { return Outcome{0, NATIVE(getRequiredComponents)(e, nullptr, a)}; }},
    {"n_getCompatibleVersions", "vesk_get_compatible_versions", Args::One, false, false,
     [](JNIEnv *e, jobject a, jobject, jstring, jstring) { return Outcome{0, NATIVE(getCompatibleVersions)(e, nullptr, a)}; }},
    {"n_getDataPairs", "vesk_get_data_pairs", Args::One, false, false,
     [](JNIEnv *e, jobject a, jobject, jstring, jstring) { return Outcome{0, NATIVE(getDataPairs)(e, nullptr, a)}; }},
};

// Calls the double logs while records are built, published or freed. Since vesk_create_component
// is among them, operations() never shows n_createComponent's own call, and the tests of that
// method use calls() instead.
const std::set<std::string> kNotOperations = {
    "vesk_create_component", "vesk_free_component", "vesk_add_display_name",
    "vesk_get_display_name", "_vesk_list_create",   "add_element",
    "reset_iterator",        "has_more_elements",   "next_element"};

// The registry operations proper among the logged calls.
std::vector<const vesk_double_call *> operations() {
  // Keeps the order of the log. The entries are the double's own pointers, not copies, so read
  // them before the log is cleared or reset.
  std::vector<const vesk_double_call *> out;
  for (size_t i = 0; i < vesk_double_call_count(); ++i)
    if (!kNotOperations.count(vesk_double_call_at(i)->op)) out.push_back(vesk_double_call_at(i));
  return out;
}

// Finds the first logged call of this name whose first record has this serial. A missing call
// gives SIZE_MAX, so an expectation that it came before something else fails. Where the release is
// the later call, the tests check separately through freedSerials() that it took place.
size_t indexOf(const char *op, long serial) {
  for (size_t i = 0; i < vesk_double_call_count(); ++i) {
    auto *c = vesk_double_call_at(i);
    if (std::strcmp(c->op, op) == 0 && c->rec[0] == serial) return i;
  }
  return SIZE_MAX;
}

// Builds a component with known values in the fields that the tests compare afterwards. The id
// doubles as the unique name, and "managed-vendor" differs from any vendor the double is told to
// supply, so a write-back is visible.
jobject recording(const char *id, jint instance) {
  ComponentFields s;
  s.cls = kRecording;
  s.id = id;
  s.uniqueName = id;
  s.vendor = "managed-vendor";
  s.displayName = "Display";
  s.instance = instance;
  jobject c = component(s);
  // Building the object may itself leave entries in this list. Emptying it last means that
  // whatever is found later came from the native call.
  call(getObj(c, "calls", "Ljava/util/List;"), "clear", "()V");
  return c;
}

// A component whose capture fails: a String among its instance references.
jobject uncapturable() {
  jobject c = recording("bad", 1);
  // The capture expects component instances here and looks up their fields. A String has none of
  // them, which is why the tests expect NoSuchFieldException.
  setObj(c, "required", "Ljava/util/Vector;", vec({jstr("stray")}));
  return c;
}

class Natives : public BridgeTest {};

// Every component-argument method: its one operation with the records in
// argument order and the strings as given, the status unchanged (failing
// ones too), the write-back where it belongs and only there, the second
// argument untouched, and the records released first to last after it all.
TEST_F(Natives, ComponentMethodsCallTheirOperationAndWriteBackByTheTable) {
  for (const auto &m : kComponentMethods) {
    // Two unusual values, one positive and one negative. A bridge that turned statuses into 0 or
    // 1, or treated negative ones as errors to swallow, would fail on one of them.
    for (jint status : {12345, -7}) {
      SCOPED_TRACE(std::string(m.name) + " status " + std::to_string(status));
      LocalFrame frame;
      // Each pass expects its first captured record to have serial 1, so the numbering has to
      // start afresh here. Setup of the double must follow this line.
      vesk_double_reset();
      vesk_double_set_status(status);
      // Values that differ from those in recording(): instance 4242 against 1, and another vendor.
      // If they turn up in the managed object, they can have come only from the record.
      vesk_double_set_update(1, 4242, "registry-vendor");
      vesk_double_set_data_value("stored");
      jobject a = recording("a.id", 1);
      jobject b = recording("b.id", 2);
      jstring s1 = jstr("1.5"), s2 = jstr("val");
      bool two = m.args == Args::Two;

      Outcome out = m.invoke(e, a, b, s1, s2);
      // Taken before anything else touches the environment, because most JNI functions must not be
      // called while an exception is pending.
      auto t = takeException();
      ASSERT_FALSE(t.has_value()) << t->cls;

      auto op = operations();
      // Has to be an ASSERT, since the lines below index op[0].
      ASSERT_EQ(op.size(), 1u) << "exactly one registry operation";
      EXPECT_STREQ(op[0]->op, m.op);
      // Records are numbered in the order of capture, so serial 1 is the first argument and 2 the
      // second. Swapped arguments would show here as 2 and 1.
      EXPECT_EQ(op[0]->rec[0], 1);
      if (two) {
        EXPECT_EQ(op[0]->rec[1], 2);
      }
      if (m.args == Args::OneString) {
        ASSERT_EQ(op[0]->nstr, 1);
        EXPECT_STREQ(op[0]->str[0], "1.5");
      }
      if (m.args == Args::OneTwoStrings) {
        ASSERT_EQ(op[0]->nstr, 2);
        EXPECT_STREQ(op[0]->str[0], "1.5");
        EXPECT_STREQ(op[0]->str[1], "val");
      }
      // For methods without a status the wrapper leaves 0 in the outcome, which would never equal
      // 12345 or -7.
      if (m.status) {
        EXPECT_EQ(out.status, status);
      }

      if (m.writesBack) {
        EXPECT_NE(recorded(a), "") << "not written back";
        EXPECT_EQ(getInt(a, "instance"), 4242);
        EXPECT_EQ(getStr(a, "vendor"), std::optional<std::string>("registry-vendor"));
        // The display name was not changed by the double, so finding it intact shows that it
        // survived the trip into the record and back.
        EXPECT_EQ(getStr(a, "displayName"), std::optional<std::string>("Display"));
        // Publishing a record asks for its display name, so this call marks the write-back in the
        // log. It must precede the release, as the fields are read from the record itself.
        EXPECT_LT(indexOf("vesk_get_display_name", 1), indexOf("vesk_free_component", 1))
            << "written back after the release";
      } else {
        EXPECT_EQ(recorded(a), "") << "written back though it must not be";
        // Still the 1 given by recording(), not the double's 4242.
        EXPECT_EQ(getInt(a, "instance"), 1);
      }
      EXPECT_EQ(recorded(b), "") << "the second argument was changed";
      EXPECT_EQ(getInt(b, "instance"), 2);

      std::vector<long> freed = freedSerials();
      if (two) {
        // The whole list is compared, so a third release, a repeated one or the reverse order
        // fails as well.
        EXPECT_EQ(freed, (std::vector<long>{1, 2}));
      } else {
        // Asserted first because front() on an empty vector is undefined. The lookups have tests
        // of their own further down that look at the releases more closely.
        ASSERT_FALSE(freed.empty());
        EXPECT_EQ(freed.front(), 1);
      }
      if (std::strcmp(m.name, "n_getData") == 0) {
        EXPECT_EQ(str(static_cast<jstring>(out.obj)), std::optional<std::string>("stored"));
      }
      expectNoLeaks();
      EXPECT_TRUE(anomalies().empty()) << anomalies();
    }
  }
}

// No record, no call: a null first argument, a null second one, or one that
// cannot be captured ends the method before the registry is reached, with
// any record already made released and nothing written back.
TEST_F(Natives, NullOrUncapturableArgumentsReachNoOperation) {
  // The failure trace prints the number, so "case 3" means SecondBad.
  enum Which { FirstNull, SecondNull, FirstBad, SecondBad };
  for (const auto &m : kComponentMethods) {
    for (Which w : {FirstNull, SecondNull, FirstBad, SecondBad}) {
      bool two = m.args == Args::Two;
      // Twelve of the twenty rows take a single component and have no second one to spoil. That
      // leaves 20 x 2 runs for the first argument and 8 x 2 for the second, 56 in all.
      if (!two && (w == SecondNull || w == SecondBad)) continue;
      SCOPED_TRACE(std::string(m.name) + " case " + std::to_string(w));
      LocalFrame frame;
      vesk_double_reset();
      // A status other than 0, and a stored value for n_getData, so that the 0 and null expected
      // below cannot be the double's answer passed through.
      vesk_double_set_status(99);
      vesk_double_set_data_value("stored");
      jobject good = recording("a.id", 1);
      jobject other = recording("b.id", 2);
      jobject a = w == FirstNull ? nullptr : w == FirstBad ? uncapturable() : good;
      jobject b = w == SecondNull ? nullptr : w == SecondBad ? uncapturable() : other;

      Outcome out = m.invoke(e, a, b, jstr("1.5"), jstr("val"));
      auto t = takeException();
      if (w == FirstBad || w == SecondBad) {
        // The two kinds of failure differ for the caller: an uncapturable component leaves the
        // exception pending, whereas a null one ends the call silently with 0 or null.
        ASSERT_TRUE(t.has_value()) << "the capture's exception must reach the caller";
        EXPECT_EQ(t->cls, "java.lang.NoSuchFieldException");
        // The message is present but empty. A null message would compare as nullopt and fail.
        EXPECT_EQ(t->msg, std::optional<std::string>(""));
      } else {
        EXPECT_FALSE(t.has_value()) << t->cls;
      }
      EXPECT_TRUE(operations().empty()) << "called " << operations()[0]->op;
      EXPECT_EQ(out.status, 0);
      EXPECT_EQ(out.obj, nullptr);
      if (w == FirstNull) {
        // A null first argument is noticed before anything is captured, so not even the creation
        // of a record for the second argument is logged.
        EXPECT_EQ(vesk_double_call_count(), 0u);
      }
      if (w == SecondNull || w == SecondBad) {
        // In these two cases the first argument is the good component and was captured, so it is
        // the one that a premature write-back would have changed.
        EXPECT_EQ(recorded(good), "") << "written back without an operation";
      }
      if (w == SecondNull) {
        // Here just one record has been made when the null is found, and it has to be released on
        // that early way out.
        EXPECT_EQ(freedSerials(), std::vector<long>{1});
      }
      expectNoLeaks();
      EXPECT_TRUE(anomalies().empty()) << anomalies();
    }
  }
}

// A Vector whose size() reports no elements is captured as the builder's
// empty answer, so the method goes on to its operation: it must not return
// 0 having done nothing.
TEST_F(Natives, ComponentWhoseVectorsReportNoElementsReachesTheOperation) {
  // The starting values are ones the test must not end with. A count of 0 therefore proves that a
  // list was there and empty, since a null list is reported as SIZE_MAX, and versions must be
  // turned from true to false by the hook.
  struct Seen {
    bool entered = false;
    size_t children = SIZE_MAX, appData = SIZE_MAX;
    bool versions = true;
  };
  for (const auto &m : kComponentMethods) {
    SCOPED_TRACE(m.name);
    LocalFrame frame;
    vesk_double_reset();
    vesk_double_set_status(17);
    Seen seen;
    // The captured record is released before the native method returns, so its lists can be
    // inspected only while the operation runs. The lambda captures nothing and gets its target
    // through ctx.
    vesk_double_set_hook(
        [](const char *, Vesk_component *a, Vesk_component *, void *ctx) {
          auto *s = static_cast<Seen *>(ctx);
          s->entered = true;
          s->children = a->children ? vesk_double_list_size(a->children) : SIZE_MAX;
          s->appData = a->app_data ? vesk_double_list_size(a->app_data) : SIZE_MAX;
          s->versions = a->backward_compatible != nullptr;
        },
        &seen);
    jobject a = recording("a.id", 1);
    // Each vector is given one well-formed element. A capture that ignored the reported size and
    // read the element would show up as a list that is not empty, or for the versions as one that
    // is not null.
    setObj(a, "children", "Ljava/util/Vector;", misreportingVector(-1, inst("c", 1, "1")));
    setObj(a, "appData", "Ljava/util/Vector;", misreportingVector(-1, kvp("k", "v")));
    setObj(a, "backwardCompatable", "Ljava/util/Vector;", misreportingVector(-1, jstr("0.9")));
    Outcome out = m.invoke(e, a, recording("b.id", 2), jstr("1.5"), jstr("val"));
    auto t = takeException();
    ASSERT_FALSE(t.has_value()) << t->cls;
    ASSERT_EQ(operations().size(), 1u);
    EXPECT_STREQ(operations()[0]->op, m.op);
    EXPECT_TRUE(seen.entered);
    EXPECT_EQ(seen.children, 0u) << "children: the new, empty list";
    EXPECT_EQ(seen.appData, 0u) << "data: the new, empty list";
    EXPECT_FALSE(seen.versions) << "versions: no list";
    if (m.status) {
      EXPECT_EQ(out.status, 17);
    }
    expectNoLeaks();
    EXPECT_TRUE(anomalies().empty()) << anomalies();
  }
}

// A C++ exception out of the registry stops at the bridge's boundary: the
// method returns 0 or null with OutOfMemoryError (for bad_alloc) or an Error
// naming the method pending, and releases what it captured.
TEST_F(Natives, CppExceptionFromTheRegistryBecomesAManagedError) {
  // Leaves just the environment as a parameter, so that the methods without a component argument
  // can run in the same loop as those of the table.
  struct Method {
    const char *name;
    const char *op;
    std::function<Outcome(JNIEnv *)> invoke;
  };
  std::vector<Method> methods;
  for (const auto &m : kComponentMethods) {
    // The lambda keeps a pointer to the row, which stays valid because the table has static
    // storage. Its components are created when it is invoked, so they belong to the pass that uses
    // them and come after that pass's reset.
    const ComponentMethod *cm = &m;
    methods.push_back({m.name, m.op, [cm](JNIEnv *env) {
                         return cm->invoke(env, recording("a.id", 1), recording("b.id", 2), jstr("1.5"), jstr("v"));
                       }});
  }
  // The four methods that take no component, and so have no row in the table, are added by hand.
  methods.push_back({"n_setAlternateRoot", "vesk_set_alternate_root", [](JNIEnv *env) {
                       NATIVE(setAlternateRoot)(env, nullptr, jstr("/alt"));
                       return Outcome{};
                     }});
  methods.push_back({"n_createComponent", "vesk_create_component",
                     [](JNIEnv *env) { return Outcome{0, NATIVE(createComponent)(env, nullptr, jstr("new.id"))}; }});
  methods.push_back({"n_get", "vesk_get", [](JNIEnv *env) {
                       jobject q = make("com/tarsk/mirel/ledra/RegistryQuery", "(Ljava/lang/String;)V", jstr("q"));
                       return Outcome{0, NATIVE(get)(env, nullptr, q)};
                     }});
  methods.push_back({"n_getAll", "vesk_get_all", [](JNIEnv *env) { return Outcome{0, NATIVE(getAll)(env, nullptr)}; }});
  // 20 rows of the table plus the 4 added above. It fails when a method is added to one place and
  // this test is not brought up to date.
  ASSERT_EQ(methods.size(), 24u);

  for (const auto &m : methods) {
    // The two kinds lead to different Java errors: bad_alloc to OutOfMemoryError, the other to a
    // plain Error that also carries the C++ message.
    for (bool badAlloc : {true, false}) {
      SCOPED_TRACE(std::string(m.name) + (badAlloc ? " bad_alloc" : " runtime_error"));
      LocalFrame frame;
      vesk_double_reset();
      vesk_double_set_status(5);
      Vesk_component *none[] = {nullptr};
      vesk_double_set_component_array(none);
      vesk_double_throw_in(m.op, badAlloc);
      Outcome out = m.invoke(e);
      auto t = takeException();
      ASSERT_TRUE(t.has_value()) << "the C++ exception was lost";
      EXPECT_EQ(t->cls, badAlloc ? "java.lang.OutOfMemoryError" : "java.lang.Error");
      ASSERT_TRUE(t->msg.has_value());
      // The message must contain the Java method's name, such as n_setData, not the registry
      // operation's.
      EXPECT_NE(t->msg->find(m.name), std::string::npos) << *t->msg;
      if (!badAlloc) {
        EXPECT_NE(t->msg->find("registry exploded"), std::string::npos) << *t->msg;
      }
      // The double was set to status 5, so 0 shows that the bridge supplied its own result after
      // the throw.
      EXPECT_EQ(out.status, 0);
      EXPECT_EQ(out.obj, nullptr);
      // Guards against passing for the wrong reason, such as an error raised during capture. It
      // asks calls() because operations() would filter out vesk_create_component.
      ASSERT_FALSE(calls(m.op).empty()) << "the operation was not reached";
      expectNoLeaks();
      EXPECT_TRUE(anomalies().empty()) << anomalies();
    }
  }
}

// n_getData, n_getParent, n_get: an absent answer is null, not an error.
TEST_F(Natives, AbsentAnswersAreNullWithNothingPending) {
  jobject a = recording("a.id", 1);
  EXPECT_EQ(NATIVE(getData)(e, nullptr, a, jstr("nokey")), nullptr);
  EXPECT_FALSE(e->ExceptionCheck());
  EXPECT_STREQ(lastCall("vesk_get_data")->str[0], "nokey");
  // The captured record is released even though there was no answer to publish.
  EXPECT_EQ(freedSerials(), std::vector<long>{1});
  expectNoLeaks();

  vesk_double_reset();
  EXPECT_EQ(NATIVE(getParent)(e, nullptr, a), nullptr);
  EXPECT_FALSE(e->ExceptionCheck());
  EXPECT_EQ(freedSerials(), std::vector<long>{1});
  expectNoLeaks();

  vesk_double_reset();
  jobject q = make("com/tarsk/mirel/ledra/RegistryQuery", "(Ljava/lang/String;)V", jstr("none"));
  EXPECT_EQ(NATIVE(get)(e, nullptr, q), nullptr);
  EXPECT_FALSE(e->ExceptionCheck());
  ASSERT_EQ(calls("vesk_get").size(), 1u);
  // A captured query is not a component record and has no serial, so with no match there is
  // nothing to list here.
  EXPECT_TRUE(freedSerials().empty());
  expectNoLeaks();
}

TEST_F(Natives, GetCapturesTheQueryPublishesTheMatchAndReleasesIt) {
  // Made before the native call, so it has serial 1. The native method takes over the record and
  // frees it, which is why its strings are heap copies and the test does not free it itself.
  Vesk_component *match = vesk_create_component(strdup("m.id"));
  match->component_type = 1;
  match->unique_name = strdup("found");
  match->instance = 3;
  vesk_double_set_get_result(match);
  jobject q = make("com/tarsk/mirel/ledra/RegistryQuery",
                   "(Ljava/lang/String;ILjava/lang/String;Ljava/lang/String;Ljava/lang/String;)V",
                   jstr("m.id"), -2, jstr("1"), jstr("un"), nullptr);
  jobject got = NATIVE(get)(e, nullptr, q);
  ASSERT_FALSE(e->ExceptionCheck());
  ASSERT_NE(got, nullptr);
  // The record's component_type picks the Java class. In these tests 0 gives SoftwareProduct, 1
  // SoftwareFeature and 2 SoftwareElement.
  EXPECT_EQ(className(got), "com.tarsk.mirel.ledra.SoftwareFeature");
  EXPECT_EQ(getStr(got, "uniqueName"), std::optional<std::string>("found"));
  EXPECT_EQ(getInt(got, "instance"), 3);
  const vesk_double_call *c = lastCall("vesk_get");
  ASSERT_NE(c, nullptr);
  // The registry takes the strings in another order than the Java constructor: "un", the
  // constructor's fourth argument, arrives as str[1], and "1", its third, as str[2]. The null
  // stays null and does not become an empty string.
  EXPECT_STREQ(c->str[0], "m.id");
  EXPECT_STREQ(c->str[1], "un");
  EXPECT_STREQ(c->str[2], "1");
  EXPECT_EQ(c->str[3], nullptr);
  EXPECT_EQ(c->ival, -2);
  EXPECT_EQ(freedSerials(), std::vector<long>{1});
  EXPECT_LT(indexOf("vesk_get_display_name", 1), indexOf("vesk_free_component", 1));
  expectNoLeaks();

  // A query that cannot be captured (an object with none of its fields)
  // never reaches the registry.
  vesk_double_reset();
  EXPECT_EQ(NATIVE(get)(e, nullptr, kvp("k", "v")), nullptr);
  auto t = takeException();
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->cls, "java.lang.NoSuchFieldException");
  EXPECT_TRUE(calls("vesk_get").empty());
  EXPECT_EQ(NATIVE(get)(e, nullptr, nullptr), nullptr);
  EXPECT_FALSE(e->ExceptionCheck());
  // Covers both attempts since the reset: neither the wrong kind of object nor the null query
  // caused a single logged call.
  EXPECT_EQ(vesk_double_call_count(), 0u);
}

TEST_F(Natives, GetParentReleasesTheCapturedRecordThenTheParent) {
  Vesk_component *parent = vesk_create_component(strdup("p.id"));  // serial 1
  parent->component_type = 0;
  parent->unique_name = strdup("the-parent");
  vesk_double_set_parent_result(parent);
  jobject got = NATIVE(getParent)(e, nullptr, recording("a.id", 1));  // captured: serial 2
  ASSERT_FALSE(e->ExceptionCheck());
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(className(got), "com.tarsk.mirel.ledra.SoftwareProduct");
  EXPECT_EQ(getStr(got, "id"), std::optional<std::string>("p.id"));
  // The operation was given the captured record, serial 2, and not the parent made beforehand.
  EXPECT_EQ(lastCall("vesk_get_parent")->rec[0], 2);
  EXPECT_EQ(freedSerials(), (std::vector<long>{2, 1}));
  // Compares the publishing of the parent, record 1, with the release of record 2, which is the
  // first of the two. Publishing before it means that both records were still alive at that point.
  EXPECT_LT(indexOf("vesk_get_display_name", 1), indexOf("vesk_free_component", 2))
      << "published after a release";
  expectNoLeaks();
}

TEST_F(Natives, CreateComponentPublishesTheNewRecordAndReleasesIt) {
  // Type 2 makes the published object a SoftwareElement, and the unique name can have come only
  // from the registry's record.
  vesk_double_set_new_component(2, "made-unique");
  jobject got = NATIVE(createComponent)(e, nullptr, jstr("new.id"));
  ASSERT_FALSE(e->ExceptionCheck());
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(className(got), "com.tarsk.mirel.ledra.SoftwareElement");
  EXPECT_EQ(getStr(got, "uniqueName"), std::optional<std::string>("made-unique"));
  EXPECT_EQ(getStr(got, "id"), std::optional<std::string>("new.id"));
  auto created = calls("vesk_create_component");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_STREQ(created[0]->str[0], "new.id");
  EXPECT_EQ(freedSerials(), std::vector<long>{1});
  expectNoLeaks();

  vesk_double_reset();
  got = NATIVE(createComponent)(e, nullptr, nullptr);
  ASSERT_FALSE(e->ExceptionCheck());
  created = calls("vesk_create_component");
  ASSERT_EQ(created.size(), 1u);
  // The argument is counted even though it is null, so a null string and a missing one can be told
  // apart in the log.
  EXPECT_EQ(created[0]->nstr, 1);
  EXPECT_EQ(created[0]->str[0], nullptr) << "a null id reaches the registry as null";
  EXPECT_NE(got, nullptr);
  expectNoLeaks();
}

TEST_F(Natives, ArrayLookupsPublishWithoutReleasingTheRegistrysArray) {
  // Both records stand for ones the registry keeps. They are used by all four cases and must
  // outlive every call, so the test frees them itself at the end.
  Vesk_component *p = vesk_create_component(strdup("p"));  // 1
  Vesk_component *f = vesk_create_component(strdup("f"));  // 2
  p->component_type = 0;
  f->component_type = 1;
  Vesk_component *arr[] = {p, f, nullptr};
  Vesk_component *empty[] = {nullptr};
  using ArrayNative = jobjectArray (*)(JNIEnv *, jobject, jobject);
  // The three component lookups share one signature and can be called through fn. n_getAll takes
  // no component, so its entry is null and run() calls it by name.
  const struct {
    const char *op;
    ArrayNative fn;
  } cases[] = {{"vesk_get_child_components", NATIVE(getChildComponents)},
               {"vesk_get_dependent_components", NATIVE(getDependentComponents)},
               {"vesk_get_required_components", NATIVE(getRequiredComponents)},
               {"vesk_get_all", nullptr}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.op);
    LocalFrame frame;
    auto run = [&] {
      return c.fn ? c.fn(e, nullptr, recording("a.id", 1)) : NATIVE(getAll)(e, nullptr);
    };
    // Clears the log but does not reset the double, as p and f must live on from case to case. The
    // numbering therefore goes on too, and the captured record's serial cannot be written as a
    // constant below.
    vesk_double_clear_log();
    vesk_double_set_component_array(arr);
    jobjectArray got = run();
    ASSERT_FALSE(e->ExceptionCheck());
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(e->GetArrayLength(got), 2);
    EXPECT_EQ(className(e->GetObjectArrayElement(got, 0)), "com.tarsk.mirel.ledra.SoftwareProduct");
    EXPECT_EQ(className(e->GetObjectArrayElement(got, 1)), "com.tarsk.mirel.ledra.SoftwareFeature");
    auto op = operations();
    ASSERT_EQ(op.size(), 1u);
    EXPECT_STREQ(op[0]->op, c.op);
    std::vector<long> freed = freedSerials();
    if (c.fn) {
      // The record handed to the operation must be the one that was freed. With nothing freed, -99
      // matches no serial, so the check fails without indexing an empty vector.
      EXPECT_EQ(op[0]->rec[0], freed.empty() ? -99 : freed[0]);
      EXPECT_EQ(freed.size(), 1u) << "only the captured record is released";
    } else {
      EXPECT_TRUE(freed.empty());
    }
    // That p and f still answer with their own serials shows that they are alive after the call.
    EXPECT_EQ(vesk_double_serial(p), 1) << "a record of the registry's array was released";
    EXPECT_EQ(vesk_double_serial(f), 2);

    // An array holding just the terminator and a null array are different answers: the first
    // becomes a Java array of length 0, the second a null reference.
    vesk_double_set_component_array(empty);
    got = run();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(e->GetArrayLength(got), 0);
    vesk_double_set_component_array(nullptr);
    EXPECT_EQ(run(), nullptr);
    EXPECT_FALSE(e->ExceptionCheck());
  }
  vesk_free_component(p);
  vesk_free_component(f);
  expectNoLeaks();
}

TEST_F(Natives, VersionAndDataPairLookupsPublishVectors) {
  // Local character arrays, so the strings and the list still belong to the test. The bridge may
  // copy from them but must not free them.
  char v1[] = "1.0", v2[] = "2.0";
  char *versions[] = {v1, v2, nullptr};
  char *noVersions[] = {nullptr};
  vesk_double_set_string_array(versions);
  jobject got = NATIVE(getCompatibleVersions)(e, nullptr, recording("a.id", 1));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(toString(got), "[1.0, 2.0]");
  vesk_double_set_string_array(noVersions);
  got = NATIVE(getCompatibleVersions)(e, nullptr, recording("a.id", 1));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(vecSize(got), 0);
  vesk_double_set_string_array(nullptr);
  EXPECT_EQ(NATIVE(getCompatibleVersions)(e, nullptr, recording("a.id", 1)), nullptr);

  char k1[] = "k1", val1[] = "v1", k2[] = "k2";
  // The second pair has a key without a value. It must be published as a pair with a null value,
  // k2=null, not dropped.
  Vesk_data d1{k1, val1}, d2{k2, nullptr};
  Vesk_data *pairs[] = {&d1, &d2, nullptr};
  vesk_double_set_data_pairs(pairs);
  got = NATIVE(getDataPairs)(e, nullptr, recording("a.id", 1));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(toString(got), "[k1=v1, k2=null]");
  EXPECT_EQ(className(vecAt(got, 0)), "com.tarsk.mirel.ledra.KeyValuePair");
  vesk_double_set_data_pairs(nullptr);
  EXPECT_EQ(NATIVE(getDataPairs)(e, nullptr, recording("a.id", 1)), nullptr);
  EXPECT_FALSE(e->ExceptionCheck());
  // Three version lookups and two data pair lookups ran without a reset. Each captured one
  // component and released it, including the two calls that returned null.
  EXPECT_EQ(freedSerials(), (std::vector<long>{1, 2, 3, 4, 5}));
  expectNoLeaks();
}

TEST_F(Natives, AlternateRootIsHandedOnAsGiven) {
  // The empty string and null are separate cases, because one must reach the registry as a string
  // of length 0 and the other as a null pointer.
  const struct {
    const char *root;
  } cases[] = {{"/alt/root"}, {""}, {nullptr}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.root ? c.root : "(null)");
    LocalFrame frame;
    vesk_double_reset();
    NATIVE(setAlternateRoot)(e, nullptr, jstr(c.root));
    auto op = operations();
    ASSERT_EQ(op.size(), 1u);
    EXPECT_STREQ(op[0]->op, "vesk_set_alternate_root");
    ASSERT_EQ(op[0]->nstr, 1);
    if (c.root) {
      ASSERT_NE(op[0]->str[0], nullptr) << "the empty string must not become null";
      EXPECT_STREQ(op[0]->str[0], c.root);
    } else {
      EXPECT_EQ(op[0]->str[0], nullptr);
    }
    expectNoLeaks();
  }
}

// Through the JVM: every method binds by its short name, and a call from
// managed code carries status and write-back as a direct one does.
TEST_F(Natives, AllMethodsBindAndRunFromManagedCode) {
  const char *rc = "Lcom/tarsk/mirel/ledra/RegistryComponent;";
  const char *s = "Ljava/lang/String;";
  struct M {
    const char *name;
    std::string sig;
  };
  // Joins JNI descriptors into a method signature. For example, sig({s}, "V") gives
  // (Ljava/lang/String;)V.
  auto sig = [](std::initializer_list<const char *> args, const char *ret) {
    std::string out = "(";
    for (auto *a : args) out += a;
    return out + ")" + ret;
  };
  const M methods[] = {
      {"n_setAlternateRoot", sig({s}, "V")},
      {"n_register", sig({rc}, "I")},
      {"n_unregister", sig({rc}, "I")},
      {"n_componentsEqual", sig({rc, rc}, "I")},
      {"n_setParent", sig({rc, rc}, "V")},
      {"n_addChildComponent", sig({rc, rc}, "I")},
      {"n_removeChildComponent", sig({rc, rc}, "I")},
      {"n_addDependentComponent", sig({rc, rc}, "I")},
      {"n_removeDependentComponent", sig({rc, rc}, "I")},
      {"n_addRequiredComponent", sig({rc, rc}, "I")},
      {"n_removeRequiredComponent", sig({rc, rc}, "I")},
      {"n_addCompatibleVersion", sig({rc, s}, "I")},
      {"n_removeCompatibleVersion", sig({rc, s}, "I")},
      {"n_setData", sig({rc, s, s}, "I")},
      {"n_getData", sig({rc, s}, "Ljava/lang/String;")},
      {"n_createComponent", sig({s}, rc)},
      {"n_get", sig({"Lcom/tarsk/mirel/ledra/RegistryQuery;"}, rc)},
      {"n_getAll", sig({}, "[Lcom/tarsk/mirel/ledra/RegistryComponent;")},
      {"n_getChildComponents", sig({rc}, "[Lcom/tarsk/mirel/ledra/RegistryComponent;")},
      {"n_getDependentComponents", sig({rc}, "[Lcom/tarsk/mirel/ledra/RegistryComponent;")},
      {"n_getRequiredComponents", sig({rc}, "[Lcom/tarsk/mirel/ledra/RegistryComponent;")},
      {"n_getParent", sig({rc}, rc)},
      {"n_getCompatibleVersions", sig({rc}, "Ljava/util/Vector;")},
      {"n_getDataPairs", sig({rc}, "Ljava/util/Vector;")},
  };
  jobject api = make("com/tarsk/mirel/ledra/LedraAPI", "()V");
  ASSERT_NE(api, nullptr);
  ASSERT_FALSE(e->ExceptionCheck());
  jclass k = e->GetObjectClass(api);
  // Three null arguments are enough for the longest signature, n_setData's. Nulls keep the calls
  // quiet, so this loop is about binding: a method the JVM could not link would throw
  // UnsatisfiedLinkError.
  jvalue nulls[3] = {};
  for (const auto &m : methods) {
    SCOPED_TRACE(m.name);
    LocalFrame frame;
    jmethodID id = e->GetMethodID(k, m.name, m.sig.c_str());
    ASSERT_NE(id, nullptr);
    char ret = m.sig[m.sig.find(')') + 1];
    if (ret == 'V') e->CallVoidMethodA(api, id, nulls);
    else if (ret == 'I') EXPECT_EQ(e->CallIntMethodA(api, id, nulls), 0);
    else e->CallObjectMethodA(api, id, nulls);
    auto t = takeException();
    EXPECT_FALSE(t.has_value()) << t->cls << ": " << t->msg.value_or("(null)");
  }
  expectNoLeaks();

  vesk_double_reset();
  vesk_double_set_status(-7);
  // The null vendor has to replace "managed-vendor" in the Java object, so the write-back must
  // carry nulls over and not skip them.
  vesk_double_set_update(1, 77, nullptr);
  jobject c = recording("m.id", 1);
  jvalue arg;
  arg.l = c;
  jint status = e->CallIntMethodA(api, e->GetMethodID(k, "n_register", sig({rc}, "I").c_str()), &arg);
  ASSERT_FALSE(e->ExceptionCheck());
  EXPECT_EQ(status, -7);
  EXPECT_EQ(getInt(c, "instance"), 77);
  EXPECT_EQ(getStr(c, "vendor"), std::nullopt);
  expectNoLeaks();
}

// Calls from two threads at once, each with its own environment: checked
// JNI catches an environment used on the wrong thread, and each thread gets
// its own component back.
TEST_F(Natives, TwoThreadsCallAtOnceEachWithItsOwnEnvironment) {
  constexpr int kCalls = 200;
  // Each thread writes to its own slot, and the slots are read after both joins, so no lock is
  // needed. A value of -1 means that the thread could not attach to the JVM.
  int failures[2] = {0, 0};
  // Counts failures instead of using test assertions, and works solely with te, since a JNIEnv is
  // valid only on the thread it belongs to. The classes and IDs are looked up once before the
  // loop.
  auto worker = [&](int k) {
    JNIEnv *te = nullptr;
    if (vm()->AttachCurrentThread(reinterpret_cast<void **>(&te), nullptr) != JNI_OK) {
      failures[k] = -1;
      return;
    }
    jclass rc = te->FindClass("com/tarsk/mirel/ledra/RegistryComponent");
    jmethodID ctor = te->GetMethodID(rc, "<init>", "(Ljava/lang/String;)V");
    jfieldID idField = te->GetFieldID(rc, "id", "Ljava/lang/String;");
    for (int i = 0; i < kCalls; ++i) {
      // The thread stays attached for all its calls and returns to no Java frame that would drop
      // its local references. Without a frame for each pass they would pile up until the detach.
      te->PushLocalFrame(32);
      // Unique to the thread and the pass, for example "t1-57". An id that came back from the
      // other thread's call would therefore be noticed.
      std::string id = "t" + std::to_string(k) + "-" + std::to_string(i);
      jstring jid = te->NewStringUTF(id.c_str());
      jobject c = te->NewObject(rc, ctor, jid);
      te->SetObjectField(c, idField, jid);
      jint status = NATIVE(register)(te, nullptr, c);
      // Cleared before the field is read back, because GetObjectField must not be called with an
      // exception pending.
      if (te->ExceptionCheck()) {
        te->ExceptionClear();
        ++failures[k];
      }
      auto back = static_cast<jstring>(te->GetObjectField(c, idField));
      const char *chars = back ? te->GetStringUTFChars(back, nullptr) : nullptr;
      if (status != 0 || !chars || id != chars) ++failures[k];
      if (chars) te->ReleaseStringUTFChars(back, chars);
      te->PopLocalFrame(nullptr);
    }
    // A native thread that attached itself has to detach before it ends.
    vm()->DetachCurrentThread();
  };
  std::thread a(worker, 0), b(worker, 1);
  a.join();
  b.join();
  EXPECT_EQ(failures[0], 0);
  EXPECT_EQ(failures[1], 0);
  // 2 x 200 = 400 logged calls: none was lost or doubled while both threads were running.
  EXPECT_EQ(calls("vesk_register").size(), size_t(2 * kCalls));
  expectNoLeaks();
}

}  // namespace
