/*
 * Converts component records between the C form callers hold and the plain model values the
 * library works on, and owns the memory of the C form. Incoming text passes through text_of and
 * str_of to become stored text; outgoing text passes through the put overloads, which write into a
 * slot and reuse its block. Filling a new record and refilling an old one share one path,
 * refill_record, while assign_fields builds replacements aside and then swaps them in. Strings,
 * items and records come from malloc or calloc and go back with free, whereas lists and display
 * name tables use new and delete, so the two must not be mixed.
 */
#include "records.h"

#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "text.h"

namespace vesk {
namespace {

// The cast works because base is the first member of ListImpl, so it holds only for lists that
// new_list made.
ListImpl *impl(Vesk_list *l) { return reinterpret_cast<ListImpl *>(l); }
const ListImpl *impl(const Vesk_list *l) { return reinterpret_cast<const ListImpl *>(l); }

// Returns -1 for a null list and -4 when the vector cannot grow, since no exception may cross into
// a C caller; a failed add leaves the list unchanged. The pointer is stored unchecked, so a list
// may hold null items and readers of a caller's list test for them.
int list_add(Vesk_list *l, void *item) {
  if (!l) return -1;
  try {
    impl(l)->items.push_back(item);
    return 0;
  } catch (const std::bad_alloc &) {
    return -4;
  }
}
void list_reset(Vesk_list *l) {
  if (l) impl(l)->next = 0;
}
// The cursor is an index, not a vector iterator, so adding items in the middle of a walk does not
// invalidate it and the walk reaches them too.
int list_has_more(Vesk_list *l) { return l && impl(l)->next < impl(l)->items.size(); }
void *list_next(Vesk_list *l) {
  if (!list_has_more(l)) return nullptr;
  return impl(l)->items[impl(l)->next++];
}

// What the void pointers of a list point to. The list does not record this itself, so each call
// that fills or frees one must name the same kind; freeing instances as Strings would leak their
// id and version.
enum class Items { Instances, Strings, Data };

// The languages are std::strings and go with the delete; the names are malloc'd and need their own
// free first.
void free_names(DisplayNames *names) noexcept {
  if (!names) return;
  for (auto &n : names->names) std::free(n.second);
  delete names;
}

void free_item(void *item, Items kind) noexcept {
  switch (kind) {
    case Items::Instances: free_instance(static_cast<Vesk_instance *>(item)); break;
    case Items::Strings: std::free(item); break;
    case Items::Data: free_data(static_cast<Vesk_data *>(item)); break;
  }
}

void free_list(Vesk_list *l, Items kind) noexcept {
  if (!l) return;
  for (void *item : impl(l)->items) free_item(item, kind);
  delete impl(l);
}

struct ListDeleter {
  Items kind;
  void operator()(Vesk_list *l) const noexcept { free_list(l, kind); }
};
using ListPtr = std::unique_ptr<Vesk_list, ListDeleter>;

ListPtr make_list(Items kind) {
  Vesk_list *l = new_list();
  if (!l) throw std::bad_alloc();
  return ListPtr(l, ListDeleter{kind});
}

// Stored text into slot in the caller's encoding. The block already in
// slot is written over when it is large enough, so a record refilled with
// similar values allocates nothing; otherwise slot gets a new block. On
// std::bad_alloc slot is left as it was.
void put(char *&slot, std::string_view stored) {
  // Declared outside the if because t may view it until the copy below is done.
  std::string converted;
  std::string_view t = stored;
  if (!text::plain(stored)) t = converted = text::to_caller(stored);  // never holds a NUL byte
  // Compares with what the block can really hold, which may be more than was asked for, counting
  // the closing NUL. With 24 usable bytes a 23-byte text is written in place, and a 24-byte text
  // gets a new block. The old block is freed only once the new one exists.
  if (!slot || malloc_usable_size(slot) < t.size() + 1) {
    char *p = static_cast<char *>(std::malloc(t.size() + 1));
    if (!p) throw std::bad_alloc();
    std::free(slot);
    slot = p;
  }
  std::memcpy(slot, t.data(), t.size());
  slot[t.size()] = '\0';
}

void put(char *&slot, const Str &s) {
  if (s) {
    put(slot, std::string_view(*s));
  } else {
    // Null gives up the block, while an empty string keeps one holding just the NUL; that is how
    // the two stay distinct in a record.
    std::free(slot);
    slot = nullptr;
  }
}

// Without this overload a std::string would convert equally well to a string_view or a Str, and
// the call would be ambiguous. fill_list relies on it for version strings.
void put(char *&slot, const std::string &s) { put(slot, std::string_view(s)); }

// An item into slot, reusing the blocks it holds. A block this makes is
// in slot before anything can throw, so whoever holds slot releases it.
void put(Vesk_instance *&slot, const Ref &r) {
  // calloc leaves id and version null, so put sees empty slots and free_instance can release an
  // item that was only partly filled.
  if (!slot && !(slot = static_cast<Vesk_instance *>(std::calloc(1, sizeof(Vesk_instance)))))
    throw std::bad_alloc();
  put(slot->id, r.who.id);
  slot->instance = r.who.instance;
  put(slot->version, r.version);
}

void put(Vesk_data *&slot, const std::pair<std::string, Str> &d) {
  if (!slot && !(slot = static_cast<Vesk_data *>(std::calloc(1, sizeof(Vesk_data)))))
    throw std::bad_alloc();
  put(slot->key, d.first);
  put(slot->value, d.second);
}

// The list l made to hold v's items, its own items' blocks reused.
template <class Item, class V>
void fill_list(Vesk_list *l, const V &v, Items kind) {
  std::vector<void *> &items = impl(l)->items;
  // Surplus items are released from the end, each before its pointer is dropped. Refilling a list
  // of 5 with 3 values frees items 4 and 3 and rewrites 0 to 2; refilling it with 7 rewrites all
  // five and adds two.
  for (; items.size() > v.size(); items.pop_back()) free_item(items.back(), kind);
  items.reserve(v.size());
  impl(l)->next = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i == items.size()) items.push_back(nullptr);  // reserved: cannot throw
    // put needs a typed pointer it can change, so it works on a copy that is written back on both
    // paths. If a throw skipped that, a block put had just allocated would be lost.
    auto *item = static_cast<Item *>(items[i]);
    try {
      put(item, v[i]);
    } catch (...) {
      items[i] = item;
      throw;
    }
    items[i] = item;
  }
}

