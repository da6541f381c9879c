// Component capture: what lands in the record, the registry calls that
// build it, and the failure paths, which must leave nothing alive.

#include <cstdlib>
#include <cstring>
#include <string>

#include "support.h"

using namespace bt;

namespace {

const char *kVector = "Ljava/util/Vector;";

Vesk_instance *instAt(Vesk_list *l, size_t i) {
  return static_cast<Vesk_instance *>(vesk_double_list_item(l, i));
}
Vesk_data *dataAt(Vesk_list *l, size_t i) {
  return static_cast<Vesk_data *>(vesk_double_list_item(l, i));
}
const char *strAt(Vesk_list *l, size_t i) {
  return static_cast<const char *>(vesk_double_list_item(l, i));
}

// An element of the kind the named Vector field holds.
jobject elementFor(const char *field) {
  if (std::strcmp(field, "backwardCompatable") == 0) return jstr("9.9");
  if (std::strcmp(field, "appData") == 0) return kvp("k", "v");
  return inst("x", 1, "1");
}

// The record's list that the named Vector field is captured into.
Vesk_list *listFor(const Vesk_component *r, const char *field) {
  if (std::strcmp(field, "backwardCompatable") == 0) return r->backward_compatible;
  if (std::strcmp(field, "required") == 0) return r->required;
  if (std::strcmp(field, "dependent") == 0) return r->dependent;
  if (std::strcmp(field, "children") == 0) return r->children;
  return r->app_data;
}

class Capture : public BridgeTest {};

TEST_F(Capture, EveryFieldOfAFeatureLandsInTheRecord) {
  ComponentFields fields;
  fields.cls = "com/tarsk/mirel/ledra/SoftwareFeature";
  fields.uniqueName = "uniq";
  fields.id = "feat.id";
  fields.version = "2.1";
  fields.vendor = "Acme";
  fields.displayName = "Fe\xc3\xa4ture";
  fields.location = "/opt/f";
  fields.uninstaller = "rm -rf /opt/f";
  fields.instance = -1;
  fields.type = 7;
  jobject c = component(fields);
  call(c, "setParent", "(Lcom/tarsk/mirel/ledra/RegistryInstance;)V", inst("par", 4, "0.3"));
  call(c, "addBackwardCompatableVersion", "(Ljava/util/Vector;)V",
       vec({jstr("1.0"), nullptr, jstr("1.1")}));
  call(c, "setRequiredComponents", "(Ljava/util/Vector;)V",
       vec({inst("r1", 1, "a"), nullptr, inst(nullptr, 3, nullptr)}));
  call(c, "setChildren", "(Ljava/util/Vector;)V", vec({inst("c1", 2, "b")}));
  call(c, "setAppData", "(Ljava/util/Vector;)V",
       vec({kvp("k1", "v1"), nullptr, kvp(nullptr, "v2")}));
  // dependent stays the empty Vector the constructor made.

  Vesk_component *r = getVeskComponent(e, c);
  ASSERT_NE(r, nullptr);
  ASSERT_FALSE(e->ExceptionCheck());
  const std::vector<std::string> capture_ops = ops();
  EXPECT_EQ(vesk_double_serial(r), 1);
  EXPECT_STREQ(r->id, "feat.id");
  EXPECT_STREQ(r->version, "2.1");
  EXPECT_STREQ(r->vendor, "Acme");
  EXPECT_STREQ(r->unique_name, "uniq");
  EXPECT_STREQ(r->location, "/opt/f");
  EXPECT_STREQ(r->uninstaller, "rm -rf /opt/f");
  EXPECT_EQ(r->instance, -1);
  EXPECT_EQ(r->component_type, 7);
  EXPECT_EQ(bytes(vesk_get_display_name(r, "en")),
            (std::vector<unsigned char>{'F', 'e', 0xC3, 0xA4, 't', 'u', 'r', 'e'}));
  ASSERT_NE(r->parent, nullptr);
  EXPECT_EQ(describe(r->parent), "\"par\"#4/\"0.3\"");

  ASSERT_NE(r->backward_compatible, nullptr);
  ASSERT_EQ(vesk_double_list_size(r->backward_compatible), 2u);
  EXPECT_STREQ(strAt(r->backward_compatible, 0), "1.0");
  EXPECT_STREQ(strAt(r->backward_compatible, 1), "1.1");
  ASSERT_NE(r->required, nullptr);
  ASSERT_EQ(vesk_double_list_size(r->required), 2u);
  EXPECT_EQ(describe(instAt(r->required, 0)), "\"r1\"#1/\"a\"");
  EXPECT_EQ(describe(instAt(r->required, 1)), "null#3/null");
  ASSERT_NE(r->dependent, nullptr);
  EXPECT_EQ(vesk_double_list_size(r->dependent), 0u);
  ASSERT_NE(r->children, nullptr);
  ASSERT_EQ(vesk_double_list_size(r->children), 1u);
  EXPECT_EQ(describe(instAt(r->children, 0)), "\"c1\"#2/\"b\"");
  ASSERT_NE(r->app_data, nullptr);
  ASSERT_EQ(vesk_double_list_size(r->app_data), 2u);
  EXPECT_STREQ(dataAt(r->app_data, 0)->key, "k1");
  EXPECT_STREQ(dataAt(r->app_data, 0)->value, "v1");
  EXPECT_EQ(dataAt(r->app_data, 1)->key, nullptr);
  EXPECT_STREQ(dataAt(r->app_data, 1)->value, "v2");
  EXPECT_EQ(vesk_double_null_items_added(), 0) << "a list never receives a null item";

  // The registry calls that built it: each list created once its Vector has
  // been walked, then filled in index order.
  EXPECT_EQ(capture_ops, (std::vector<std::string>{
                       "vesk_create_component", "vesk_add_display_name",
                       "_vesk_list_create", "add_element", "add_element",  // backwardCompatable
                       "_vesk_list_create", "add_element", "add_element",  // required
                       "_vesk_list_create",                                // dependent
                       "_vesk_list_create", "add_element",                 // children
                       "_vesk_list_create", "add_element", "add_element",  // appData
                   }));
  const vesk_double_call *created = lastCall("vesk_create_component");
  EXPECT_STREQ(created->str[0], "feat.id");
  const vesk_double_call *named = lastCall("vesk_add_display_name");
  EXPECT_EQ(named->rec[0], 1);
  EXPECT_STREQ(named->str[0], "en");
  EXPECT_STREQ(named->str[1], "Fe\xc3\xa4ture");
  Vesk_list *in_order[] = {r->backward_compatible, r->backward_compatible, r->required,
                           r->required, r->children, r->app_data, r->app_data};
  size_t index_in_list[] = {0, 1, 0, 1, 0, 0, 1};
  auto adds = calls("add_element");
  ASSERT_EQ(adds.size(), 7u);
  for (size_t i = 0; i < adds.size(); ++i) {
    EXPECT_EQ(adds[i]->list, vesk_double_list_serial(in_order[i])) << "add " << i;
    EXPECT_EQ(adds[i]->item, vesk_double_list_item(in_order[i], index_in_list[i])) << "add " << i;
  }

  vesk_free_component(r);
  expectNoLeaks();
}

TEST_F(Capture, NullStringsReachTheRegistryAsNull) {
  ComponentFields fields;
  fields.uniqueName = nullptr;
  fields.id = nullptr;
  Vesk_component *r = getVeskComponent(e, component(fields));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->id, nullptr);
  EXPECT_EQ(r->version, nullptr);
  EXPECT_EQ(r->vendor, nullptr);
  EXPECT_EQ(r->unique_name, nullptr);
  EXPECT_EQ(r->location, nullptr);
  EXPECT_EQ(r->uninstaller, nullptr);
  EXPECT_EQ(r->parent, nullptr);
  EXPECT_EQ(r->component_type, 3);
  const vesk_double_call *created = lastCall("vesk_create_component");
  ASSERT_EQ(created->nstr, 1);
  EXPECT_EQ(created->str[0], nullptr);
  const vesk_double_call *named = lastCall("vesk_add_display_name");
  ASSERT_NE(named, nullptr);
  EXPECT_STREQ(named->str[0], "en");
  EXPECT_EQ(named->str[1], nullptr);
  vesk_free_component(r);
  expectNoLeaks();
}

