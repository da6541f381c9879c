// Recording double of the registry library. It implements every operation
// of vesk.h over in-memory records, logs each call for the tests, and owns
// and releases what it is handed as the real library does, so that its live
// counts are a real leak check of the code that drives it.

#include "vesk_double.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// A list: the shared Vesk_list words first, the double's own state after.
struct DoubleList {
  // Must stay the first member: callers hold the address of this field, and as_list casts that
  // address straight back to the whole DoubleList.
  Vesk_list base;
  long serial;
  // Held by pointer because new_list gets the struct from calloc, which runs no constructor.
  // new_list allocates the vector and free_list deletes it before freeing the struct.
  std::vector<void *> *items;
  // Index of the item list_next returns next. Adding items leaves it alone; only list_next
  // advances it and list_reset sets it back to 0.
  size_t pos;
};

struct DisplayNames {
  // Language key and owned name, one entry per language. A null language is stored under the empty
  // key.
  std::vector<std::pair<std::string, char *>> names;
};

struct State {
  // Recursive because vesk_double_reset calls vesk_double_clear_log while holding it, and because
  // a hook runs with it held and may inspect the double from the same thread.
  std::recursive_mutex mu;
  std::vector<vesk_double_call> log;
  std::vector<std::string> anomalies;
  // Live records and their serials. An entry goes away when its record is freed, so membership
  // here is what "live" means; the same holds for lists below.
  std::map<const Vesk_component *, long> records;
  std::map<const DoubleList *, long> lists;
  // Strings the double must free, by address. They have to come from malloc or strdup, since
  // release_string and the reset both use free.
  std::set<const void *> strings;
  long next_record = 1;
  long next_list = 1;
  long null_items = 0;

  int status = 0;
  bool update = false;
  int32_t update_instance = 0;
  std::string update_vendor;
  // Kept apart from update_vendor because a std::string cannot tell a null vendor from an empty
  // one.
  bool update_vendor_null = true;
  int32_t new_type = 0;
  std::string new_unique;
  bool new_unique_set = false;
  // This and parent_result are cleared when returned, because each return hands the record to the
  // caller and a second one would give the same record away twice.
  Vesk_component *get_result = nullptr;
  Vesk_component *parent_result = nullptr;
  Vesk_component **component_array = nullptr;
  char **string_array = nullptr;
  Vesk_data **data_pairs = nullptr;
  // A private copy kept outside `strings`, so it never shows up in the live string count.
  char *data_value = nullptr;
  vesk_double_hook hook = nullptr;
  void *hook_ctx = nullptr;
  // Armed with 2, the first add lowers it to 1 and goes through, the second lowers it to 0 and is
  // refused, and later adds see 0 and pass. The list and record countdowns work alike.
  long refuse_add_in = 0;  // add_element calls until the refused one; 0: none
  int refuse_add_status = 0;
  long refuse_list_in = 0;  // list creations until the refused one; 0: none
  long refuse_record_in = 0;  // component creations until the refused one; 0: none
  int refuse_display_name = 0;  // status of a refused display name; 0: none
  int taken_add_status = 0;  // what an add that takes its item returns
  bool seed_lists = false;   // new lists start with an element of the double's own
  std::string throw_op;  // empty: no operation throws
  bool throw_bad_alloc = false;
};

State &state() {
  static State *s = new State;  // never destroyed: the JVM may outlive statics
  return *s;
}

using Lock = std::lock_guard<std::recursive_mutex>;

char *dup_or_null(const char *s) { return s ? strdup(s) : nullptr; }

// Like the other helpers here it takes no lock; the caller already holds it.
void anomaly(const std::string &what) { state().anomalies.push_back(what); }

// Looks the address up without reading the record, so a pointer that has already been released can
// be passed in. Gives 0 for null and -1 for an unknown address.
long serial_of(const Vesk_component *c) {
  if (!c) return 0;
  auto it = state().records.find(c);
  return it == state().records.end() ? -1 : it->second;
}

