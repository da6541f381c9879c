// The registry as one SQLite database per root, at
// <root>/var/lib/vesk/registry.db. Every operation is one transaction
// (writers take the write lock up front with BEGIN IMMEDIATE, so the
// read-modify-write of instance numbers and links cannot lose an update
// to another process); WAL mode lets readers see the last committed state
// without waiting for writers. Values only ever reach SQL as bound
// parameters.
#include <string>
#include <unordered_map>
#include <vector>

#include "connection.h"
#include "schema.h"
#include "sqlite_db.h"
#include "store.h"
#include "vesk_standin.h"

namespace vesk::store {
namespace {

using schema::kParent;
using schema::kRequires;

// ---- reading ----------------------------------------------------------

Component component_row(Stmt &s) {
  Component c;
  c.id = s.text(1);
  c.instance = int32_t(s.i64(2));
  c.version = s.text(3);
  c.unique_name = s.text(4);
  c.component_type = int32_t(s.i64(5));
  c.location = s.text(6);
  c.uninstaller = s.text(7);
  c.vendor = s.text(8);
  c.has_versions = c.has_data = true;
  return c;
}

bool seq_of(Db &d, const Identity &who, int64_t &seq) {
  Stmt s = d.sql("SELECT seq FROM component WHERE id = ?1 AND instance = ?2");
  s.bind(1, who.id).bind(2, int64_t(who.instance));
  if (!s.step()) return false;
  seq = s.i64(0);
  return true;
}

Ref ref_row(Stmt &s, int first) {
  return Ref{Identity{*s.text(first), int32_t(s.i64(first + 1))}, s.text(first + 2)};
}

// The stored view of one component, links included.
Component view(Db &d, int64_t seq) {
  Component c;
  {
    Stmt s = d.sql(
        "SELECT seq, id, instance, version, unique_name, component_type, location, uninstaller, "
        "vendor FROM component WHERE seq = ?1");
    s.bind(1, seq);
    if (!s.step()) throw StorageError("component vanished");
    c = component_row(s);
  }
  {
    Stmt s = d.sql("SELECT lang, name FROM display_name WHERE seq = ?1 ORDER BY pos");
    s.bind(1, seq);
    while (s.step()) c.display_names.emplace_back(*s.text(0), s.text(1));
  }
  {
    Stmt s = d.sql("SELECT version FROM compatible_version WHERE seq = ?1 ORDER BY pos");
    s.bind(1, seq);
    while (s.step()) c.versions.push_back(*s.text(0));
  }
  {
    Stmt s = d.sql("SELECT key, value FROM app_data WHERE seq = ?1 ORDER BY pos");
    s.bind(1, seq);
    while (s.step()) c.data.emplace_back(*s.text(0), s.text(1));
  }
  {
    Stmt s = d.sql(
        "SELECT l.kind, c.id, c.instance, c.version FROM link l JOIN component c "
        "ON c.seq = l.to_seq WHERE l.from_seq = ?1 ORDER BY l.made");
    s.bind(1, seq);
    while (s.step()) {
      if (s.i64(0) == kParent)
        c.parent = ref_row(s, 1);
      else
        c.required.push_back(ref_row(s, 1));
    }
  }
  {
    Stmt s = d.sql(
        "SELECT l.kind, c.id, c.instance, c.version FROM link l JOIN component c "
        "ON c.seq = l.from_seq WHERE l.to_seq = ?1 ORDER BY l.made");
    s.bind(1, seq);
    while (s.step()) (s.i64(0) == kParent ? c.children : c.dependent).push_back(ref_row(s, 1));
  }
  return c;
}

// Every component, in a fixed number of queries whatever their count.
void view_all(Db &d, std::vector<Component> &out) {
  out.clear();
  std::unordered_map<int64_t, size_t> at;
  {
    Stmt s = d.sql(
        "SELECT seq, id, instance, version, unique_name, component_type, location, uninstaller, "
        "vendor FROM component ORDER BY seq");
    while (s.step()) {
      at.emplace(s.i64(0), out.size());
      out.push_back(component_row(s));
    }
  }
  auto of = [&](int64_t seq) -> Component & { return out.at(at.at(seq)); };
  {
    Stmt s = d.sql("SELECT seq, lang, name FROM display_name ORDER BY seq, pos");
    while (s.step()) of(s.i64(0)).display_names.emplace_back(*s.text(1), s.text(2));
  }
  {
    Stmt s = d.sql("SELECT seq, version FROM compatible_version ORDER BY seq, pos");
    while (s.step()) of(s.i64(0)).versions.push_back(*s.text(1));
  }
  {
    Stmt s = d.sql("SELECT seq, key, value FROM app_data ORDER BY seq, pos");
    while (s.step()) of(s.i64(0)).data.emplace_back(*s.text(1), s.text(2));
  }
  {
    Stmt s = d.sql("SELECT kind, from_seq, to_seq FROM link ORDER BY made");
    while (s.step()) {
      Component &from = of(s.i64(1));
      Component &to = of(s.i64(2));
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

// ---- writing ----------------------------------------------------------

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
  Session ses = session(Access::write);
  Db &d = *ses;
  Txn t(d, true);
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
}

}  // namespace

int put(Component &c) {
  Session ses = session(Access::write);
  Db &d = *ses;
  Txn t(d, true);
  int64_t last = 0;
  {
    Stmt s = d.sql("SELECT last FROM last_instance WHERE id = ?1");
    s.bind(1, c.id);
    if (s.step()) last = s.i64(0);
  }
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
  const char *row_sql =
      existed ? "UPDATE component SET version = ?3, unique_name = ?4, component_type = ?5, "
                "location = ?6, uninstaller = ?7, vendor = ?8 WHERE id = ?1 AND instance = ?2"
              : "INSERT INTO component (id, instance, version, unique_name, component_type, "
                "location, uninstaller, vendor) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
  d.sql(row_sql)
      .bind(1, c.id)
      .bind(2, int64_t(instance))
      .bind(3, c.version)
      .bind(4, c.unique_name)
      .bind(5, int64_t(c.component_type))
      .bind(6, c.location)
      .bind(7, c.uninstaller)
      .bind(8, c.vendor)
      .run();
  if (!existed) seq = d.last_rowid();
  write_lists(d, seq, c, c.has_versions || !existed, c.has_data || !existed);

  // Links the record lists are added between registered components.
  auto other = [&](const Ref &r, int64_t &s) { return seq_of(d, r.who, s) && s != seq; };
  int64_t s;
  if (c.parent && other(*c.parent, s)) reparent(d, seq, s);
  for (const Ref &r : c.children)
    if (other(r, s)) reparent(d, s, seq);
  for (const Ref &r : c.required)
    if (other(r, s)) require(d, seq, s);
  for (const Ref &r : c.dependent)
    if (other(r, s)) require(d, s, seq);

  Component stored = view(d, seq);
  t.commit();
  c = std::move(stored);
  return VESK_OK;
}

int remove(const Identity &who) {
  Session ses = session(Access::write);
  Db &d = *ses;
  Txn t(d, true);
  int64_t seq;
  if (!seq_of(d, who, seq)) return VESK_ERR_NOT_FOUND;
  // Links, names, versions and data go with it (ON DELETE CASCADE).
  d.sql("DELETE FROM component WHERE seq = ?1").bind(1, seq).run();
  t.commit();
  return VESK_OK;
}

int find(const Query &q, Component &out) {
  Session ses = session(Access::read);
  if (!ses) return VESK_ERR_NOT_FOUND;  // no registry: the empty one
  Db &d = *ses;
  // Only the criteria given take part, so the (id, instance) index serves an
  // id lookup; the values themselves are bound.
  std::string sql = "SELECT seq FROM component WHERE 1";
  if (q.id) sql += " AND id = ?1";
  if (q.unique_name) sql += " AND unique_name = ?2";
  if (q.version) sql += " AND version = ?3";
  if (q.location) sql += " AND location = ?4";
  if (q.instance) sql += " AND instance = ?5";
  sql += " ORDER BY seq LIMIT 1";
  Txn t(d, false);
  int64_t seq;
  {
    Stmt s = d.sql(sql.c_str());
    if (q.id) s.bind(1, q.id);
    if (q.unique_name) s.bind(2, q.unique_name);
    if (q.version) s.bind(3, q.version);
    if (q.location) s.bind(4, q.location);
    if (q.instance) s.bind(5, int64_t(q.instance));
    if (!s.step()) return VESK_ERR_NOT_FOUND;
    seq = s.i64(0);
  }
  out = view(d, seq);
  t.commit();
  return VESK_OK;
}

int load(const Identity &who, Component &out) {
  Session ses = session(Access::read);
  if (!ses) return VESK_ERR_NOT_FOUND;  // no registry: the empty one
  Db &d = *ses;
  Txn t(d, false);
  int64_t seq;
  if (!seq_of(d, who, seq)) return VESK_ERR_NOT_FOUND;
  out = view(d, seq);
  t.commit();
  return VESK_OK;
}

int load_all(std::vector<Component> &out) {
  Session ses = session(Access::read);
  if (!ses) {  // no registry: the empty one
    out.clear();
    return VESK_OK;
  }
  Db &d = *ses;
  Txn t(d, false);
  view_all(d, out);
  t.commit();
  return VESK_OK;
}

int linked(const Identity &who, Link kind, std::vector<Component> &out) {
  Session ses = session(Access::read);
  if (!ses) return VESK_ERR_NOT_FOUND;  // no registry: the empty one
  Db &d = *ses;
  Txn t(d, false);
  int64_t seq;
  if (!seq_of(d, who, seq)) return VESK_ERR_NOT_FOUND;
  const char *sql =
      kind == Link::Child ? "SELECT from_seq FROM link WHERE to_seq = ?1 AND kind = 0 ORDER BY made"
      : kind == Link::Dependent
          ? "SELECT from_seq FROM link WHERE to_seq = ?1 AND kind = 1 ORDER BY made"
          : "SELECT to_seq FROM link WHERE from_seq = ?1 AND kind = 1 ORDER BY made";
  std::vector<int64_t> seqs;
  {
    Stmt s = d.sql(sql);
    s.bind(1, seq);
    while (s.step()) seqs.push_back(s.i64(0));
  }
  out.clear();
  for (int64_t x : seqs) out.push_back(view(d, x));
  t.commit();
  return VESK_OK;
}

int parent_of(const Identity &who, Component &out) {
  Session ses = session(Access::read);
  if (!ses) return VESK_ERR_NOT_FOUND;  // no registry: the empty one
  Db &d = *ses;
  Txn t(d, false);
  int64_t seq, parent;
  if (!seq_of(d, who, seq)) return VESK_ERR_NOT_FOUND;
  {
    Stmt s = d.sql("SELECT to_seq FROM link WHERE from_seq = ?1 AND kind = 0");
    s.bind(1, seq);
    if (!s.step()) return VESK_ERR_NOT_FOUND;
    parent = s.i64(0);
  }
  out = view(d, parent);
  t.commit();
  return VESK_OK;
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
  Session ses = session(Access::write);
  Db &d = *ses;
  Txn t(d, true);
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
}

int remove_version(const Identity &who, const std::string &version, Component *out) {
  Session ses = session(Access::write);
  Db &d = *ses;
  Txn t(d, true);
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
}

int set_data(const Identity &who, const std::string &key, const Str &value, Component *out) {
  Session ses = session(Access::write);
  Db &d = *ses;
  Txn t(d, true);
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
}

}  // namespace vesk::store