// Null, empty and all-null Vectors, field by field: the version list is
// absent for null or empty, the instance and data lists are empty lists.
TEST_F(Capture, NullAndEmptyVectorsFollowEachBuildersRule) {
  // Negative and Zero: a Vector that holds an element but whose size()
  // reports -1 or 0; the capture takes the count as given and goes on.
  enum Shape { Null, Empty, OnlyNull, Negative, Zero };
  struct Case {
    const char *field;
    Shape shape;
    bool list_expected;
  } cases[] = {
      {"backwardCompatable", Null, false}, {"backwardCompatable", Empty, false},
      {"backwardCompatable", OnlyNull, true}, {"backwardCompatable", Negative, false},
      {"backwardCompatable", Zero, false},
      {"required", Null, true},  {"required", Empty, true},  {"required", OnlyNull, true},
      {"required", Negative, true}, {"required", Zero, true},
      {"dependent", Null, true}, {"dependent", Empty, true}, {"dependent", OnlyNull, true},
      {"dependent", Negative, true},
      {"children", Null, true},  {"children", Empty, true},  {"children", OnlyNull, true},
      {"children", Negative, true},
      {"appData", Null, true},   {"appData", Empty, true},   {"appData", OnlyNull, true},
      {"appData", Negative, true}, {"appData", Zero, true},
  };
  const char *kShapes[] = {" null", " empty", " [null]", " size -1", " size 0"};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.field) + kShapes[c.shape]);
    LocalFrame frame;
    vesk_double_reset();
    jobject comp = component({});
    // Every other Vector stays empty, so only this field can yield a version list.
    jobject value = c.shape == Null       ? nullptr
                    : c.shape == Empty    ? vec({})
                    : c.shape == OnlyNull ? vec({nullptr})
                                          : misreportingVector(c.shape == Negative ? -1 : 0, elementFor(c.field));
    setObj(comp, c.field, kVector, value);
    Vesk_component *r = getVeskComponent(e, comp);
    ASSERT_NE(r, nullptr);
    ASSERT_FALSE(e->ExceptionCheck());
    Vesk_list *got = listFor(r, c.field);
    if (c.list_expected) {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(vesk_double_list_size(got), 0u);
    } else {
      EXPECT_EQ(got, nullptr);
    }
    // The three instance lists and the data list always exist; the version
    // list only when expected. No list is created that is not returned.
    EXPECT_EQ(calls("_vesk_list_create").size(),
              4u + (std::strcmp(c.field, "backwardCompatable") == 0 && c.list_expected ? 1u : 0u));
    vesk_free_component(r);
    expectNoLeaks();
  }
}

