#include "schema.h"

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

void create_or_check(Db &db) {
  int64_t v = user_version(db);  // fails on a file that is not a database
  if (v == kSchemaVersion) return;
  if (v != 0) throw StorageError("unknown registry database");
  // Empty, or being created by another process right now: decide under
  // the write lock, where both reads see one state. Nothing is written
  // unless the file holds no schema at all.
  Txn t(db, true);
  v = user_version(db);
  if (v == 0 && !has_schema_objects(db)) {
    db.exec(kSchema);
    db.exec("PRAGMA user_version = 1");
    static_assert(kSchemaVersion == 1, "keep the statement above in step");
  } else if (v != kSchemaVersion) {
    throw StorageError("unknown registry database");
  }
  t.commit();
}

}  // namespace vesk::store::schema
