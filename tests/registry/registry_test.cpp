// Rules of the stand-in registry as callers see them through vesk.h.
#include <gmock/gmock.h>

#include <malloc.h>
#include <sqlite3.h>

#include <atomic>
#include <set>
#include <thread>

#include "helpers.h"

using namespace vt;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using Records = Registry;
using Identity = Registry;
using Lookup = Registry;
using Links = Registry;
using Lists = Registry;
using Lifetimes = Registry;
using Ownership = Registry;
using Threads = Registry;

// ---- records and lists ----------------------------------------------------

TEST_F(Records, CreatedRecordHoldsIdAndNothingElse) {
  char *id = S("com.tarsk.app");
  // The count covers live records in the whole process, so the test compares differences: one more
  // after the create, back to the starting value after the free.
  long before = vesk_standin_live_records();
  Vesk_component *c = vesk_create_component(id);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(vesk_standin_live_records(), before + 1);
  // This compares addresses, not text: the record takes over the heap string passed in, so the
  // caller must not free id itself once the call has succeeded.
  EXPECT_EQ(c->id, id);  // kept, not copied
  EXPECT_EQ(c->instance, 0);
  EXPECT_EQ(c->component_type, 3);
  // The bridge overwrites these words without freeing them.
  void *const *words = reinterpret_cast<void *const *>(c);
  // The record is read as an array of pointer-sized words, so this line depends on the field
  // layout of Vesk_component. Adding, removing or moving a field shifts the indexes, and the list
  // has to be changed with it. Words 0, 1, 4 and 7 are left out.
  for (int w : {2, 3, 5, 6, 8, 9, 10, 11, 12, 13, 14}) EXPECT_EQ(words[w], nullptr) << "word " << w;
  // c is a raw pointer, unlike the records held in a Rec elsewhere, because the release has to
  // happen here, before the count is read again on the next line.
  vesk_free_component(c);
  EXPECT_EQ(vesk_standin_live_records(), before);

  // Creating a record with a null id succeeds. The missing identity is refused later, by
  // vesk_register, as RegisterRejectsRecordsWithoutIdentity shows.
  Rec anonymous(vesk_create_component(nullptr));
  ASSERT_NE(anonymous, nullptr);
  EXPECT_EQ(anonymous->id, nullptr);
}

TEST_F(Records, ListIteratesInInsertionOrderAndRestartsOnReset) {
  // ElementsAre(a, b) below compares pointers, so these checks also pin down that the list hands
  // back the very elements it was given, not copies of their text. An empty list must survive a
  // reset and report that nothing follows.
  Vesk_list *l = _vesk_list_create();
  l->reset_iterator(l);
  EXPECT_EQ(l->has_more_elements(l), 0);
  char *a = S("1.0"), *b = S("2.0");
  l->add_element(l, a);
  l->add_element(l, b);
  EXPECT_THAT(items(l), ElementsAre(a, b));
  // The walk made by items() ends with the iterator past the last element, as the final check of
  // has_more_elements shows. Without this reset the next_element call would not start at a.
  l->reset_iterator(l);
  EXPECT_EQ(l->next_element(l), a);
  EXPECT_THAT(items(l), ElementsAre(a, b));  // reset starts over mid-walk
  EXPECT_EQ(l->has_more_elements(l), 0);
  Rec holder(vesk_create_component(S("holder")));
  holder->backward_compatible = l;  // released with the record
}

TEST_F(Records, DisplayNamesAreKeptPerLanguage) {
  Rec c = component("app");
  // The pointer is kept so that the first lookup can be checked by address: the record stores the
  // string it receives and returns that same string. The lookup result is therefore still the
  // record's, and the caller must not free it.
  char *en = S("Application");
  EXPECT_EQ(vesk_add_display_name(c.get(), "en", en), VESK_OK);
  EXPECT_EQ(vesk_add_display_name(c.get(), "de", S("Anwendung")), VESK_OK);
  EXPECT_EQ(vesk_get_display_name(c.get(), "en"), en);
  EXPECT_EQ(str(vesk_get_display_name(c.get(), "de")), "Anwendung");
  EXPECT_EQ(vesk_get_display_name(c.get(), "fr"), nullptr);

  EXPECT_EQ(vesk_add_display_name(c.get(), "en", S("App")), VESK_OK);  // replaces
  EXPECT_EQ(str(vesk_get_display_name(c.get(), "en")), "App");
  // A null name is a valid argument that clears the language's entry, so it returns VESK_OK. A
  // null language, further down, is an error instead.
  EXPECT_EQ(vesk_add_display_name(c.get(), "de", nullptr), VESK_OK);  // none
  EXPECT_EQ(vesk_get_display_name(c.get(), "de"), nullptr);

  EXPECT_EQ(vesk_add_display_name(nullptr, "en", S("lost")), VESK_ERR_INVALID);
  EXPECT_EQ(vesk_add_display_name(c.get(), nullptr, S("lost")), VESK_ERR_INVALID);
  EXPECT_EQ(vesk_get_display_name(nullptr, "en"), nullptr);

  // The registry keeps them with the component.
  ASSERT_EQ(vesk_register(c.get()), VESK_OK);
  // Zero-initialising the query matters: null strings and instance 0 mean that the criterion is
  // not given, so this query asks for id "app" alone. The literal can be cast into q.id because
  // vesk_get leaves the query's strings to the caller and nothing here frees them.
  Vesk_query q{};
  q.id = const_cast<char *>("app");
  Rec found(vesk_get(&q));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(str(vesk_get_display_name(found.get(), "en")), "App");
  EXPECT_EQ(vesk_get_display_name(found.get(), "de"), nullptr);
}

// The result is not a plain yes or no: it is 1 for equal, 0 for different, and VESK_ERR_INVALID
// for a null record or undecodable text. A caller has to tell the three apart.
TEST_F(Records, ComponentsEqualComparesIdInstanceAndVersion) {
  struct Case {
    const char *id_a, *ver_a;
    int inst_a;
    const char *id_b, *ver_b;
    int inst_b;
    int expected;
  } cases[] = {
      {"a", "1", 1, "a", "1", 1, 1},          {"a", "1", 1, "a", "1", 2, 0},
      {"a", "1", 1, "a", "2", 1, 0},          {"a", "1", 1, "b", "1", 1, 0},
      {nullptr, nullptr, 0, nullptr, nullptr, 0, 1}, {"a", nullptr, 1, "a", "1", 1, 0},
      {nullptr, "1", 1, "a", "1", 1, 0},
  };
  // Null counts as a value in the comparison: two records that both lack id and version are equal,
  // while null against text is a difference. For example, "a" with no version and "a" with version
  // "1" give 0 although id and instance match.
  for (const Case &k : cases) {
    Rec a(vesk_create_component(S(k.id_a))), b(vesk_create_component(S(k.id_b)));
    a->version = S(k.ver_a);
    a->instance = k.inst_a;
    b->version = S(k.ver_b);
    b->instance = k.inst_b;
    EXPECT_EQ(vesk_components_equal(a.get(), b.get()), k.expected)
        << str(k.id_a) << "/" << str(k.ver_a) << "/" << k.inst_a << " vs " << str(k.id_b) << "/"
        << str(k.ver_b) << "/" << k.inst_b;
  }
  Rec a = component("a");
  EXPECT_EQ(vesk_components_equal(a.get(), nullptr), VESK_ERR_INVALID);
  EXPECT_EQ(vesk_components_equal(nullptr, a.get()), VESK_ERR_INVALID);
  // Text valid in neither encoding is refused, as by every operation, even
  // where both records hold the same bytes.
  for (const char *field : {"id", "version"}) {
    SCOPED_TRACE(field);
    // Both records get identical bytes, so a plain byte comparison would answer 1. The expected
    // error shows that the text is checked before it is compared. The byte 0xff cannot occur in
    // valid UTF-8.
    Rec x = component("a"), y = component("a");
    for (Vesk_component *c : {x.get(), y.get()}) {
      // This has to be a reference to the pointer: the assignment below must change the record's
      // own field, not a local copy of it.
      char *&text = std::string(field) == "id" ? c->id : c->version;
      // The record owns its strings, so the old one is freed before the field is overwritten. The
      // replacement comes from S rather than being a literal because it is released with the
      // record.
      free(text);
      text = S("bad\xff");
    }
    EXPECT_EQ(vesk_components_equal(x.get(), y.get()), VESK_ERR_INVALID);
  }
}

