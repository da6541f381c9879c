// The registry's tables and their version: creating them in an empty
// database and recognising a database this library can use.
#pragma once

#include <cstdint>

#include "sqlite_db.h"

namespace vesk::store::schema {

constexpr int kSchemaVersion = 1;

// kind values of the link table.
enum Kind { kParent = 0, kRequires = 1 };

extern const char *const kSchema;

int64_t user_version(Db &db);
bool has_schema_objects(Db &db);

// Creates the tables in an empty database, or checks that the database holds
// the schema this library knows. A file that is not a database, or one this
// library does not know, is refused (StorageError) before anything is
// written.
void create_or_check(Db &db);

}  // namespace vesk::store::schema