TEST_F(Capture, SingleInstancesAndPairs) {
  Vesk_instance *i = getVeskInstance(e, inst(nullptr, 3, nullptr));
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(describe(i), "null#3/null");
  free(i);
  i = getVeskInstance(e, inst("id", -2147483647 - 1, "v"));
  ASSERT_NE(i, nullptr);
  EXPECT_EQ(describe(i), "\"id\"#-2147483648/\"v\"");
  free(i->id);
  free(i->version);
  free(i);

  Vesk_data *d = getVeskData(e, kvp("k", nullptr));
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->key, "k");
  EXPECT_EQ(d->value, nullptr);
  free(d->key);
  free(d);

  EXPECT_EQ(getVeskInstance(e, nullptr), nullptr);
  EXPECT_EQ(getVeskData(e, nullptr), nullptr);
  EXPECT_EQ(getVeskComponent(e, nullptr), nullptr);
  EXPECT_FALSE(e->ExceptionCheck());
  EXPECT_EQ(vesk_double_call_count(), 0u) << "nothing reaches the registry for null";
}

// The three public list builders: the field each is used on, the record's
// list that holds what it makes, and whether a Vector of no elements gives
// an empty list (else no list).
struct ListBuilder {
  const char *name;
  Vesk_list *(*build)(JNIEnv *, jobject, jclass, const char *);
  const char *field;
  Vesk_list *Vesk_component::*slot;
  bool emptyListExpected;
};
const ListBuilder kListBuilders[] = {
    {"getStringList", getStringList, "backwardCompatable", &Vesk_component::backward_compatible, false},
    {"getVeskInstanceList", getVeskInstanceList, "children", &Vesk_component::children, true},
    {"getVeskDataList", getVeskDataList, "appData", &Vesk_component::app_data, true}};