// ---- identity and registration --------------------------------------------

TEST_F(Identity, RegisterAssignsNextInstancePerId) {
  // The declarators are initialised from left to right, so the registrations run in the order a,
  // a, b, a. Numbers are counted per id, which gives a#1, a#2, b#1 and a#3, and vesk_register
  // writes the number into the caller's record.
  Rec a1 = registered("a"), a2 = registered("a"), b1 = registered("b"), a3 = registered("a");
  EXPECT_EQ(a1->instance, 1);
  EXPECT_EQ(a2->instance, 2);
  EXPECT_EQ(b1->instance, 1);
  EXPECT_EQ(a3->instance, 3);

  // An instance set by the caller is taken as it is, even when it leaves a gap: 4 to 6 stay unused
  // here. Numbering continues after the highest number, so the next registration of "a" receives
  // 8, not 4.
  Rec explicit7 = component("a");
  explicit7->instance = 7;
  EXPECT_EQ(vesk_register(explicit7.get()), VESK_OK);
  EXPECT_EQ(explicit7->instance, 7);
  EXPECT_EQ(registered("a")->instance, 8);

  // A number once given out is not given out again for the id.
  EXPECT_EQ(vesk_unregister(explicit7.get()), VESK_OK);
  Rec a4 = registered("a");
  EXPECT_EQ(a4->instance, 9);
  // The order is that of registration across ids, which is why b#1 stands between a#2 and a#3. a#7
  // is gone because it was unregistered. a#8 is still listed although its record was a temporary:
  // releasing a record does not unregister the component.
  EXPECT_THAT(names(vesk_get_all()), ElementsAre("a#1", "a#2", "b#1", "a#3", "a#8", "a#9"));
}

TEST_F(Identity, RegisterRejectsRecordsWithoutIdentity) {
  EXPECT_EQ(vesk_register(nullptr), VESK_ERR_INVALID);
  Rec anonymous(vesk_create_component(nullptr));
  EXPECT_EQ(vesk_register(anonymous.get()), VESK_ERR_INVALID);
  // A negative instance is refused, whereas 0 would be a request for a new number. The record must
  // come back with -1 still in it, so a failed registration does not write a number into the
  // caller's record.
  Rec negative = component("a");
  negative->instance = -1;
  EXPECT_EQ(vesk_register(negative.get()), VESK_ERR_INVALID);
  EXPECT_EQ(negative->instance, -1);
  EXPECT_THAT(names(vesk_get_all()), IsEmpty());
}

TEST_F(Identity, RegisteringAgainReplacesTheStoredCopyInPlace) {
  // a now carries instance 1, so registering it again below names the stored a#1 and updates it.
  // With instance 0 the same call would add a second component, a#2.
  Rec a = registered("a", "1.0"), b = registered("b");
  free(a->version);
  a->version = S("2.0");
  a->vendor = S("Tarsk");
  // Zero differs from the 3 that a new record starts with, so the final check shows that 0 is
  // stored as a value and not mistaken for a field left unset.
  a->component_type = 0;
  ASSERT_EQ(vesk_register(a.get()), VESK_OK);
  EXPECT_EQ(a->instance, 1);

  Vesk_component **all = vesk_get_all();
  ASSERT_THAT(names(all), ElementsAre("a#1", "b#1"));  // keeps its place
  EXPECT_EQ(str(all[0]->version), "2.0");
  EXPECT_EQ(str(all[0]->vendor), "Tarsk");
  EXPECT_EQ(all[0]->component_type, 0);
}

TEST_F(Identity, StoredCopyIsIndependentOfCallerRecords) {
  // Three separate records are compared with the stored component: the caller's own, and two
  // answers of vesk_get. Changing the first or second must not show in a later read, because
  // changes reach the registry through a call such as vesk_register, not through the record's
  // memory.
  Rec a = registered("a", "1.0", "unique-a");
  free(a->version);
  a->version = S("changed");  // not registered again

  Vesk_query q{};
  q.id = const_cast<char *>("a");
  Rec copy(vesk_get(&q));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(str(copy->version), "1.0");
  free(copy->version);
  copy->version = S("also changed");
  Rec again(vesk_get(&q));
  EXPECT_EQ(str(again->version), "1.0");
  EXPECT_NE(copy.get(), again.get());
}

TEST_F(Identity, EachRootIsARegistryOfItsOwn) {
  Rec a = registered("a");
  // The second root has no registry yet. Reading it must give an empty array rather than a
  // failure, and registering there must succeed.
  std::string other = root_ + "/other";
  ASSERT_EQ(vesk_set_alternate_root(S(other.c_str())), VESK_OK);
  EXPECT_THAT(names(vesk_get_all()), IsEmpty());
  Rec b = registered("b");
  EXPECT_EQ(b->instance, 1);
  // Going back to the first root finds its content as it was left: a#1 and no trace of b, which
  // was registered under the other root.
  ASSERT_EQ(vesk_set_alternate_root(S(root_.c_str())), VESK_OK);
  EXPECT_THAT(names(vesk_get_all()), ElementsAre("a#1"));
}

TEST_F(Identity, UnregisterNeedsARegisteredIdentity) {
  Rec a = registered("a");
  // Two kinds of refusal are kept apart. A null record is VESK_ERR_INVALID, while a well-formed
  // record that matches no stored component is VESK_ERR_NOT_FOUND. Unregistering the same
  // component a second time falls under the latter.
  Rec unsaved = component("a");  // instance 0 names nothing
  EXPECT_EQ(vesk_unregister(unsaved.get()), VESK_ERR_NOT_FOUND);
  EXPECT_EQ(vesk_unregister(nullptr), VESK_ERR_INVALID);
  EXPECT_EQ(vesk_unregister(a.get()), VESK_OK);
  EXPECT_EQ(vesk_unregister(a.get()), VESK_ERR_NOT_FOUND);
  EXPECT_THAT(names(vesk_get_all()), IsEmpty());
}

TEST_F(Identity, NoNumberIsLeftOnceTheHighestIsTaken) {
  Rec a = registered("a");
  Rec top = component("a", "top");
  // INT32_MAX is 2147483647, so one past the highest number of "a" would be 2147483648, which a
  // signed 32-bit instance cannot hold.
  top->instance = INT32_MAX;
  ASSERT_EQ(vesk_register(top.get()), VESK_OK);
  Rec b = registered("b");
  // The snapshot is taken after b is registered and before the refused call, so comparing it
  // afterwards shows that the failure changed neither "a" nor an unrelated component.
  std::vector<std::string> before = every_record();

  // The next number would not fit the record's instance word: refused, and
  // nothing is stored, rather than wrapping to a negative number.
  Rec next = component("a", "next");
  EXPECT_EQ(vesk_register(next.get()), VESK_ERR_INVALID);
  EXPECT_EQ(next->instance, 0);
  EXPECT_EQ(every_record(), before);
  EXPECT_THAT(names(vesk_get_all()), ElementsAre("a#1", "a#2147483647", "b#1"));
  // Other ids still get their numbers.
  EXPECT_EQ(registered("b")->instance, 2);
}

// ---- lookups ----------------------------------------------------------------