long list_serial_of(const Vesk_list *l) {
  if (!l) return 0;
  auto it = state().lists.find(reinterpret_cast<const DoubleList *>(l));
  return it == state().lists.end() ? -1 : it->second;
}

// The reference points into the log vector and holds only until another entry is appended, which
// may move the storage. Zeroing the entry first makes fields an operation does not fill read as 0
// or null.
vesk_double_call &log_call(const char *op) {
  vesk_double_call c;
  std::memset(&c, 0, sizeof c);
  c.op = op;
  state().log.push_back(c);
  return state().log.back();
}

// Copies the text because the operation may free its argument long before the test reads the log.
// A null still uses a slot, so later arguments keep their positions; strings beyond the limit are
// dropped. The copies are freed by vesk_double_clear_log and are not counted as live.
void log_str(vesk_double_call &c, const char *s) {
  if (c.nstr < VESK_DOUBLE_MAX_STR) c.str[c.nstr++] = dup_or_null(s);
}

// Takes ownership of a string handed to the double.
void take_string(char *s, const char *op) {
  if (!s) return;
  // insert reports false when the address is already owned, which means the caller gave the same
  // pointer away twice without a release in between.
  if (!state().strings.insert(s).second) anomaly(std::string(op) + ": string handed over twice");
}

// Releases a string the double owns, whether it was handed over or stored
// in a record by the caller.
void release_string(char *s) {
  if (!s) return;
  // Erasing an address that was never recorded does nothing, which covers strings the caller wrote
  // directly into a record or added to a list. They are freed all the same.
  state().strings.erase(s);
  free(s);
}

DoubleList *as_list(Vesk_list *l) { return reinterpret_cast<DoubleList *>(l); }

// Throws when the test armed `op`, after releasing the strings the
// operation was handed (a registry that fails cleanly keeps nothing).
void maybe_throw(const char *op, std::initializer_list<char *> handed = {}) {
  State &s = state();
  // Does nothing unless this very operation is armed. Disarming before the throw makes it
  // one-shot, so the test's next call of the operation works normally.
  if (s.throw_op.empty() || s.throw_op != op) return;
  s.throw_op.clear();
  for (char *str : handed) release_string(str);
  if (s.throw_bad_alloc) throw std::bad_alloc();
  throw std::runtime_error("registry exploded");
}

int list_add(Vesk_list *l, void *item) {
  Lock lock(state().mu);
  auto &c = log_call("add_element");
  c.list = list_serial_of(l);
  c.item = item;
  // Checked before the countdown, so an add on a null or released list does not use up an armed
  // refusal. The item is not taken.
  if (c.list <= 0) {
    anomaly("add_element on a list that is not live");
    return -1;
  }
  // The test for > 0 keeps an unarmed countdown at 0. A refused item is not stored and stays with
  // the caller.
  if (state().refuse_add_in > 0 && --state().refuse_add_in == 0) return state().refuse_add_status;
  // A null is counted but still stored, so it takes up a position in the list.
  if (!item) ++state().null_items;
  // The item is not entered in `strings`, even when it is one; it becomes the list's and is freed
  // with it.
  as_list(l)->items->push_back(item);
  // The item has been taken even when the scripted status is nonzero, so the caller must not free
  // it on the strength of this value.
  return state().taken_add_status;
}

void list_reset(Vesk_list *l) {
  Lock lock(state().mu);
  log_call("reset_iterator").list = list_serial_of(l);
  as_list(l)->pos = 0;
}

int list_has_more(Vesk_list *l) {
  Lock lock(state().mu);
  log_call("has_more_elements").list = list_serial_of(l);
  DoubleList *d = as_list(l);
  return d->pos < d->items->size() ? 1 : 0;
}

void *list_next(Vesk_list *l) {
  Lock lock(state().mu);
  log_call("next_element").list = list_serial_of(l);
  DoubleList *d = as_list(l);
  // Null is returned here, but a stored null item gives null too; only has_more_elements tells the
  // two apart.
  if (d->pos >= d->items->size()) {
    anomaly("next_element past the end of a list");
    return nullptr;
  }
  return (*d->items)[d->pos++];
}