// Hands a built list to a record, which releases it.
void releaseList(const ListBuilder &b, Vesk_list *list) {
  Vesk_component *owner = vesk_create_component(nullptr);
  owner->*b.slot = list;
  vesk_free_component(owner);
}

// The list builders are public helpers: a null object, class or field name
// from a C caller gives null with nothing raised, as the header promises,
// not a JVM crash.
TEST_F(Capture, ListBuildersTurnANullArgumentIntoNull) {
  jobject c = component({});
  setObj(c, "backwardCompatable", kVector, vec({jstr("1.0")}));
  jclass k = e->GetObjectClass(c);
  for (const ListBuilder &b : kListBuilders) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(b.build(e, nullptr, k, b.field), nullptr);
    EXPECT_EQ(b.build(e, c, nullptr, b.field), nullptr);
    EXPECT_EQ(b.build(e, c, k, nullptr), nullptr);
    EXPECT_FALSE(e->ExceptionCheck());
    // The same object, class and field do give a list.
    Vesk_list *list = b.build(e, c, k, b.field);
    ASSERT_NE(list, nullptr);
    releaseList(b, list);
  }
  EXPECT_EQ(calls("_vesk_list_create").size(), 3u) << "only the three real calls made a list";
  expectNoLeaks();
}

// An exception thrown by the Vector itself is the one the caller sees.
TEST_F(Capture, VectorThatThrowsFailsTheCaptureWithItsOwnException) {
  const struct {
    const char *field;
    bool failSize;
    const char *msg;
  } cases[] = {{"backwardCompatable", true, "size refused"},
               {"required", false, "elementAt refused"},
               {"appData", true, "size refused"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.field);
    LocalFrame frame;
    vesk_double_reset();
    jobject v = throwingVector(c.failSize, c.failSize ? jstr("1.0") : inst("a", 1, "v"));
    jobject comp = component({});
    setObj(comp, c.field, kVector, v);
    EXPECT_EQ(getVeskComponent(e, comp), nullptr);
    auto t = takeException();
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->cls, "java.lang.IllegalStateException");
    EXPECT_EQ(t->msg, std::optional<std::string>(c.msg));
    expectNoLeaks();
  }
}

TEST_F(Capture, ListBuilderWithoutItsFieldCreatesNoList) {
  jobject c = component({});
  jclass k = e->GetObjectClass(c);
  EXPECT_EQ(getVeskInstanceList(e, c, k, "nothing"), nullptr);
  auto t = takeException();
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->cls, "java.lang.NoSuchFieldException");
  EXPECT_EQ(getStringList(e, c, k, "backwardCompatable"), nullptr);  // empty Vector
  EXPECT_FALSE(e->ExceptionCheck());
  EXPECT_TRUE(calls("_vesk_list_create").empty());
  expectNoLeaks();
}

