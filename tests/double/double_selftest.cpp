// The double's own checks: the bridge suites trust its log and its live
// counts, so both must be right before they can judge anything.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "vesk_double.h"

namespace {

// Returns the logged names in call order with nothing filtered out, so an expected list must name
// every logged call since the last reset.
std::vector<std::string> ops() {
  std::vector<std::string> out;
  for (size_t i = 0; i < vesk_double_call_count(); ++i) out.push_back(vesk_double_call_at(i)->op);
  return out;
}

// The reset in SetUp makes serials and call indexes start afresh, which the tests rely on when
// they expect serial 1 or index 0. Anomalies still recorded at TearDown become failures, so a test
// that provokes some on purpose has to reset the double itself before it ends.
class Double : public ::testing::Test {
 protected:
  void SetUp() override { vesk_double_reset(); }
  void TearDown() override {
    for (size_t i = 0; i < vesk_double_anomaly_count(); ++i)
      ADD_FAILURE() << "anomaly: " << vesk_double_anomaly(i);
    vesk_double_reset();
  }
};

// A record filled the way the bridge fills one: every word a block of its
// own, lists with items, display name handed over.
Vesk_component *full_record() {
  Vesk_component *c = vesk_create_component(strdup("id"));
  c->version = strdup("1.0");
  c->unique_name = strdup("u");
  c->location = strdup("/l");
  c->uninstaller = strdup("rm");
  c->vendor = strdup("v");
  vesk_add_display_name(c, "en", strdup("Name"));
  c->parent = static_cast<Vesk_instance *>(calloc(1, sizeof(Vesk_instance)));
  c->parent->id = strdup("p");
  c->parent->version = strdup("2");
  Vesk_list *lists[3];
  for (auto &l : lists) {
    l = _vesk_list_create();
    // calloc leaves the version null, so releasing the record also meets instances with an unset
    // string.
    auto *i = static_cast<Vesk_instance *>(calloc(1, sizeof(Vesk_instance)));
    i->id = strdup("x");
    l->add_element(l, i);
  }
  c->children = lists[0];
  c->required = lists[1];
  c->dependent = lists[2];
  // This list holds bare strings, the three above hold instances and app_data holds pairs. Items
  // therefore have to be released according to the field their list hangs on.
  c->backward_compatible = _vesk_list_create();
  c->backward_compatible->add_element(c->backward_compatible, strdup("0.9"));
  c->app_data = _vesk_list_create();
  auto *d = static_cast<Vesk_data *>(calloc(1, sizeof(Vesk_data)));
  d->key = strdup("k");
  d->value = strdup("v");
  c->app_data->add_element(c->app_data, d);
  return c;
}

TEST_F(Double, FreeReleasesEverythingARecordHolds) {
  Vesk_component *c = full_record();
  EXPECT_EQ(vesk_double_live_records(), 1);
  // The five are children, required, dependent, backward_compatible and app_data.
  EXPECT_EQ(vesk_double_live_lists(), 5);
  // Only strings handed over through a library call are counted. Fields assigned directly, such as
  // version and vendor, and the strings inside list items are not.
  EXPECT_EQ(vesk_double_live_strings(), 2);  // the id and the display name
  EXPECT_STREQ(vesk_get_display_name(c, "en"), "Name");
  // A language that was not added gives null; the "en" name is not used as a fallback.
  EXPECT_EQ(vesk_get_display_name(c, "de"), nullptr);
  vesk_free_component(c);
  EXPECT_EQ(vesk_double_live_records(), 0);
  EXPECT_EQ(vesk_double_live_lists(), 0);
  EXPECT_EQ(vesk_double_live_strings(), 0);
}

TEST_F(Double, LogsCallsWithRecordSerialsAndStringCopies) {
  Vesk_component *a = vesk_create_component(strdup("a"));
  Vesk_component *b = vesk_create_component(nullptr);
  vesk_add_display_name(a, "en", nullptr);
  // Set after the display name was added, so the status applies to the two calls below, which both
  // return -7.
  vesk_double_set_status(-7);
  EXPECT_EQ(vesk_add_child_component(a, b), -7);
  EXPECT_EQ(vesk_set_data(a, strdup("k"), strdup("v")), -7);
  vesk_free_component(b);
  vesk_free_component(a);
  ASSERT_EQ(ops(), (std::vector<std::string>{"vesk_create_component", "vesk_create_component",
                                             "vesk_add_display_name", "vesk_add_child_component",
                                             "vesk_set_data", "vesk_free_component",
                                             "vesk_free_component"}));
  auto at = vesk_double_call_at;
  EXPECT_STREQ(at(0)->str[0], "a");
  // For a creation the logged result is the new record's serial: 1 for a, 2 for b.
  EXPECT_EQ(at(0)->result, 1);
  // A null argument still takes up a string slot, so the count tells "passed null" from "took no
  // string".
  EXPECT_EQ(at(1)->nstr, 1);
  EXPECT_EQ(at(1)->str[0], nullptr);
  EXPECT_EQ(at(1)->result, 2);
  EXPECT_STREQ(at(2)->str[0], "en");
  EXPECT_EQ(at(2)->str[1], nullptr);
  EXPECT_EQ(at(3)->rec[0], 1);
  EXPECT_EQ(at(3)->rec[1], 2);
  // The blocks for "k" and "v" were handed over and, as the zero count of live strings at the end
  // shows, released. The text can still be read because the log keeps its own copies.
  EXPECT_STREQ(at(4)->str[0], "k");
  EXPECT_STREQ(at(4)->str[1], "v");
  EXPECT_EQ(at(5)->rec[0], 2);
  EXPECT_EQ(at(6)->rec[0], 1);
  EXPECT_EQ(vesk_double_live_strings(), 0);
  EXPECT_EQ(vesk_double_live_lists(), 0);
}

TEST_F(Double, ListsIterateInInsertionOrderAndCountNullItems) {
  Vesk_list *l = _vesk_list_create();
  // The items are addresses of locals, which works because a list stores pointers without looking
  // at them. Such a list must not be put into a record, whose release would free its items.
  int x = 1, y = 2;
  l->add_element(l, &x);
  l->add_element(l, nullptr);
  l->add_element(l, &y);
  // A null item is stored like any other, hence size 3, and is counted separately as well.
  EXPECT_EQ(vesk_double_null_items_added(), 1);
  EXPECT_EQ(vesk_double_list_size(l), 3u);
  std::vector<void *> seen;
  // The null in the middle is why the loop asks has_more_elements: stopping at a null item would
  // miss y.
  l->reset_iterator(l);
  while (l->has_more_elements(l)) seen.push_back(l->next_element(l));
  EXPECT_EQ(seen, (std::vector<void *>{&x, nullptr, &y}));
  // The iterator is at its end here; a reset makes the same list readable again from its first
  // item.
  l->reset_iterator(l);
  EXPECT_TRUE(l->has_more_elements(l));
  EXPECT_EQ(l->next_element(l), &x);
  Vesk_list *empty = _vesk_list_create();
  empty->reset_iterator(empty);
  EXPECT_FALSE(empty->has_more_elements(empty));
  EXPECT_EQ(vesk_double_list_serial(l), 1);
  EXPECT_EQ(vesk_double_list_serial(empty), 2);
}

TEST_F(Double, ReportsMisuseInsteadOfCrashing) {
  Vesk_component *c = vesk_create_component(strdup("a"));
  vesk_free_component(c);
  vesk_free_component(c);  // the pointer is dangling, but the double never touches it
  ASSERT_EQ(vesk_double_anomaly_count(), 1u);
  EXPECT_NE(std::string(vesk_double_anomaly(0)).find("not live"), std::string::npos);
  // Index 2 is the second free, after the creation and the first free. A pointer that is not a
  // live record is logged as -1.
  EXPECT_EQ(vesk_double_call_at(2)->rec[0], -1);

  // One block is handed over twice, first as the id and then as the display name. The second
  // handover is reported, which raises the count from 1 to 2.
  char *s = strdup("twice");
  Vesk_component *d = vesk_create_component(s);
  vesk_add_display_name(d, "en", s);
  EXPECT_EQ(vesk_double_anomaly_count(), 2u);
  d->id = nullptr;  // keep the one copy for the display name
  vesk_free_component(d);
  vesk_double_reset();  // anomalies seen: do not report them again
}

TEST_F(Double, ScriptedUpdateAndResults) {
  Vesk_component *c = vesk_create_component(strdup("a"));
  c->vendor = strdup("old");
  vesk_double_set_update(1, 42, "new");
  // The scripted update is applied to the record during the call: the instance becomes 42, and the
  // vendor "old" gives way to "new".
  vesk_register(c);
  EXPECT_EQ(c->instance, 42);
  EXPECT_STREQ(c->vendor, "new");
  vesk_add_compatible_version(c, strdup("1.0"));
  vesk_add_compatible_version(c, strdup("2.0"));
  // The version is matched by its text, not its address: this is a new block, yet it removes the
  // "1.0" added above and leaves "2.0" at index 0.
  vesk_remove_compatible_version(c, strdup("1.0"));
  ASSERT_NE(c->backward_compatible, nullptr);
  ASSERT_EQ(vesk_double_list_size(c->backward_compatible), 1u);
  EXPECT_STREQ(static_cast<char *>(vesk_double_list_item(c->backward_compatible, 0)), "2.0");

  vesk_double_set_data_value("val");
  // The key is handed over with the call, as the zero count of live strings at the end confirms.
  // The returned value stays the double's, so the test does not free it.
  EXPECT_STREQ(vesk_get_data(c, strdup("k")), "val");
  vesk_double_set_data_value(nullptr);
  EXPECT_EQ(vesk_get_data(c, nullptr), nullptr);

  Vesk_component *r = vesk_create_component(strdup("r"));
  vesk_double_set_get_result(r);
  EXPECT_EQ(vesk_get(nullptr), r);
  EXPECT_EQ(vesk_get(nullptr), nullptr);  // one-shot

  // Scripts what a newly created record already holds, here type 2 and unique name "un", which a
  // plain creation would not set.
  vesk_double_set_new_component(2, "un");
  Vesk_component *n = vesk_create_component(strdup("n"));
  EXPECT_EQ(n->component_type, 2);
  EXPECT_STREQ(n->unique_name, "un");

  // An empty string has to be logged as "" and not as null, so that a suite can tell the two
  // apart.
  vesk_set_alternate_root(strdup(""));
  const vesk_double_call *root = vesk_double_call_at(vesk_double_call_count() - 1);
  EXPECT_STREQ(root->op, "vesk_set_alternate_root");
  EXPECT_STREQ(root->str[0], "");

  vesk_free_component(n);
  vesk_free_component(r);
  vesk_free_component(c);
  EXPECT_EQ(vesk_double_live_records(), 0);
  EXPECT_EQ(vesk_double_live_strings(), 0);
  EXPECT_EQ(vesk_double_live_lists(), 0);
}

TEST_F(Double, HookSeesRecordsBeforeTheUpdate) {
  struct Seen {
    std::string op;
    int32_t instance = 0;
    long b = 0;
  } seen;
  // The lambda captures nothing so that it can be passed as a plain function pointer; its results
  // travel through the context pointer to seen instead.
  vesk_double_set_hook(
      [](const char *op, Vesk_component *a, Vesk_component *b, void *ctx) {
        auto *s = static_cast<Seen *>(ctx);
        s->op = op;
        s->instance = a->instance;
        s->b = vesk_double_serial(b);
      },
      &seen);
  vesk_double_set_update(1, 9, nullptr);
  Vesk_component *a = vesk_create_component(nullptr);
  Vesk_component *b = vesk_create_component(nullptr);
  a->instance = 3;
  vesk_set_parent(a, b);
  EXPECT_EQ(seen.op, "vesk_set_parent");
  // The hook still saw the 3 set above, while the record holds 9 once the call is over. The hook
  // therefore runs before the update, and a suite can inspect what the bridge passed in.
  EXPECT_EQ(seen.instance, 3);
  EXPECT_EQ(seen.b, 2);
  EXPECT_EQ(a->instance, 9);
  vesk_free_component(a);
  vesk_free_component(b);
}

// The scripted failures the bridge suites use: a refused add keeps nothing
// and only the nth add (or list creation) is refused; an armed operation throws once, of the
// asked type, after releasing what it was handed.
TEST_F(Double, RefusedAddAndThrowingOperationsKeepNothing) {
  // Counts adds from here on: the first succeeds, the second returns -4 and the third succeeds
  // again.
  vesk_double_refuse_add(2, -4);
  Vesk_list *l = _vesk_list_create();
  char *first = strdup("a"), *second = strdup("b"), *third = strdup("c");
  EXPECT_EQ(l->add_element(l, first), 0);
  EXPECT_EQ(l->add_element(l, second), -4);
  EXPECT_EQ(l->add_element(l, third), 0);
  EXPECT_EQ(vesk_double_list_size(l), 2u);
  // The refused item leaves no gap, so "c" directly follows "a" at index 1.
  EXPECT_EQ(vesk_double_list_item(l, 1), third);
  free(second);  // refused: still the caller's
  // The count starts at this call, so l does not matter: kept is the first creation and the next
  // one is refused.
  vesk_double_refuse_list_create(2);
  Vesk_list *kept = _vesk_list_create();
  EXPECT_EQ(_vesk_list_create(), nullptr) << "the second creation is refused";
  EXPECT_NE(kept, nullptr);
  EXPECT_EQ(vesk_double_live_lists(), 2) << "l and kept; the refused one does not count";
  Vesk_list *after = _vesk_list_create();
  EXPECT_NE(after, nullptr) << "refused once only";
  // Lists are released through a record that owns them. The strings in l need backward_compatible,
  // while kept and after are empty and go into instance lists.
  Vesk_component *holder = vesk_create_component(nullptr);
  holder->children = kept;
  holder->dependent = after;
  vesk_free_component(holder);
  Vesk_component *owner = vesk_create_component(nullptr);
  owner->backward_compatible = l;
  vesk_free_component(owner);
  vesk_double_refuse_create_component(1);
  // The count is compared with its value just before the call, so the check concerns the refused
  // id alone.
  long strings = vesk_double_live_strings();
  EXPECT_EQ(vesk_create_component(strdup("refused")), nullptr);
  EXPECT_EQ(vesk_double_live_strings(), strings) << "the refused id is released";
  EXPECT_EQ(vesk_double_live_records(), 0);
  Vesk_component *made = vesk_create_component(nullptr);
  EXPECT_NE(made, nullptr) << "refused once only";
  vesk_free_component(made);

  // The second argument picks the exception type: 1 gives std::bad_alloc, and 0, used below, gives
  // std::runtime_error.
  vesk_double_throw_in("vesk_set_data", 1);
  Vesk_component *c = vesk_create_component(strdup("id"));
  // Both strings are handed over even though the call throws. The test keeps no pointer to them,
  // and the final count of live strings shows whether the double released them.
  EXPECT_THROW(vesk_set_data(c, strdup("k"), strdup("v")), std::bad_alloc);
  EXPECT_EQ(vesk_set_data(c, strdup("k"), strdup("v")), 0) << "armed for one call only";
  vesk_double_throw_in("vesk_create_component", 0);
  EXPECT_THROW(vesk_create_component(strdup("x")), std::runtime_error);
  vesk_free_component(c);
  EXPECT_EQ(vesk_double_live_records(), 0);
  EXPECT_EQ(vesk_double_live_lists(), 0);
  EXPECT_EQ(vesk_double_live_strings(), 0) << "a throwing operation kept a string it was handed";
}

}  // namespace
