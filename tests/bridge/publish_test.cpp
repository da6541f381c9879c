// Publication: records and lists of the registry made into managed objects,
// and the write-back into an existing component.

#include <cstdlib>
#include <cstring>
#include <string>

#include "support.h"

using namespace bt;

namespace {

// Items are appended in the order written, and a nullptr is stored as a real null item, so
// list({a, nullptr, b}) has size 3. The converters are tested on exactly such gaps.
Vesk_list *list(std::initializer_list<void *> items) {
  Vesk_list *l = _vesk_list_create();
  for (void *i : items) l->add_element(l, i);
  return l;
}

// Sets a value for each of the fifteen setters that kFullFill lists, so the two must change
// together. The unique name "un" in that text comes from registryRecord's default argument. One
// null item goes into each of required, backward_compatible and app_data, three in total, which a
// later test counts.
Vesk_component *fullRecord(int32_t type) {
  Vesk_component *c = registryRecord("id", type);
  c->version = heapCopy("1.0");
  c->vendor = heapCopy("acme");
  c->location = heapCopy("/loc");
  c->uninstaller = heapCopy("rm");
  // A negative number shows that the sign survives the trip into the managed int.
  c->instance = -4;
  // The language key "en" is checked again in the log, as the key with which publication asks for
  // the display name.
  vesk_add_display_name(c, "en", heapCopy("Name"));
  c->parent = newInstance("par", 2, "0.2");
  c->required = list({newInstance("r1", 1, "a"), nullptr, newInstance("r2", 5, nullptr)});
  c->dependent = list({newInstance("d", 2, "b")});
  c->children = list({newInstance("k", 3, "c")});
  c->backward_compatible = list({heapCopy("1.0"), nullptr, heapCopy("2.0")});
  c->app_data = list({newData("k", "v"), nullptr, newData("x", nullptr)});
  return c;
}

// Expected log of a full fill, one line per setter in call order, with the type code left open. An
// instance prints as id#instance (version), and without the brackets when its version is null. The
// null item of required is gone from its line, while the nulls among versions and data stay.
const char *kFullFill =
    "setID=id\n"
    "setVersion=1.0\n"
    "setVendor=acme\n"
    "setUniqueName=un\n"
    "setDisplayName=Name\n"
    "setLocation=/loc\n"
    "setUninstaller=rm\n"
    "setInstanceNumber=-4\n"
    "setComponentType=%d\n"
    "setParent=par#2 (0.2)\n"
    "setRequiredComponents=[r1#1 (a), r2#5]\n"
    "setDependentComponents=[d#2 (b)]\n"
    "setChildren=[k#3 (c)]\n"
    "addBackwardCompatableVersion=[1.0, null, 2.0]\n"
    "setAppData=[k=v, null, x=null]";

std::string fullFill(int type) {
  char buf[1024];
  // The buffer must hold the whole text, since snprintf would cut a longer one without an error
  // and the comparison would then fail.
  snprintf(buf, sizeof buf, kFullFill, type);
  return buf;
}

class Publish : public BridgeTest {};

// Codes 0, 1 and 2 have a class of their own, and 3, -1 and 7 get the general RegistryComponent.
// The code itself is still copied unchanged, so type 7 reads back as 7 although the class doesn't
// show it.
TEST_F(Publish, TypeCodeSelectsTheClass) {
  const struct {
    int32_t type;
    const char *cls;
  } cases[] = {{0, "com.tarsk.mirel.ledra.SoftwareProduct"},
               {1, "com.tarsk.mirel.ledra.SoftwareFeature"},
               {2, "com.tarsk.mirel.ledra.SoftwareElement"},
               {3, "com.tarsk.mirel.ledra.RegistryComponent"},
               {-1, "com.tarsk.mirel.ledra.RegistryComponent"},
               {7, "com.tarsk.mirel.ledra.RegistryComponent"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type);
    LocalFrame frame;
    Vesk_component *r = registryRecord("x", c.type, "the-unique");
    jobject o = getRegistryComponent(e, r);
    ASSERT_NE(o, nullptr);
    ASSERT_FALSE(e->ExceptionCheck());
    EXPECT_EQ(className(o), c.cls);
    EXPECT_EQ(getStr(o, "uniqueName"), std::optional<std::string>("the-unique"));
    EXPECT_EQ(getStr(o, "id"), std::optional<std::string>("x"));
    EXPECT_EQ(getInt(o, "componentType"), c.type);
    // Freed inside the loop, after the last use of r, so that the leak check at the end finds no
    // live record.
    vesk_free_component(r);
  }
  // A null record is a valid input and gives null without raising anything.
  EXPECT_EQ(getRegistryComponent(e, nullptr), nullptr);
  EXPECT_FALSE(e->ExceptionCheck());
  expectNoLeaks();
}

TEST_F(Publish, FillCallsTheFifteenSettersInOrder) {
  Vesk_component *r = fullRecord(3);
  // Drops the calls made while building the record, so the checks below see only what publication
  // did. The count of null items isn't part of the log and survives this.
  vesk_double_clear_log();
  jobject target = make("ledratest/RecordingComponent", "(Ljava/lang/String;)V", jstr("old"));
  fillRegistryComponent(e, target, r);
  ASSERT_FALSE(e->ExceptionCheck());
  EXPECT_EQ(recorded(target), fullFill(3));
  const vesk_double_call *dn = lastCall("vesk_get_display_name");
  ASSERT_NE(dn, nullptr);
  // The record's serial number is 1 because SetUp resets the double and this is the first record
  // made since.
  EXPECT_EQ(dn->rec[0], 1);
  EXPECT_STREQ(dn->str[0], "en");
  // Publication only reads: nothing released, the lists as they were.
  EXPECT_TRUE(calls("vesk_free_component").empty());
  // The null item counts towards the size: r1, null and r2 make 3, though only two instances were
  // published.
  EXPECT_EQ(vesk_double_list_size(r->required), 3u);
  // Still the three nulls that fullRecord added, so publication has put none of its own into a
  // list.
  EXPECT_EQ(vesk_double_null_items_added(), 3);
  vesk_free_component(r);
  expectNoLeaks();
}

// A setter found on the selected class is never called on an object of
// another class: a target outside that class gets its own class's setters.
TEST_F(Publish, TargetOutsideTheSelectedClassUsesItsOwnSetters) {
  // Each pair makes the class chosen by the type code differ from the target's. For example, type
  // 0 selects SoftwareProduct, while the target is a RecordingComponent.
  const struct {
    const char *target;
    int32_t type;
  } cases[] = {{"ledratest/PlainTarget", 3},
               {"ledratest/PlainTarget", 1},
               {"ledratest/RecordingComponent", 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.target) + " type " + std::to_string(c.type));
    LocalFrame frame;
    Vesk_component *r = fullRecord(c.type);
    // The two targets have different constructors, and the variable arguments given to make must
    // match the signature.
    jobject target = std::strcmp(c.target, "ledratest/PlainTarget") == 0
                         ? make(c.target, "()V")
                         : make(c.target, "(Ljava/lang/String;)V", jstr("old"));
    fillRegistryComponent(e, target, r);
    ASSERT_FALSE(e->ExceptionCheck());
    // The expected text doesn't depend on the target, only on the type code in its
    // setComponentType line.
    EXPECT_EQ(recorded(target), fullFill(c.type));
    vesk_free_component(r);
  }
  expectNoLeaks();
}

