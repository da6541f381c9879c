// The registry's tables and their version: creating them in an empty
// database and recognising a database this library can use.
#pragma once

#include <cstdint>

#include "sqlite_db.h"

namespace vesk::store::schema {

// 2: text is stored as standard UTF-8. Files of version 1 hold text in the
// bytes callers gave (the bridge's modified UTF-8 or standard UTF-8); they
// are read as they are and rewritten by their first write.
constexpr int kSchemaVersion = 2;

// kind values of the link table.
enum Kind { kParent = 0, kRequires = 1 };

extern const char *const kSchema;

int64_t user_version(Db &db);
bool has_schema_objects(Db &db);

// True when the database holds nothing yet (a new file, or one another
// process is creating); StorageError for a file that SQLite reads as empty
// but that is not a database.
bool holds_no_schema(Db &db);

// Creates the tables in an empty database, or checks that the database holds
// the schema this library knows. A file that is not a database, or one this
// library does not know, is refused (StorageError) before anything is
// written.
void create_or_check(Db &db);

// Inside a write transaction: brings a version 1 file to the current
// version (its text rewritten as standard UTF-8). Nothing happens to a
// current file. Text that would then name one thing twice (a component,
// version or data key once stored in each encoding) is a StorageError, and
// the transaction is rolled back with the file unchanged.
void upgrade(Db &db);

}  // namespace vesk::store::schema