template <class Item, class V>
void put_list(Vesk_list *&slot, const V &v, Items kind) {
  // The new list is in the record before it is filled, so a throw during filling leaves it for
  // free_record to release.
  if (!slot && !(slot = new_list())) throw std::bad_alloc();
  fill_list<Item>(slot, v, kind);
}

// A new item holding v; throws std::bad_alloc, leaking nothing.
template <class Item, class V>
Item *new_item(const V &v, Items kind) {
  // Starting from null makes put allocate the item; when a later string fails, the partly built
  // item is freed here because no one else holds it yet.
  Item *item = nullptr;
  try {
    put(item, v);
  } catch (...) {
    free_item(item, kind);
    throw;
  }
  return item;
}

template <class Item, class V>
ListPtr filled_list(const V &v, Items kind) {
  ListPtr l = make_list(kind);
  fill_list<Item>(l.get(), v, kind);
  return l;
}

// Keeps the order and any duplicates of the list; a null list gives an empty vector, the same as
// an empty one.
std::vector<Ref> refs_of(const Vesk_list *l) {
  std::vector<Ref> out;
  if (!l) return out;
  for (void *item : list_items(l)) {
    auto *i = static_cast<const Vesk_instance *>(item);
    // A reference without an id can name no component.
    if (i && i->id) out.push_back(Ref{Identity{text_of(i->id), i->instance}, str_of(i->version)});
  }
  return out;
}

struct InstanceDeleter {
  void operator()(Vesk_instance *i) const noexcept { free_instance(i); }
};

}  // namespace

Vesk_list *new_list() {
  // nothrow turns a failed allocation into the null that callers test for.
  auto *l = new (std::nothrow) ListImpl();
  if (!l) return nullptr;
  l->base.add_element = list_add;
  l->base.reset_iterator = list_reset;
  l->base.has_more_elements = list_has_more;
  l->base.next_element = list_next;
  return &l->base;
}

// Needs a non-null list. The reference is to the list's own vector, so it lasts only as long as
// the list.
const std::vector<void *> &list_items(const Vesk_list *l) { return impl(l)->items; }