TEST_F(Lookup, GetMatchesEveryGivenCriterionInRegistrationOrder) {
  // The record is released when the lambda returns, so what the cases below find comes from the
  // stored copies. The order of the four calls is part of the test, since the earliest match wins.
  auto add = [](const char *id, const char *version, const char *unique, const char *location) {
    Rec c = component(id, version, unique);
    c->location = S(location);
    EXPECT_EQ(vesk_register(c.get()), VESK_OK);
  };
  add("a", "1.0", "first", "/opt/a");   // a#1
  add("a", "2.0", "second", "/opt/a");  // a#2
  add("b", "1.0", "third", "/opt/b");   // b#1
  add("a", "2.0", "fourth", "/srv/a");  // a#3

  // Given criteria must hold together, and the first registered match is returned. Id "a" with
  // version "2.0" fits a#2 and a#3 and gives a#2; adding location "/srv/a" leaves a#3. Version
  // "1.0" with instance 2 gives nothing, because the one component numbered 2 has version "2.0".
  // With no criteria the answer is the first component, a#1.
  struct Case {
    const char *id, *unique, *version, *location;
    int instance;
    const char *expected;
  } cases[] = {
      {"a", nullptr, nullptr, nullptr, 0, "a#1"},
      {"a", nullptr, "2.0", nullptr, 0, "a#2"},
      {"a", nullptr, nullptr, nullptr, 3, "a#3"},
      {"a", nullptr, "2.0", "/srv/a", 0, "a#3"},
      {nullptr, "third", nullptr, nullptr, 0, "b#1"},
      {nullptr, nullptr, nullptr, "/opt/b", 0, "b#1"},
      {nullptr, nullptr, nullptr, nullptr, 0, "a#1"},
      {nullptr, nullptr, "1.0", nullptr, 2, nullptr},
      {"a", "third", nullptr, nullptr, 0, nullptr},
      {"A", nullptr, nullptr, nullptr, 0, nullptr},  // exact, case included
      {"", nullptr, nullptr, nullptr, 0, nullptr},
      {"a", nullptr, nullptr, nullptr, 9, nullptr},
  };
  for (const Case &k : cases) {
    Vesk_query q{};
    q.id = S(k.id);
    q.unique_name = S(k.unique);
    q.version = S(k.version);
    q.location = S(k.location);
    q.instance = k.instance;
    // A query without a match returns null, so found may be empty. The comparison below turns a
    // null on either side into "none" before it is read.
    Rec found(vesk_get(&q));
    EXPECT_EQ(found ? name(found.get()) : "none", k.expected ? k.expected : "none")
        << str(k.id) << " " << str(k.unique) << " " << str(k.version) << " " << str(k.location)
        << " " << k.instance;
    // The query stays the caller's: release it as the bridge does.
    free(q.id);
    free(q.unique_name);
    free(q.version);
    free(q.location);
  }
  // A null query is not the same as a query without criteria: it finds nothing, while the empty
  // query in the table returns the first component.
  EXPECT_EQ(vesk_get(nullptr), nullptr);
}

TEST_F(Lookup, EmptyRegistryGivesTerminatorOnlyArrays) {
  // Null and an empty array mean different things here. An empty answer is an array whose first
  // entry is the null terminator, so callers can walk it without a special case;
  // UnregisteredComponentsGiveNull covers the calls that return null itself.
  Vesk_component **all = vesk_get_all();
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all[0], nullptr);
  Rec a = registered("a");
  for (auto op : {vesk_get_child_components, vesk_get_dependent_components,
                  vesk_get_required_components}) {
    Vesk_component **got = op(a.get());
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got[0], nullptr);
  }
  char **versions = vesk_get_compatible_versions(a.get());
  ASSERT_NE(versions, nullptr);
  EXPECT_EQ(versions[0], nullptr);
  Vesk_data **pairs = vesk_get_data_pairs(a.get());
  ASSERT_NE(pairs, nullptr);
  EXPECT_EQ(pairs[0], nullptr);
}

TEST_F(Lookup, UnregisteredComponentsGiveNull) {
  Rec ghost = component("ghost");
  // Setting an instance gives the record a complete identity, so the lookups fail because nothing
  // is registered under ghost#1, not because the record is unfinished.
  ghost->instance = 1;
  // The cast gives both entries the same type. With a bare nullptr the braced list would have no
  // single element type to deduce, and the loop would not compile.
  for (Vesk_component *c : {ghost.get(), static_cast<Vesk_component *>(nullptr)}) {
    EXPECT_EQ(vesk_get_child_components(c), nullptr);
    EXPECT_EQ(vesk_get_dependent_components(c), nullptr);
    EXPECT_EQ(vesk_get_required_components(c), nullptr);
    EXPECT_EQ(vesk_get_compatible_versions(c), nullptr);
    EXPECT_EQ(vesk_get_data_pairs(c), nullptr);
    EXPECT_EQ(vesk_get_parent(c), nullptr);
    EXPECT_EQ(vesk_get_data(c, S("key")), nullptr);
  }
}

// ---- links ------------------------------------------------------------------

TEST_F(Links, AddChildLinksBothEndsInRecordsAndRegistry) {
  // vesk_add_child_component changes three places: the registry, the parent's children list and
  // the child's parent reference. The test reads the records in hand first and the registry
  // afterwards, so that an update missing from one of them is noticed.
  Rec p = registered("p"), c = registered("c"), d = registered("d");
  ASSERT_EQ(vesk_add_child_component(p.get(), c.get()), VESK_OK);
  ASSERT_EQ(vesk_add_child_component(p.get(), d.get()), VESK_OK);
  EXPECT_THAT(refs(p->children), ElementsAre("c#1", "d#1"));
  ASSERT_NE(d->parent, nullptr);
  EXPECT_EQ(str(d->parent->id), "p");
  EXPECT_EQ(d->parent->instance, 1);
  EXPECT_EQ(str(d->parent->version), "1.0");

  EXPECT_THAT(names(vesk_get_child_components(p.get())), ElementsAre("c#1", "d#1"));
  // vesk_get_parent returns a record that the caller owns, hence the Rec. It is a complete record
  // with its own lists, not just the short reference that the child carries in its parent field.
  Rec parent(vesk_get_parent(c.get()));
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(name(parent.get()), "p#1");
  EXPECT_THAT(refs(parent->children), ElementsAre("c#1", "d#1"));

  // Adding the same child to the same parent again is refused and leaves the list without a
  // duplicate. vesk_set_parent treats that situation as success; see SetParentMovesTheChild.
  EXPECT_EQ(vesk_add_child_component(p.get(), c.get()), VESK_ERR_EXISTS);
  EXPECT_THAT(refs(p->children), ElementsAre("c#1", "d#1"));

  ASSERT_EQ(vesk_remove_child_component(p.get(), c.get()), VESK_OK);
  EXPECT_THAT(refs(p->children), ElementsAre("d#1"));
  // Removal also clears the reference in the child's record, so a pointer taken from c->parent
  // earlier must not be used after this call.
  EXPECT_EQ(c->parent, nullptr);
  EXPECT_EQ(vesk_get_parent(c.get()), nullptr);
  EXPECT_EQ(vesk_remove_child_component(p.get(), c.get()), VESK_ERR_NOT_FOUND);
}

// Lists keep the order their links were made in, whatever the order the
// components were registered in, on every way of reading them.
TEST_F(Links, ListsKeepTheOrderTheLinksWereMadeIn) {
  // The components are registered as x, y, z but linked as z, x, y. An answer sorted by
  // registration order, id or instance would read x, y, z and fail.
  Rec x = registered("x"), y = registered("y"), z = registered("z");
  Rec app = registered("app"), tool = registered("tool");
  for (Vesk_component *c : {z.get(), x.get(), y.get()}) {
    ASSERT_EQ(vesk_add_required_component(app.get(), c), VESK_OK);
    ASSERT_EQ(vesk_add_child_component(tool.get(), c), VESK_OK);
  }
  // z's dependents: app, whose link was made first, then tool.
  ASSERT_EQ(vesk_add_required_component(tool.get(), z.get()), VESK_OK);
  // The matcher is not tied to one container type, so the same expectation serves for refs() of a
  // record's list and for names() of a returned array.
  const auto made = ElementsAre("z#1", "x#1", "y#1");
  Vesk_query q{};
  q.id = app->id;
  Rec got(vesk_get(&q));
  ASSERT_NE(got, nullptr);
  EXPECT_THAT(refs(got->required), made);
  for (Vesk_component **c = vesk_get_all(); c && *c; ++c) {
    std::string id = str((*c)->id);
    SCOPED_TRACE("vesk_get_all: " + id);
    if (id == "app") {
      EXPECT_THAT(refs((*c)->required), made);
    } else if (id == "tool") {
      EXPECT_THAT(refs((*c)->children), made);
    } else if (id == "z") {
      EXPECT_THAT(refs((*c)->dependent), ElementsAre("app#1", "tool#1"));
    }
  }
  EXPECT_THAT(names(vesk_get_child_components(tool.get())), made);
  EXPECT_THAT(names(vesk_get_required_components(app.get())), made);
  // A list operation's components carry their own lists in order too.
  Vesk_component **dependents = vesk_get_dependent_components(z.get());
  EXPECT_THAT(names(dependents), ElementsAre("app#1", "tool#1"));
  // EXPECT_THAT does not end the test when it fails, so the array and its first entry are checked
  // again before they are read.
  if (dependents && dependents[0]) {
    EXPECT_THAT(refs(dependents[0]->required), made);
  }
}