// Called on their own, the builders and the array capture tell a Vector
// that reports no elements from a walk that failed: the first gives the
// builder's empty answer with nothing pending, the second null with the
// Vector's exception.
TEST_F(Capture, BuildersTellAVectorOfNoElementsFromAFailedWalk) {
  for (const ListBuilder &b : kListBuilders) {
    for (jint reported : {-1, 0, -2147483647 - 1}) {
      SCOPED_TRACE(std::string(b.name) + " size " + std::to_string(reported));
      LocalFrame frame;
      vesk_double_reset();
      jobject comp = component({});
      setObj(comp, b.field, kVector, misreportingVector(reported, elementFor(b.field)));
      Vesk_list *l = b.build(e, comp, e->GetObjectClass(comp), b.field);
      ASSERT_FALSE(e->ExceptionCheck());
      if (b.emptyListExpected) {
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(vesk_double_list_size(l), 0u);
        releaseList(b, l);
      } else {
        EXPECT_EQ(l, nullptr);
        EXPECT_TRUE(calls("_vesk_list_create").empty());
      }
      EXPECT_TRUE(calls("add_element").empty()) << "an element was read past the reported size";
      expectNoLeaks();
    }
    // The same field whose walk fails: null, and the Vector's exception.
    SCOPED_TRACE(std::string(b.name) + " throwing size()");
    LocalFrame frame;
    vesk_double_reset();
    jobject comp = component({});
    setObj(comp, b.field, kVector, throwingVector(true, elementFor(b.field)));
    EXPECT_EQ(b.build(e, comp, e->GetObjectClass(comp), b.field), nullptr);
    auto t = takeException();
    ASSERT_TRUE(t.has_value()) << "a failed walk must leave its exception pending";
    EXPECT_EQ(t->msg, std::optional<std::string>("size refused"));
    EXPECT_TRUE(calls("_vesk_list_create").empty());
    expectNoLeaks();
  }

  // The array capture: no array for a Vector that reports no elements, and
  // nothing pending; its failed walk leaves the exception.
  for (jint reported : {-1, 0}) {
    LocalFrame frame;
    vesk_double_reset();
    EXPECT_EQ(getVeskComponentArray(e, misreportingVector(reported, component({}))), nullptr);
    EXPECT_FALSE(e->ExceptionCheck());
    EXPECT_TRUE(calls("vesk_create_component").empty());
  }
  EXPECT_EQ(getVeskComponentArray(e, throwingVector(true, component({}))), nullptr);
  auto t = takeException();
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->msg, std::optional<std::string>("size refused"));
  expectNoLeaks();
}

// A list item the registry refuses fails the capture with an exception that
// names the list; the record, the partly filled list and the refused item
// are all released, each once.
TEST_F(Capture, RefusedListItemFailsTheCaptureAndLeaksNothing) {
  const struct {
    const char *field;
  } cases[] = {{"backwardCompatable"}, {"required"}, {"children"}, {"appData"}};
  for (const auto &c : cases) {
    for (long refused : {1L, 2L}) {
      SCOPED_TRACE(std::string(c.field) + " item " + std::to_string(refused));
      LocalFrame frame;
      vesk_double_reset();
      jobject comp = component({});
      setObj(comp, c.field, kVector, vec({elementFor(c.field), elementFor(c.field), elementFor(c.field)}));
      vesk_double_refuse_add(refused, -4);
      EXPECT_EQ(getVeskComponent(e, comp), nullptr);
      auto t = takeException();
      ASSERT_TRUE(t.has_value()) << "a refused item must not be reported as success";
      EXPECT_EQ(t->cls, "java.lang.IllegalStateException");
      ASSERT_TRUE(t->msg.has_value());
      EXPECT_NE(t->msg->find(c.field), std::string::npos) << *t->msg;
      EXPECT_NE(t->msg->find("-4"), std::string::npos) << *t->msg;
      EXPECT_EQ(calls("vesk_register").size(), 0u);
      expectNoLeaks();
      EXPECT_TRUE(anomalies().empty()) << anomalies();
    }
  }
}

// What add_element returns, and what else a list holds, are the registry's
// own business: an item the list took is the list's whatever the status,
// and is released once, with it.
TEST_F(Capture, AnItemTheListTookIsItsWhateverTheStatus) {
  const struct {
    int status;
    bool seeded;  // the list holds an element of the registry's own first
  } cases[] = {{1, false}, {-4, false}, {0, true}};
  for (const char *field : {"backwardCompatable", "required", "children", "appData"}) {
    for (const auto &k : cases) {
      SCOPED_TRACE(std::string(field) + " status " + std::to_string(k.status) + (k.seeded ? " seeded" : ""));
      LocalFrame frame;
      vesk_double_reset();
      jobject comp = component({});
      setObj(comp, field, kVector, vec({elementFor(field), elementFor(field), elementFor(field)}));
      vesk_double_set_add_status(k.status);
      vesk_double_seed_lists(k.seeded);
      Vesk_component *r = getVeskComponent(e, comp);
      vesk_double_seed_lists(0);
      ASSERT_NE(r, nullptr);
      ASSERT_FALSE(e->ExceptionCheck());
      Vesk_list *got = listFor(r, field);
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(vesk_double_list_size(got), k.seeded ? 4u : 3u);
      vesk_free_component(r);
      expectNoLeaks();
      EXPECT_TRUE(anomalies().empty()) << anomalies();
    }
  }
}

