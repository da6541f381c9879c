// Capture of managed classes that lack a member the bridge reads, or hold
// the wrong kind of element. The suite runs once against the real classes
// and once against each variant made from them (tests/support/variants.txt),
// named by LEDRA_VARIANT; each case says which classes it needs, and a run
// that serves no case fails.

#include <cstdlib>
#include <cstring>
#include <string>

#include "support.h"

using namespace bt;

namespace {

const char *kVector = "Ljava/util/Vector;";

std::string currentVariant() {
  const char *v = std::getenv("LEDRA_VARIANT");
  return v ? v : "";
}

int g_cases_run = 0;

// Whether a case for these classes runs in this process; counts those that do.
bool runsHere(const char *variant) {
  if (currentVariant() != variant) return false;
  ++g_cases_run;
  return true;
}

class EveryRunServesACase : public ::testing::Environment {
 public:
  void TearDown() override {
    EXPECT_GT(g_cases_run, 0) << "no case runs against the classes of variant '" << currentVariant() << "'";
  }
};
const auto *g_every_run = ::testing::AddGlobalTestEnvironment(new EveryRunServesACase);

// Sets a field of obj when its class has it with this type; a variant lacks
// some, and the capture must then meet the gap, not the test.
void setIfPresent(jobject obj, const char *field, const char *sig, jobject value) {
  JNIEnv *e = env();
  jclass k = e->GetObjectClass(obj);
  jfieldID f = e->GetFieldID(k, field, sig);
  if (!f) {
    e->ExceptionClear();
    return;
  }
  e->SetObjectField(obj, f, value);
}
void setIntIfPresent(jobject obj, const char *field, jint value) {
  JNIEnv *e = env();
  jfieldID f = e->GetFieldID(e->GetObjectClass(obj), field, "I");
  if (!f) {
    e->ExceptionClear();
    return;
  }
  e->SetIntField(obj, f, value);
}

// A component of the loaded RegistryComponent class (or `cls`) with every
// field it has filled: strings, numbers, a parent, two versions (the second
// an Integer with badVersions) and one item in each other Vector.
jobject filledComponent(bool badVersions, const char *cls = "com/tarsk/mirel/ledra/RegistryComponent") {
  jobject c = make(cls, "(Ljava/lang/String;)V", jstr("shape"));
  const char *s = "Ljava/lang/String;";
  setIfPresent(c, "id", s, jstr("shape-id"));
  setIfPresent(c, "version", s, jstr("1.0"));
  setIfPresent(c, "vendor", s, jstr("acme"));
  setIfPresent(c, "displayName", s, jstr("Shape"));
  setIfPresent(c, "location", s, jstr("/opt/shape"));
  setIfPresent(c, "uninstaller", s, jstr("rm -r"));
  setIntIfPresent(c, "instance", 5);
  setIntIfPresent(c, "componentType", 1);
  setIfPresent(c, "parent", "Lcom/tarsk/mirel/ledra/RegistryInstance;", inst("par", 1, "0.1"));
  setIfPresent(c, "backwardCompatable", kVector, vec({jstr("0.9"), badVersions ? boxed(7) : jstr("0.8")}));
  setIfPresent(c, "required", kVector, vec({inst("req", 1, "1")}));
  setIfPresent(c, "dependent", kVector, vec({inst("dep", 2, "2")}));
  setIfPresent(c, "children", kVector, vec({inst("kid", 3, "3")}));
  setIfPresent(c, "appData", kVector, vec({kvp("k", "v")}));
  return c;
}

class MissingMember : public BridgeTest {};

// The capture looks fields up on the object's own class: a feature that is
// no RegistryComponent but has its fields is captured field for field.
TEST_F(MissingMember, AnyClassWithTheFieldsCanBeCaptured) {
  if (!runsHere("feature_not_a_component")) return;
  jobject obj = filledComponent(false, "com/tarsk/mirel/ledra/SoftwareFeature");
  ASSERT_FALSE(e->IsInstanceOf(obj, cls("com/tarsk/mirel/ledra/RegistryComponent")))
      << "the variant feature must not be a component";
  Vesk_component *r = getVeskComponent(e, obj);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->id, "shape-id");
  EXPECT_STREQ(r->uninstaller, "rm -r");
  EXPECT_EQ(r->instance, 5);
  EXPECT_EQ(r->component_type, 1);
  EXPECT_EQ(vesk_double_list_size(r->backward_compatible), 2u);
  auto *kid = static_cast<Vesk_instance *>(vesk_double_list_item(r->children, 0));
  ASSERT_NE(kid, nullptr);
  EXPECT_EQ(opt(kid->id) + "#" + std::to_string(kid->instance) + "/" + opt(kid->version), "\"kid\"#3/\"3\"");
  vesk_free_component(r);
  expectNoLeaks();
}