// The list operations read a set whose members were registered next to one
// another and one spread among other components alike: in the order the
// links were made, with every member's own lists, and nothing of the
// components registered between them.
TEST_F(Links, ListOperationsReadCloseAndSpreadSetsAlike) {
  // With gap 0 the members are registered directly after one another, with 1 there is a single
  // component before each member, and with 40 there are 160 fillers in total. The three rounds
  // share one registry, so g is put into the ids to keep them distinct: round 40 uses hub40 and
  // m40-0 to m40-3.
  for (int gap : {0, 1, 40}) {
    std::string g = std::to_string(gap);
    SCOPED_TRACE("components between members: " + g);
    Rec hub = registered(("hub" + g).c_str());
    Rec lib1 = registered(("lib1-" + g).c_str()), lib2 = registered(("lib2-" + g).c_str());
    std::vector<Rec> filler, m;
    for (int i = 0; i < 4; ++i) {
      for (int k = 0; k < gap; ++k)
        filler.push_back(registered(("f" + g + "-" + std::to_string(i) + "-" + std::to_string(k)).c_str()));
      m.push_back(registered(("m" + g + "-" + std::to_string(i)).c_str()));
    }
    // Filler between the members has lists of its own that must not leak in.
    if (!filler.empty()) {
      // This is the first link made to lib1, ahead of those of the members, so filler[0] has to
      // lead lib1's dependents further down.
      ASSERT_EQ(vesk_add_required_component(filler[0].get(), lib1.get()), VESK_OK);
      ASSERT_EQ(vesk_add_compatible_version(filler[0].get(), S("9.9")), VESK_OK);
    }
    auto n = [&](int i) { return str(m[size_t(i)]->id) + "#1"; };
    // Children are linked in the order 2, 0, 3, 1, required components in 3, 1, 0, 2, and the
    // libraries in 3, 0, 2, 1. The orders differ from one another and from registration, so an
    // answer that takes its order from the wrong relation does not match.
    for (int i : {2, 0, 3, 1}) ASSERT_EQ(vesk_add_child_component(hub.get(), m[size_t(i)].get()), VESK_OK);
    for (int i : {3, 1, 0, 2}) ASSERT_EQ(vesk_add_required_component(hub.get(), m[size_t(i)].get()), VESK_OK);
    for (int i : {3, 0, 2, 1}) {
      // lib2 is linked before lib1 although lib1 was registered first, so a member's required list
      // must read lib2, lib1.
      ASSERT_EQ(vesk_add_required_component(m[size_t(i)].get(), lib2.get()), VESK_OK);
      ASSERT_EQ(vesk_add_required_component(m[size_t(i)].get(), lib1.get()), VESK_OK);
    }
    ASSERT_EQ(vesk_add_compatible_version(m[1].get(), S("1.1")), VESK_OK);
    ASSERT_EQ(vesk_add_compatible_version(m[1].get(), S("0.9")), VESK_OK);
    ASSERT_EQ(vesk_set_data(m[2].get(), S("k"), S("v")), VESK_OK);
    // The first and the last of the set hold a display name and a data pair:
    // a range read that is one off at either end loses them.
    for (int i : {0, 3}) {
      // The display name is put into the record, and it is the vesk_register below that carries it
      // into the registry. That second registration updates the existing component, so the links
      // made above must still be there when the members are checked.
      ASSERT_EQ(vesk_add_display_name(m[size_t(i)].get(), "en", S(("Member " + std::to_string(i)).c_str())), VESK_OK);
      ASSERT_EQ(vesk_register(m[size_t(i)].get()), VESK_OK);
      ASSERT_EQ(vesk_set_data(m[size_t(i)].get(), S("at"), S(std::to_string(i).c_str())), VESK_OK);
    }
    std::string l1 = str(lib1->id) + "#1", l2 = str(lib2->id) + "#1", h = str(hub->id) + "#1";

    auto check_members = [&](Vesk_component **got) {
      // Every member reads as a lookup of it alone does, names and data
      // included (checked first, while the lists' iterators are at their start).
      EXPECT_EQ(records_as_fresh(got), 4u);
      for (Vesk_component **c = got; c && *c; ++c) {
        std::string who = name(*c);
        SCOPED_TRACE(who);
        ASSERT_NE((*c)->parent, nullptr);
        EXPECT_EQ(str((*c)->parent->id) + "#" + std::to_string((*c)->parent->instance), h);
        EXPECT_THAT(refs((*c)->required), ElementsAre(l2, l1));
        // The hub requires the four members, so it is their one dependent. It is also their
        // parent, which is why the same checks fit both the children array and the required array.
        EXPECT_THAT(refs((*c)->dependent), ElementsAre(h));
        EXPECT_THAT(refs((*c)->children), IsEmpty());
        if (who == n(1)) {
          EXPECT_THAT(strings((*c)->backward_compatible), ElementsAre("1.1", "0.9"));
        } else {
          EXPECT_THAT(strings((*c)->backward_compatible), IsEmpty());
        }
        // The expected counts follow from the vesk_set_data calls above: members 0 and 3 hold
        // "at", member 2 holds "k", and member 1 has no data.
        EXPECT_EQ(items((*c)->app_data).size(), who == n(0) || who == n(2) || who == n(3) ? 1u : 0u);
      }
    };
    Vesk_component **children = vesk_get_child_components(hub.get());
    EXPECT_THAT(names(children), ElementsAre(n(2), n(0), n(3), n(1)));
    check_members(children);
    Vesk_component **required = vesk_get_required_components(hub.get());
    EXPECT_THAT(names(required), ElementsAre(n(3), n(1), n(0), n(2)));
    check_members(required);
    const std::string f0 = filler.empty() ? "" : name(filler[0].get());
    // These are the members in the order they were linked to lib1. When there is filler, its
    // earlier link puts it in front, giving five entries instead of four. lib2 has no filler link,
    // so its list is the same in each round.
    std::vector<std::string> deps = {n(3), n(0), n(2), n(1)};
    if (!filler.empty()) deps.insert(deps.begin(), f0);
    EXPECT_THAT(names(vesk_get_dependent_components(lib1.get())), ::testing::ElementsAreArray(deps));
    EXPECT_THAT(names(vesk_get_dependent_components(lib2.get())), ElementsAre(n(3), n(0), n(2), n(1)));
  }
}

TEST_F(Links, DependentAndRequiredAreTwoViewsOfOneRelation) {
  // The relation has one direction with two names: adding app as a dependent of lib stores the
  // same link as adding lib as required by app. That is why the second attempt from the opposite
  // end returns VESK_ERR_EXISTS, and why a link made from one end can be removed from the other.
  Rec lib = registered("lib"), app = registered("app"), tool = registered("tool");
  // lib gets app as a dependent: app requires lib.
  ASSERT_EQ(vesk_add_dependent_component(lib.get(), app.get()), VESK_OK);
  EXPECT_THAT(refs(lib->dependent), ElementsAre("app#1"));
  EXPECT_THAT(refs(app->required), ElementsAre("lib#1"));
  // tool requires lib.
  ASSERT_EQ(vesk_add_required_component(tool.get(), lib.get()), VESK_OK);
  EXPECT_THAT(refs(tool->required), ElementsAre("lib#1"));
  // tool was the first argument of the call and lib the second, yet lib's record shows the new
  // dependent as well: both records passed in are brought up to date.
  EXPECT_THAT(refs(lib->dependent), ElementsAre("app#1", "tool#1"));

  EXPECT_THAT(names(vesk_get_dependent_components(lib.get())), ElementsAre("app#1", "tool#1"));
  EXPECT_THAT(names(vesk_get_required_components(app.get())), ElementsAre("lib#1"));
  // The same relation seen from the other end already exists.
  EXPECT_EQ(vesk_add_required_component(app.get(), lib.get()), VESK_ERR_EXISTS);
  EXPECT_EQ(vesk_add_dependent_component(lib.get(), tool.get()), VESK_ERR_EXISTS);

  ASSERT_EQ(vesk_remove_required_component(app.get(), lib.get()), VESK_OK);
  EXPECT_THAT(refs(app->required), IsEmpty());
  EXPECT_THAT(refs(lib->dependent), ElementsAre("tool#1"));
  ASSERT_EQ(vesk_remove_dependent_component(lib.get(), tool.get()), VESK_OK);
  EXPECT_THAT(names(vesk_get_dependent_components(lib.get())), IsEmpty());
  EXPECT_EQ(vesk_remove_dependent_component(lib.get(), tool.get()), VESK_ERR_NOT_FOUND);
}

