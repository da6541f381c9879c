// Publication and capture against managed classes that lack a member the
// bridge uses (variant publication_gaps of tests/support/variants.txt takes
// the place of the real classes on this JVM's class path).

#include <cstdlib>
#include <cstring>
#include <string>

#include "support.h"

using namespace bt;

namespace {

// Sets the plain fields but leaves the parent and the lists empty, so a test adds just the one it
// is about. The strings are separate heap copies because vesk_free_component releases them
// together with the record.
Vesk_component *fullRecord(int32_t type) {
  Vesk_component *c = vesk_create_component(heapCopy("id"));
  c->component_type = type;
  c->unique_name = heapCopy("un");
  c->version = heapCopy("1.0");
  c->vendor = heapCopy("acme");
  c->location = heapCopy("/loc");
  c->uninstaller = heapCopy("rm");
  c->instance = 6;
  vesk_add_display_name(c, "en", heapCopy("Name"));
  return c;
}

// What a RecordingComponent logs for fullRecord(3), in call order and compared as one string. A
// change to a value in fullRecord or to the order of the bridge's setters must be mirrored here.
// No parent or list setter appears, since the tests using it fail while converting those.
const char *kNineSetters =
    "setID=id\nsetVersion=1.0\nsetVendor=acme\nsetUniqueName=un\nsetDisplayName=Name\n"
    "setLocation=/loc\nsetUninstaller=rm\nsetInstanceNumber=6\nsetComponentType=3";

// Taking the exception also clears it, which lets the test go on making JNI calls and keeps
// TearDown from finding one pending. The default message is an empty string, which differs from a
// null one: a getMessage() of null would fail the comparison. The ASSERT leaves only this helper,
// so the calling test carries on after a failure.
void expectThrown(const char *cls, const char *msg = "") {
  auto t = takeException();
  ASSERT_TRUE(t.has_value()) << "expected " << cls;
  EXPECT_EQ(t->cls, cls);
  EXPECT_EQ(t->msg, std::optional<std::string>(msg));
}

class Variant : public BridgeTest {};

TEST_F(Variant, TheVariantClassesAreTheOnesLoaded) {
  jclass k = cls("com/tarsk/mirel/ledra/SoftwareProduct");
  // A failed lookup returns null and leaves a NoSuchMethodError pending, hence the clear that
  // follows. If the real class were loaded instead, the lookup would succeed and the other tests
  // here would be judging the wrong classes.
  EXPECT_EQ(e->GetMethodID(k, "setVendor", "(Ljava/lang/String;)V"), nullptr);
  e->ExceptionClear();
}

// The fields a fill through the setters has set: the two before setVendor,
// and none of those after it.
void expectFilledUpToSetVendor(jobject obj) {
  EXPECT_EQ(getStr(obj, "id"), std::optional<std::string>("id"));
  EXPECT_EQ(getStr(obj, "version"), std::optional<std::string>("1.0"));
  // fullRecord supplies "acme", "Name", "/loc", "rm" and 6, so the nulls and the zero below can
  // only mean that those setters did not run.
  EXPECT_EQ(getStr(obj, "vendor"), std::nullopt);
  EXPECT_EQ(getStr(obj, "displayName"), std::nullopt);
  EXPECT_EQ(getStr(obj, "location"), std::nullopt);
  EXPECT_EQ(getStr(obj, "uninstaller"), std::nullopt);
  EXPECT_EQ(getInt(obj, "instance"), 0);
}

TEST_F(Variant, SelectedClassWithoutSetVendorStopsTheFillAfterIdAndVersion) {
  Vesk_component *r = fullRecord(0);
  jobject target = make("com/tarsk/mirel/ledra/SoftwareProduct", "(Ljava/lang/String;)V", jstr("t"));
  fillRegistryComponent(e, target, r);
  expectThrown("java.lang.NoSuchMethodException");
  expectFilledUpToSetVendor(target);
  // "t" came from the constructor; the record carries "un", which would have replaced it had the
  // fill reached setUniqueName.
  EXPECT_EQ(getStr(target, "uniqueName"), std::optional<std::string>("t")) << "setUniqueName ran";

  // A new object gets the record's unique name through its constructor.
  jobject made = getRegistryComponent(e, r);
  // Here a non-null result and a pending exception come together, so a null check alone does not
  // tell a caller that the fill was complete. The exception is taken before the fields are read,
  // as JNI field access is not allowed while one is pending.
  expectThrown("java.lang.NoSuchMethodException");
  ASSERT_NE(made, nullptr) << "the partly filled object is still returned";
  EXPECT_EQ(getStr(made, "uniqueName"), std::optional<std::string>("un"));
  expectFilledUpToSetVendor(made);
  // Neither the fill nor the conversion took the record over, so it is still the test's to free.
  vesk_free_component(r);
  expectNoLeaks();
}

// The selected product class lacks setVendor, yet "acme" arrives: the setters are looked up on the
// target's class when the target is not an instance of the selected one.
TEST_F(Variant, TargetOutsideTheSelectedClassIsFilledThroughItsOwnClass) {
  Vesk_component *r = fullRecord(0);  // selects the variant product, no component
  jobject target = make("com/tarsk/mirel/ledra/RegistryComponent", "(Ljava/lang/String;)V", jstr("t"));
  fillRegistryComponent(e, target, r);
  ASSERT_FALSE(e->ExceptionCheck());
  EXPECT_EQ(getStr(target, "vendor"), std::optional<std::string>("acme"));
  EXPECT_EQ(getStr(target, "uninstaller"), std::optional<std::string>("rm"));
  EXPECT_EQ(getInt(target, "componentType"), 0);
  vesk_free_component(r);
  expectNoLeaks();
}

TEST_F(Variant, ComponentWithoutItsConstructorPublishesAsNull) {
  Vesk_component *f = fullRecord(1);  // the variant feature has no (String) constructor
  // Unlike a missing setter, a missing constructor leaves no object to hand back, so the result is
  // null with the exception pending.
  EXPECT_EQ(getRegistryComponent(e, f), nullptr);
  expectThrown("java.lang.NoSuchMethodException");

  Vesk_component *ok1 = fullRecord(3), *ok2 = fullRecord(3);
  // The failing record sits between two good ones, and null ends the array. One element that
  // cannot be built voids the whole result: the caller gets null, not an array or vector of the
  // others.
  Vesk_component *arr[] = {ok1, f, ok2, nullptr};
  EXPECT_EQ(getRegistryComponentArrayFromArray(e, arr), nullptr);
  expectThrown("java.lang.NoSuchMethodException");
  EXPECT_EQ(getRegistryComponentVectorFromArray(e, arr), nullptr);
  expectThrown("java.lang.NoSuchMethodException");

  // Through n_getAll and n_get: the exception reaches the caller, and n_get
  // still releases the record it was handed.
  vesk_double_set_component_array(arr);
  EXPECT_EQ(Java_com_tarsk_mirel_ledra_LedraAPI_n_1getAll(e, nullptr), nullptr);
  expectThrown("java.lang.NoSuchMethodException");
  EXPECT_EQ(vesk_double_live_records(), 3) << "the registry's array is not the bridge's to release";
  // From here on f is handed over to n_get as its match. Serial -1 below marks a record that is no
  // longer live, which is why only ok1 and ok2 are freed at the end.
  vesk_double_set_get_result(f);
  jobject q = make("com/tarsk/mirel/ledra/RegistryQuery", "(Ljava/lang/String;)V", jstr("q"));
  EXPECT_EQ(Java_com_tarsk_mirel_ledra_LedraAPI_n_1get(e, nullptr, q), nullptr);
  expectThrown("java.lang.NoSuchMethodException");
  EXPECT_EQ(vesk_double_serial(f), -1) << "the matched record was not released";
  vesk_free_component(ok1);
  vesk_free_component(ok2);
  expectNoLeaks();
}

TEST_F(Variant, ElementWithoutItsConstructorStopsTheFillAtThatStep) {
  Vesk_instance *i = newInstance("p", 1, "v");
  EXPECT_EQ(getRegInstance(e, i), nullptr);
  expectThrown("java.lang.NoSuchMethodException");

  Vesk_component *r = fullRecord(3);
  // The record owns the instance from here on, until it is detached by hand below.
  r->parent = i;
  jobject target = make("ledratest/RecordingComponent", "(Ljava/lang/String;)V", jstr("t"));
  fillRegistryComponent(e, target, r);
  expectThrown("java.lang.NoSuchMethodException");
  // The nine plain setters had run before the parent was converted, and nothing was logged after
  // that failure.
  EXPECT_EQ(recorded(target), kNineSetters);

  // The same with no parent but a list of instances.
  Vesk_list *l = _vesk_list_create();
  l->add_element(l, newInstance("c", 2, nullptr));
  r->children = l;
  EXPECT_EQ(getRegInstanceVectorFromList(e, l), nullptr);
  expectThrown("java.lang.NoSuchMethodException");
  // The parent has to go so that the second fill gets as far as the children. It is freed piece by
  // piece, and the pointer is then cleared so that vesk_free_component does not free it again.
  free(r->parent->id);
  free(r->parent->version);
  free(r->parent);
  r->parent = nullptr;
  target = make("ledratest/RecordingComponent", "(Ljava/lang/String;)V", jstr("t"));
  fillRegistryComponent(e, target, r);
  expectThrown("java.lang.NoSuchMethodException");
  EXPECT_EQ(recorded(target), kNineSetters);
  vesk_free_component(r);
  expectNoLeaks();
}

TEST_F(Variant, DataPairWithoutItsConstructorOrField) {
  Vesk_data *d = newData("k", "v");
  EXPECT_EQ(getAppData(e, d), nullptr);
  expectThrown("java.lang.NoSuchMethodException");
  Vesk_list *l = _vesk_list_create();
  // The list now owns d. The array below only borrows it, so d is released once, with the list.
  l->add_element(l, d);
  EXPECT_EQ(getAppDataVectorFromList(e, l), nullptr);
  expectThrown("java.lang.NoSuchMethodException");
  Vesk_data *pairs[] = {d, nullptr};
  EXPECT_EQ(getAppDataVectorFromArray(e, pairs), nullptr);
  expectThrown("java.lang.NoSuchMethodException");

  // Capture: the variant pair has no "value" field.
  jobject pair = make("com/tarsk/mirel/ledra/KeyValuePair", "(Ljava/lang/String;)V", jstr("k"));
  EXPECT_EQ(getVeskData(e, pair), nullptr);
  expectThrown("java.lang.NoSuchFieldException");
  jobject c = make("com/tarsk/mirel/ledra/RegistryComponent", "(Ljava/lang/String;)V", jstr("u"));
  setObj(c, "appData", "Ljava/util/Vector;", vec({pair}));
  // A pair that cannot be read fails the capture of the whole component. The leak check at the end
  // also covers whatever had been built of the record by then.
  EXPECT_EQ(getVeskComponent(e, c), nullptr);
  expectThrown("java.lang.NoSuchFieldException");

  // An otherwise empty record serves to release the list: freeing it frees app_data along with the
  // pair inside.
  Vesk_component *owner = vesk_create_component(nullptr);
  owner->app_data = l;
  vesk_free_component(owner);
  expectNoLeaks();
}

TEST_F(Variant, QueryWithoutTheFiveArgumentConstructor) {
  // The query itself lives on the stack and is zeroed, so its id is the one block to free.
  Vesk_query q{};
  q.id = heapCopy("i");
  EXPECT_EQ(getRegQuery(e, &q), nullptr);
  expectThrown("java.lang.NoSuchMethodException");
  free(q.id);
}

// A throwing setter ends the write-back there; the method still releases
// its record and the caller sees that exception.
TEST_F(Variant, ThrowingSetterEndsTheWriteBack) {
  // The registry's answer would be instance 55 and vendor "registry-vendor". Neither may show up
  // in the element, because the setter for the version comes before those two and throws.
  vesk_double_set_update(1, 55, "registry-vendor");
  vesk_double_set_status(3);
  jobject el = make("com/tarsk/mirel/ledra/SoftwareElement", "(Ljava/lang/String;)V", jstr("el"));
  setStr(el, "id", "el.id");
  setStr(el, "vendor", "mine");
  jint status = Java_com_tarsk_mirel_ledra_LedraAPI_n_1register(e, nullptr, el);
  (void)status;  // not delivered while an exception is pending
  expectThrown("java.lang.IllegalStateException", "version refused");
  EXPECT_EQ(getStr(el, "vendor"), std::optional<std::string>("mine")) << "setters ran past the exception";
  EXPECT_EQ(getInt(el, "instance"), 0);
  // The record made for the call is the first of a fresh double, so it has serial 1, and it was
  // freed exactly once.
  EXPECT_EQ(freedSerials(), std::vector<long>{1});
  expectNoLeaks();
}

}  // namespace
