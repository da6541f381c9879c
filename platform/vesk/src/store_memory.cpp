// The registry kept in this process's memory, one per root.
#include <algorithm>
#include <map>
#include <mutex>

#include "store.h"
#include "vesk_standin.h"

namespace vesk::store {
namespace {

enum class Rel { Parent, Requires };  // from is the child / the requiring one

struct Edge {
  Rel rel;
  int64_t from, to;
};

// A component is kept under a seq that stays its own while it is registered, and index leads from
// its identity to that seq. Links live only in edges, once each, and are seen from both ends.
// by_seq and index gain and lose entries together, and no edge may name a seq that by_seq lacks,
// or ref throws from at().
struct Registry {
  std::map<int64_t, Component> by_seq;  // registration order; link vectors unused
  std::map<Identity, int64_t> index;
  // Highest instance number used for each id. It outlives the components: when instance 1 of an id
  // is registered and removed, the next automatic number is still 2.
  std::map<std::string, int32_t> last_instance;
  std::map<int64_t, Edge> edges;  // by creation order
  int64_t next_seq = 1;
  int64_t next_edge = 1;

  // The pointer leads into index and holds until that entry is erased; adding other entries does
  // not move it.
  const int64_t *seq_of(const Identity &who) const {
    auto it = index.find(who);
    return it == index.end() ? nullptr : &it->second;
  }
  Identity identity(int64_t seq) const {
    const Component &c = by_seq.at(seq);
    return Identity{*c.id, c.instance};
  }
  Ref ref(int64_t seq) const { return Ref{identity(seq), by_seq.at(seq).version}; }

  // Starts from the stored copy, whose link fields are empty, and fills them from edges. The walk
  // goes by edge number, so lists come out in the order the links were made. Each Ref takes the
  // other end's version as it is now, not as it was when the link was made.
  Component view(int64_t seq) const {
    Component c = by_seq.at(seq);
    for (const auto &[n, e] : edges) {
      (void)n;
      if (e.rel == Rel::Parent) {
        if (e.from == seq) c.parent = ref(e.to);
        if (e.to == seq) c.children.push_back(ref(e.from));
      } else {
        if (e.from == seq) c.required.push_back(ref(e.to));
        if (e.to == seq) c.dependent.push_back(ref(e.from));
      }
    }
    return c;
  }