TEST_F(Links, LinkOperationsCheckBothComponents) {
  Rec a = registered("a"), b = registered("b");
  Rec ghost = component("ghost");
  ghost->instance = 1;
  using Op = int (*)(Vesk_component *, Vesk_component *);
  // vesk_set_parent takes the child first, whereas vesk_add_child_component takes the parent
  // first. Trying the unknown and the null component in both positions covers the operations
  // without regard to which argument plays which part.
  for (Op op : {vesk_add_child_component, vesk_remove_child_component,
                vesk_add_dependent_component, vesk_remove_dependent_component,
                vesk_add_required_component, vesk_remove_required_component, vesk_set_parent}) {
    EXPECT_EQ(op(a.get(), ghost.get()), VESK_ERR_NOT_FOUND);
    EXPECT_EQ(op(ghost.get(), a.get()), VESK_ERR_NOT_FOUND);
    EXPECT_EQ(op(a.get(), nullptr), VESK_ERR_INVALID);
    EXPECT_EQ(op(nullptr, a.get()), VESK_ERR_INVALID);
    EXPECT_EQ(op(a.get(), a.get()), VESK_ERR_INVALID);  // no link to itself
  }
  // The refused calls, including the self links, must leave the record in hand as it was. The
  // stored component is read separately below, as a partial write could show in one and not the
  // other.
  EXPECT_THAT(refs(a->children), IsEmpty());
  EXPECT_EQ(a->parent, nullptr);
  Rec stored(vesk_get_parent(a.get()));
  EXPECT_EQ(stored, nullptr);
}

TEST_F(Links, SetParentMovesTheChild) {
  Rec p1 = registered("p1"), p2 = registered("p2"), a = registered("a"), b = registered("b");
  // The argument order is child, then parent, the reverse of vesk_add_child_component. The next
  // line adds b with the parent first, and both end up in p1's children.
  ASSERT_EQ(vesk_set_parent(a.get(), p1.get()), VESK_OK);
  ASSERT_EQ(vesk_add_child_component(p1.get(), b.get()), VESK_OK);
  EXPECT_THAT(refs(p1->children), ElementsAre("a#1", "b#1"));
  // Setting the parent a child already has must be left alone, not carried out as a removal and a
  // new link: that would move a behind b and turn a, b into b, a.
  EXPECT_EQ(vesk_set_parent(a.get(), p1.get()), VESK_OK);  // already so: unchanged
  EXPECT_THAT(refs(p1->children), ElementsAre("a#1", "b#1"));

  ASSERT_EQ(vesk_set_parent(a.get(), p2.get()), VESK_OK);
  EXPECT_EQ(str(a->parent->id), "p2");
  EXPECT_THAT(refs(p2->children), ElementsAre("a#1"));
  // p1 was not passed to the call that moved a, so its record in hand says nothing about the move.
  // The old parent is therefore read from the registry.
  EXPECT_THAT(names(vesk_get_child_components(p1.get())), ElementsAre("b#1"));
  EXPECT_THAT(names(vesk_get_child_components(p2.get())), ElementsAre("a#1"));

  // add_child moves too: a child has one parent.
  ASSERT_EQ(vesk_add_child_component(p2.get(), b.get()), VESK_OK);
  EXPECT_THAT(names(vesk_get_child_components(p1.get())), IsEmpty());
  EXPECT_THAT(refs(p2->children), ElementsAre("a#1", "b#1"));
  Rec parent(vesk_get_parent(b.get()));
  EXPECT_EQ(name(parent.get()), "p2#1");
}

TEST_F(Links, UnregisterRemovesEveryReferenceToTheComponent) {
  // c is placed so that it takes part in each kind of link: child of p, parent of app, requiring
  // lib, and required by app. Removing it must clean up both ends of these links.
  Rec p = registered("p"), c = registered("c"), lib = registered("lib"), app = registered("app");
  ASSERT_EQ(vesk_add_child_component(p.get(), c.get()), VESK_OK);
  ASSERT_EQ(vesk_add_child_component(c.get(), app.get()), VESK_OK);
  ASSERT_EQ(vesk_add_required_component(c.get(), lib.get()), VESK_OK);
  ASSERT_EQ(vesk_add_dependent_component(c.get(), app.get()), VESK_OK);

  ASSERT_EQ(vesk_unregister(c.get()), VESK_OK);
  EXPECT_THAT(names(vesk_get_child_components(p.get())), IsEmpty());
  EXPECT_THAT(names(vesk_get_dependent_components(lib.get())), IsEmpty());
  EXPECT_THAT(names(vesk_get_required_components(app.get())), IsEmpty());
  EXPECT_EQ(vesk_get_parent(app.get()), nullptr);
  // The list operations above look at one relation at a time. This pass reads the three remaining
  // components, p, lib and app, and makes sure that the references inside their records are gone
  // too.
  for (Vesk_component **all = vesk_get_all(); *all; ++all) {
    EXPECT_EQ((*all)->parent, nullptr) << name(*all);
    EXPECT_THAT(refs((*all)->children), IsEmpty()) << name(*all);
    EXPECT_THAT(refs((*all)->required), IsEmpty()) << name(*all);
    EXPECT_THAT(refs((*all)->dependent), IsEmpty()) << name(*all);
  }
}

TEST_F(Links, RegisterAddsTheLinksItsRecordLists) {
  Rec p = registered("p"), lib = registered("lib"), user = registered("user");
  Rec c = component("c");
  c->parent = ref_to(p.get());
  Vesk_list *required = c->required;
  required->add_element(required, ref_to(lib.get()));
  // A reference to a component that is not registered does not make the registration fail. It is
  // left out, and c->required shrinks from two entries to one when vesk_register writes the kept
  // links back into the record.
  required->add_element(required, instance("not-registered", 1, "1.0"));
  c->dependent->add_element(c->dependent, ref_to(user.get()));
  ASSERT_EQ(vesk_register(c.get()), VESK_OK);
  // The record shows what the registry kept.
  EXPECT_THAT(refs(c->required), ElementsAre("lib#1"));
  EXPECT_THAT(refs(c->dependent), ElementsAre("user#1"));
  EXPECT_EQ(str(c->parent->id), "p");
  EXPECT_THAT(names(vesk_get_child_components(p.get())), ElementsAre("c#1"));
  EXPECT_THAT(names(vesk_get_dependent_components(lib.get())), ElementsAre("c#1"));
  EXPECT_THAT(names(vesk_get_required_components(user.get())), ElementsAre("c#1"));

  // A stale record registered again (empty lists, as a managed object that
  // was never written back) drops no link.
  Rec stale = component("c");
  // Instance 1 makes this record name the stored c#1. Links are merged on registration, so a
  // missing link in the record is no request to delete it; that takes one of the remove operations
  // or vesk_unregister.
  stale->instance = 1;
  ASSERT_EQ(vesk_register(stale.get()), VESK_OK);
  EXPECT_THAT(refs(stale->required), ElementsAre("lib#1"));
  EXPECT_THAT(refs(stale->dependent), ElementsAre("user#1"));
  ASSERT_NE(stale->parent, nullptr);
  EXPECT_EQ(str(stale->parent->id), "p");
}

TEST_F(Links, ReferencesCarryTheCurrentVersion) {
  Rec p = registered("p", "1.0"), c = registered("c");
  ASSERT_EQ(vesk_add_child_component(p.get(), c.get()), VESK_OK);
  free(p->version);
  p->version = S("2.0");
  // The link was made while p had version "1.0". The reference inside c must follow the new
  // version without c being registered again, so a version copied at the time of linking would be
  // out of date here.
  ASSERT_EQ(vesk_register(p.get()), VESK_OK);
  Rec copy(vesk_get_parent(c.get()));
  EXPECT_EQ(str(copy->version), "2.0");
  Vesk_component **all = vesk_get_all();
  ASSERT_THAT(names(all), ElementsAre("p#1", "c#1"));
  EXPECT_EQ(str(all[1]->parent->version), "2.0");
}

