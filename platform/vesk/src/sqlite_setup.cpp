// Process-wide SQLite settings, made when the library is loaded, before any
// connection exists. SQLite's memory statistics take one global mutex on
// every allocation, in every thread: with them on, reads in eight threads
// run no faster than in one. The library never reads those statistics.
// When the program has already started SQLite itself, the call is refused
// (SQLITE_MISUSE) and SQLite keeps the program's settings.
#include <sqlite3.h>

namespace {

[[maybe_unused]] const int memory_statistics_off = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

}  // namespace
