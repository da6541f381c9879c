// The registry as one SQLite database per root, at
// <root>/var/lib/vesk/registry.db. Every operation is one transaction
// (writers take the write lock up front with BEGIN IMMEDIATE, so the
// read-modify-write of instance numbers and links cannot lose an update
// to another process); WAL mode lets readers see the last committed state
// without waiting for writers. Values only ever reach SQL as bound
// parameters.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "connection.h"
#include "schema.h"
#include "sqlite_db.h"
#include "store.h"
#include "text.h"
#include "vesk_standin.h"
#include "writes.h"

namespace vesk::store {
namespace {

using schema::kParent;
using schema::kRequires;

// ---- reading ----------------------------------------------------------

// Runs one read operation, read(db) -> status; no_registry answers for a
// root that holds no registry (the empty one). A read that must be made
// again (see Session::changed_under_read), or that met a WAL index another
// process is about to rebuild (Session::wait_for_index), is, whatever it
// answered or threw.
template <class Read>
int reading(int no_registry, Read read) {
  const auto since = std::chrono::steady_clock::now();
  for (;;) {
    Session ses = session(Access::read);
    if (!ses) return no_registry;
    int status;
    try {
      status = read(*ses);
    } catch (const IndexRebuildError &) {
      ses.wait_for_index(since);
      continue;
    } catch (...) {
      if (ses.changed_under_read(since, true)) continue;
      throw;
    }
    if (!ses.changed_under_read(since, false)) return status;
  }
}

// Stored text as standard UTF-8, whichever form the row holds (rows of a
// schema 1 file still hold the caller's bytes until its first write).
// Columns the registry never leaves null (a component's id, a display
// name's language, a compatible version, a data key) may hold one that
// another program stored once the tables lost their NOT NULL constraints
// (a repair by other means, say). Such a row is not one the registry
// would have stored: reads skip it, a component without an id with its
// links, as they skip a link to a missing component.
Str txt(Stmt &s, int col) {
  Str v = s.text(col);
  if (v) text::normalize(*v);
  return v;
}


// The component's own words from a row, its lists left as they are.
void component_fields(Stmt &s, int first, Component &c) {
  c.id = txt(s, first);
  c.instance = int32_t(s.i64(first + 1));
  c.version = txt(s, first + 2);
  c.unique_name = txt(s, first + 3);
  c.component_type = int32_t(s.i64(first + 4));
  c.location = txt(s, first + 5);
  c.uninstaller = txt(s, first + 6);
  c.vendor = txt(s, first + 7);
  c.has_versions = c.has_data = true;
}

// Runs use(s) on a statement over rows whose id is `id` in either form:
// rows of another tool or an older library may hold it in the bridge's.
// `one` names it as ?1; `either` as ?1 or ?`legacy_at`, the bridge's form.
// An IN list costs SQLite a temporary table: `either` only where the forms
// differ.
template <class Use>
auto by_id(Db &d, const std::string &id, const char *one, const char *either, int legacy_at, Use use) {
  std::string legacy = text::to_caller(id);
  Stmt s = d.sql(legacy == id ? one : either);
  s.bind(1, id);
  if (legacy != id) s.bind(legacy_at, legacy);
  return use(s);
}

bool seq_of(Db &d, const Identity &who, int64_t &seq) {
  return by_id(d, who.id, "SELECT seq FROM component WHERE id = ?1 AND instance = ?2",
               "SELECT seq FROM component WHERE id IN (?1, ?3) AND instance = ?2", 3, [&](Stmt &s) {
                 s.bind(2, int64_t(who.instance));
                 if (!s.step()) return false;
                 seq = s.i64(0);
                 return true;
               });
}

Ref ref_row(Stmt &s, int first) {
  return Ref{Identity{*txt(s, first), int32_t(s.i64(first + 1))}, txt(s, first + 2)};
}

// One statement reads a set of components and every list of each. Rows
// are (owner seq, part, position, values...): part 0 is the component's own
// row, parts 1-5 its display names, versions, data, links from it and links
// to it, each positioned in list order. Every arm is a walk of indexes and
// no sort, since a sort costs SQLite a temporary table; read_components
// puts the rows in order.
//
// `src(table, column, joins)` gives the FROM and WHERE clauses of one arm:
// rows of table whose column names a component of the set.
template <class Src>
std::string components_sql(const std::string &first_pos, Src src) {
  return "SELECT c.seq, 0, " + first_pos +
         ", c.id, c.instance, c.version, c.unique_name, c.component_type, c.location, "
         "c.uninstaller, c.vendor " + src("component c", "c.seq", "") +
         " UNION ALL SELECT d.seq, 1, d.pos, d.lang, d.name, NULL, NULL, NULL, NULL, NULL, NULL " +
         src("display_name d", "d.seq", "") +
         " UNION ALL SELECT v.seq, 2, v.pos, v.version, NULL, NULL, NULL, NULL, NULL, NULL, NULL " +
         src("compatible_version v", "v.seq", "") +
         " UNION ALL SELECT a.seq, 3, a.pos, a.key, a.value, NULL, NULL, NULL, NULL, NULL, NULL " +
         src("app_data a", "a.seq", "") +
         " UNION ALL SELECT l.from_seq, 4, l.made, l.kind, t.id, t.instance, t.version, NULL, NULL, "
         "NULL, NULL " + src("link l", "l.from_seq", " JOIN component t ON t.seq = l.to_seq") +
         " UNION ALL SELECT l.to_seq, 5, l.made, l.kind, t.id, t.instance, t.version, NULL, NULL, "
         "NULL, NULL " + src("link l", "l.to_seq", " JOIN component t ON t.seq = l.from_seq");
}

// The component ?1.
//
// The statements made at run time are never destroyed, like the library's
// other shared state: threads may still read after exit() has begun
// running static destructors.
const std::string &one_sql() {
  static const std::string &sql = *new std::string(components_sql(
      "0", [](const std::string &table, const std::string &column, const std::string &joins) {
        return "FROM " + table + joins + " WHERE " + column + " = ?1";
      }));
  return sql;
}

// The components a link of the kind names from (or to) ?1, positioned by
// when the links were made. The set is read once into a small temporary
// table that every arm scans: walking the link index again in each arm
// would fetch each link's row six times.
std::string linked_sql(int kind, bool from_side) {
  std::string mine = from_side ? "to_seq" : "from_seq";    // the column naming ?1
  std::string theirs = from_side ? "from_seq" : "to_seq";  // the column naming the set
  return "WITH o(seq, made) AS MATERIALIZED (SELECT " + theirs + ", made FROM link WHERE " + mine +
         " = ?1 AND kind = " + std::to_string(kind) + ") " +
         components_sql("o.made", [&](const std::string &table, const std::string &column,
                                      const std::string &joins) {
           return "FROM o JOIN " + table + " ON " + column + " = o.seq" + joins;
         });
}

// Puts v in the order of its positions (already so in the common case).
template <class T>
void order(std::vector<T> &v, std::vector<int64_t> &pos) {
  if (std::is_sorted(pos.begin(), pos.end())) return;
  std::vector<size_t> idx(v.size());
  for (size_t i = 0; i < idx.size(); ++i) idx[i] = i;
  std::sort(idx.begin(), idx.end(), [&](size_t x, size_t y) { return pos[x] < pos[y]; });
  std::vector<T> sorted;
  sorted.reserve(v.size());
  for (size_t i : idx) sorted.push_back(std::move(v[i]));
  v = std::move(sorted);
}

// Steps a statement made by components_sql, appending its components to
// out in the order of their positions. Components are built in place in
// out. Every arm walks the set in the same order, so a row's component is
// found by stepping forward from the last one, and only a row out of that
// order is looked up. Positions are checked as rows arrive and kept aside
// in one flat list; a list (or the answer) is reordered only when its rows
// did not come in order, so the common case allocates nothing per
// component beyond the component itself.
void read_components(Stmt &s, std::vector<Component> &out) {
  enum { kNames, kVersions, kData, kRequired, kChildren, kDependent, kLists };
  struct Seen {
    int64_t seq;
    int64_t own = 0;
    bool has_row = false;
    unsigned unordered = 0;  // a bit per list whose rows came out of order
    int64_t last[kLists];
    explicit Seen(int64_t q) : seq(q) { std::fill(last, last + kLists, INT64_MIN); }
  };
  struct Placed {
    size_t component;
    int list;
    int64_t pos;
  };
  const size_t first = out.size();
  // Kept per thread, emptied, so that a list of a thousand components does
  // not allocate and free these on every call (measured: about a tenth of
  // vesk_get_child_components' cost).
  thread_local std::vector<Seen> seen;
  thread_local std::vector<Placed> placed;
  seen.clear();
  placed.clear();
  std::unordered_map<int64_t, size_t> at;  // filled only once a row comes out of order
  size_t cursor = 0;
  int64_t part = -1;
  auto add = [&](int64_t seq) {
    seen.emplace_back(seq);
    out.emplace_back();
    if (!at.empty()) at.emplace(seq, seen.size() - 1);
    return seen.size() - 1;
  };
  auto of = [&](int64_t seq, int64_t row_part) -> size_t {
    if (row_part != part) part = row_part, cursor = 0;
    for (size_t i = cursor; i < seen.size() && i < cursor + 4; ++i)
      if (seen[i].seq == seq) return cursor = i;
    // The first arm names each component once, in order.
    if (row_part == 0 && at.empty()) return cursor = add(seq);
    if (at.empty())
      for (size_t i = 0; i < seen.size(); ++i) at.emplace(seen[i].seq, i);
    auto it = at.find(seq);
    return cursor = it != at.end() ? it->second : add(seq);
  };
  auto note = [&](size_t i, int list, int64_t pos) {
    Seen &e = seen[i];
    if (pos < e.last[list]) e.unordered |= 1u << list;
    e.last[list] = pos;
    placed.push_back(Placed{i, list, pos});
  };
  while (s.step()) {
    int64_t row_part = s.i64(1);
    // A row without the text the registry always stores (see txt) is
    // skipped: column 3 holds the component's id or the list item's
    // language, version or key, and a link's row the other end's id in
    // column 4. A component without its own row is dropped below.
    if (s.null(row_part >= 4 ? 4 : 3)) continue;
    size_t i = of(s.i64(0), row_part);
    Component &c = out[first + i];
    int64_t at_pos = s.i64(2);
    switch (row_part) {
      case 0: {
        component_fields(s, 3, c);  // the lists already read for it stay
        seen[i].own = at_pos;
        seen[i].has_row = true;
        break;
      }
      case 1:
        c.display_names.emplace_back(*txt(s, 3), txt(s, 4));
        note(i, kNames, at_pos);
        break;
      case 2:
        c.versions.push_back(*txt(s, 3));
        note(i, kVersions, at_pos);
        break;
      case 3:
        c.data.emplace_back(*txt(s, 3), txt(s, 4));
        note(i, kData, at_pos);
        break;
      case 4:
        if (s.i64(3) == kParent) {
          c.parent = ref_row(s, 4);
        } else {
          c.required.push_back(ref_row(s, 4));
          note(i, kRequired, at_pos);
        }
        break;
      case 5:
        if (s.i64(3) == kParent) {
          c.children.push_back(ref_row(s, 4));
          note(i, kChildren, at_pos);
        } else {
          c.dependent.push_back(ref_row(s, 4));
          note(i, kDependent, at_pos);
        }
        break;
    }
  }
  // Lists whose rows came out of order: their positions, in row order
  // (the order of their items), then each list put in order.
  bool any_unordered = false;
  for (const Seen &e : seen) any_unordered = any_unordered || e.unordered;
  if (any_unordered) {
    std::unordered_map<size_t, std::vector<int64_t>> pos;  // component * kLists + list
    for (const Placed &p : placed)
      if (seen[p.component].unordered & (1u << p.list))
        pos[p.component * kLists + size_t(p.list)].push_back(p.pos);
    for (auto &[key, v] : pos) {
      Component &c = out[first + key / kLists];
      switch (int(key % kLists)) {
        case kNames: order(c.display_names, v); break;
        case kVersions: order(c.versions, v); break;
        case kData: order(c.data, v); break;
        case kRequired: order(c.required, v); break;
        case kChildren: order(c.children, v); break;
        case kDependent: order(c.dependent, v); break;
      }
    }
  }
  bool complete = true, in_order = true;
  for (size_t i = 0; i < seen.size(); ++i) {
    complete = complete && seen[i].has_row;
    in_order = in_order && (i == 0 || seen[i - 1].own <= seen[i].own);
  }
  // Rows naming no stored component (a link another program left to a
  // removed component) are dropped with their lists.
  if (!complete || !in_order) {
    std::vector<Component> mine;
    std::vector<int64_t> kept;
    for (size_t i = 0; i < seen.size(); ++i) {
      if (!seen[i].has_row) continue;
      mine.push_back(std::move(out[first + i]));
      kept.push_back(seen[i].own);
    }
    out.resize(first);
    order(mine, kept);
    for (Component &c : mine) out.push_back(std::move(c));
  }
}

// The stored view of one component, links included, in one statement.
Component view(Db &d, int64_t seq) {
  std::vector<Component> found;
  Stmt s = d.sql(one_sql().c_str());
  s.bind(1, seq);
  read_components(s, found);
  if (found.empty()) throw StorageError("component vanished");
  return std::move(found.front());
}

// Index of seq in seqs (ascending), searched forward from i: rows that come
// in seq order move i along with them. seqs.size() when seq is not there.
size_t walk_to(const std::vector<int64_t> &seqs, size_t &i, int64_t seq) {
  while (i < seqs.size() && seqs[i] < seq) ++i;
  return i < seqs.size() && seqs[i] == seq ? i : seqs.size();
}

// Adds the display names, compatible versions and data pairs of the
// components read so far: at[i] is the component of seqs[i]. Each table is
// walked in its key's order (seq, pos), whole or, with in_range, over the
// seqs from seqs.front() to seqs.back(); rows of other seqs are skipped.
void read_lists(Db &d, const std::vector<int64_t> &seqs, Component *at, bool in_range) {
  if (seqs.empty()) return;
  auto walk_table = [&](const char *whole, const char *range, auto add) {
    Stmt s = d.sql(in_range ? range : whole);
    if (in_range) s.bind(1, seqs.front()).bind(2, seqs.back());
    size_t i = 0;
    while (s.step()) {
      if (s.null(1)) continue;  // a language, version or key (see txt)
      size_t k = walk_to(seqs, i, s.i64(0));
      if (k != seqs.size()) add(s, at[k]);
    }
  };
  walk_table("SELECT seq, lang, name FROM display_name ORDER BY seq, pos",
             "SELECT seq, lang, name FROM display_name WHERE seq BETWEEN ?1 AND ?2 ORDER BY seq, pos",
             [](Stmt &s, Component &c) { c.display_names.emplace_back(*txt(s, 1), txt(s, 2)); });
  walk_table("SELECT seq, version FROM compatible_version ORDER BY seq, pos",
             "SELECT seq, version FROM compatible_version WHERE seq BETWEEN ?1 AND ?2 ORDER BY seq, pos",
             [](Stmt &s, Component &c) { c.versions.push_back(*txt(s, 1)); });
  walk_table("SELECT seq, key, value FROM app_data ORDER BY seq, pos",
             "SELECT seq, key, value FROM app_data WHERE seq BETWEEN ?1 AND ?2 ORDER BY seq, pos",
             [](Stmt &s, Component &c) { c.data.emplace_back(*txt(s, 1), txt(s, 2)); });
}

// Every component, in a fixed number of statements whatever their count.
// Each list table is read in its primary key's order (seq, pos), which is
// the order of the components, so its rows are matched by walking forward,
// not by lookups; only links, in the order they were made, are looked up.
// out keeps its capacity from the caller's last use (see vesk_get_all).
void view_all(Db &d, std::vector<Component> &out) {
  out.clear();
  std::vector<int64_t> seqs;
  {
    // Room for every component up front: growing the vector would move
    // every component read so far, again and again, as the registry grows.
    Stmt s = d.sql("SELECT count(*) FROM component");
    if (s.step()) {
      out.reserve(size_t(s.i64(0)));
      seqs.reserve(size_t(s.i64(0)));
    }
  }
  {
    Stmt s = d.sql(
        "SELECT seq, id, instance, version, unique_name, component_type, location, uninstaller, "
        "vendor FROM component ORDER BY seq");
    while (s.step()) {
      if (s.null(1)) continue;  // no id (see txt): its links are skipped below
      seqs.push_back(s.i64(0));
      component_fields(s, 1, out.emplace_back());
    }
  }
  read_lists(d, seqs, out.data(), false);
  // seqs is in order: a link's ends are found by binary search, with no
  // allocation per component. A link with an end that names no stored
  // component (another program wrote it with foreign keys off) is one the
  // registry would never have stored: it is skipped, as the per-component
  // reads' joins skip it.
  auto at = [&](int64_t seq) -> Component * {
    auto it = std::lower_bound(seqs.begin(), seqs.end(), seq);
    return it == seqs.end() || *it != seq ? nullptr : &out[size_t(it - seqs.begin())];
  };
  {
    Stmt s = d.sql("SELECT kind, from_seq, to_seq FROM link ORDER BY made");
    while (s.step()) {
      Component *from_at = at(s.i64(1));
      Component *to_at = at(s.i64(2));
      if (!from_at || !to_at) continue;
      Component &from = *from_at;
      Component &to = *to_at;
      Ref from_ref{Identity{*from.id, from.instance}, from.version};
      Ref to_ref{Identity{*to.id, to.instance}, to.version};
      if (s.i64(0) == kParent) {
        from.parent = to_ref;
        to.children.push_back(from_ref);
      } else {
        from.required.push_back(to_ref);
        to.dependent.push_back(from_ref);
      }
    }
  }
}

// The components of a set whose seqs lie close together (lists made in
// one go, as an installer registers a product's parts): each table is
// walked over the set's range of seqs, in index order, as view_all walks
// it whole, instead of one index search per component and table, which
// costs SQLite several times as much per row. set holds (seq, position in
// the list), ordered by seq; a row of the range outside the set is skipped.
// Appends the components to out in the order of their positions.
// parent, when given, is every member's parent (the set is its children),
// and only the links they require are read.
void view_dense(Db &d, const std::vector<std::pair<int64_t, int64_t>> &set, const Ref *parent,
                std::vector<Component> &out) {
  const int64_t lo = set.front().first, hi = set.back().first;
  const size_t first = out.size();
  thread_local std::vector<int64_t> seqs, pos;  // kept: see read_components
  seqs.clear();
  pos.clear();
  {
    Stmt s = d.sql(
        "SELECT seq, id, instance, version, unique_name, component_type, location, uninstaller, "
        "vendor FROM component WHERE seq BETWEEN ?1 AND ?2 ORDER BY seq");
    s.bind(1, lo).bind(2, hi);
    size_t k = 0;
    while (s.step()) {
      int64_t seq = s.i64(0);
      while (k < set.size() && set[k].first < seq) ++k;
      if (k == set.size() || set[k].first != seq || s.null(1)) continue;  // no id: see txt
      seqs.push_back(seq);
      pos.push_back(set[k].second);
      Component &c = out.emplace_back();
      component_fields(s, 1, c);
      if (parent) c.parent = *parent;
    }
  }
  read_lists(d, seqs, out.data() + first, true);
  // Links, with the other end's identity joined in (it may lie outside
  // the set); a link whose other end names no stored component drops out
  // of the join, as in the other reads. The rows of one component come in
  // index order, not in the order the links were made, so they are put in
  // that order before they are added.
  struct LinkRow {
    int64_t made;
    Component *at;
    int64_t kind;
    Ref other;
  };
  thread_local std::vector<LinkRow> links;
  for (bool from_side : {true, false}) {
    links.clear();
    Stmt s = d.sql(from_side && parent
                       ? "SELECT l.from_seq, l.made, l.kind, t.id, t.instance, t.version FROM link l "
                         "JOIN component t ON t.seq = l.to_seq WHERE l.from_seq BETWEEN ?1 AND ?2 "
                         "AND l.kind = 1 ORDER BY l.from_seq"
                   : from_side
                       ? "SELECT l.from_seq, l.made, l.kind, t.id, t.instance, t.version FROM link l "
                         "JOIN component t ON t.seq = l.to_seq WHERE l.from_seq BETWEEN ?1 AND ?2 "
                         "ORDER BY l.from_seq"
                       : "SELECT l.to_seq, l.made, l.kind, t.id, t.instance, t.version FROM link l "
                         "JOIN component t ON t.seq = l.from_seq WHERE l.to_seq BETWEEN ?1 AND ?2 "
                         "ORDER BY l.to_seq");
    s.bind(1, lo).bind(2, hi);
    size_t i = 0;
    bool in_order = true;
    while (s.step()) {
      size_t k = walk_to(seqs, i, s.i64(0));
      if (k == seqs.size() || s.null(3)) continue;  // the other end has no id: see txt
      Component *c = &out[first + k];
      int64_t made = s.i64(1);
      if (!links.empty() && links.back().at == c && links.back().made > made) in_order = false;
      links.push_back(LinkRow{made, c, s.i64(2), ref_row(s, 3)});
    }
    if (!in_order)
      std::stable_sort(links.begin(), links.end(), [](const LinkRow &x, const LinkRow &y) {
        return x.at != y.at ? x.at < y.at : x.made < y.made;
      });
    for (LinkRow &l : links) {
      Component &c = *l.at;
      if (from_side) {
        if (l.kind == kParent)
          c.parent = std::move(l.other);
        else
          c.required.push_back(std::move(l.other));
      } else {
        (l.kind == kParent ? c.children : c.dependent).push_back(std::move(l.other));
      }
    }
  }
  links.clear();
  // The set's order: by position in the list.
  std::vector<Component> tail;
  if (!std::is_sorted(pos.begin(), pos.end())) {
    tail.reserve(seqs.size());
    for (size_t i = first; i < out.size(); ++i) tail.push_back(std::move(out[i]));
    order(tail, pos);
    out.resize(first);
    for (Component &c : tail) out.push_back(std::move(c));
  }
}

// ---- writing ----------------------------------------------------------

// True when giving child the parent would make child its own ancestor: the
// parent is child itself or has child among its ancestors. UNION keeps the
// walk finite even over a loop that another tool stored.
bool makes_cycle(Db &d, int64_t child, int64_t parent) {
  Stmt s = d.sql(
      "WITH RECURSIVE up(seq) AS (SELECT ?1 UNION SELECT l.to_seq FROM up JOIN link l "
      "ON l.from_seq = up.seq AND l.kind = 0) SELECT 1 FROM up WHERE seq = ?2 LIMIT 1");
  s.bind(1, parent).bind(2, child);
  return s.step();
}

bool has_link(Db &d, int kind, int64_t from, int64_t to) {
  Stmt s = d.sql("SELECT 1 FROM link WHERE from_seq = ?1 AND kind = ?2 AND to_seq = ?3");
  s.bind(1, from).bind(2, int64_t(kind)).bind(3, to);
  return s.step();
}

void add_link_row(Db &d, int kind, int64_t from, int64_t to) {
  d.sql("INSERT INTO link (kind, from_seq, to_seq) VALUES (?1, ?2, ?3)")
      .bind(1, int64_t(kind))
      .bind(2, from)
      .bind(3, to)
      .run();
}

// Gives child the parent, leaving a previous one; false when already so.
bool reparent(Db &d, int64_t child, int64_t parent) {
  if (has_link(d, kParent, child, parent)) return false;
  d.sql("DELETE FROM link WHERE from_seq = ?1 AND kind = 0").bind(1, child).run();
  add_link_row(d, kParent, child, parent);
  return true;
}

void require(Db &d, int64_t from, int64_t to) {
  if (!has_link(d, kRequires, from, to)) add_link_row(d, kRequires, from, to);
}

void write_lists(Db &d, int64_t seq, const Component &c, bool versions, bool data) {
  d.sql("DELETE FROM display_name WHERE seq = ?1").bind(1, seq).run();
  int64_t pos = 0;
  for (const auto &n : c.display_names)
    d.sql("INSERT INTO display_name (seq, pos, lang, name) VALUES (?1, ?2, ?3, ?4)")
        .bind(1, seq)
        .bind(2, pos++)
        .bind(3, n.first)
        .bind(4, n.second)
        .run();
  if (versions) {
    d.sql("DELETE FROM compatible_version WHERE seq = ?1").bind(1, seq).run();
    pos = 0;
    for (const auto &v : c.versions)
      d.sql("INSERT INTO compatible_version (seq, pos, version) VALUES (?1, ?2, ?3)")
          .bind(1, seq)
          .bind(2, pos++)
          .bind(3, v)
          .run();
  }
  if (data) {
    d.sql("DELETE FROM app_data WHERE seq = ?1").bind(1, seq).run();
    pos = 0;
    for (const auto &kv : c.data)
      d.sql("INSERT INTO app_data (seq, pos, key, value) VALUES (?1, ?2, ?3, ?4)")
          .bind(1, seq)
          .bind(2, pos++)
          .bind(3, kv.first)
          .bind(4, kv.second)
          .run();
  }
}

int64_t next_pos(Db &d, const char *table_sql, int64_t seq) {
  Stmt s = d.sql(table_sql);
  s.bind(1, seq);
  return s.step() ? s.i64(0) : 0;
}

// The two ends of a link operation as the stored (kind, from, to).
void ends(Link kind, int64_t a, int64_t b, int &k, int64_t &from, int64_t &to) {
  k = kRequires, from = a, to = b;
  switch (kind) {
    case Link::Child: k = kParent, from = b, to = a; return;
    case Link::Dependent: k = kRequires, from = b, to = a; return;
    case Link::Required: k = kRequires, from = a, to = b; return;
  }
}

int link_change(bool add, Link kind, const Identity &a, const Identity &b, Component *a_out,
                Component *b_out, bool already_ok) {
  return write([&](Change &t) -> int {
    Db &d = t.db();
    int64_t sa, sb;
    if (!seq_of(d, a, sa) || !seq_of(d, b, sb)) return VESK_ERR_NOT_FOUND;
    if (sa == sb) return VESK_ERR_INVALID;
    int k;
    int64_t from, to;
    ends(kind, sa, sb, k, from, to);
    int status = VESK_OK;
    bool present = has_link(d, k, from, to);
    if (add) {
      if (present)
        status = already_ok ? VESK_OK : VESK_ERR_EXISTS;
      else if (k == kParent && makes_cycle(d, from, to))
        return VESK_ERR_INVALID;
      else if (k == kParent)
        reparent(d, from, to);
      else
        add_link_row(d, k, from, to);
    } else if (!present) {
      status = VESK_ERR_NOT_FOUND;
    } else {
      d.sql("DELETE FROM link WHERE from_seq = ?1 AND kind = ?2 AND to_seq = ?3")
          .bind(1, from)
          .bind(2, int64_t(k))
          .bind(3, to)
          .run();
    }
    Component va = view(d, sa), vb = view(d, sb);
    t.commit();
    if (a_out) *a_out = std::move(va);
    if (b_out) *b_out = std::move(vb);
    return status;
  });
}

}  // namespace

int put(Component &c) {
  return write([&](Change &t) -> int {
    Db &d = t.db();
    // The highest number given out for the id: its count, or a stored
    // instance above it where another program removed or lowered the count
    // (a new instance must not replace a registered one), and never below
    // zero. Of an id held in both forms, the higher number counts, as on
    // upgrade.
    int64_t last = by_id(
        d, *c.id,
        "SELECT max(coalesce((SELECT max(last) FROM last_instance WHERE id = ?1), 0), "
        "coalesce((SELECT max(instance) FROM component WHERE id = ?1), 0), 0)",
        "SELECT max(coalesce((SELECT max(last) FROM last_instance WHERE id IN (?1, ?2)), 0), "
        "coalesce((SELECT max(instance) FROM component WHERE id IN (?1, ?2)), 0), 0)",
        2, [](Stmt &s) { return s.step() ? s.i64(0) : int64_t(0); });
    int32_t instance = c.instance;
    if (instance == 0) {
      if (last >= INT32_MAX) return VESK_ERR_INVALID;
      instance = int32_t(last + 1);
    }
    if (instance > last)
      d.sql("INSERT INTO last_instance (id, last) VALUES (?1, ?2) "
            "ON CONFLICT (id) DO UPDATE SET last = excluded.last")
          .bind(1, c.id)
          .bind(2, int64_t(instance))
          .run();

    Identity who{*c.id, instance};
    int64_t seq;
    bool existed = seq_of(d, who, seq);
    // An update names the row found, whichever form its id is stored in
    // (?1 and ?2 are then bound but unused).
    Stmt row = d.sql(existed ? "UPDATE component SET version = ?3, unique_name = ?4, component_type = ?5, "
                               "location = ?6, uninstaller = ?7, vendor = ?8 WHERE seq = ?9"
                             : "INSERT INTO component (id, instance, version, unique_name, component_type, "
                               "location, uninstaller, vendor) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    row.bind(1, c.id)
        .bind(2, int64_t(instance))
        .bind(3, c.version)
        .bind(4, c.unique_name)
        .bind(5, int64_t(c.component_type))
        .bind(6, c.location)
        .bind(7, c.uninstaller)
        .bind(8, c.vendor);
    if (existed) row.bind(9, seq);
    row.run();
    if (!existed) seq = d.last_rowid();
    write_lists(d, seq, c, c.has_versions || !existed, c.has_data || !existed);

    // Links the record lists are added between registered components. A
    // link of the component to itself is refused, as every other operation
    // refuses it; like a loop, it refuses the whole registration.
    bool names_itself = false;
    auto other = [&](const Ref &r, int64_t &s) {
      if (!seq_of(d, r.who, s)) return false;
      names_itself = names_itself || s == seq;
      return s != seq;
    };
    // A link that would make a component its own ancestor refuses the whole
    // registration (nothing is committed). A link already present changes
    // nothing and needs no check.
    int64_t s;
    if (c.parent && other(*c.parent, s) && !has_link(d, kParent, seq, s)) {
      if (makes_cycle(d, seq, s)) return VESK_ERR_INVALID;
      reparent(d, seq, s);
    }
    for (const Ref &r : c.children) {
      if (!other(r, s) || has_link(d, kParent, s, seq)) continue;
      if (makes_cycle(d, s, seq)) return VESK_ERR_INVALID;
      reparent(d, s, seq);
    }
    for (const Ref &r : c.required)
      if (other(r, s)) require(d, seq, s);
    for (const Ref &r : c.dependent)
      if (other(r, s)) require(d, s, seq);
    if (names_itself) return VESK_ERR_INVALID;

    Component stored = view(d, seq);
    t.commit();
    c = std::move(stored);
    return VESK_OK;
  });
}

int remove(const Identity &who) {
  return write([&](Change &t) -> int {
    Db &d = t.db();
    int64_t seq;
    if (!seq_of(d, who, seq)) return VESK_ERR_NOT_FOUND;
    // Links, names, versions and data go with it (ON DELETE CASCADE).
    d.sql("DELETE FROM component WHERE seq = ?1").bind(1, seq).run();
    t.commit();
    return VESK_OK;
  });
}

int find(const Query &q, Component &out) {
  // The first match, then all it holds. Only the criteria given take part,
  // so the (id, instance) index serves an id lookup; the values themselves
  // are bound.
  // min(seq) rather than ORDER BY: a sort would cost a temporary table.
  // A value whose schema 1 form differs is matched in both forms.
  const Str *given[] = {&q.id, &q.unique_name, &q.version, &q.location};
  const char *column[] = {"id", "unique_name", "version", "location"};
  std::string legacy[4];
  std::string sql = "SELECT min(seq) FROM component WHERE id IS NOT NULL";  // see txt
  for (int i = 0; i < 4; ++i) {
    if (!*given[i]) continue;
    legacy[i] = text::to_caller(**given[i]);
    std::string at = std::to_string(2 * i + 1), alt = std::to_string(2 * i + 2);
    sql += std::string(" AND ") + column[i] +
           (legacy[i] == **given[i] ? " = ?" + at : " IN (?" + at + ", ?" + alt + ")");
  }
  if (q.instance) sql += " AND instance = ?9";
  return reading(VESK_ERR_NOT_FOUND, [&](Db &d) {
    Txn t(d, false);
    int64_t seq;
    {
      Stmt s = d.sql(sql.c_str());
      for (int i = 0; i < 4; ++i) {
        if (!*given[i]) continue;
        s.bind(2 * i + 1, **given[i]);
        if (legacy[i] != **given[i]) s.bind(2 * i + 2, legacy[i]);
      }
      if (q.instance) s.bind(9, int64_t(q.instance));
      if (!s.step() || !s.text(0)) return VESK_ERR_NOT_FOUND;
      seq = s.i64(0);
    }
    out = view(d, seq);
    t.commit();
    return VESK_OK;
  });
}

int load(const Identity &who, Component &out) {
  return reading(VESK_ERR_NOT_FOUND, [&](Db &d) {
    Txn t(d, false);
    int64_t seq;
    if (!seq_of(d, who, seq)) return VESK_ERR_NOT_FOUND;
    out = view(d, seq);
    t.commit();
    return VESK_OK;
  });
}

int load_all(std::vector<Component> &out) {
  out.clear();  // no registry: the empty one
  return reading(VESK_OK, [&](Db &d) {
    Txn t(d, false);
    view_all(d, out);
    t.commit();
    return VESK_OK;
  });
}

// The list operations and the parent: the component asked about, then
// every component its list names with all their lists, in a fixed number
// of statements inside one read transaction whatever the count.
int linked(const Identity &who, Link kind, std::vector<Component> &out) {
  // Never destroyed (see one_sql).
  static const std::string &children = *new std::string(linked_sql(kParent, true));
  static const std::string &dependents = *new std::string(linked_sql(kRequires, true));
  static const std::string &required = *new std::string(linked_sql(kRequires, false));
  return reading(VESK_ERR_NOT_FOUND, [&](Db &d) {
    Txn t(d, false);
    int64_t seq;
    if (!seq_of(d, who, seq)) return VESK_ERR_NOT_FOUND;
    out.clear();
    // The set: (seq, when its link was made), by seq.
    thread_local std::vector<std::pair<int64_t, int64_t>> set;  // kept: see read_components
    set.clear();
    {
      Stmt s = d.sql(kind == Link::Child
                         ? "SELECT from_seq, made FROM link WHERE to_seq = ?1 AND kind = 0"
                     : kind == Link::Dependent
                         ? "SELECT from_seq, made FROM link WHERE to_seq = ?1 AND kind = 1"
                         : "SELECT to_seq, made FROM link WHERE from_seq = ?1 AND kind = 1");
      s.bind(1, seq);
      while (s.step()) set.emplace_back(s.i64(0), s.i64(1));
    }
    if (!set.empty()) {
      std::sort(set.begin(), set.end());
      // Dense when walking its range reads at most about twice its rows.
      if (uint64_t(set.back().first - set.front().first) < 2 * uint64_t(set.size())) {
        std::optional<Ref> parent;
        if (kind == Link::Child) {
          Stmt s = d.sql("SELECT id, instance, version FROM component WHERE seq = ?1");
          s.bind(1, seq);
          if (!s.step()) throw StorageError("component vanished");
          parent = ref_row(s, 0);
        }
        view_dense(d, set, parent ? &*parent : nullptr, out);
      } else {
        const std::string &sql =
            kind == Link::Child ? children : kind == Link::Dependent ? dependents : required;
        Stmt s = d.sql(sql.c_str());
        s.bind(1, seq);
        read_components(s, out);
      }
    }
    set.clear();
    t.commit();
    return VESK_OK;
  });
}

int parent_of(const Identity &who, Component &out) {
  static const std::string &sql = *new std::string(linked_sql(kParent, false));  // see one_sql
  return reading(VESK_ERR_NOT_FOUND, [&](Db &d) {
    Txn t(d, false);
    int64_t seq;
    if (!seq_of(d, who, seq)) return VESK_ERR_NOT_FOUND;
    std::vector<Component> found;
    {
      Stmt s = d.sql(sql.c_str());
      s.bind(1, seq);
      read_components(s, found);
    }
    t.commit();
    if (found.empty()) return VESK_ERR_NOT_FOUND;
    out = std::move(found.front());
    return VESK_OK;
  });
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
  return link_change(true, Link::Child, parent, child, parent_out, child_out, true);
}

int add_version(const Identity &who, const std::string &version, Component *out) {
  return write([&](Change &t) -> int {
    Db &d = t.db();
    int64_t seq;
    if (!seq_of(d, who, seq)) return VESK_ERR_NOT_FOUND;
    int status = VESK_ERR_EXISTS;
    bool present;
    {
      Stmt s = d.sql("SELECT 1 FROM compatible_version WHERE seq = ?1 AND version = ?2");
      s.bind(1, seq).bind(2, version);
      present = s.step();
    }
    if (!present) {
      int64_t pos = next_pos(d, "SELECT max(pos) + 1 FROM compatible_version WHERE seq = ?1", seq);
      d.sql("INSERT INTO compatible_version (seq, pos, version) VALUES (?1, ?2, ?3)")
          .bind(1, seq)
          .bind(2, pos)
          .bind(3, version)
          .run();
      status = VESK_OK;
    }
    Component v = view(d, seq);
    t.commit();
    if (out) *out = std::move(v);
    return status;
  });
}

int remove_version(const Identity &who, const std::string &version, Component *out) {
  return write([&](Change &t) -> int {
    Db &d = t.db();
    int64_t seq;
    if (!seq_of(d, who, seq)) return VESK_ERR_NOT_FOUND;
    d.sql("DELETE FROM compatible_version WHERE seq = ?1 AND version = ?2")
        .bind(1, seq)
        .bind(2, version)
        .run();
    int status = sqlite3_changes(d.raw()) ? VESK_OK : VESK_ERR_NOT_FOUND;
    Component v = view(d, seq);
    t.commit();
    if (out) *out = std::move(v);
    return status;
  });
}

int set_data(const Identity &who, const std::string &key, const Str &value, Component *out) {
  return write([&](Change &t) -> int {
    Db &d = t.db();
    int64_t seq;
    if (!seq_of(d, who, seq)) return VESK_ERR_NOT_FOUND;
    int status = VESK_OK;
    if (!value) {
      d.sql("DELETE FROM app_data WHERE seq = ?1 AND key = ?2").bind(1, seq).bind(2, key).run();
      if (!sqlite3_changes(d.raw())) status = VESK_ERR_NOT_FOUND;
    } else {
      d.sql("UPDATE app_data SET value = ?3 WHERE seq = ?1 AND key = ?2")
          .bind(1, seq)
          .bind(2, key)
          .bind(3, value)
          .run();
      if (!sqlite3_changes(d.raw())) {
        int64_t pos = next_pos(d, "SELECT max(pos) + 1 FROM app_data WHERE seq = ?1", seq);
        d.sql("INSERT INTO app_data (seq, pos, key, value) VALUES (?1, ?2, ?3, ?4)")
            .bind(1, seq)
            .bind(2, pos)
            .bind(3, key)
            .bind(4, value)
            .run();
      }
    }
    Component v = view(d, seq);
    t.commit();
    if (out) *out = std::move(v);
    return status;
  });
}

}  // namespace vesk::store