// An instance reference, a data pair or a query whose class lacks a field
// (or has it with another type): null with NoSuchFieldException("").
TEST_F(MissingMember, SingleObjectsLackingAFieldAreNotCaptured) {
  enum Kind { Instance, Pair, Query };
  const struct {
    const char *variant;
    Kind kind;
  } cases[] = {{"instance_no_version", Instance}, {"instance_instance_not_int", Instance},
               {"pair_no_value", Pair},          {"query_no_instance", Query},
               {"query_no_version", Query}};
  for (const auto &c : cases) {
    if (!runsHere(c.variant)) continue;
    SCOPED_TRACE(c.variant);
    LocalFrame frame;
    switch (c.kind) {
      case Instance:
        EXPECT_EQ(getVeskInstance(e, inst("i", 1, "v")), nullptr);
        break;
      case Pair:
        EXPECT_EQ(getVeskData(e, kvp("k", "v")), nullptr);
        break;
      case Query:
        EXPECT_EQ(getVeskQuery(e, make("com/tarsk/mirel/ledra/RegistryQuery", "(Ljava/lang/String;)V", jstr("q"))),
                  nullptr);
        break;
    }
    auto t = takeException();
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->cls, "java.lang.NoSuchFieldException");
    EXPECT_EQ(t->msg, std::optional<std::string>(""));
    if (c.kind == Query) {
      // n_get with such a query: the strings read before the gap are freed
      // and the registry is never asked.
      jobject q = make("com/tarsk/mirel/ledra/RegistryQuery", "(Ljava/lang/String;)V", jstr("q"));
      EXPECT_EQ(Java_com_tarsk_mirel_ledra_LedraAPI_n_1get(e, nullptr, q), nullptr);
      t = takeException();
      ASSERT_TRUE(t.has_value());
      EXPECT_EQ(t->cls, "java.lang.NoSuchFieldException");
    }
    EXPECT_EQ(vesk_double_call_count(), 0u) << "nothing reaches the registry";
  }
}