TEST_F(Publish, NullWordsPassNullAndNullListsSkipTheirSetters) {
  // Only the type is set, so the words, the parent and all five lists stay null and the instance
  // number is 0.
  Vesk_component *r = vesk_create_component(nullptr);
  r->component_type = 3;
  jobject target = make("ledratest/RecordingComponent", "(Ljava/lang/String;)V", jstr("old"));
  // Parent and children get values first. If the fill called their setters with null, the old
  // values would be lost and the checks below would notice.
  jobject parent = inst("keep", 1, "k");
  call(target, "setParent", "(Lcom/tarsk/mirel/ledra/RegistryInstance;)V", parent);
  call(target, "setChildren", "(Ljava/util/Vector;)V", vec({inst("kid", 1, nullptr)}));
  // This is the target's own list of recorded calls, not a copy, so clearing it here removes the
  // two preparing calls, and clearing it again later restarts the recording.
  jobject calls_list = getObj(target, "calls", "Ljava/util/List;");
  call(calls_list, "clear", "()V");

  fillRegistryComponent(e, target, r);
  ASSERT_FALSE(e->ExceptionCheck());
  // Nine lines instead of fifteen: the setters for the parent and the five lists are missing,
  // while the words are passed on as null.
  EXPECT_EQ(recorded(target),
            "setID=null\nsetVersion=null\nsetVendor=null\nsetUniqueName=null\n"
            "setDisplayName=null\nsetLocation=null\nsetUninstaller=null\n"
            "setInstanceNumber=0\nsetComponentType=3");
  EXPECT_TRUE(e->IsSameObject(getObj(target, "parent", "Lcom/tarsk/mirel/ledra/RegistryInstance;"), parent));
  EXPECT_EQ(vecSize(getObj(target, "children", "Ljava/util/Vector;")), 1);

  // Empty but present lists do call their setters, with empty Vectors.
  call(calls_list, "clear", "()V");
  // The record owns these lists from here on, and vesk_free_component releases them at the end.
  r->required = list({});
  r->dependent = list({});
  r->children = list({});
  r->backward_compatible = list({});
  r->app_data = list({});
  fillRegistryComponent(e, target, r);
  ASSERT_FALSE(e->ExceptionCheck());
  // Fourteen lines now. Only setParent is still missing, because the parent is still null.
  EXPECT_EQ(recorded(target),
            "setID=null\nsetVersion=null\nsetVendor=null\nsetUniqueName=null\n"
            "setDisplayName=null\nsetLocation=null\nsetUninstaller=null\n"
            "setInstanceNumber=0\nsetComponentType=3\n"
            "setRequiredComponents=[]\nsetDependentComponents=[]\nsetChildren=[]\n"
            "addBackwardCompatableVersion=[]\nsetAppData=[]");

  // No record: the target is left alone.
  call(calls_list, "clear", "()V");
  fillRegistryComponent(e, target, nullptr);
  EXPECT_EQ(recorded(target), "");
  vesk_free_component(r);
  expectNoLeaks();
}