// Items are plain void pointers, so whoever frees a list has to say what they are. The record
// field the list hangs from decides it.
enum class Items { Instances, Strings, Data, Unknown };

void free_instance(Vesk_instance *i) {
  if (!i) return;
  release_string(i->id);
  release_string(i->version);
  free(i);
}

void free_data(Vesk_data *d) {
  if (!d) return;
  release_string(d->key);
  release_string(d->value);
  free(d);
}

void free_list(Vesk_list *l, Items kind, const char *where) {
  if (!l) return;
  auto it = state().lists.find(as_list(l));
  // A list released before is reported and left alone, so a test sees an anomaly rather than a
  // crash from a second free.
  if (it == state().lists.end()) {
    anomaly(std::string(where) + ": list is not live");
    return;
  }
  state().lists.erase(it);
  DoubleList *d = as_list(l);
  for (void *item : *d->items) {
    switch (kind) {
      case Items::Instances: free_instance(static_cast<Vesk_instance *>(item)); break;
      case Items::Strings: release_string(static_cast<char *>(item)); break;
      case Items::Data: free_data(static_cast<Vesk_data *>(item)); break;
      // With the type not known no routine can be chosen for the elements, so only the vector and
      // the list itself are released.
      case Items::Unknown: break;
    }
  }
  // The vector came from new and the struct from calloc, so each needs its own kind of release.
  delete d->items;
  free(d);
}

void free_record(Vesk_component *c) {
  // Leaves the live table first; from here on serial_of gives -1 for this address.
  state().records.erase(c);
  release_string(c->id);
  release_string(c->version);
  release_string(c->unique_name);
  release_string(c->location);
  release_string(c->uninstaller);
  release_string(c->vendor);
  // The table was made with new by vesk_add_display_name. Its destructor frees the keys but not
  // the raw name pointers, so those are released first.
  if (c->display_names) {
    auto *dn = static_cast<DisplayNames *>(c->display_names);
    for (auto &n : dn->names) release_string(n.second);
    delete dn;
  }
  free_instance(c->parent);
  // Each list goes with the element type of its field; a wrong kind here would free the items as
  // the wrong struct. A null field is skipped by free_list.
  free_list(c->children, Items::Instances, "children");
  free_list(c->required, Items::Instances, "required");
  free_list(c->dependent, Items::Instances, "dependent");
  free_list(c->backward_compatible, Items::Strings, "backward_compatible");
  free_list(c->app_data, Items::Data, "app_data");
  free(c);
}

Vesk_list *new_list() {
  // calloc also sets pos to 0. It is matched by the free in free_list.
  auto *d = static_cast<DoubleList *>(calloc(1, sizeof(DoubleList)));
  if (!d) return nullptr;
  d->base.add_element = list_add;
  d->base.reset_iterator = list_reset;
  d->base.has_more_elements = list_has_more;
  d->base.next_element = list_next;
  d->items = new std::vector<void *>;
  d->serial = state().next_list++;
  // Registering the list makes it live; without this every later add would be rejected as an
  // anomaly.
  state().lists[d] = d->serial;
  return &d->base;
}

// Logs an operation on one or two components, runs the hook, and applies
// the scripted update to the first record. Returns whether the first
// record is live (an operation on a foreign record touches nothing).
bool enter(vesk_double_call &call, Vesk_component *a, Vesk_component *b, int nrec) {
  // The order matters: serials are logged first, then the hook sees the record as passed, then an
  // armed throw leaves it unchanged, and only then is the update applied.
  call.rec[0] = serial_of(a);
  if (nrec > 1) call.rec[1] = serial_of(b);
  // Only -1 is an anomaly. A null argument gives 0 and is merely logged, so tests can check how
  // null is passed on.
  for (int i = 0; i < nrec; ++i)
    if (call.rec[i] < 0) anomaly(std::string(call.op) + ": argument is not a live record");
  if (state().hook) state().hook(call.op, a, b, state().hook_ctx);
  maybe_throw(call.op);
  if (call.rec[0] <= 0) return false;
  if (state().update) {
    a->instance = state().update_instance;
    // The old vendor is released before it is overwritten, or it would be lost to the live count.
    // The new copy is recorded as owned and goes with the record.
    release_string(a->vendor);
    a->vendor = nullptr;
    if (!state().update_vendor_null) {
      a->vendor = strdup(state().update_vendor.c_str());
      take_string(a->vendor, call.op);
    }
  }
  return true;
}