// ---- compatible versions and data -------------------------------------------

TEST_F(Lists, CompatibleVersionsAddAndRemove) {
  Rec a = registered("a");
  // Versions keep the order in which they were added, not a sorted one: "1.0" comes before "0.9".
  // The same text a second time is refused and the list stays at two entries.
  EXPECT_EQ(vesk_add_compatible_version(a.get(), S("1.0")), VESK_OK);
  EXPECT_EQ(vesk_add_compatible_version(a.get(), S("0.9")), VESK_OK);
  EXPECT_EQ(vesk_add_compatible_version(a.get(), S("1.0")), VESK_ERR_EXISTS);
  EXPECT_THAT(strings(a->backward_compatible), ElementsAre("1.0", "0.9"));
  char **v = vesk_get_compatible_versions(a.get());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(str(v[0]), "1.0");
  EXPECT_EQ(str(v[1]), "0.9");
  EXPECT_EQ(v[2], nullptr);

  EXPECT_EQ(vesk_remove_compatible_version(a.get(), S("1.0")), VESK_OK);
  EXPECT_THAT(strings(a->backward_compatible), ElementsAre("0.9"));
  EXPECT_EQ(vesk_remove_compatible_version(a.get(), S("1.0")), VESK_ERR_NOT_FOUND);
  EXPECT_EQ(vesk_add_compatible_version(a.get(), nullptr), VESK_ERR_INVALID);
  EXPECT_EQ(vesk_add_compatible_version(nullptr, S("1.0")), VESK_ERR_INVALID);
  Rec ghost = component("ghost");
  ghost->instance = 1;
  EXPECT_EQ(vesk_add_compatible_version(ghost.get(), S("1.0")), VESK_ERR_NOT_FOUND);
  EXPECT_EQ(vesk_remove_compatible_version(ghost.get(), S("1.0")), VESK_ERR_NOT_FOUND);

  // A record without a version list keeps the stored ones on register; one
  // with a list replaces them.
  Rec same = component("a");
  same->instance = 1;
  ASSERT_EQ(vesk_register(same.get()), VESK_OK);
  EXPECT_THAT(strings(same->backward_compatible), ElementsAre("0.9"));
  // The list used here already holds "0.9", which vesk_register wrote into the record above.
  // Adding "3.0" therefore hands over the complete list of two.
  same->backward_compatible->add_element(same->backward_compatible, S("3.0"));
  ASSERT_EQ(vesk_register(same.get()), VESK_OK);
  EXPECT_THAT(strings(same->backward_compatible), ElementsAre("0.9", "3.0"));
  Rec replace = component("a");
  replace->instance = 1;
  // A version list in the record replaces the stored one instead of being merged with it, unlike
  // links. "0.9" and "3.0" disappear because this list does not repeat them.
  replace->backward_compatible = list({S("5.0")});
  ASSERT_EQ(vesk_register(replace.get()), VESK_OK);
  // The array is fetched again rather than read through the old v, since a returned array is valid
  // only until the next call of the same operation.
  v = vesk_get_compatible_versions(a.get());
  EXPECT_EQ(str(v[0]), "5.0");
  EXPECT_EQ(v[1], nullptr);
}

TEST_F(Lists, DataSetReplaceAndRemove) {
  Rec a = component("a");
  a->app_data->add_element(a->app_data, data("path", "/opt/a"));
  ASSERT_EQ(vesk_register(a.get()), VESK_OK);
  EXPECT_EQ(str(vesk_get_data(a.get(), S("path"))), "/opt/a");

  EXPECT_EQ(vesk_set_data(a.get(), S("lang"), S("en")), VESK_OK);
  EXPECT_EQ(vesk_set_data(a.get(), S("path"), S("/srv/a")), VESK_OK);  // replaces
  // This must stop the test when it fails, because the first element is taken by index on the next
  // line. Replacing a value keeps the key in its place, so "path" still comes before "lang".
  ASSERT_EQ(items(a->app_data).size(), 2u);
  auto *first = static_cast<Vesk_data *>(items(a->app_data)[0]);
  EXPECT_EQ(str(first->key), "path");
  EXPECT_EQ(str(first->value), "/srv/a");

  Vesk_data **pairs = vesk_get_data_pairs(a.get());
  ASSERT_NE(pairs, nullptr);
  ASSERT_NE(pairs[0], nullptr);
  ASSERT_NE(pairs[1], nullptr);
  EXPECT_EQ(pairs[2], nullptr);
  EXPECT_EQ(str(pairs[0]->key) + "=" + str(pairs[0]->value), "path=/srv/a");
  EXPECT_EQ(str(pairs[1]->key) + "=" + str(pairs[1]->value), "lang=en");

  // In vesk_set_data a null value asks for removal of the key, and doing so for a key that is not
  // there returns VESK_ERR_NOT_FOUND. A stored key without a value can come from the record's data
  // list at registration; see KeyWithoutValueReadsAsNull.
  EXPECT_EQ(vesk_set_data(a.get(), S("path"), nullptr), VESK_OK);  // removes
  EXPECT_EQ(vesk_get_data(a.get(), S("path")), nullptr);
  EXPECT_EQ(items(a->app_data).size(), 1u);
  EXPECT_EQ(vesk_set_data(a.get(), S("path"), nullptr), VESK_ERR_NOT_FOUND);
  EXPECT_EQ(vesk_get_data(a.get(), S("missing")), nullptr);
  EXPECT_EQ(vesk_get_data(a.get(), nullptr), nullptr);
  EXPECT_EQ(vesk_set_data(a.get(), nullptr, S("v")), VESK_ERR_INVALID);
  EXPECT_EQ(vesk_set_data(nullptr, S("k"), S("v")), VESK_ERR_INVALID);
  Rec ghost = component("ghost");
  ghost->instance = 1;
  EXPECT_EQ(vesk_set_data(ghost.get(), S("k"), S("v")), VESK_ERR_NOT_FOUND);
}

TEST_F(Lists, KeyWithoutValueReadsAsNull) {
  Rec a = component("a");
  a->app_data->add_element(a->app_data, data("empty", nullptr));
  ASSERT_EQ(vesk_register(a.get()), VESK_OK);
  // vesk_get_data returns null both for a missing key and for a key without a value. The two can
  // be told apart through vesk_get_data_pairs, which still lists the key.
  EXPECT_EQ(vesk_get_data(a.get(), S("empty")), nullptr);
  Vesk_data **pairs = vesk_get_data_pairs(a.get());
  ASSERT_NE(pairs[0], nullptr);
  EXPECT_EQ(str(pairs[0]->key), "empty");
  EXPECT_EQ(pairs[0]->value, nullptr);
}

// ---- lifetimes of what is returned ---------------------------------------

TEST_F(Lifetimes, ReturnedArraysLastUntilTheSameOperationIsCalledAgain) {
  Rec p = registered("p"), c = registered("c");
  ASSERT_EQ(vesk_add_child_component(p.get(), c.get()), VESK_OK);
  ASSERT_EQ(vesk_add_compatible_version(p.get(), S("0.1")), VESK_OK);
  ASSERT_EQ(vesk_set_data(p.get(), S("k"), S("v")), VESK_OK);

  // Five answers of five different operations are held at the same time. They can be read side by
  // side because calling one operation reclaims its own previous answer and not those of the
  // others.
  Vesk_component **all = vesk_get_all();
  Vesk_component **children = vesk_get_child_components(p.get());
  char **versions = vesk_get_compatible_versions(p.get());
  Vesk_data **pairs = vesk_get_data_pairs(p.get());
  char *value = vesk_get_data(p.get(), S("k"));
  // Every other operation leaves them alone (a sanitizer or valgrind run
  // catches a read of a reclaimed block here).
  Rec got(vesk_get_parent(c.get()));
  vesk_get_dependent_components(p.get());
  vesk_get_required_components(p.get());
  EXPECT_THAT(names(all), ElementsAre("p#1", "c#1"));
  EXPECT_THAT(refs(all[0]->children), ElementsAre("c#1"));
  EXPECT_THAT(names(children), ElementsAre("c#1"));
  EXPECT_EQ(str(versions[0]), "0.1");
  EXPECT_EQ(str(pairs[0]->value), "v");
  EXPECT_EQ(str(value), "v");

  // Calling again gives a new answer; the previous one is reclaimed.
  Rec d = registered("d");
  // From this call on, the array in all must not be read again, while children, versions, pairs
  // and value would still be valid.
  EXPECT_THAT(names(vesk_get_all()), ElementsAre("p#1", "c#1", "d#1"));
}