TEST_F(Publish, ListConvertersTreatNullItemsEachTheirOwnWay) {
  Vesk_list *insts = list({newInstance("a", 1, "x"), nullptr, newInstance("b", 2, nullptr)});
  Vesk_list *strs = list({heapCopy("x"), nullptr, heapCopy("y")});
  Vesk_list *data = list({newData("p", "1"), nullptr, newData("q", "2")});

  jobject v = getRegInstanceVectorFromList(e, insts);
  ASSERT_NE(v, nullptr);
  // Three items went in and two came out: an instance list drops its null, so later elements move
  // up and b is at index 1.
  EXPECT_EQ(toString(v), "[a#1 (x), b#2]");
  EXPECT_EQ(className(vecAt(v, 0)), "com.tarsk.mirel.ledra.RegistryInstance");
  v = getStringVectorFromList(e, strs);
  ASSERT_NE(v, nullptr);
  // String and data lists keep the null in its place, so size and positions match the source list.
  ASSERT_EQ(vecSize(v), 3);
  EXPECT_EQ(vecAt(v, 1), nullptr);
  EXPECT_EQ(toString(v), "[x, null, y]");
  v = getAppDataVectorFromList(e, data);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(vecSize(v), 3);
  EXPECT_EQ(vecAt(v, 1), nullptr);
  EXPECT_EQ(toString(v), "[p=1, null, q=2]");
  EXPECT_EQ(className(vecAt(v, 2)), "com.tarsk.mirel.ledra.KeyValuePair");

  Vesk_list *empty = list({});
  // The three converters share one signature, which lets the loop hold them as plain function
  // pointers. A null list gives null and an empty list gives an empty Vector, so callers can tell
  // them apart.
  for (auto conv : {getRegInstanceVectorFromList, getStringVectorFromList, getAppDataVectorFromList}) {
    EXPECT_EQ(conv(e, nullptr), nullptr);
    jobject ev = conv(e, empty);
    ASSERT_NE(ev, nullptr);
    EXPECT_EQ(className(ev), "java.util.Vector");
    EXPECT_EQ(vecSize(ev), 0);
  }
  ASSERT_FALSE(e->ExceptionCheck());

  // Element converters: constructor arguments in the record's order.
  Vesk_instance *i = newInstance("id", -7, "ver");
  jobject ri = getRegInstance(e, i);
  EXPECT_EQ(getStr(ri, "id"), std::optional<std::string>("id"));
  EXPECT_EQ(getInt(ri, "instance"), -7);
  EXPECT_EQ(getStr(ri, "version"), std::optional<std::string>("ver"));
  Vesk_data *d = newData(nullptr, "val");
  jobject kv = getAppData(e, d);
  EXPECT_EQ(getStr(kv, "key"), std::nullopt);
  EXPECT_EQ(getStr(kv, "value"), std::optional<std::string>("val"));
  EXPECT_EQ(getRegInstance(e, nullptr), nullptr);
  EXPECT_EQ(getAppData(e, nullptr), nullptr);

  // Hand the lists to a record so that the double releases them.
  Vesk_component *owner = vesk_create_component(nullptr);
  owner->required = insts;
  owner->backward_compatible = strs;
  owner->app_data = data;
  owner->children = empty;
  // The single instance goes along as the parent, so it needs no free of its own.
  owner->parent = i;
  vesk_free_component(owner);
  // No list holds d, so it is freed by hand. Its key is null and needs no free.
  free(d->value);
  free(d);
  expectNoLeaks();
}

