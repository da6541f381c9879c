// The C operations of vesk.h: argument checks, ownership of what callers
// hand over, conversion between records and model values, and the
// per-thread holders that keep returned arrays and strings alive.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "no_cancel.h"
#include "records.h"
#include "store.h"
#include "text.h"
#include "vesk_standin.h"

using namespace vesk;

namespace {

std::atomic<long> live_records{0};

// Takes ownership of a char * handed to an operation, on every path.
struct Owned {
  std::unique_ptr<char, decltype(&std::free)> p;
  explicit Owned(char *s) : p(s, &std::free) {}
  Str str() const { return str_of(p.get()); }
};

// Runs an operation body, turning exceptions into statuses.
template <class F>
int guarded(F &&body) {
  NoCancel no_cancel;
  try {
    return body();
  } catch (const InvalidText &) {
    return VESK_ERR_INVALID;
  } catch (const std::bad_alloc &) {
    return VESK_ERR_NO_MEMORY;
  } catch (const store::InvalidRoot &) {
    return VESK_ERR_INVALID;
  } catch (const store::BusyError &) {
    return VESK_ERR_BUSY;
  } catch (const std::exception &) {
    return VESK_ERR_STORAGE;
  }
}

// Same for lookups: null on any failure.
template <class T, class F>
T *guarded_ptr(F &&body) {
  NoCancel no_cancel;
  try {
    return body();
  } catch (const std::exception &) {
    return nullptr;
  }
}

int identity_of(const Vesk_component *c, Identity &out) {
  if (!c || !c->id) return VESK_ERR_INVALID;
  std::optional<std::string> id = text::from_caller(c->id);
  if (!id) return VESK_ERR_INVALID;
  out = Identity{std::move(*id), c->instance};
  return VESK_OK;
}

// Writes the registry's view into a record after a change was made. The
// change stands even if memory runs out here, so this never fails the call.
void refresh(Vesk_component *c, const Component &m, unsigned fields) {
  if (!c || !m.id) return;
  try {
    assign_fields(c, m, fields);
  } catch (const std::bad_alloc &) {
  }
}

Vesk_component *hand_out(const Component &m) {
  Vesk_component *r = to_record(m);
  live_records.fetch_add(1, std::memory_order_relaxed);
  return r;
}

// What an array operation returned last on this thread, until it calls the
// operation again or exits. The next call writes its answer over the same
// records, after its read (so a record of the array handed back to it is
// read before it changes): a thread that reads a registry of 100,000
// components again and again then does not free and allocate a million
// blocks each time, which glibc's malloc merges on the next large
// allocation at a cost per block that grows once they outgrow the caches.
// The models are kept between calls, emptied, for the same reason: their
// vector alone is tens of megabytes at that size. Room far beyond what the
// last answer needed is given back, so a thread does not hold the largest
// answer it ever read for as long as it lives.
struct ComponentArray {
  std::vector<Vesk_component *> items;
  std::vector<Component> models;
  void clear() noexcept {
    for (Vesk_component *c : items) free_record(c);
    items.clear();
  }
  ~ComponentArray() { clear(); }
  // Reads the components with read(models), then hands them out; null when
  // the read fails, and then nothing is held.
  template <class Read>
  Vesk_component **read(Read &&read) {
    struct Emptied {
      std::vector<Component> &v;
      ~Emptied() {
        size_t used = v.size();
        v.clear();
        if (v.capacity() > 4 * used + 1024) std::vector<Component>().swap(v);
      }
    } emptied{models};
    try {
      if (!items.empty()) items.pop_back();  // the terminator
      if (read(models) != VESK_OK) {
        clear();
        return nullptr;
      }
      for (; items.size() > models.size(); items.pop_back()) free_record(items.back());
      items.reserve(models.size() + 1);
      for (size_t i = 0; i < models.size(); ++i) {
        if (i < items.size())
          refill_record(items[i], models[i]);
        else
          items.push_back(to_record(models[i]));
      }
      items.push_back(nullptr);
    } catch (...) {
      clear();
      throw;
    }
    return items.data();
  }
};

struct StringArray {
  std::vector<char *> items;
  void clear() noexcept {
    for (char *s : items) std::free(s);
    items.clear();
  }
  ~StringArray() { clear(); }
};

struct DataArray {
  std::vector<Vesk_data *> items;
  void clear() noexcept {
    for (Vesk_data *d : items) free_data(d);
    items.clear();
  }
  ~DataArray() { clear(); }
};

struct HeldString {
  char *s = nullptr;
  void clear() noexcept {
    std::free(s);
    s = nullptr;
  }
  ~HeldString() { clear(); }
};

thread_local ComponentArray all_held, children_held, dependent_held, required_held;
thread_local StringArray versions_held;
thread_local DataArray pairs_held;
thread_local HeldString data_held;

Vesk_component **linked_components(Vesk_component *c, Link kind, ComponentArray &held) {
  return guarded_ptr<Vesk_component *>([&]() -> Vesk_component ** {
    return held.read([&](std::vector<Component> &found) {
      Identity who;
      int status = identity_of(c, who);
      return status == VESK_OK ? store::linked(who, kind, found) : status;
    });
  });
}

using LinkOp = int (*)(Link, const Identity &, const Identity &, Component *, Component *);

int link_operation(LinkOp op, Link kind, Vesk_component *a, Vesk_component *b) {
  return guarded([&]() -> int {
    Identity ia, ib;
    if (identity_of(a, ia) != VESK_OK || identity_of(b, ib) != VESK_OK) return VESK_ERR_INVALID;
    Component ma, mb;
    int status = op(kind, ia, ib, &ma, &mb);
    refresh(a, ma, F_LINKS);
    refresh(b, mb, F_LINKS);
    return status;
  });
}

}  // namespace

