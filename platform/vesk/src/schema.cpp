#include "schema.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "text.h"

namespace vesk::store::schema {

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

int64_t user_version(Db &db) {
  Stmt s = db.sql("PRAGMA user_version");
  return s.step() ? s.i64(0) : 0;
}

bool has_schema_objects(Db &db) {
  Stmt s = db.sql("SELECT count(*) FROM sqlite_master");
  return s.step() && s.i64(0) > 0;
}

namespace {

// Another program's database may carry a version number this library
// uses; its tables tell it apart.
bool has_registry_tables(Db &db) {
  Stmt s = db.sql(
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN "
      "('component', 'display_name', 'compatible_version', 'app_data', 'link', 'last_instance')");
  return s.step() && s.i64(0) == 6;
}

void check_known(Db &db, int64_t v) {
  if ((v != kSchemaVersion && v != 1) || !has_registry_tables(db))
    throw StorageError("unknown registry database");
}

}  // namespace

bool holds_no_schema(Db &db) {
  if (user_version(db) != 0 || has_schema_objects(db)) return false;
  // SQLite reads a file of up to one byte as an empty database: only an
  // empty file, or one that starts as a database does, is one. The size
  // comes from stat() (SQLite reports one byte as none), the header through
  // SQLite's own handle: closing another descriptor of the file would drop
  // this process's locks on it.
  struct stat st;
  if (stat(sqlite3_db_filename(db.raw(), "main"), &st) != 0)
    throw StorageError(std::string("cannot read the database file: ") + std::strerror(errno));
  if (st.st_size == 0) return true;
  sqlite3_file *file = nullptr;
  char head[16];
  if (st.st_size >= off_t(sizeof head) &&
      sqlite3_file_control(db.raw(), "main", SQLITE_FCNTL_FILE_POINTER, &file) == SQLITE_OK && file &&
      file->pMethods && file->pMethods->xRead(file, head, sizeof head, 0) == SQLITE_OK &&
      !std::memcmp(head, "SQLite format 3", sizeof head))
    return true;
  throw StorageError("not a database");
}

void create_or_check(Db &db) {
  int64_t v = user_version(db);  // fails on a file that is not a database
  if (v != 0) return check_known(db, v);
  // Empty, or being created by another process right now: decide under
  // the write lock, where both reads see one state. Nothing is written
  // unless the file holds no schema at all.
  Txn t(db, true);
  if (holds_no_schema(db)) {
    db.exec(kSchema);
    db.exec("PRAGMA user_version = 2");
    static_assert(kSchemaVersion == 2, "keep the statement above in step");
  } else {
    check_known(db, user_version(db));
  }
  t.commit();
}

namespace {

// Rewrites the text columns of one table as standard UTF-8, row by row.
void rewrite_text(Db &db, const std::string &table, const std::vector<std::string> &columns) {
  std::string select = "SELECT rowid";
  for (const std::string &c : columns) select += ", " + c;
  select += " FROM " + table;
  std::string update = "UPDATE " + table + " SET ";
  for (size_t i = 0; i < columns.size(); ++i)
    update += (i ? ", " : "") + columns[i] + " = ?" + std::to_string(i + 2);
  update += " WHERE rowid = ?1";
  struct Row {
    int64_t rowid;
    std::vector<Str> values;
  };
  std::vector<Row> changed;
  {
    Stmt s = db.sql(select.c_str());
    while (s.step()) {
      Row r{s.i64(0), {}};
      bool differs = false;
      for (size_t i = 0; i < columns.size(); ++i) {
        Str v = s.text(int(i + 1));
        if (v) {
          std::string was = *v;
          text::normalize(*v);
          differs = differs || *v != was;
        }
        r.values.push_back(std::move(v));
      }
      if (differs) changed.push_back(std::move(r));
    }
  }
  for (const Row &r : changed) {
    Stmt s = db.sql(update.c_str());
    s.bind(1, r.rowid);
    for (size_t i = 0; i < r.values.size(); ++i) s.bind(int(i + 2), r.values[i]);
    s.run();
  }
}

}  // namespace

void upgrade(Db &db) {
  if (user_version(db) != 1) return;
  rewrite_text(db, "component", {"id", "version", "unique_name", "location", "uninstaller", "vendor"});
  rewrite_text(db, "display_name", {"lang", "name"});
  rewrite_text(db, "compatible_version", {"version"});
  rewrite_text(db, "app_data", {"key", "value"});
  // Instance numbers of one id held under both encodings: the higher counts.
  std::map<std::string, int64_t> last;
  bool differs = false;
  {
    Stmt s = db.sql("SELECT id, last FROM last_instance");
    while (s.step()) {
      std::string id = *s.text(0), was = id;
      text::normalize(id);
      differs = differs || id != was;
      int64_t &n = last[id];
      n = std::max(n, s.i64(1));
    }
  }
  if (differs) {
    db.exec("DELETE FROM last_instance");
    for (const auto &[id, n] : last)
      db.sql("INSERT INTO last_instance (id, last) VALUES (?1, ?2)").bind(1, id).bind(2, n).run();
  }
  db.exec("PRAGMA user_version = 2");
  static_assert(kSchemaVersion == 2, "keep the statement above in step");
}

}  // namespace vesk::store::schema