TEST_F(Publish, ArraysKeepOrderStopAtTheTerminatorAndDistinguishNullFromEmpty) {
  // One record per class, with 7 standing for a code that has no class of its own.
  Vesk_component *c[4] = {registryRecord("p", 0), registryRecord("f", 1), registryRecord("e", 2), registryRecord("o", 7)};
  Vesk_component *all[] = {c[0], c[1], c[2], c[3], nullptr};
  // The null in the middle ends the array, so c[2] behind it must not be published and the result
  // has two elements.
  Vesk_component *cut[] = {c[0], c[1], nullptr, c[2], nullptr};
  Vesk_component *none[] = {nullptr};
  vesk_double_clear_log();

  EXPECT_EQ(getRegistryComponentArrayFromArray(e, nullptr), nullptr);
  jobjectArray a = getRegistryComponentArrayFromArray(e, none);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(e->GetArrayLength(a), 0);
  // The array's element type is the general class even when it is empty, and the elements may be
  // of its subclasses.
  EXPECT_EQ(className(a), "[Lcom.tarsk.mirel.ledra.RegistryComponent;");
  a = getRegistryComponentArrayFromArray(e, all);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(e->GetArrayLength(a), 4);
  const char *classes[] = {"com.tarsk.mirel.ledra.SoftwareProduct", "com.tarsk.mirel.ledra.SoftwareFeature",
                           "com.tarsk.mirel.ledra.SoftwareElement", "com.tarsk.mirel.ledra.RegistryComponent"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(className(e->GetObjectArrayElement(a, i)), classes[i]);
  a = getRegistryComponentArrayFromArray(e, cut);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(e->GetArrayLength(a), 2);

  EXPECT_EQ(getRegistryComponentVectorFromArray(e, nullptr), nullptr);
  jobject v = getRegistryComponentVectorFromArray(e, none);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(vecSize(v), 0);
  v = getRegistryComponentVectorFromArray(e, cut);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(vecSize(v), 2);
  EXPECT_EQ(className(vecAt(v, 0)), classes[0]);
  EXPECT_EQ(className(vecAt(v, 1)), classes[1]);

  // The text after the terminator must not show up in the Vector. It is still heap memory and has
  // to be freed below.
  char *versions[] = {heapCopy("1.0"), heapCopy("1.1"), nullptr, heapCopy("never")};
  char *noVersions[] = {nullptr};
  EXPECT_EQ(getStringVectorFromArray(e, nullptr), nullptr);
  v = getStringVectorFromArray(e, noVersions);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(vecSize(v), 0);
  v = getStringVectorFromArray(e, versions);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(toString(v), "[1.0, 1.1]");

  Vesk_data *pairs[] = {newData("a", "1"), newData("b", nullptr), nullptr};
  Vesk_data *noPairs[] = {nullptr};
  EXPECT_EQ(getAppDataVectorFromArray(e, nullptr), nullptr);
  v = getAppDataVectorFromArray(e, noPairs);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(vecSize(v), 0);
  v = getAppDataVectorFromArray(e, pairs);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(className(v), "java.util.Vector");
  // A null value inside a pair is kept and doesn't end the array, as only a null pointer to a pair
  // does.
  EXPECT_EQ(toString(v), "[a=1, b=null]");
  EXPECT_EQ(className(vecAt(v, 0)), "com.tarsk.mirel.ledra.KeyValuePair");
  ASSERT_FALSE(e->ExceptionCheck());

  EXPECT_TRUE(calls("vesk_free_component").empty()) << "publication released a record";
  EXPECT_EQ(vesk_double_live_records(), 4);
  for (auto *r : c) vesk_free_component(r);
  // Index 2 is left out because it is the terminator. Index 3 lies behind it and is easy to
  // forget.
  for (char *s : {versions[0], versions[1], versions[3]}) free(s);
  // The pairs were never handed to a record, so their parts go first and then the struct. The null
  // value of b is harmless to free.
  for (int i = 0; i < 2; ++i) {
    free(pairs[i]->key);
    free(pairs[i]->value);
    free(pairs[i]);
  }
  expectNoLeaks();
}

}  // namespace
