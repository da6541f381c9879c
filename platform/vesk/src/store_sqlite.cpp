// The registry as one SQLite database per root, at
// <root>/var/lib/vesk/registry.db. Every operation is one transaction
// (writers take the write lock up front with BEGIN IMMEDIATE, so the
// read-modify-write of instance numbers and links cannot lose an update
// to another process); WAL mode lets readers see the last committed state
// without waiting for writers. Values only ever reach SQL as bound
// parameters.
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "store.h"
#include "vesk_standin.h"

namespace vesk::store {
namespace {

constexpr int kSchemaVersion = 1;
constexpr int kBusyTimeoutMs = 30000;

// Registration order is the explicit seq column; links keep their creation
// order in made. kind 0: from's parent is to; kind 1: from requires to.
const char *const kSchema = R"sql(
CREATE TABLE component (
  seq INTEGER PRIMARY KEY,
  id TEXT NOT NULL,
  instance INTEGER NOT NULL,
  version TEXT,
  unique_name TEXT,
  component_type INTEGER NOT NULL,
  location TEXT,
  uninstaller TEXT,
  vendor TEXT,
  UNIQUE (id, instance)
);
CREATE TABLE display_name (
  seq INTEGER NOT NULL REFERENCES component (seq) ON DELETE CASCADE,
  pos INTEGER NOT NULL,
  lang TEXT NOT NULL,
  name TEXT,
  PRIMARY KEY (seq, pos)
);
CREATE TABLE compatible_version (
  seq INTEGER NOT NULL REFERENCES component (seq) ON DELETE CASCADE,
  pos INTEGER NOT NULL,
  version TEXT NOT NULL,
  PRIMARY KEY (seq, pos),
  UNIQUE (seq, version)
);
CREATE TABLE app_data (
  seq INTEGER NOT NULL REFERENCES component (seq) ON DELETE CASCADE,
  pos INTEGER NOT NULL,
  key TEXT NOT NULL,
  value TEXT,
  PRIMARY KEY (seq, pos),
  UNIQUE (seq, key)
);
CREATE TABLE link (
  made INTEGER PRIMARY KEY,
  kind INTEGER NOT NULL,
  from_seq INTEGER NOT NULL REFERENCES component (seq) ON DELETE CASCADE,
  to_seq INTEGER NOT NULL REFERENCES component (seq) ON DELETE CASCADE,
  UNIQUE (from_seq, kind, to_seq)
);
CREATE UNIQUE INDEX link_one_parent ON link (from_seq) WHERE kind = 0;
CREATE INDEX link_to ON link (to_seq, kind);
CREATE TABLE last_instance (
  id TEXT PRIMARY KEY,
  last INTEGER NOT NULL
);
)sql";

enum Kind { kParent = 0, kRequires = 1 };

struct StorageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(sqlite3 *db, int rc) {
  if (rc == SQLITE_NOMEM) throw std::bad_alloc();
  throw StorageError(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

// One prepared statement in use; reset when the use ends.
class Stmt {
 public:
  Stmt(sqlite3 *db, sqlite3_stmt *s) : db_(db), s_(s) {}
  Stmt(const Stmt &) = delete;
  ~Stmt() {
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
  }
  Stmt &bind(int i, const Str &v) {
    check(v ? sqlite3_bind_text(s_, i, v->data(), int(v->size()), SQLITE_TRANSIENT)
            : sqlite3_bind_null(s_, i));
    return *this;
  }
  Stmt &bind(int i, const std::string &v) { return bind(i, Str(v)); }
  Stmt &bind(int i, int64_t v) {
    check(sqlite3_bind_int64(s_, i, v));
    return *this;
  }
  // True while a row is available.
  bool step() {
    int rc = sqlite3_step(s_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(db_, rc);
  }
  void run() {
    while (step()) {
    }
  }
  int64_t i64(int col) { return sqlite3_column_int64(s_, col); }
  Str text(int col) {
    if (sqlite3_column_type(s_, col) == SQLITE_NULL) return Str();
    auto *p = reinterpret_cast<const char *>(sqlite3_column_text(s_, col));
    if (!p) throw std::bad_alloc();
    return std::string(p, size_t(sqlite3_column_bytes(s_, col)));
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) fail(db_, rc);
  }
  sqlite3 *db_;
  sqlite3_stmt *s_;
};

class Db {
 public:
  explicit Db(const std::string &path) {
    int rc = sqlite3_open_v2(path.c_str(), &db_,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
      std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
      sqlite3_close_v2(db_);
      db_ = nullptr;
      if (rc == SQLITE_NOMEM) throw std::bad_alloc();
      throw StorageError(msg);
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
  }
  Db(const Db &) = delete;
  ~Db() {
    for (auto &entry : cache_) sqlite3_finalize(entry.second);
    sqlite3_close_v2(db_);
  }
  // The cached statement for a constant SQL text.
  Stmt sql(const char *text) {
    auto it = cache_.find(text);
    if (it == cache_.end()) {
      sqlite3_stmt *s = nullptr;
      int rc = sqlite3_prepare_v3(db_, text, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
      if (rc != SQLITE_OK) fail(db_, rc);
      it = cache_.emplace(text, s).first;
    }
    return Stmt(db_, it->second);
  }
  void exec(const char *text) {
    int rc = sqlite3_exec(db_, text, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(db_, rc);
  }
  int64_t last_rowid() const { return sqlite3_last_insert_rowid(db_); }
  sqlite3 *raw() const { return db_; }

 private:
  sqlite3 *db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt *> cache_;
};

// One transaction; rolled back unless committed.
class Txn {
 public:
  Txn(Db &db, bool write) : db_(db) { db_.exec(write ? "BEGIN IMMEDIATE" : "BEGIN"); }
  Txn(const Txn &) = delete;
  ~Txn() {
    if (open_) sqlite3_exec(db_.raw(), "ROLLBACK", nullptr, nullptr, nullptr);
  }
  void commit() {
    db_.exec("COMMIT");
    open_ = false;
  }

 private:
  Db &db_;
  bool open_ = true;
};

int64_t user_version(Db &db) {
  Stmt s = db.sql("PRAGMA user_version");
  return s.step() ? s.i64(0) : 0;
}

bool has_schema_objects(Db &db) {
  Stmt s = db.sql("SELECT count(*) FROM sqlite_master");
  return s.step() && s.i64(0) > 0;
}

// Opens the registry under root. A file that is not a database, or one
// this library does not know, is refused before anything is written.
std::unique_ptr<Db> open_registry(const std::string &root) {
  std::filesystem::path dir = std::filesystem::path(root) / "var" / "lib" / "vesk";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw StorageError("cannot create " + dir.string() + ": " + ec.message());
  auto db = std::make_unique<Db>((dir / "registry.db").string());
  int64_t v = user_version(*db);  // fails on a file that is not a database
  if (v != kSchemaVersion) {
    if (v != 0) throw StorageError("unknown registry database");
    // Empty, or being created by another process right now: decide under
    // the write lock, where both reads see one state. Nothing is written
    // unless the file holds no schema at all.
    Txn t(*db, true);
    v = user_version(*db);
    if (v == 0 && !has_schema_objects(*db)) {
      db->exec(kSchema);
      db->exec("PRAGMA user_version = 1");
      static_assert(kSchemaVersion == 1, "keep the statement above in step");
    } else if (v != kSchemaVersion) {
      throw StorageError("unknown registry database");
    }
    t.commit();
  }
  {
    Stmt s = db->sql("PRAGMA journal_mode = WAL");
    if (!s.step() || s.text(0) != Str("wal")) throw StorageError("cannot use WAL mode");
  }
  db->exec("PRAGMA synchronous = FULL");
  db->exec("PRAGMA foreign_keys = ON");
  return db;
}

std::mutex mu;
std::string current_root = "/";
std::unique_ptr<Db> conn;
pid_t conn_pid = 0;

// The connection to the current root, opened on first use.
Db &db() {
  if (conn && conn_pid != getpid()) {
    // A connection inherited through fork() must not be used or closed in
    // the child; leave it to the parent.
    (void)conn.release();
  }
  if (!conn) {
    conn = open_registry(current_root);
    conn_pid = getpid();
  }
  return *conn;
}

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
  std::lock_guard<std::mutex> lock(mu);
  Db &d = db();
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

int set_root(const std::string &root) {
  std::lock_guard<std::mutex> lock(mu);
  if (root != current_root) {
    if (conn && conn_pid != getpid()) (void)conn.release();
    conn.reset();
    current_root = root;
  }
  return VESK_OK;
}

int put(Component &c) {
  std::lock_guard<std::mutex> lock(mu);
  Db &d = db();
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
  std::lock_guard<std::mutex> lock(mu);
  Db &d = db();
  Txn t(d, true);
  int64_t seq;
  if (!seq_of(d, who, seq)) return VESK_ERR_NOT_FOUND;
  // Links, names, versions and data go with it (ON DELETE CASCADE).
  d.sql("DELETE FROM component WHERE seq = ?1").bind(1, seq).run();
  t.commit();
  return VESK_OK;
}

int find(const Query &q, Component &out) {
  std::lock_guard<std::mutex> lock(mu);
  Db &d = db();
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
  std::lock_guard<std::mutex> lock(mu);
  Db &d = db();
  Txn t(d, false);
  int64_t seq;
  if (!seq_of(d, who, seq)) return VESK_ERR_NOT_FOUND;
  out = view(d, seq);
  t.commit();
  return VESK_OK;
}

int load_all(std::vector<Component> &out) {
  std::lock_guard<std::mutex> lock(mu);
  Db &d = db();
  Txn t(d, false);
  view_all(d, out);
  t.commit();
  return VESK_OK;
}

int linked(const Identity &who, Link kind, std::vector<Component> &out) {
  std::lock_guard<std::mutex> lock(mu);
  Db &d = db();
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
  std::lock_guard<std::mutex> lock(mu);
  Db &d = db();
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
  std::lock_guard<std::mutex> lock(mu);
  Db &d = db();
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
  std::lock_guard<std::mutex> lock(mu);
  Db &d = db();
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
  std::lock_guard<std::mutex> lock(mu);
  Db &d = db();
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