int component_op(const char *op, Vesk_component *a, Vesk_component *b, int nrec) {
  Lock lock(state().mu);
  auto &call = log_call(op);
  // The result is ignored: the scripted status is returned even for a null or foreign record, and
  // the anomaly list shows the misuse.
  enter(call, a, b, nrec);
  return state().status;
}

Vesk_component **array_op(const char *op, Vesk_component *c) {
  Lock lock(state().mu);
  auto &call = log_call(op);
  enter(call, c, nullptr, 1);
  // The same pointer on every call, not a copy, and still the test's to free.
  return state().component_array;
}

}  // namespace

extern "C" {

Vesk_list *_vesk_list_create(void) {
  Lock lock(state().mu);
  // Counts only calls from outside; lists the double makes for itself through new_list neither use
  // up the countdown nor get seeded.
  bool refused = state().refuse_list_in > 0 && --state().refuse_list_in == 0;
  Vesk_list *l = refused ? nullptr : new_list();
  // Logged after creation so that the entry can carry the new serial. A refused call is logged
  // too, with list 0.
  log_call("_vesk_list_create").list = list_serial_of(l);
  // Zero-filled, it reads as an instance or a pair with no strings, or as
  // an empty string, whichever list it ends up in, and is freed as one.
  if (l && state().seed_lists) as_list(l)->items->push_back(calloc(1, 2 * sizeof(Vesk_data)));
  return l;
}

Vesk_component *vesk_create_component(char *id) {
  Lock lock(state().mu);
  auto &call = log_call("vesk_create_component");
  log_str(call, id);
  // Tested before anything else is touched, so a throwing call uses neither a serial nor the
  // refusal countdown. The id is taken and then released by maybe_throw.
  if (state().throw_op == call.op) {
    take_string(id, call.op);
    maybe_throw(call.op, {id});
  }
  bool refused = state().refuse_record_in > 0 && --state().refuse_record_in == 0;
  auto *c = refused ? nullptr : static_cast<Vesk_component *>(calloc(1, sizeof(Vesk_component)));
  take_string(id, call.op);
  if (!c) {
    // The id is the registry's on every path, as a library out of memory
    // releases it.
    release_string(id);
    return nullptr;
  }
  c->id = id;
  c->component_type = state().new_type;
  // With a unique name scripted, a new record adds two live strings, its id and this copy; without
  // one it adds just the id. vesk_free_component brings the count back down.
  if (state().new_unique_set) {
    c->unique_name = strdup(state().new_unique.c_str());
    take_string(c->unique_name, call.op);
  }
  // Drawn only once the record exists, so refused creations leave no gap: create, refuse, create
  // gives serials 1 and 2.
  long serial = state().next_record++;
  state().records[c] = serial;
  call.result = serial;
  return c;
}

void vesk_free_component(Vesk_component *c) {
  Lock lock(state().mu);
  auto &call = log_call("vesk_free_component");
  call.rec[0] = serial_of(c);
  // Freeing null is logged with serial 0 and is otherwise harmless, not an anomaly.
  if (!c) return;
  if (call.rec[0] < 0) {
    anomaly("vesk_free_component: record is not live (foreign or released before)");
    return;
  }
  free_record(c);
}

int vesk_add_display_name(Vesk_component *c, const char *lang, char *name) {
  Lock lock(state().mu);
  auto &call = log_call("vesk_add_display_name");
  call.rec[0] = serial_of(c);
  log_str(call, lang);
  log_str(call, name);
  // Returns before take_string, so on a null or foreign record the name remains the caller's. On
  // every later path it is the double's.
  if (call.rec[0] <= 0) {
    anomaly("vesk_add_display_name: argument is not a live record");
    return -1;
  }
  take_string(name, call.op);
  if (state().refuse_display_name) {
    release_string(name);
    return state().refuse_display_name;
  }
  auto *dn = static_cast<DisplayNames *>(c->display_names);
  if (!dn) c->display_names = dn = new DisplayNames;
  std::string key = lang ? lang : "";
  // A second name for the same language replaces the first, whose string is released. Adding "a"
  // and then "b" for "en" leaves one entry, "b".
  for (auto &n : dn->names)
    if (n.first == key) {
      release_string(n.second);
      n.second = name;
      return state().status;
    }
  dn->names.emplace_back(key, name);
  return state().status;
}

char *vesk_get_display_name(Vesk_component *c, const char *lang) {
  Lock lock(state().mu);
  auto &call = log_call("vesk_get_display_name");
  call.rec[0] = serial_of(c);
  log_str(call, lang);
  if (call.rec[0] <= 0) {
    anomaly("vesk_get_display_name: argument is not a live record");
    return nullptr;
  }
  auto *dn = static_cast<DisplayNames *>(c->display_names);
  // A null language finds nothing, even though a name added with null is stored; it is found under
  // the empty string.
  if (!dn || !lang) return nullptr;
  for (auto &n : dn->names)
    if (n.first == lang) return n.second;
  return nullptr;
}

int vesk_register(Vesk_component *c) { return component_op("vesk_register", c, nullptr, 1); }
int vesk_unregister(Vesk_component *c) { return component_op("vesk_unregister", c, nullptr, 1); }
int vesk_components_equal(Vesk_component *a, Vesk_component *b) {
  return component_op("vesk_components_equal", a, b, 2);
}

Vesk_component *vesk_get(Vesk_query *q) {
  Lock lock(state().mu);
  auto &call = log_call("vesk_get");
  call.item = q;
  // The query's strings land in the log as str[0] id, str[1] unique_name, str[2] version and
  // str[3] location. A null query leaves them unset and nstr at 0.
  if (q) {
    log_str(call, q->id);
    log_str(call, q->unique_name);
    log_str(call, q->version);
    log_str(call, q->location);
    call.ival = q->instance;
  }
  // Comes before the result is consumed, so after a throw the scripted record is still there for
  // the next call.
  maybe_throw(call.op);
  Vesk_component *r = state().get_result;
  state().get_result = nullptr;
  call.result = serial_of(r);
  return r;
}

Vesk_component **vesk_get_all(void) {
  Lock lock(state().mu);
  // There is no component argument, so the hook and the scripted update do not apply here.
  maybe_throw(log_call("vesk_get_all").op);
  return state().component_array;
}

Vesk_component **vesk_get_child_components(Vesk_component *c) {
  return array_op("vesk_get_child_components", c);
}
Vesk_component **vesk_get_dependent_components(Vesk_component *c) {
  return array_op("vesk_get_dependent_components", c);
}
Vesk_component **vesk_get_required_components(Vesk_component *c) {
  return array_op("vesk_get_required_components", c);
}

char **vesk_get_compatible_versions(Vesk_component *c) {
  Lock lock(state().mu);
  auto &call = log_call("vesk_get_compatible_versions");
  enter(call, c, nullptr, 1);
  return state().string_array;
}

Vesk_data **vesk_get_data_pairs(Vesk_component *c) {
  Lock lock(state().mu);
  auto &call = log_call("vesk_get_data_pairs");
  enter(call, c, nullptr, 1);
  return state().data_pairs;
}

Vesk_component *vesk_get_parent(Vesk_component *c) {
  Lock lock(state().mu);
  auto &call = log_call("vesk_get_parent");
  enter(call, c, nullptr, 1);
  Vesk_component *r = state().parent_result;
  state().parent_result = nullptr;
  call.result = serial_of(r);
  return r;
}

char *vesk_get_data(Vesk_component *c, char *key) {
  Lock lock(state().mu);
  auto &call = log_call("vesk_get_data");
  log_str(call, key);
  take_string(key, call.op);
  // Throws ahead of enter, whose own maybe_throw is not given the key and could not release it.
  // The hook therefore does not run for a throwing call.
  maybe_throw(call.op, {key});
  enter(call, c, nullptr, 1);
  release_string(key);  // looked up, not kept
  // Still the double's: it is valid until the value is scripted again or the double is reset.
  return state().data_value;
}

int vesk_set_data(Vesk_component *c, char *key, char *value) {
  Lock lock(state().mu);
  auto &call = log_call("vesk_set_data");
  log_str(call, key);
  log_str(call, value);
  take_string(key, call.op);
  take_string(value, call.op);
  maybe_throw(call.op, {key, value});
  // The strings were handed over whatever the record turned out to be, so they are released here
  // when there is nothing to attach them to.
  if (!enter(call, c, nullptr, 1)) {
    release_string(key);
    release_string(value);
    return state().status;
  }
  // Kept in the record as a registry would: one more data pair.
  auto *d = static_cast<Vesk_data *>(calloc(1, sizeof(Vesk_data)));
  d->key = key;
  d->value = value;
  // Calls new_list directly, so no list creation is logged, but the list has a serial and counts
  // as live until the record is freed.
  if (!c->app_data) c->app_data = new_list();
  // Appends without looking for the key: setting the same key twice leaves two pairs in the list.
  as_list(c->app_data)->items->push_back(d);
  return state().status;
}

// The relation calls from here on, and vesk_set_parent, leave the children, dependent, required
// and parent fields untouched. They log both serials, apply the scripted update to the first
// record and return the scripted status.
int vesk_add_child_component(Vesk_component *c, Vesk_component *o) {
  return component_op("vesk_add_child_component", c, o, 2);
}
int vesk_remove_child_component(Vesk_component *c, Vesk_component *o) {
  return component_op("vesk_remove_child_component", c, o, 2);
}
int vesk_add_dependent_component(Vesk_component *c, Vesk_component *o) {
  return component_op("vesk_add_dependent_component", c, o, 2);
}
int vesk_remove_dependent_component(Vesk_component *c, Vesk_component *o) {
  return component_op("vesk_remove_dependent_component", c, o, 2);
}
int vesk_add_required_component(Vesk_component *c, Vesk_component *o) {
  return component_op("vesk_add_required_component", c, o, 2);
}
int vesk_remove_required_component(Vesk_component *c, Vesk_component *o) {
  return component_op("vesk_remove_required_component", c, o, 2);
}

int vesk_add_compatible_version(Vesk_component *c, char *version) {
  Lock lock(state().mu);
  auto &call = log_call("vesk_add_compatible_version");
  log_str(call, version);
  take_string(version, call.op);
  maybe_throw(call.op, {version});
  // enter stands first so that a null version still gets its serial, hook and update. It is just
  // not stored.
  if (!enter(call, c, nullptr, 1) || !version) {
    release_string(version);
    return state().status;
  }
  if (!c->backward_compatible) c->backward_compatible = new_list();
  as_list(c->backward_compatible)->items->push_back(version);
  return state().status;
}

int vesk_remove_compatible_version(Vesk_component *c, char *version) {
  Lock lock(state().mu);
  auto &call = log_call("vesk_remove_compatible_version");
  log_str(call, version);
  take_string(version, call.op);
  maybe_throw(call.op, {version});
  // enter again comes first, so the call is logged in full and the update applied even when there
  // is nothing to remove.
  if (enter(call, c, nullptr, 1) && version && c->backward_compatible) {
    auto *items = as_list(c->backward_compatible)->items;
    // Every equal entry goes, not just the first: removing "1.0" from "1.0", "2.0", "1.0" leaves
    // "2.0". erase returns the next position, so the iterator advances only when an entry is kept.
    for (auto it = items->begin(); it != items->end();) {
      if (*it && std::strcmp(static_cast<char *>(*it), version) == 0) {
        release_string(static_cast<char *>(*it));
        it = items->erase(it);
      } else {
        ++it;
      }
    }
  }
  // Released last because the loop compares against it.
  release_string(version);
  return state().status;
}

int vesk_set_parent(Vesk_component *c, Vesk_component *parent) {
  return component_op("vesk_set_parent", c, parent, 2);
}

int vesk_set_alternate_root(char *root) {
  Lock lock(state().mu);
  auto &call = log_call("vesk_set_alternate_root");
  log_str(call, root);
  take_string(root, call.op);
  maybe_throw(call.op, {root});
  // The root is only logged; nothing else in the double depends on it.
  release_string(root);
  return state().status;
}

// ---- control and inspection ----

void vesk_double_clear_log(void) {
  Lock lock(state().mu);
  // Only the string copies are freed; op points at literals. Entries obtained from
  // vesk_double_call_at are invalid afterwards.
  for (auto &c : state().log)
    for (int i = 0; i < c.nstr; ++i) free(const_cast<char *>(c.str[i]));
  state().log.clear();
}

void vesk_double_reset(void) {
  Lock lock(state().mu);
  State &s = state();
  while (!s.records.empty()) free_record(const_cast<Vesk_component *>(s.records.begin()->first));
  // Takes what the records did not own. Records must go first, since they free their lists with
  // the right element type; here the type is no longer known.
  while (!s.lists.empty())
    free_list(&const_cast<DoubleList *>(s.lists.begin()->first)->base, Items::Unknown, "reset");
  // Strings come after records and lists, which erase what they free from the set. Freeing these
  // first would leave records pointing at freed memory.
  for (const void *str : s.strings) free(const_cast<void *>(str));
  s.strings.clear();
  vesk_double_clear_log();
  // Cleared after the frees above, which may themselves record anomalies.
  s.anomalies.clear();
  s.next_record = 1;
  s.next_list = 1;
  s.null_items = 0;
  s.status = 0;
  s.update = false;
  s.update_instance = 0;
  s.update_vendor.clear();
  s.update_vendor_null = true;
  s.new_type = 0;
  s.new_unique.clear();
  s.new_unique_set = false;
  // Only forgotten, not freed: a scripted record of the double was still live and went with the
  // others above. The arrays below are the test's own.
  s.get_result = s.parent_result = nullptr;
  s.component_array = nullptr;
  s.string_array = nullptr;
  s.data_pairs = nullptr;
  free(s.data_value);
  s.data_value = nullptr;
  s.hook = nullptr;
  s.hook_ctx = nullptr;
  s.refuse_add_in = 0;
  s.refuse_add_status = 0;
  s.refuse_list_in = 0;
  s.refuse_record_in = 0;
  s.refuse_display_name = 0;
  s.taken_add_status = 0;
  s.seed_lists = false;
  s.throw_op.clear();
  s.throw_bad_alloc = false;
}

size_t vesk_double_call_count(void) {
  Lock lock(state().mu);
  return state().log.size();
}

const vesk_double_call *vesk_double_call_at(size_t i) {
  Lock lock(state().mu);
  // Points into the log, so it holds only until another call is logged or the log is cleared.
  return i < state().log.size() ? &state().log[i] : nullptr;
}

size_t vesk_double_anomaly_count(void) {
  Lock lock(state().mu);
  return state().anomalies.size();
}

const char *vesk_double_anomaly(size_t i) {
  Lock lock(state().mu);
  return i < state().anomalies.size() ? state().anomalies[i].c_str() : nullptr;
}

void vesk_double_set_status(int status) {
  Lock lock(state().mu);
  state().status = status;
}

void vesk_double_set_update(int enabled, int32_t instance, const char *vendor) {
  Lock lock(state().mu);
  state().update = enabled != 0;
  state().update_instance = instance;
  state().update_vendor_null = vendor == nullptr;
  state().update_vendor = vendor ? vendor : "";
}

void vesk_double_set_new_component(int32_t component_type, const char *unique_name) {
  Lock lock(state().mu);
  state().new_type = component_type;
  state().new_unique_set = unique_name != nullptr;
  state().new_unique = unique_name ? unique_name : "";
}

void vesk_double_set_get_result(Vesk_component *c) {
  Lock lock(state().mu);
  // Replacing a result that was not fetched does not release the earlier record, which stays live.
  state().get_result = c;
}

void vesk_double_set_parent_result(Vesk_component *c) {
  Lock lock(state().mu);
  state().parent_result = c;
}

void vesk_double_set_component_array(Vesk_component **array) {
  Lock lock(state().mu);
  state().component_array = array;
}

void vesk_double_set_string_array(char **array) {
  Lock lock(state().mu);
  state().string_array = array;
}

void vesk_double_set_data_pairs(Vesk_data **array) {
  Lock lock(state().mu);
  state().data_pairs = array;
}

void vesk_double_set_data_value(const char *value) {
  Lock lock(state().mu);
  // Ends the life of pointers vesk_get_data returned earlier.
  free(state().data_value);
  state().data_value = dup_or_null(value);
}

void vesk_double_set_hook(vesk_double_hook hook, void *ctx) {
  Lock lock(state().mu);
  state().hook = hook;
  state().hook_ctx = ctx;
}

void vesk_double_refuse_display_name(int status) {
  Lock lock(state().mu);
  // Stays in force until set to 0, unlike the countdowns, which refuse once.
  state().refuse_display_name = status;
}

void vesk_double_refuse_add(long nth, int status) {
  Lock lock(state().mu);
  // With nth 3 the next two adds pass and the third is refused; 0 disarms it.
  state().refuse_add_in = nth;
  state().refuse_add_status = status;
}

void vesk_double_refuse_list_create(long nth) {
  Lock lock(state().mu);
  state().refuse_list_in = nth;
}

void vesk_double_refuse_create_component(long nth) {
  Lock lock(state().mu);
  state().refuse_record_in = nth;
}

void vesk_double_seed_lists(int on) {
  Lock lock(state().mu);
  state().seed_lists = on != 0;
}

void vesk_double_set_add_status(int status) {
  Lock lock(state().mu);
  state().taken_add_status = status;
}

void vesk_double_throw_in(const char *op, int bad_alloc) {
  Lock lock(state().mu);
  // The name is not checked. One that matches no call stays armed until it is replaced or the
  // double is reset.
  state().throw_op = op ? op : "";
  state().throw_bad_alloc = bad_alloc != 0;
}

long vesk_double_serial(const Vesk_component *c) {
  Lock lock(state().mu);
  return serial_of(c);
}

long vesk_double_live_records(void) {
  Lock lock(state().mu);
  return static_cast<long>(state().records.size());
}

long vesk_double_live_lists(void) {
  Lock lock(state().mu);
  return static_cast<long>(state().lists.size());
}

long vesk_double_live_strings(void) {
  Lock lock(state().mu);
  // Leaves out the log's copies, the scripted data value, and strings that reached a list through
  // add_element.
  return static_cast<long>(state().strings.size());
}

long vesk_double_list_serial(const Vesk_list *list) {
  Lock lock(state().mu);
  return list_serial_of(list);
}

size_t vesk_double_list_size(const Vesk_list *list) {
  Lock lock(state().mu);
  // Liveness is checked before the list is read, so a null or released list gives 0. Null items
  // and a seeded element are included in the size.
  if (list_serial_of(list) <= 0) return 0;
  return reinterpret_cast<const DoubleList *>(list)->items->size();
}

void *vesk_double_list_item(const Vesk_list *list, size_t i) {
  Lock lock(state().mu);
  if (list_serial_of(list) <= 0) return nullptr;
  auto *items = reinterpret_cast<const DoubleList *>(list)->items;
  // The item still belongs to the list. Null means an index past the end as well as a stored null.
  return i < items->size() ? (*items)[i] : nullptr;
}

long vesk_double_null_items_added(void) {
  Lock lock(state().mu);
  return state().null_items;
}

}  // extern "C"
