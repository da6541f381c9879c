// No component becomes its own ancestor: every way of giving a component a
// parent refuses a link that would close a loop, and changes nothing; nor
// is a component linked to itself.
#include <gmock/gmock.h>
#include <sqlite3.h>

#include "helpers.h"

using namespace vt;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class Cycles : public Registry {
 protected:
  // chain[i]'s parent is chain[i - 1].
  void build(int depth) {
    for (int i = 0; i < depth; ++i) {
      std::string id = "c" + std::to_string(i);
      Rec c = component(id.c_str());
      if (i) c->parent = ref_to(chain.back().get());
      ASSERT_EQ(vesk_register(c.get()), VESK_OK);
      chain.push_back(std::move(c));
    }
  }
  std::string parent_of(Vesk_component *c) {
    Rec p(vesk_get_parent(c));
    return p ? name(p.get()) : "-";
  }
  void TearDown() override {
    chain.clear();
    Registry::TearDown();
  }
  std::vector<Rec> chain;
};

TEST_F(Cycles, EveryLinkThatWouldCloseALoopIsRefused) {
  constexpr int kDepth = 1000;
  build(kDepth);
  Vesk_component *top = chain.front().get(), *bottom = chain.back().get();
  Vesk_component *mid = chain[kDepth / 2].get(), *below_mid = chain[kDepth / 2 + 7].get();

  auto top_names_itself_in = [&](Vesk_list *Vesk_component::*list) {
    Rec again = component("c0", "2.0");
    again->instance = 1;
    Vesk_list *l = again.get()->*list;
    l->add_element(l, ref_to(top));
    return vesk_register(again.get());
  };
  struct Case {
    const char *what;
    std::function<int()> op;
  } cases[] = {
      {"add_child(bottom, top)", [&] { return vesk_add_child_component(bottom, top); }},
      {"add_child(below, mid)", [&] { return vesk_add_child_component(below_mid, mid); }},
      {"set_parent(top, bottom)", [&] { return vesk_set_parent(top, bottom); }},
      {"set_parent(mid, below)", [&] { return vesk_set_parent(mid, below_mid); }},
      {"set_parent(mid, mid)", [&] { return vesk_set_parent(mid, mid); }},
      {"register top again with parent bottom",
       [&] {
         Rec again = component("c0", "2.0");
         again->instance = 1;
         again->parent = ref_to(bottom);
         return vesk_register(again.get());
       }},
      {"register bottom again with child top",
       [&] {
         Rec again = component(bottom->id, "2.0");
         again->instance = 1;
         again->children->add_element(again->children, ref_to(top));
         return vesk_register(again.get());
       }},
      // A link to itself is refused as a loop is, whichever list names it.
      {"register top again as its own parent",
       [&] {
         Rec again = component("c0", "2.0");
         again->instance = 1;
         again->parent = ref_to(top);
         return vesk_register(again.get());
       }},
      {"register top again as its own child", [&] { return top_names_itself_in(&Vesk_component::children); }},
      {"register top again as its own dependent", [&] { return top_names_itself_in(&Vesk_component::dependent); }},
      {"register top again requiring itself", [&] { return top_names_itself_in(&Vesk_component::required); }},
      {"register a new component naming the instance it is given as its parent",
       [&] {
         Rec fresh = component("self");
         fresh->parent = instance("self", 1);
         int status = vesk_register(fresh.get());
         EXPECT_EQ(fresh->instance, 0);
         return status;
       }},
      {"register a new component between bottom and top",
       [&] {
         Rec fresh = component("between");
         fresh->parent = ref_to(bottom);
         fresh->children->add_element(fresh->children, ref_to(top));
         int status = vesk_register(fresh.get());
         EXPECT_EQ(fresh->instance, 0);
         return status;
       }},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(k.op(), VESK_ERR_INVALID);
    // Nothing changed: the chain is whole, nothing new is registered, and
    // the records of a refused registration were not replaced.
    EXPECT_EQ(parent_of(top), "-");
    EXPECT_EQ(parent_of(mid), name(chain[kDepth / 2 - 1].get()));
    EXPECT_EQ(parent_of(below_mid), name(chain[kDepth / 2 + 6].get()));
    EXPECT_THAT(names(vesk_get_child_components(bottom)), IsEmpty());
    EXPECT_EQ(names(vesk_get_all()).size(), size_t(kDepth));
    Vesk_query q{};
    q.id = const_cast<char *>("c0");
    Rec stored(vesk_get(&q));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(str(stored->version), "1.0");
  }

  // Links that close no loop still work: moving a component under one of
  // its own ancestors, or to another branch.
  EXPECT_EQ(vesk_set_parent(below_mid, top), VESK_OK);
  EXPECT_EQ(parent_of(below_mid), "c0#1");
  EXPECT_EQ(vesk_add_child_component(mid, bottom), VESK_OK);
  EXPECT_EQ(parent_of(bottom), name(mid));
  Rec leaf = component("leaf");
  leaf->parent = ref_to(bottom);
  EXPECT_EQ(vesk_register(leaf.get()), VESK_OK);
}

// A loop that another program stored does not stop the check: it ends, and
// refuses only what would close a loop.
TEST_F(Cycles, ALoopStoredByOtherMeansDoesNotHangTheCheck) {
  build(3);
  Rec x = registered("x");
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open((root_ + "/var/lib/vesk/registry.db").c_str(), &db), SQLITE_OK);
  // c0's parent becomes c2: c0 -> c2 -> c1 -> c0.
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO link (kind, from_seq, to_seq) SELECT 0, a.seq, b.seq FROM "
                         "component a, component b WHERE a.id = 'c0' AND b.id = 'c2'",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(vesk_set_parent(x.get(), chain[1].get()), VESK_OK);
  EXPECT_EQ(vesk_set_parent(chain[1].get(), x.get()), VESK_ERR_INVALID);
  EXPECT_THAT(names(vesk_get_child_components(x.get())), IsEmpty());
}

}  // namespace