void free_instance(Vesk_instance *i) noexcept {
  if (!i) return;
  std::free(i->id);
  std::free(i->version);
  std::free(i);
}

void free_data(Vesk_data *d) noexcept {
  if (!d) return;
  std::free(d->key);
  std::free(d->value);
  std::free(d);
}

// Accepts a record in any state of filling, since the pointers calloc zeroed are skipped. The kind
// given for each list must match the one refill_record and assign_fields fill it with.
void free_record(Vesk_component *c) noexcept {
  if (!c) return;
  std::free(c->id);
  std::free(c->version);
  std::free(c->unique_name);
  free_names(static_cast<DisplayNames *>(c->display_names));
  free_instance(c->parent);
  free_list(c->children, Items::Instances);
  std::free(c->location);
  std::free(c->uninstaller);
  std::free(c->vendor);
  free_list(c->required, Items::Instances);
  free_list(c->dependent, Items::Instances);
  free_list(c->backward_compatible, Items::Strings);
  free_list(c->app_data, Items::Data);
  std::free(c);
}

// The slot starts out null, so there is no block to reuse and the caller gets one of its own to
// free.
char *dup(const Str &s) {
  char *p = nullptr;
  put(p, s);
  return p;
}

std::string text_of(const char *s) {
  std::optional<std::string> t = text::from_caller(s);
  if (!t) throw InvalidText();
  return std::move(*t);
}

Str str_of(const char *s) { return s ? Str(text_of(s)) : Str(); }

Vesk_instance *to_instance(const Ref &r) { return new_item<Vesk_instance>(r, Items::Instances); }

Vesk_data *to_data(const std::pair<std::string, Str> &d) { return new_item<Vesk_data>(d, Items::Data); }

Component to_model(const Vesk_component *c) {
  Component m;
  m.id = str_of(c->id);
  m.instance = c->instance;
  m.version = str_of(c->version);
  m.unique_name = str_of(c->unique_name);
  // The languages in the table are in the caller's encoding, as refill_record put them there, so
  // they are converted back just like the names.
  if (auto *names = static_cast<const DisplayNames *>(c->display_names))
    for (const auto &n : names->names)
      m.display_names.emplace_back(text_of(n.first.c_str()), str_of(n.second));
  // A parent without an id counts as no parent, as refs_of does for the lists.
  if (c->parent && c->parent->id)
    m.parent = Ref{Identity{text_of(c->parent->id), c->parent->instance},
                   str_of(c->parent->version)};
  m.children = refs_of(c->children);
  m.component_type = c->component_type;
  m.location = str_of(c->location);
  m.uninstaller = str_of(c->uninstaller);
  m.vendor = str_of(c->vendor);
  m.required = refs_of(c->required);
  m.dependent = refs_of(c->dependent);
  // Duplicates are dropped by hashing, so a record with many versions or
  // data pairs costs linear time, not quadratic.
  if (c->backward_compatible) {
    // Set for an empty list as well: that says there are no versions, whereas a null word leaves
    // the question open.
    m.has_versions = true;
    std::unordered_set<std::string> seen;
    for (void *item : list_items(c->backward_compatible)) {
      if (!item) continue;
      std::string v = text_of(static_cast<const char *>(item));
      // insert copies v, so v can still be moved afterwards. The first occurrence keeps its place:
      // 1.0, 2.0, 1.0 becomes 1.0, 2.0.
      if (seen.insert(v).second) m.versions.push_back(std::move(v));
    }
  }
  if (c->app_data) {
    m.has_data = true;
    // Maps each key to its index in m.data. A repeated key keeps its first place but takes the
    // last value: (a,1), (b,2), (a,3) becomes (a,3), (b,2).
    std::unordered_map<std::string, size_t> position;
    for (void *item : list_items(c->app_data)) {
      auto *d = static_cast<const Vesk_data *>(item);
      if (!d || !d->key) continue;  // a pair without a key cannot be looked up
      std::string key = text_of(d->key);
      auto [at, added] = position.emplace(key, m.data.size());
      if (added)
        m.data.emplace_back(std::move(key), str_of(d->value));
      else
        m.data[at->second].second = str_of(d->value);
    }
  }
  return m;
}