// A display name the registry did not record fails the capture, as a
// refused list item does; one it recorded stands whatever the status said.
TEST_F(Capture, ARefusedDisplayNameFailsTheCaptureAndLeaksNothing) {
  for (int status : {-4, -1}) {
    SCOPED_TRACE("status " + std::to_string(status));
    LocalFrame frame;
    vesk_double_reset();
    jobject comp = component({});
    setStr(comp, "displayName", "Example");
    vesk_double_refuse_display_name(status);
    EXPECT_EQ(getVeskComponent(e, comp), nullptr);
    auto t = takeException();
    ASSERT_TRUE(t.has_value()) << "a refused name must not be reported as success";
    EXPECT_EQ(t->cls, "java.lang.IllegalStateException");
    ASSERT_TRUE(t->msg.has_value());
    EXPECT_NE(t->msg->find("displayName"), std::string::npos) << *t->msg;
    EXPECT_NE(t->msg->find(std::to_string(status)), std::string::npos) << *t->msg;
    EXPECT_TRUE(calls("_vesk_list_create").empty()) << "the capture went on";
    expectNoLeaks();
    EXPECT_TRUE(anomalies().empty()) << anomalies();
  }
  LocalFrame frame;
  vesk_double_reset();
  jobject comp = component({});
  setStr(comp, "displayName", "Example");
  vesk_double_set_status(1);
  Vesk_component *r = getVeskComponent(e, comp);
  vesk_double_set_status(0);
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(e->ExceptionCheck());
  EXPECT_STREQ(vesk_get_display_name(r, "en"), "Example");
  vesk_free_component(r);
  expectNoLeaks();
}

TEST_F(Capture, ComponentArrayHoldsTheCapturedRecordsInOrder) {
  EXPECT_EQ(getVeskComponentArray(e, nullptr), nullptr);
  EXPECT_EQ(getVeskComponentArray(e, vec({})), nullptr);
  EXPECT_FALSE(e->ExceptionCheck());
  EXPECT_EQ(vesk_double_call_count(), 0u);

  ComponentFields a, b, c;
  a.id = "a";
  b.id = "b";
  b.cls = "com/tarsk/mirel/ledra/SoftwareProduct";
  c.id = "c";
  Vesk_component **arr =
      getVeskComponentArray(e, vec({component(a), nullptr, component(b), component(c)}));
  ASSERT_NE(arr, nullptr);
  ASSERT_FALSE(e->ExceptionCheck());
  const char *ids[] = {"a", "b", "c"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(arr[i], nullptr);
    EXPECT_STREQ(arr[i]->id, ids[i]);
    EXPECT_EQ(vesk_double_serial(arr[i]), i + 1);
  }
  EXPECT_EQ(arr[1]->component_type, 0);
  EXPECT_EQ(arr[3], nullptr);
  for (int i = 0; i < 3; ++i) vesk_free_component(arr[i]);
  free(arr);
  expectNoLeaks();

  // One element that cannot be captured fails the whole array, and what was
  // captured before it is released.
  vesk_double_reset();
  jobject bad = make("com/tarsk/mirel/ledra/RegistryComponent", "(Ljava/lang/String;)V", jstr("x"));
  setObj(bad, "required", kVector, vec({jstr("stray")}));
  EXPECT_EQ(getVeskComponentArray(e, vec({component(a), bad, component(c)})), nullptr);
  auto t = takeException();
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->cls, "java.lang.NoSuchFieldException");
  EXPECT_TRUE(calls("vesk_create_component").size() <= 2u) << "capture went on past the failure";
  expectNoLeaks();
}

}  // namespace