// The next call writes its answer over the records of the one before,
// reusing their blocks: a record that held a long string, names, a parent
// and full lists may next hold a bare component, and the other way round.
// Each must read exactly as a record made afresh for it by vesk_get.
TEST_F(Lifetimes, ARefilledArrayReadsAsAFreshOne) {
  Rec p = registered("parent-with-a-name-longer-than-short-strings");
  // This record fills as many fields as it can, with strings too long for a short-string buffer,
  // so that reusing its memory for a poorer component leaves visible remains if a field is not
  // reset.
  Rec rich(vesk_create_component(S("rich")));
  rich->version = S("1.0.0-a-version-string-longer-than-most");
  rich->vendor = S("Tarsk, with a vendor name long enough to need its own block");
  rich->location = S("/opt/rich/and/a/location/deep/enough");
  rich->uninstaller = S("/opt/rich/uninstall");
  rich->component_type = 0;
  vesk_add_display_name(rich.get(), "en", S("Rich"));
  vesk_add_display_name(rich.get(), "de", S("Reich, mit einem langen Namen"));
  rich->parent = ref_to(p.get());
  rich->backward_compatible = list({S("0.9"), S("0.8-with-a-longer-suffix"), S("0.7")});
  rich->children = list({});
  rich->required = list({});
  rich->dependent = list({});
  rich->app_data = list({data("k1", "v1"), data("key-two", nullptr), data("k3", "a value long enough")});
  ASSERT_EQ(vesk_register(rich.get()), VESK_OK);
  Rec mid = component("mid", "2");
  vesk_add_display_name(mid.get(), "en", S("Mid"));
  ASSERT_EQ(vesk_register(mid.get()), VESK_OK);
  // The counterpart of the rich record: a short id, no version and no lists of its own, so a
  // reused record has to lose nearly everything its predecessor held.
  Rec bare = registered("b", nullptr);
  ASSERT_EQ(vesk_add_required_component(mid.get(), rich.get()), VESK_OK);
  ASSERT_EQ(vesk_add_compatible_version(mid.get(), S("1")), VESK_OK);
  ASSERT_EQ(vesk_set_data(mid.get(), S("only"), S("one")), VESK_OK);

  // The array is compared as a whole with freshly read records, and count makes sure that none is
  // missing. Passing the step's name to the trace is what tells the four calls apart in a failure
  // message.
  auto expect_as_fresh = [](const char *when, size_t count) {
    SCOPED_TRACE(when);
    EXPECT_EQ(records_as_fresh(vesk_get_all()), count);
  };
  expect_as_fresh("first call", 4);
  // Every record now holds what its neighbour held: the rich one the
  // names and lists of the parent, the middle one fewer names.
  ASSERT_EQ(vesk_unregister(p.get()), VESK_OK);
  Rec more = registered("more", "3.0");
  ASSERT_EQ(vesk_add_child_component(more.get(), bare.get()), VESK_OK);
  expect_as_fresh("shifted by one", 4);
  ASSERT_EQ(vesk_unregister(rich.get()), VESK_OK);
  expect_as_fresh("the rich record gone", 3);
  // A component that was unregistered and is registered again goes to the end, not to its old
  // place. After b is removed as well, the order is mid, more, rich.
  ASSERT_EQ(vesk_register(rich.get()), VESK_OK);
  ASSERT_EQ(vesk_unregister(bare.get()), VESK_OK);
  expect_as_fresh("the rich record back at the end", 3);
}

// A record of an array may be handed to the operation that returned it
// (a walk down a tree): it is read before its array is reused.
TEST_F(Lifetimes, AnArraysRecordCanBeHandedToTheOperationThatReturnedIt) {
  Rec root = registered("root"), a = registered("a"), b = registered("b");
  Rec leaf = registered("leaf-with-a-name-longer-than-short-strings");
  ASSERT_EQ(vesk_add_child_component(root.get(), a.get()), VESK_OK);
  ASSERT_EQ(vesk_add_child_component(root.get(), b.get()), VESK_OK);
  ASSERT_EQ(vesk_add_child_component(b.get(), leaf.get()), VESK_OK);
  ASSERT_EQ(vesk_add_required_component(root.get(), a.get()), VESK_OK);
  ASSERT_EQ(vesk_add_required_component(a.get(), leaf.get()), VESK_OK);

  Vesk_component **children = vesk_get_child_components(root.get());
  ASSERT_THAT(names(children), ElementsAre("a#1", "b#1"));
  // children[1] lies in the array that this same call is about to reuse, so its identity has to be
  // taken before the new answer is written. Once the call returns, children must not be read
  // again. The required and dependent walks below rely on the same order.
  EXPECT_THAT(names(vesk_get_child_components(children[1])),
              ElementsAre("leaf-with-a-name-longer-than-short-strings#1"));
  Vesk_component **required = vesk_get_required_components(root.get());
  ASSERT_THAT(names(required), ElementsAre("a#1"));
  EXPECT_THAT(names(vesk_get_required_components(required[0])),
              ElementsAre("leaf-with-a-name-longer-than-short-strings#1"));
  Vesk_component **dependent = vesk_get_dependent_components(leaf.get());
  ASSERT_THAT(names(dependent), ElementsAre("a#1"));
  EXPECT_THAT(names(vesk_get_dependent_components(dependent[0])), ElementsAre("root#1"));
}

TEST_F(Lifetimes, EachThreadKeepsItsOwnResults) {
  Rec a = registered("a");
  // This array must outlast a call of the same operation in another thread. The other thread sees
  // a#1 and b#1, while this one still reads the answer it was given before b existed.
  Vesk_component **mine = vesk_get_all();
  std::thread other([] {
    Rec b = registered("b");
    EXPECT_THAT(names(vesk_get_all()), ElementsAre("a#1", "b#1"));
    // Its results are reclaimed when it exits.
  });
  other.join();
  EXPECT_THAT(names(mine), ElementsAre("a#1"));
}

#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime's allocator interface.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

// Heap in use, as the allocator that serves this process counts it.
size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer, memory comes from the sanitizer's allocator, so the C library's own
  // statistics would not show it.
  return __sanitizer_get_current_allocated_bytes();
#else
  struct mallinfo2 info = mallinfo2();
  // The C library counts blocks inside its arenas in uordblks and blocks mapped directly from the
  // system in hblkhd. Large allocations may be mapped, so both are added; with one alone, part of
  // a big answer could go unseen.
  return info.uordblks + info.hblkhd;
#endif
}

