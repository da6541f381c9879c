// Building and reading registry records the way the bridge does: malloc'd
// strings, zero-filled instance and data blocks, lists filled through
// add_element and read through the iterator words.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vesk_standin.h"

namespace vt {

inline char *S(const char *s) { return s ? strdup(s) : nullptr; }

struct RecordDeleter {
  void operator()(Vesk_component *c) const { vesk_free_component(c); }
};
using Rec = std::unique_ptr<Vesk_component, RecordDeleter>;

inline Vesk_instance *instance(const char *id, int32_t n, const char *version = nullptr) {
  auto *i = static_cast<Vesk_instance *>(malloc(sizeof(Vesk_instance)));
  memset(i, 0, sizeof *i);
  i->id = S(id);
  i->instance = n;
  i->version = S(version);
  return i;
}

inline Vesk_instance *ref_to(const Vesk_component *c) {
  return instance(c->id, c->instance, c->version);
}

inline Vesk_data *data(const char *key, const char *value) {
  auto *d = static_cast<Vesk_data *>(malloc(sizeof(Vesk_data)));
  memset(d, 0, sizeof *d);
  d->key = S(key);
  d->value = S(value);
  return d;
}

inline Vesk_list *list(std::initializer_list<void *> items) {
  Vesk_list *l = _vesk_list_create();
  for (void *item : items) l->add_element(l, item);
  return l;
}

inline std::vector<void *> items(Vesk_list *l) {
  std::vector<void *> out;
  if (!l) return out;
  l->reset_iterator(l);
  while (l->has_more_elements(l)) out.push_back(l->next_element(l));
  return out;
}

inline std::string str(const char *s) { return s ? s : "<null>"; }

// "id#instance" of every reference in an instance list.
inline std::vector<std::string> refs(Vesk_list *l) {
  std::vector<std::string> out;
  for (void *item : items(l)) {
    auto *i = static_cast<Vesk_instance *>(item);
    out.push_back(str(i->id) + "#" + std::to_string(i->instance));
  }
  return out;
}

inline std::vector<std::string> strings(Vesk_list *l) {
  std::vector<std::string> out;
  for (void *item : items(l)) out.push_back(str(static_cast<char *>(item)));
  return out;
}

inline std::string name(const Vesk_component *c) {
  return str(c->id) + "#" + std::to_string(c->instance);
}

inline std::vector<std::string> names(Vesk_component **array) {
  std::vector<std::string> out;
  if (!array) return {"<null array>"};
  for (; *array; ++array) out.push_back(name(*array));
  return out;
}

// Every word of a record, lists with their references' versions, as text.
inline std::string described(Vesk_component *c) {
  auto ref = [](const Vesk_instance *i) {
    return i ? str(i->id) + "#" + std::to_string(i->instance) + "@" + str(i->version) : "none";
  };
  auto instances = [&](Vesk_list *l) {
    std::string out = l ? "[" : "null";
    for (void *item : items(l)) out += ref(static_cast<Vesk_instance *>(item)) + " ";
    return l ? out + "]" : out;
  };
  std::string out = name(c) + " version=" + str(c->version) + " unique=" + str(c->unique_name) +
                    " type=" + std::to_string(c->component_type) + " location=" + str(c->location) +
                    " uninstaller=" + str(c->uninstaller) + " vendor=" + str(c->vendor);
  for (const char *lang : {"en", "de"}) out += std::string(" ") + lang + "=" + str(vesk_get_display_name(c, lang));
  out += " parent=" + ref(c->parent) + " children=" + instances(c->children) +
         " required=" + instances(c->required) + " dependent=" + instances(c->dependent) + " versions=";
  for (const std::string &v : strings(c->backward_compatible)) out += v + " ";
  out += " data=";
  for (void *item : items(c->app_data)) {
    auto *d = static_cast<Vesk_data *>(item);
    out += str(d->key) + ":" + str(d->value) + " ";
  }
  return out;
}

// Checks that each record of an array reads exactly as a record vesk_get
// makes afresh for its component, its lists' iterators at their start
// (whatever a reader of the array before did to them); returns the count.
inline size_t records_as_fresh(Vesk_component **array) {
  EXPECT_NE(array, nullptr);
  size_t n = 0;
  for (; array && array[n]; ++n) {
    Vesk_query q{};
    q.id = array[n]->id;
    q.instance = array[n]->instance;
    Rec fresh(vesk_get(&q));
    EXPECT_NE(fresh, nullptr) << name(array[n]);
    if (!fresh) continue;
    Vesk_list *Vesk_component::*lists[] = {&Vesk_component::children, &Vesk_component::required,
                                           &Vesk_component::dependent, &Vesk_component::backward_compatible,
                                           &Vesk_component::app_data};
    for (auto word : lists) {
      Vesk_list *l = array[n]->*word, *expected = fresh.get()->*word;
      if (l && expected) {
        EXPECT_EQ(l->has_more_elements(l), expected->has_more_elements(expected)) << name(array[n]);
      }
    }
    EXPECT_EQ(described(array[n]), described(fresh.get()));
  }
  return n;
}

// Every record vesk_get_all gives, as described() reads it, in its order.
inline std::vector<std::string> every_record() {
  std::vector<std::string> out;
  for (Vesk_component **all = vesk_get_all(); all && *all; ++all) out.push_back(described(*all));
  return out;
}

// The registry's components as a set of id#instance names.
inline std::set<std::string> all_names() {
  std::set<std::string> out;
  Vesk_component **all = vesk_get_all();
  EXPECT_NE(all, nullptr);
  for (; all && *all; ++all) out.insert(name(*all));
  return out;
}

// A record as the bridge captures it from a managed component with only
// the given fields set: strings malloc'd, empty lists where the managed
// vectors are empty, no backward_compatible list.
inline Rec component(const char *id, const char *version = "1.0", const char *unique = nullptr) {
  Vesk_component *c = vesk_create_component(S(id));
  c->version = S(version);
  c->unique_name = S(unique);
  c->component_type = 3;
  c->children = list({});
  c->required = list({});
  c->dependent = list({});
  c->app_data = list({});
  return Rec(c);
}

// A registered component (instance assigned by the registry).
inline Rec registered(const char *id, const char *version = "1.0", const char *unique = nullptr) {
  Rec c = component(id, version, unique);
  EXPECT_EQ(vesk_register(c.get()), VESK_OK) << id;
  return c;
}

// The components vesk_get_all listed, by "id#instance".
using ByName = std::map<std::string, Vesk_component *>;

// Both ends of every link agree and no link names a component that is not
// listed; adds the parent and requirement links it saw to links.
inline void expect_links_agree(ByName &by_name, size_t &links) {
  auto contains = [](Vesk_list *l, const std::string &who) {
    for (const std::string &r : refs(l))
      if (r == who) return true;
    return false;
  };
  for (const auto &[who, c] : by_name) {
    if (c->parent) {
      std::string p = str(c->parent->id) + "#" + std::to_string(c->parent->instance);
      ASSERT_TRUE(by_name.count(p)) << who << " names a missing parent " << p;
      EXPECT_TRUE(contains(by_name[p]->children, who)) << p << " does not list its child " << who;
      ++links;
    }
    for (const std::string &kid : refs(c->children)) {
      ASSERT_TRUE(by_name.count(kid)) << who << " lists a missing child " << kid;
      Vesk_instance *back = by_name[kid]->parent;
      EXPECT_TRUE(back && str(back->id) + "#" + std::to_string(back->instance) == who) << kid;
    }
    for (const std::string &r : refs(c->required)) {
      ASSERT_TRUE(by_name.count(r)) << who << " requires a missing " << r;
      EXPECT_TRUE(contains(by_name[r]->dependent, who)) << r << " does not list dependent " << who;
      ++links;
    }
    for (const std::string &d : refs(c->dependent)) {
      ASSERT_TRUE(by_name.count(d)) << who << " lists a missing dependent " << d;
      EXPECT_TRUE(contains(by_name[d]->required, who)) << d << " does not require " << who;
    }
  }
}

// A fresh registry root per test, removed afterwards; also checks that the
// test released every record it was handed.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    // In memory where the machine has it: every write is a synced commit,
    // and on a busy disk the suite would take as long as the disk makes it.
    std::string tmpl = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/vesk-test-XXXXXX"
                                                                  : "/tmp/vesk-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    ASSERT_EQ(vesk_set_alternate_root(S(root_.c_str())), VESK_OK);
    live_at_start_ = vesk_standin_live_records();
  }
  void TearDown() override {
    EXPECT_EQ(vesk_standin_live_records(), live_at_start_) << "records not released";
    vesk_set_alternate_root(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::string root_;
  long live_at_start_ = 0;
};

}  // namespace vt