Vesk_component *to_record(const Component &m) {
  // Zeroed memory is what lets refill_record treat the new record as one with nothing to reuse,
  // and free_record release it after a failure.
  auto *c = static_cast<Vesk_component *>(std::calloc(1, sizeof(Vesk_component)));
  if (!c) throw std::bad_alloc();
  try {
    refill_record(c, m);
  } catch (...) {
    free_record(c);
    throw;
  }
  return c;
}

void refill_record(Vesk_component *c, const Component &m) {
  put(c->id, m.id);
  c->instance = m.instance;
  put(c->version, m.version);
  put(c->unique_name, m.unique_name);
  auto *names = static_cast<DisplayNames *>(c->display_names);
  // A record without display names gets a null word, unlike the lists below, which become empty
  // list objects.
  if (m.display_names.empty()) {
    free_names(names);
    c->display_names = nullptr;
  } else {
    if (!names) c->display_names = names = new DisplayNames();
    for (; names->names.size() > m.display_names.size(); names->names.pop_back())
      std::free(names->names.back().second);
    names->names.reserve(m.display_names.size());
    for (size_t i = 0; i < m.display_names.size(); ++i) {
      // The new pair's name pointer starts as null, so put allocates for it instead of reading a
      // stray pointer.
      if (i == names->names.size()) names->names.emplace_back();  // reserved: cannot throw
      const auto &n = m.display_names[i];
      names->names[i].first = text::to_caller(n.first);
      put(names->names[i].second, n.second);
    }
  }
  if (m.parent) {
    put(c->parent, *m.parent);
  } else {
    free_instance(c->parent);
    c->parent = nullptr;
  }
  put_list<Vesk_instance>(c->children, m.children, Items::Instances);
  c->component_type = m.component_type;
  put(c->location, m.location);
  put(c->uninstaller, m.uninstaller);
  put(c->vendor, m.vendor);
  put_list<Vesk_instance>(c->required, m.required, Items::Instances);
  put_list<Vesk_instance>(c->dependent, m.dependent, Items::Instances);
  // has_versions and has_data are not consulted: a model value without versions or data still
  // yields empty lists, not null words.
  put_list<char>(c->backward_compatible, m.versions, Items::Strings);
  put_list<Vesk_data>(c->app_data, m.data, Items::Data);
}

void assign_fields(Vesk_component *c, const Component &m, unsigned fields) {
  // Build everything first so that running out of memory changes nothing.
  std::unique_ptr<Vesk_instance, InstanceDeleter> parent;
  ListPtr children(nullptr, ListDeleter{Items::Instances});
  ListPtr required(nullptr, ListDeleter{Items::Instances});
  ListPtr dependent(nullptr, ListDeleter{Items::Instances});
  ListPtr versions(nullptr, ListDeleter{Items::Strings});
  ListPtr data(nullptr, ListDeleter{Items::Data});
  // The smart pointers own everything built here, so a throw at any point frees the new parts
  // while c is still untouched.
  if (fields & F_LINKS) {
    if (m.parent) parent.reset(to_instance(*m.parent));
    children = filled_list<Vesk_instance>(m.children, Items::Instances);
    required = filled_list<Vesk_instance>(m.required, Items::Instances);
    dependent = filled_list<Vesk_instance>(m.dependent, Items::Instances);
  }
  if (fields & F_VERSIONS) versions = filled_list<char>(m.versions, Items::Strings);
  if (fields & F_DATA) data = filled_list<Vesk_data>(m.data, Items::Data);

  // Nothing from here on can throw, so the chosen words change together. Pointers taken earlier
  // from a replaced list or parent are dead afterwards.
  if (fields & F_INSTANCE) c->instance = m.instance;
  if (fields & F_LINKS) {
    free_instance(c->parent);
    // release() passes ownership to the record; get() would let the smart pointer free the block
    // on return. When m has no parent this stores null.
    c->parent = parent.release();
    free_list(c->children, Items::Instances);
    c->children = children.release();
    free_list(c->required, Items::Instances);
    c->required = required.release();
    free_list(c->dependent, Items::Instances);
    c->dependent = dependent.release();
  }
  if (fields & F_VERSIONS) {
    free_list(c->backward_compatible, Items::Strings);
    c->backward_compatible = versions.release();
  }
  if (fields & F_DATA) {
    free_list(c->app_data, Items::Data);
    c->app_data = data.release();
  }
}

}  // namespace vesk