// What a thread keeps between calls follows its last answer: after a large
// registry's components, a small one's leave the memory of the large
// answer free again.
TEST_F(Lifetimes, AThreadKeepsWhatItsLastAnswerNeedsNotItsLargest) {
  std::string large = root_ + "/large";
  ASSERT_EQ(vesk_set_alternate_root(S(large.c_str())), VESK_OK);
  // Registering one component makes the library create the database and its tables. The direct
  // insert below needs them: sqlite3_open would otherwise start from an empty file without a
  // component table.
  Rec seed = registered("seed");
  {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open((large + "/var/lib/vesk/registry.db").c_str(), &db), SQLITE_OK);
    // One statement inserts 20000 rows, which is much quicker than as many vesk_register calls.
    // The recursive part counts i from 1 and stops after 20000, giving component.1 to
    // component.20000; with the seed the registry holds 20001. The column names tie this test to
    // the schema.
    EXPECT_EQ(sqlite3_exec(db,
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
                           "INSERT INTO component (id, instance, version, component_type) "
                           "SELECT 'component.' || i, 1, '1.0', 3 FROM n",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  ASSERT_EQ(vesk_set_alternate_root(S(root_.c_str())), VESK_OK);
  Rec small = registered("small");
  // The small registry is read once before measuring, so that the baseline already includes what
  // the thread keeps for a small answer. Without this, that memory would count as left over from
  // the large one.
  EXPECT_THAT(names(vesk_get_all()), ElementsAre("small#1"));
  size_t before = heap_in_use();

  ASSERT_EQ(vesk_set_alternate_root(S(large.c_str())), VESK_OK);
  Vesk_component **all = vesk_get_all();
  size_t n = 0;
  for (; all && all[n]; ++n) {
  }
  EXPECT_EQ(n, 20001u);
  size_t during = heap_in_use();
  ASSERT_EQ(vesk_set_alternate_root(S(root_.c_str())), VESK_OK);
  EXPECT_THAT(names(vesk_get_all()), ElementsAre("small#1"));
  size_t after = heap_in_use();

  // This check has to come first and stop the test. It shows that the large answer really appears
  // in the figures, at no less than 20000 record sizes, and it keeps the unsigned subtraction
  // below from wrapping around.
  ASSERT_GT(during, before + 20000 * sizeof(Vesk_component)) << "the large answer was not measured";
  // A tenth of the large answer's cost is allowed as slack. If the heap grew by 10 MB for the
  // large answer, less than 1 MB of that may remain after the small one.
  EXPECT_LT(after, before + (during - before) / 10) << "heap in use: before " << before << ", with the large answer "
                                                    << during << ", after the small one " << after;
}

TEST_F(Lifetimes, RecordsHandedOutAreCounted) {
  Rec a = registered("a");
  long before = vesk_standin_live_records();
  // A query without criteria matches the first component, so this call hands out a record for a#1.
  // It is the one record added to the count: vesk_get_parent finds no parent and returns null.
  Vesk_query q{};
  Vesk_component *found = vesk_get(&q);
  Vesk_component *parentless = vesk_get_parent(a.get());
  EXPECT_EQ(parentless, nullptr);
  vesk_get_all();  // records in arrays stay the library's
  EXPECT_EQ(vesk_standin_live_records(), before + 1);
  vesk_free_component(found);
  EXPECT_EQ(vesk_standin_live_records(), before);
  EXPECT_EQ(vesk_standin_live_records(), before);
}

// ---- ownership ----------------------------------------------------------------

// A record filled in every word the way the bridge captures a managed
// component; registering it, reading it back and freeing everything must
// neither leak nor free twice (checked under valgrind / ASan).
TEST_F(Ownership, FullyCapturedRecordRoundTrips) {
  Rec p = registered("p"), lib = registered("lib");
  Rec c(vesk_create_component(S("full")));
  c->version = S("1.2");
  c->vendor = S("Tarsk");
  c->unique_name = S("full-unique");
  vesk_add_display_name(c.get(), "en", S("Full"));
  c->location = S("/opt/full");
  c->uninstaller = S("/opt/full/uninstall");
  c->instance = 0;
  c->component_type = 1;
  c->parent = ref_to(p.get());
  c->backward_compatible = list({S("1.1"), S("1.0")});
  // The second reference has no id and cannot name a component. It must be dropped and released
  // without failing the registration, so that got->required holds lib#1 alone.
  c->required = list({ref_to(lib.get()), instance(nullptr, 3, nullptr)});
  c->dependent = list({});
  // Nothing is registered as nobody#1, so the stored component ends up without children, although
  // the record listed one.
  c->children = list({instance("nobody", 1, "9")});
  // Of these three pairs two are stored: k1 with its value and k2 without one. A missing value is
  // acceptable, a missing key is not.
  c->app_data = list({data("k1", "v1"), data(nullptr, "keyless"), data("k2", nullptr)});
  ASSERT_EQ(vesk_register(c.get()), VESK_OK);
  EXPECT_EQ(c->instance, 1);

  Vesk_query q{};
  q.unique_name = const_cast<char *>("full-unique");
  Rec got(vesk_get(&q));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(name(got.get()), "full#1");
  EXPECT_EQ(str(got->version), "1.2");
  EXPECT_EQ(str(got->vendor), "Tarsk");
  EXPECT_EQ(str(got->location), "/opt/full");
  EXPECT_EQ(str(got->uninstaller), "/opt/full/uninstall");
  EXPECT_EQ(got->component_type, 1);
  EXPECT_EQ(str(vesk_get_display_name(got.get(), "en")), "Full");
  EXPECT_EQ(str(got->parent->id), "p");
  EXPECT_THAT(strings(got->backward_compatible), ElementsAre("1.1", "1.0"));
  EXPECT_THAT(refs(got->required), ElementsAre("lib#1"));
  EXPECT_THAT(refs(got->children), IsEmpty());
  ASSERT_EQ(items(got->app_data).size(), 2u);  // the pair without a key is dropped
}

TEST_F(Ownership, StringsHandedOverAreTakenOnFailurePathsToo) {
  // Each call below fails; valgrind reports a leak if a string is not freed.
  EXPECT_EQ(vesk_set_data(nullptr, S("k"), S("v")), VESK_ERR_INVALID);
  EXPECT_EQ(vesk_add_compatible_version(nullptr, S("1")), VESK_ERR_INVALID);
  EXPECT_EQ(vesk_remove_compatible_version(nullptr, S("1")), VESK_ERR_INVALID);
  EXPECT_EQ(vesk_get_data(nullptr, S("k")), nullptr);
  EXPECT_EQ(vesk_add_display_name(nullptr, "en", S("n")), VESK_ERR_INVALID);
  // The calls above fail on a null record. This record is well formed, so the operations below
  // fail later, when nothing is found under ghost#4, and the strings have to be released on that
  // path as well.
  Rec ghost = component("ghost");
  ghost->instance = 4;
  EXPECT_EQ(vesk_set_data(ghost.get(), S("k"), S("v")), VESK_ERR_NOT_FOUND);
  EXPECT_EQ(vesk_add_compatible_version(ghost.get(), S("1")), VESK_ERR_NOT_FOUND);
  ASSERT_NE(ghost->app_data, nullptr);  // record left as it was
  EXPECT_THAT(items(ghost->app_data), IsEmpty());
}

// ---- threads --------------------------------------------------------------------

TEST_F(Threads, ConcurrentRegistrationsGetDistinctInstances) {
  constexpr int kThreads = 8, kEach = 50;
  std::vector<std::thread> threads;
  // The outer vector has its final size before the threads start, and each thread appends to its
  // own element got[t]. That is why no lock is needed; growing the outer vector while they run
  // would break it.
  std::vector<std::vector<int>> got(kThreads);
  // The threads share this flag, so it has to be atomic. They set it to true and do not clear it,
  // which lets the main thread make a single check after the joins.
  std::atomic<bool> failed{false};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &got, &failed] {
      for (int i = 0; i < kEach; ++i) {
        Rec c = component("shared");
        if (vesk_register(c.get()) != VESK_OK) failed = true;
        // The number is read from the thread's own record, where vesk_register wrote it. Two
        // registrations that were given the same number would show up as a missing entry in the
        // set below.
        got[t].push_back(c->instance);
        Rec other = component(("own-" + std::to_string(t)).c_str());
        if (vesk_register(other.get()) != VESK_OK) failed = true;
        if (!vesk_get_all()) failed = true;  // readers interleave
        // Odd rounds, 25 of the 50 in each thread, add a link as well, so writes that touch two
        // components mix with registrations and reads. Both components were registered by this
        // thread in the same round.
        if (i % 2 && vesk_add_child_component(c.get(), other.get()) != VESK_OK) failed = true;
      }
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_FALSE(failed);
  std::set<int> all;
  for (auto &v : got) all.insert(v.begin(), v.end());
  // Eight threads with 50 rounds make 400 registrations of "shared". A set of 400 distinct numbers
  // with lowest 1 and highest 400 leaves no room for a duplicate or a gap.
  EXPECT_EQ(all.size(), size_t(kThreads * kEach));
  EXPECT_EQ(*all.begin(), 1);
  EXPECT_EQ(*all.rbegin(), kThreads * kEach);
  size_t count = 0;
  for (Vesk_component **a = vesk_get_all(); *a; ++a) ++count;
  // Each round registers two components, one "shared" and one under the thread's own id, so 2 * 8
  // * 50 = 800 are expected in total.
  EXPECT_EQ(count, size_t(2 * kThreads * kEach));
}

}  // namespace