  auto find_edge(Rel rel, int64_t from, int64_t to) {
    for (auto it = edges.begin(); it != edges.end(); ++it)
      if (it->second.rel == rel && it->second.from == from && it->second.to == to) return it;
    return edges.end();
  }
  void add_edge(Rel rel, int64_t from, int64_t to) { edges.emplace(next_edge++, Edge{rel, from, to}); }
  // Gives child the parent; false when it already had it.
  bool reparent(int64_t child, int64_t parent) {
    for (auto it = edges.begin(); it != edges.end(); ++it) {
      if (it->second.rel == Rel::Parent && it->second.from == child) {
        if (it->second.to == parent) return false;
        // A child has at most one Parent edge, so the search can stop here; it has to, since erase
        // makes the iterator unusable.
        edges.erase(it);
        break;
      }
    }
    // The new edge gets the highest number, so the child comes last in its new parent's list.
    add_edge(Rel::Parent, child, parent);
    return true;
  }
};

// Guards registries and current_root. Each public function takes it once and holds it to the end;
// it is not recursive, so they must not call one another. The helpers that work on a Registry
// expect it to be held.
std::mutex mu;
std::map<std::string, Registry> registries;
std::string current_root = "/";

// The first use of a root creates its empty registry; those of other roots stay as they are when
// the root changes.
Registry &reg() { return registries[current_root]; }

// The two ends of a link operation, as (from, to) of the stored relation.
struct Ends {
  Rel rel;
  int64_t from, to;
};
// Brings both ways of naming a link to the one stored direction. With Child, a = 1 and b = 2 mean
// that 2 is the child, giving {Parent, 2, 1}. Dependent with (1, 2) gives {Requires, 2, 1}, the
// same edge as Required with (2, 1).
Ends ends(Link kind, int64_t a, int64_t b) {
  switch (kind) {
    case Link::Child: return {Rel::Parent, b, a};
    case Link::Dependent: return {Rel::Requires, b, a};
    case Link::Required: break;
  }
  return {Rel::Requires, a, b};
}

}  // namespace

int set_root(const std::string &root) {
  std::lock_guard<std::mutex> lock(mu);
  current_root = root;
  return VESK_OK;
}

int put(Component &c) {
  std::lock_guard<std::mutex> lock(mu);
  Registry &r = reg();
  int32_t &last = r.last_instance[*c.id];
  // With last at 3, instance 0 becomes 4; an explicit 7 is kept and raises last to 7, so the next
  // automatic one is 8; an explicit 2 leaves last alone. At INT32_MAX no number is left, and the
  // call fails before anything is stored.
  if (c.instance == 0) {
    if (last == INT32_MAX) return VESK_ERR_INVALID;
    c.instance = ++last;
  } else if (c.instance > last) {
    last = c.instance;
  }
  Identity who{*c.id, c.instance};
  const int64_t *found = r.seq_of(who);
  int64_t seq = found ? *found : r.next_seq++;
  Component stored = c;
  // Links are kept as edges only; any left in the stored copy would show up twice in view.
  stored.parent.reset();
  stored.children.clear();
  stored.required.clear();
  stored.dependent.clear();
  // An update that brings no versions or no data keeps the old ones. The other fields, display
  // names included, are replaced.
  if (found) {
    const Component &old = r.by_seq.at(seq);
    if (!c.has_versions) stored.versions = old.versions;
    if (!c.has_data) stored.data = old.data;
  }
  stored.has_versions = stored.has_data = true;
  r.by_seq[seq] = std::move(stored);
  r.index[who] = seq;

  // Finds the other end of a link in the record. A Ref to a component that is not registered
  // yields null, and its link is dropped, not kept for later.
  auto other = [&](const Ref &ref) -> const int64_t * {
    const int64_t *s = r.seq_of(ref.who);
    return s && *s != seq ? s : nullptr;
  };
  // Links in the record are added to those already held: an update that lists none removes none. A
  // parent or child named here does replace that child's earlier parent.
  if (c.parent)
    if (const int64_t *p = other(*c.parent)) r.reparent(seq, *p);
  for (const Ref &x : c.children)
    if (const int64_t *s = other(x)) r.reparent(*s, seq);
  for (const Ref &x : c.required)
    if (const int64_t *s = other(x))
      if (r.find_edge(Rel::Requires, seq, *s) == r.edges.end()) r.add_edge(Rel::Requires, seq, *s);
  for (const Ref &x : c.dependent)
    if (const int64_t *s = other(x))
      if (r.find_edge(Rel::Requires, *s, seq) == r.edges.end()) r.add_edge(Rel::Requires, *s, seq);
  c = r.view(seq);
  return VESK_OK;
}

int remove(const Identity &who) {
  std::lock_guard<std::mutex> lock(mu);
  Registry &r = reg();
  const int64_t *found = r.seq_of(who);
  if (!found) return VESK_ERR_NOT_FOUND;
  // Copied because found points into the index entry that is erased below.
  int64_t seq = *found;
  for (auto it = r.edges.begin(); it != r.edges.end();)
    it = (it->second.from == seq || it->second.to == seq) ? r.edges.erase(it) : std::next(it);
  r.index.erase(who);
  r.by_seq.erase(seq);
  return VESK_OK;
}

// A criterion that was not given matches everything; one that was given does not match a null
// field.
static bool matches(const Str &want, const Str &have) { return !want || want == have; }

int find(const Query &q, Component &out) {
  std::lock_guard<std::mutex> lock(mu);
  Registry &r = reg();
  // by_seq runs in registration order, so the earliest registered match wins. An update keeps its
  // seq and with it its place.
  for (const auto &[seq, c] : r.by_seq) {
    if (matches(q.id, c.id) && matches(q.unique_name, c.unique_name) &&
        matches(q.version, c.version) && matches(q.location, c.location) &&
        (q.instance == 0 || q.instance == c.instance)) {
      out = r.view(seq);
      return VESK_OK;
    }
  }
  return VESK_ERR_NOT_FOUND;
}

int load(const Identity &who, Component &out) {
  std::lock_guard<std::mutex> lock(mu);
  Registry &r = reg();
  const int64_t *s = r.seq_of(who);
  if (!s) return VESK_ERR_NOT_FOUND;
  out = r.view(*s);
  return VESK_OK;
}

int load_all(std::vector<Component> &out) {
  std::lock_guard<std::mutex> lock(mu);
  Registry &r = reg();
  out.clear();
  for (const auto &entry : r.by_seq) out.push_back(r.view(entry.first));
  return VESK_OK;
}

int linked(const Identity &who, Link kind, std::vector<Component> &out) {
  std::lock_guard<std::mutex> lock(mu);
  Registry &r = reg();
  const int64_t *s = r.seq_of(who);
  // out is cleared only after this check, so an unknown component leaves the caller's list as it
  // was.
  if (!s) return VESK_ERR_NOT_FOUND;
  Component c = r.view(*s);
  const std::vector<Ref> &refs =
      kind == Link::Child ? c.children : kind == Link::Dependent ? c.dependent : c.required;
  out.clear();
  for (const Ref &x : refs)
    if (const int64_t *t = r.seq_of(x.who)) out.push_back(r.view(*t));
  return VESK_OK;
}

int parent_of(const Identity &who, Component &out) {
  std::lock_guard<std::mutex> lock(mu);
  Registry &r = reg();
  const int64_t *s = r.seq_of(who);
  if (!s) return VESK_ERR_NOT_FOUND;
  Component c = r.view(*s);
  if (!c.parent) return VESK_ERR_NOT_FOUND;
  const int64_t *p = r.seq_of(c.parent->who);
  if (!p) return VESK_ERR_NOT_FOUND;
  out = r.view(*p);
  return VESK_OK;
}

// Shared body of add_link, remove_link and set_parent. Adding a Parent link goes through reparent,
// so a child that has another parent is moved, not refused. same_parent_ok decides whether a link
// already present counts as success or as VESK_ERR_EXISTS.
static int link_change(bool add, Link kind, const Identity &a, const Identity &b, Component *a_out,
                       Component *b_out, bool same_parent_ok) {
  std::lock_guard<std::mutex> lock(mu);
  Registry &r = reg();
  const int64_t *sa = r.seq_of(a);
  const int64_t *sb = r.seq_of(b);
  if (!sa || !sb) return VESK_ERR_NOT_FOUND;
  if (*sa == *sb) return VESK_ERR_INVALID;
  Ends e = ends(kind, *sa, *sb);
  int status = VESK_OK;
  auto it = r.find_edge(e.rel, e.from, e.to);
  if (add) {
    if (it != r.edges.end())
      status = same_parent_ok ? VESK_OK : VESK_ERR_EXISTS;
    else if (e.rel == Rel::Parent)
      r.reparent(e.from, e.to);
    else
      r.add_edge(e.rel, e.from, e.to);
  } else if (it == r.edges.end()) {
    status = VESK_ERR_NOT_FOUND;
  } else {
    r.edges.erase(it);
  }
  // Both views are also filled in when the link was already there or was missing; only the early
  // returns above leave them untouched.
  if (a_out) *a_out = r.view(*sa);
  if (b_out) *b_out = r.view(*sb);
  return status;
}

int add_link(Link kind, const Identity &a, const Identity &b, Component *a_out, Component *b_out) {
  return link_change(true, kind, a, b, a_out, b_out, false);
}
int remove_link(Link kind, const Identity &a, const Identity &b, Component *a_out,
                Component *b_out) {
  return link_change(false, kind, a, b, a_out, b_out, false);
}
int set_parent(const Identity &child, const Identity &parent, Component *child_out,
               Component *parent_out) {
  // Link::Child takes the parent first, so the two identities and their outputs are both passed in
  // swapped order.
  return link_change(true, Link::Child, parent, child, parent_out, child_out, true);
}

int add_version(const Identity &who, const std::string &version, Component *out) {
  std::lock_guard<std::mutex> lock(mu);
  Registry &r = reg();
  const int64_t *s = r.seq_of(who);
  if (!s) return VESK_ERR_NOT_FOUND;
  auto &v = r.by_seq.at(*s).versions;
  int status = VESK_ERR_EXISTS;
  // Versions keep the order they were added in; one already listed is left in place and reported
  // as VESK_ERR_EXISTS.
  if (std::find(v.begin(), v.end(), version) == v.end()) {
    v.push_back(version);
    status = VESK_OK;
  }
  if (out) *out = r.view(*s);
  return status;
}

int remove_version(const Identity &who, const std::string &version, Component *out) {
  std::lock_guard<std::mutex> lock(mu);
  Registry &r = reg();
  const int64_t *s = r.seq_of(who);
  if (!s) return VESK_ERR_NOT_FOUND;
  auto &v = r.by_seq.at(*s).versions;
  auto it = std::find(v.begin(), v.end(), version);
  int status = VESK_ERR_NOT_FOUND;
  if (it != v.end()) {
    v.erase(it);
    status = VESK_OK;
  }
  if (out) *out = r.view(*s);
  return status;
}

int set_data(const Identity &who, const std::string &key, const Str &value, Component *out) {
  std::lock_guard<std::mutex> lock(mu);
  Registry &r = reg();
  const int64_t *s = r.seq_of(who);
  if (!s) return VESK_ERR_NOT_FOUND;
  auto &d = r.by_seq.at(*s).data;
  auto it = std::find_if(d.begin(), d.end(), [&](const auto &p) { return p.first == key; });
  int status = VESK_OK;
  if (!value) {
    if (it == d.end())
      status = VESK_ERR_NOT_FOUND;
    else
      d.erase(it);
  } else if (it != d.end()) {
    // A new value for a known key keeps the pair's position; only a new key goes to the end.
    it->second = value;
  } else {
    d.emplace_back(key, value);
  }
  if (out) *out = r.view(*s);
  return status;
}

}  // namespace vesk::store