// A capture stops at its first failed lookup, releases all it built, and
// leaves that first exception for the caller. Which calls reached the
// registry before it stopped shows the order of the reads.
TEST_F(MissingMember, CaptureStopsAtTheFirstFaultAndLeavesNothingAlive) {
  using Ops = std::vector<std::string>;
  const Ops none = {};
  const Ops created = {"vesk_create_component"};
  const Ops named = {"vesk_create_component", "vesk_add_display_name"};
  struct Case {
    const char *variant;  // the managed classes it runs against ("": the real ones)
    const char *name;
    jobject (*make)();
    const char *exception;
    const Ops &before;         // calls made before the failure
    const char *message_part;  // for ClassCastException: must be named
    size_t lists;              // lists created: only those of fields read before the fault
  };
  static const char *kFeature = "com/tarsk/mirel/ledra/SoftwareFeature";
  const Case cases[] = {
      {"component_no_id", "NoId", [] { return filledComponent(false); }, "java.lang.NoSuchFieldException", none, nullptr, 0},
      {"component_no_version", "NoVersion", [] { return filledComponent(false); }, "java.lang.NoSuchFieldException", created, nullptr, 0},
      {"component_no_displayname", "NoDisplayName", [] { return filledComponent(false); }, "java.lang.NoSuchFieldException", created, nullptr, 0},
      {"component_no_uninstaller", "NoUninstaller", [] { return filledComponent(false); }, "java.lang.NoSuchFieldException", named, nullptr, 0},
      {"component_no_instance", "NoInstance", [] { return filledComponent(false); }, "java.lang.NoSuchFieldException", named, nullptr, 0},
      {"component_instance_not_int", "LongInstance", [] { return filledComponent(false); }, "java.lang.NoSuchFieldException", named, nullptr, 0},
      {"component_no_componenttype", "NoComponentType", [] { return filledComponent(false); }, "java.lang.NoSuchFieldException", named, nullptr, 0},
      {"component_no_parent", "NoParent", [] { return filledComponent(false); }, "java.lang.NoSuchFieldException", named, nullptr, 0},
      {"component_parent_not_instance", "ObjectParent", [] { return filledComponent(false); }, "java.lang.NoSuchFieldException", named, nullptr, 0},
      {"component_no_children", "NoChildren", [] { return filledComponent(false); }, "java.lang.NoSuchFieldException", named, nullptr, 3},
      {"component_children_not_vector", "ListChildren", [] { return filledComponent(false); }, "java.lang.NoSuchFieldException", named, nullptr, 3},
      {"component_no_appdata", "NoAppData", [] { return filledComponent(false); }, "java.lang.NoSuchFieldException", named, nullptr, 4},
      {"component_no_required", "versions before required", [] { return filledComponent(true); },
       "java.lang.ClassCastException", named, "backwardCompatable", 0},
      {"component_no_parent", "parent before versions", [] { return filledComponent(true); },
       "java.lang.NoSuchFieldException", named, nullptr, 0},
      {"", "Integer among the versions", [] {
         jobject c = make(kFeature, "(Ljava/lang/String;)V", jstr("u"));
         setObj(c, "backwardCompatable", kVector, vec({jstr("1"), jstr("2"), boxed(3)}));
         return c;
       }, "java.lang.ClassCastException", named, "2", 0},
      {"", "String among the required", [] {
         jobject c = make(kFeature, "(Ljava/lang/String;)V", jstr("u"));
         setObj(c, "required", kVector, vec({inst("a", 1, "v"), jstr("stray")}));
         return c;
       }, "java.lang.NoSuchFieldException", named, nullptr, 0},
      {"", "pair among the children", [] {
         jobject c = make(kFeature, "(Ljava/lang/String;)V", jstr("u"));
         setObj(c, "children", kVector, vec({kvp("k", "v")}));
         return c;
       }, "java.lang.NoSuchFieldException", named, nullptr, 2},
      {"", "instance among the data", [] {
         jobject c = make(kFeature, "(Ljava/lang/String;)V", jstr("u"));
         setObj(c, "appData", kVector, vec({kvp("k", "v"), inst("a", 1, "v")}));
         return c;
       }, "java.lang.NoSuchFieldException", named, nullptr, 3},
      {"instance_no_version", "instance lacking a field among the dependent", [] {
         jobject c = make(kFeature, "(Ljava/lang/String;)V", jstr("u"));
         setObj(c, "dependent", kVector, vec({inst("i", 1, "v")}));
         return c;
       }, "java.lang.NoSuchFieldException", named, nullptr, 1},
  };
  for (const auto &c : cases) {
    if (!runsHere(c.variant)) continue;
    SCOPED_TRACE(c.name);
    LocalFrame frame;
    vesk_double_reset();
    jobject obj = c.make();
    ASSERT_NE(obj, nullptr);
    ASSERT_FALSE(e->ExceptionCheck());
    Vesk_component *r = getVeskComponent(e, obj);
    EXPECT_EQ(r, nullptr);
    auto t = takeException();
    ASSERT_TRUE(t.has_value()) << "no exception pending";
    EXPECT_EQ(t->cls, c.exception);
    ASSERT_TRUE(t->msg.has_value());
    if (c.exception == std::string("java.lang.NoSuchFieldException")) {
      EXPECT_EQ(*t->msg, "");
    } else {
      EXPECT_NE(t->msg->find(c.message_part), std::string::npos) << *t->msg;
    }
    Ops seen = ops();
    ASSERT_GE(seen.size(), c.before.size());
    EXPECT_EQ(Ops(seen.begin(), seen.begin() + static_cast<long>(c.before.size())), c.before);
    for (const auto &op : seen)
      EXPECT_TRUE(op == "vesk_create_component" || op == "vesk_add_display_name" ||
                  op == "_vesk_list_create" || op == "add_element" || op == "vesk_free_component")
          << "unexpected " << op;
    if (!c.before.empty()) {
      EXPECT_EQ(freedSerials(), std::vector<long>{1}) << "the record is released once";
    }
    EXPECT_EQ(calls("_vesk_list_create").size(), c.lists);
    expectNoLeaks();
    EXPECT_TRUE(anomalies().empty()) << anomalies();
  }
}

}  // namespace