// The operations are the library's interface; everything else stays hidden.
#pragma GCC visibility push(default)
extern "C" {

Vesk_list *_vesk_list_create(void) { return new_list(); }

Vesk_component *vesk_create_component(char *id) {
  auto *c = static_cast<Vesk_component *>(std::calloc(1, sizeof(Vesk_component)));
  if (!c) {
    std::free(id);
    return nullptr;
  }
  c->id = id;
  c->component_type = 3;
  live_records.fetch_add(1, std::memory_order_relaxed);
  return c;
}

void vesk_free_component(Vesk_component *c) {
  if (!c) return;
  free_record(c);
  live_records.fetch_sub(1, std::memory_order_relaxed);
}

int vesk_add_display_name(Vesk_component *c, const char *lang, char *name) {
  Owned owned(name);
  if (!c || !lang || !text::valid(lang) || !text::valid(name)) return VESK_ERR_INVALID;
  return guarded([&]() -> int {
    auto *names = static_cast<DisplayNames *>(c->display_names);
    if (!names) c->display_names = names = new DisplayNames();
    for (auto &n : names->names) {
      if (text::same(n.first, lang)) {
        std::free(n.second);
        n.second = owned.p.release();
        return VESK_OK;
      }
    }
    names->names.emplace_back(lang, owned.p.get());
    owned.p.release();
    return VESK_OK;
  });
}

char *vesk_get_display_name(Vesk_component *c, const char *lang) {
  if (!c || !lang || !c->display_names) return nullptr;
  try {
    for (auto &n : static_cast<DisplayNames *>(c->display_names)->names)
      if (text::same(n.first, lang)) return n.second;
  } catch (const std::bad_alloc &) {
    // Comparing a language outside ASCII needs a copy.
  }
  return nullptr;
}

int vesk_register(Vesk_component *c) {
  if (!c || !c->id || c->instance < 0) return VESK_ERR_INVALID;
  return guarded([&]() -> int {
    Component m = to_model(c);
    int status = store::put(m);
    if (status == VESK_OK) {
      c->instance = m.instance;
      refresh(c, m, F_LINKS | F_VERSIONS | F_DATA);
    }
    return status;
  });
}

int vesk_unregister(Vesk_component *c) {
  return guarded([&]() -> int {
    Identity who;
    int status = identity_of(c, who);
    return status == VESK_OK ? store::remove(who) : status;
  });
}

int vesk_components_equal(Vesk_component *a, Vesk_component *b) {
  if (!a || !b) return VESK_ERR_INVALID;
  for (const Vesk_component *c : {a, b})
    if (!text::valid(c->id) || !text::valid(c->version)) return VESK_ERR_INVALID;
  return guarded([&]() -> int {
    // A record from the registry holds modified UTF-8, the caller's may hold
    // standard UTF-8: the characters are what count.
    auto same = [](const char *x, const char *y) { return x == y || (x && y && text::same(x, y)); };
    return same(a->id, b->id) && a->instance == b->instance && same(a->version, b->version);
  });
}

Vesk_component *vesk_get(Vesk_query *q) {
  if (!q) return nullptr;
  return guarded_ptr<Vesk_component>([&]() -> Vesk_component * {
    Query query{str_of(q->id), str_of(q->unique_name), str_of(q->version), str_of(q->location),
                q->instance};
    Component m;
    if (store::find(query, m) != VESK_OK) return nullptr;
    return hand_out(m);
  });
}

Vesk_component **vesk_get_all(void) {
  return guarded_ptr<Vesk_component *>(
      [&] { return all_held.read([](std::vector<Component> &all) { return store::load_all(all); }); });
}

Vesk_component **vesk_get_child_components(Vesk_component *c) {
  return linked_components(c, Link::Child, children_held);
}
Vesk_component **vesk_get_dependent_components(Vesk_component *c) {
  return linked_components(c, Link::Dependent, dependent_held);
}
Vesk_component **vesk_get_required_components(Vesk_component *c) {
  return linked_components(c, Link::Required, required_held);
}

char **vesk_get_compatible_versions(Vesk_component *c) {
  versions_held.clear();
  return guarded_ptr<char *>([&]() -> char ** {
    Identity who;
    Component m;
    if (identity_of(c, who) != VESK_OK || store::load(who, m) != VESK_OK) return nullptr;
    versions_held.items.reserve(m.versions.size() + 1);
    try {
      for (const std::string &v : m.versions) versions_held.items.push_back(dup(v));
    } catch (...) {
      versions_held.clear();
      throw;
    }
    versions_held.items.push_back(nullptr);
    return versions_held.items.data();
  });
}

Vesk_data **vesk_get_data_pairs(Vesk_component *c) {
  pairs_held.clear();
  return guarded_ptr<Vesk_data *>([&]() -> Vesk_data ** {
    Identity who;
    Component m;
    if (identity_of(c, who) != VESK_OK || store::load(who, m) != VESK_OK) return nullptr;
    pairs_held.items.reserve(m.data.size() + 1);
    try {
      for (const auto &d : m.data) pairs_held.items.push_back(to_data(d));
    } catch (...) {
      pairs_held.clear();
      throw;
    }
    pairs_held.items.push_back(nullptr);
    return pairs_held.items.data();
  });
}

Vesk_component *vesk_get_parent(Vesk_component *c) {
  return guarded_ptr<Vesk_component>([&]() -> Vesk_component * {
    Identity who;
    Component m;
    if (identity_of(c, who) != VESK_OK || store::parent_of(who, m) != VESK_OK) return nullptr;
    return hand_out(m);
  });
}

char *vesk_get_data(Vesk_component *c, char *key) {
  Owned k(key);
  data_held.clear();
  return guarded_ptr<char>([&]() -> char * {
    Identity who;
    Component m;
    if (!key || identity_of(c, who) != VESK_OK || store::load(who, m) != VESK_OK) return nullptr;
    std::string k = text_of(key);
    for (const auto &d : m.data)
      if (d.first == k) return data_held.s = dup(d.second);
    return nullptr;
  });
}

int vesk_set_data(Vesk_component *c, char *key, char *value) {
  Owned k(key), v(value);
  return guarded([&]() -> int {
    Identity who;
    if (!key || identity_of(c, who) != VESK_OK) return VESK_ERR_INVALID;
    Component m;
    int status = store::set_data(who, text_of(key), v.str(), &m);
    refresh(c, m, F_DATA);
    return status;
  });
}

int vesk_add_child_component(Vesk_component *c, Vesk_component *other) {
  return link_operation(store::add_link, Link::Child, c, other);
}
int vesk_remove_child_component(Vesk_component *c, Vesk_component *other) {
  return link_operation(store::remove_link, Link::Child, c, other);
}
int vesk_add_dependent_component(Vesk_component *c, Vesk_component *other) {
  return link_operation(store::add_link, Link::Dependent, c, other);
}
int vesk_remove_dependent_component(Vesk_component *c, Vesk_component *other) {
  return link_operation(store::remove_link, Link::Dependent, c, other);
}
int vesk_add_required_component(Vesk_component *c, Vesk_component *other) {
  return link_operation(store::add_link, Link::Required, c, other);
}
int vesk_remove_required_component(Vesk_component *c, Vesk_component *other) {
  return link_operation(store::remove_link, Link::Required, c, other);
}

int vesk_add_compatible_version(Vesk_component *c, char *version) {
  Owned v(version);
  return guarded([&]() -> int {
    Identity who;
    if (!version || identity_of(c, who) != VESK_OK) return VESK_ERR_INVALID;
    Component m;
    int status = store::add_version(who, text_of(version), &m);
    refresh(c, m, F_VERSIONS);
    return status;
  });
}

int vesk_remove_compatible_version(Vesk_component *c, char *version) {
  Owned v(version);
  return guarded([&]() -> int {
    Identity who;
    if (!version || identity_of(c, who) != VESK_OK) return VESK_ERR_INVALID;
    Component m;
    int status = store::remove_version(who, text_of(version), &m);
    refresh(c, m, F_VERSIONS);
    return status;
  });
}

int vesk_set_parent(Vesk_component *c, Vesk_component *parent) {
  return guarded([&]() -> int {
    Identity child, p;
    if (identity_of(c, child) != VESK_OK || identity_of(parent, p) != VESK_OK)
      return VESK_ERR_INVALID;
    Component mc, mp;
    int status = store::set_parent(child, p, &mc, &mp);
    refresh(c, mc, F_LINKS);
    refresh(parent, mp, F_LINKS);
    return status;
  });
}

// The root arrives in the caller's encoding and is used as a file name in
// standard UTF-8; bytes valid in neither encoding are a file name as they
// are. A root holding U+0000 cannot be a path at all.
int vesk_set_alternate_root(char *root) {
  Owned r(root);
  return guarded([&]() -> int {
    std::string path = root && *root ? text::to_standard_keeping(root) : "/";
    if (path.find('\0') != std::string::npos) return store::set_root(std::nullopt);
    return store::set_root(path);
  });
}

long vesk_standin_live_records(void) { return live_records.load(std::memory_order_relaxed); }

}  // extern "C"
#pragma GCC visibility pop
