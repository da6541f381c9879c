// One SQLite connection per thread, opened lazily for the selected root.
//
// Threads never share a connection, so reads run in parallel under WAL.
// Writes run in batches, each on the connection of the thread that runs it
// (see writes.cpp), and are serialised with other processes' by SQLite's
// own write lock; no mutex of ours is held while SQLite waits. Our own mutex
// guards only the selected root and the list of open connections, for a
// few instructions at a time.
//
// fork(): a child gets copies of every thread's connection and of SQLite's
// per-process bookkeeping of locks, but not the threads. The prepare
// handler waits until no thread is inside an operation (threads waiting for
// another process's lock step out while they sleep), so at fork() no
// mutex of ours or of SQLite's is held. The child's first operation closes
// the inherited connections (closing releases only the child's own locks,
// it holds none, so the parent is not disturbed) and opens its own, so
// SQLite's bookkeeping in the child describes the child.
#include "connection.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "no_cancel.h"
#include "schema.h"
#include "store.h"
#include "vesk_standin.h"
#include "writes.h"

namespace vesk::store {
namespace {

constexpr int kDefaultBusyTimeoutMs = 30000;
// Truncate the kept WAL file to this size after a checkpoint.
constexpr const char *kJournalSizeLimit = "PRAGMA journal_size_limit = 4194304";
// Checkpoint once the WAL file holds this many pages (SQLite's own default
// is 1000, 4 MiB of 4 KiB pages). Every write adds whole pages, most of
// them new copies of pages already in the file, so the file grows far
// faster than what the registry holds: on a disk with less room than that
// left, it filled the disk before its first checkpoint, a checkpoint then
// had no room to grow the database either, and every write failed while
// the registry held little.
constexpr const char *kAutoCheckpoint = "PRAGMA wal_autocheckpoint = 100";

void pause_us(long us) {
  timespec ts{us / 1000000, (us % 1000000) * 1000};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// ---- inside the library, as fork() sees it -----------------------------

std::atomic<int> inside{0};
std::atomic<bool> forking{false};
std::atomic<bool> sweep_needed{false};
std::atomic<uint64_t> fork_generation{0};

void enter() {
  for (;;) {
    inside.fetch_add(1);
    if (!forking.load()) return;
    inside.fetch_sub(1);
    while (forking.load()) pause_us(50);
  }
}

void leave() { inside.fetch_sub(1); }

void before_fork() {
  NoCancel no_cancel;  // cancelled while waiting, it would leave forking set
  forking.store(true);
  while (inside.load() != 0) pause_us(50);
  writes_before_fork();
}

// Inside the library for the length of a scope.
struct Inside {
  Inside() { enter(); }
  ~Inside() { leave(); }
  Inside(const Inside &) = delete;
};

void after_fork_in_parent() {
  writes_after_fork(false);
  forking.store(false);
}

void after_fork_in_child() {
  writes_after_fork(true);
  inside.store(0);
  fork_generation.fetch_add(1);
  sweep_needed.store(true);
  forking.store(false);
}

[[maybe_unused]] const int fork_handlers_installed =
    pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);

// ---- connections -------------------------------------------------------

// What the database file was when a read of it alone began.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};
};

// Which of the files beside the database exist (or cannot be told
// missing), and which file each is. A file removed and made again may be
// given the same inode number at once; its change time tells them apart.
enum Companion { kWal, kShm, kJournal };
struct Companions {
  std::array<bool, 3> there{};
  std::array<ino_t, 3> ino{};
  std::array<timespec, 3> ctime{};
  bool operator==(const Companions &o) const {
    for (size_t i = 0; i < there.size(); ++i)
      if (there[i] != o.there[i] || ino[i] != o.ino[i] || ctime[i].tv_sec != o.ctime[i].tv_sec ||
          ctime[i].tv_nsec != o.ctime[i].tv_nsec)
        return false;
    return true;
  }
};

}  // namespace

struct Conn {
  std::string dir;   // <root>/var/lib/vesk
  std::string path;  // the database file in it
  uint64_t root_generation = 0;
  uint64_t reopen_generation = 0;
  int busy_timeout_ms = kDefaultBusyTimeoutMs;
  std::unique_ptr<Db> db;
  bool checked = false;         // schema known good
  bool ready_to_write = false;  // and the database in WAL mode
  bool immutable = false;       // read without the WAL files (see read_without_wal)
  FileStamp stamp;              // of the file, for an immutable read
  bool fresh = false;           // opened for reading by the current operation
  Companions around_open;       // the files beside the database just before that
  std::optional<Companions> index_never_came;  // those files when a wait for the WAL index ran out
  bool discard = false;         // to be closed before the next operation
  // The file the connection has open, noted when it opened (see note_file).
  bool file_known = false;
  dev_t file_dev = 0;
  ino_t file_ino = 0;
  std::chrono::steady_clock::time_point busy_since;
};

namespace {

// Shared state; only touched inside the library (see enter()), so fork()
// never finds the mutex held. Never destroyed: threads may still exit
// after static destruction has begun.
struct Shared {
  std::mutex mu;
  std::optional<std::string> root = std::string("/");
  bool root_absolute = false;
  std::vector<Conn *> conns;
};
Shared &shared() {
  static Shared *s = new Shared;
  return *s;
}
std::atomic<uint64_t> root_generation{1};
// Bumped when connections opened read-only may now be opened for writing:
// every thread opens its connection again at its next operation.
std::atomic<uint64_t> reopen_generation{1};

void forget(Conn *c) {
  Shared &s = shared();
  std::lock_guard<std::mutex> lock(s.mu);
  s.conns.erase(std::remove(s.conns.begin(), s.conns.end(), c), s.conns.end());
}

// The calling thread's connection; closed when the thread exits.
struct Holder {
  Conn *conn = nullptr;
  uint64_t fork_generation = 0;
  // Drops a connection that belongs to this process (a child's copy of the
  // parent's was closed by the child's first operation).
  void drop() {
    if (conn && fork_generation == vesk::store::fork_generation.load()) {
      forget(conn);
      delete conn;
    }
    conn = nullptr;
  }
  ~Holder() {
    if (!conn) return;
    NoCancel no_cancel;  // closing checkpoints, which a pending cancel would unwind
    Inside in;
    drop();
  }
};
thread_local Holder holder;

// In a child after fork(): close every connection inherited from the parent.
void sweep_inherited() {
  Shared &s = shared();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!sweep_needed.load()) return;
  for (Conn *c : s.conns) delete c;
  s.conns.clear();
  sweep_needed.store(false);
}

int busy_timeout_from_environment() {
  // Documented in vesk_standin.h; lets tests wait briefly for a held lock.
  const char *v = std::getenv("VESK_STANDIN_BUSY_TIMEOUT_MS");
  size_t n = v ? std::strlen(v) : 0;
  // Digits only: strtol would also take leading blanks and a sign.
  if (n == 0 || n > 7 || !std::all_of(v, v + n, [](char ch) { return ch >= '0' && ch <= '9'; }))
    return kDefaultBusyTimeoutMs;
  long ms = std::strtol(v, nullptr, 10);
  return ms <= 3600000 ? int(ms) : kDefaultBusyTimeoutMs;
}

// Waits for another connection's lock with back-off up to the timeout,
// outside the library as fork() sees it. A batch of writes holds the lock
// for tens of microseconds, and a busy process starts its next batch at
// once: a writer of another process gets the lock only by looking often,
// so the wait starts short and never grows past 5 ms.
int on_busy(void *arg, int count) {
  auto *c = static_cast<Conn *>(arg);
  auto now = std::chrono::steady_clock::now();
  if (count == 0) c->busy_since = now;
  long waited_ms =
      long(std::chrono::duration_cast<std::chrono::milliseconds>(now - c->busy_since).count());
  if (waited_ms >= c->busy_timeout_ms) return 0;
  static const long delays_us[] = {20, 50, 100, 200, 500, 1000, 2000, 5000};
  constexpr int n = int(sizeof delays_us / sizeof *delays_us);
  long delay = delays_us[std::min(count, n - 1)];
  delay = std::min(delay, (c->busy_timeout_ms - waited_ms) * 1000);
  leave();
  pause_us(delay);
  enter();
  return 1;
}

// A new connection for the selected root, opened later; InvalidRoot when
// that root cannot be a path.
Conn *new_conn() {
  Shared &s = shared();
  auto c = std::make_unique<Conn>();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.root) throw InvalidRoot("the selected registry root cannot be a file name");
    if (!s.root_absolute) {
      // A relative root is taken from the working directory when it is
      // first used, once for every thread.
      std::error_code ec;
      std::filesystem::path abs = std::filesystem::absolute(*s.root, ec);
      if (ec) throw StorageError("cannot use root " + *s.root + ": " + ec.message());
      s.root = abs.string();
      s.root_absolute = true;
    }
    c->root_generation = root_generation.load();
    c->reopen_generation = reopen_generation.load();
    c->dir = (std::filesystem::path(*s.root) / "var" / "lib" / "vesk").string();
    c->path = c->dir + "/registry.db";
    s.conns.push_back(c.get());
  }
  c->busy_timeout_ms = busy_timeout_from_environment();
  return c.release();
}

std::string why(int err) { return std::strerror(err); }

// SQLite cannot open a file whose name, with its journal's suffix, is
// longer than its file layer allows (512 bytes on Unix), far less than
// Linux does. The name is measured as SQLite will use it (absolute, with
// "." and ".." gone and symbolic links followed), and refused before
// anything is created, naming the limit.
void check_path_length(const std::string &path) {
  sqlite3_vfs *vfs = sqlite3_vfs_find(nullptr);
  if (!vfs) return;
  const size_t most = size_t(vfs->mxPathname) - std::strlen("-journal");
  std::vector<char> full(size_t(vfs->mxPathname) + 1, '\0');
  int rc = vfs->xFullPathname(vfs, path.c_str(), vfs->mxPathname + 1, full.data());
  if ((rc == SQLITE_OK || rc == SQLITE_OK_SYMLINK) && std::strlen(full.data()) <= most) return;
  throw StorageError("cannot use " + path + ": SQLite opens a registry whose full name has at most " +
                     std::to_string(most) + " bytes");
}

// Creates the missing directories of dir with mode 0755 whatever the
// umask; existing ones keep their modes.
void make_directories(const std::string &dir) {
  std::filesystem::path p = dir;
  std::filesystem::path at;
  for (const auto &part : p) {
    at /= part;
    if (at == at.root_path()) continue;
    if (mkdir(at.c_str(), 0755) == 0) {
      if (chmod(at.c_str(), 0755) != 0)
        throw StorageError("cannot set the mode of " + at.string() + ": " + why(errno));
      continue;
    }
    int err = errno;
    struct stat st;
    if (err == EEXIST && stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    throw StorageError("cannot create " + at.string() + ": " + why(err == EEXIST ? ENOTDIR : err));
  }
}

// Refuses what is at path unless it is a regular file: a directory, a device
// or a FIFO is no database, and is not opened. SQLite opens a file this user
// may not write for reading only, which for a FIFO waits for a writer that
// may never come.
void require_regular_file(const std::string &path, const struct stat &st) {
  if (!S_ISREG(st.st_mode)) throw StorageError(path + " is not a database: not a regular file");
}

// Creates an empty database file with mode 0644 whatever the umask; SQLite
// gives its -wal and -shm files the database file's mode. One already there
// must be a regular file.
void make_database_file(const std::string &path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    if (errno != EEXIST) throw StorageError("cannot create " + path + ": " + why(errno));
    struct stat st;
    if (stat(path.c_str(), &st) == 0) require_regular_file(path, st);
    return;
  }
  int rc = fchmod(fd, 0644);
  int err = errno;
  close(fd);
  if (rc != 0) throw StorageError("cannot set the mode of " + path + ": " + why(err));
}

// False when the root holds no registry file.
bool registry_exists(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    require_regular_file(path, st);
    return true;
  }
  if (errno == ENOENT) return false;
  throw StorageError("cannot read " + path + ": " + why(errno));
}

// A file: URI naming path, for SQLite's URI parameters.
std::string file_uri(const std::string &path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char ch : path) {
    if (std::isalnum(ch) || std::strchr("/-._~", ch)) {
      uri += char(ch);
    } else {
      uri += '%';
      uri += hex[ch >> 4];
      uri += hex[ch & 15];
    }
  }
  return uri;
}

bool stamp_of(const std::string &path, FileStamp &out) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  out = {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
  return true;
}

Companions companions_of(const std::string &path) {
  Companions c;
  int i = 0;
  for (const char *suffix : {"-wal", "-shm", "-journal"}) {
    struct stat st;
    bool found = stat((path + suffix).c_str(), &st) == 0;
    c.there[i] = found || errno != ENOENT;
    c.ino[i] = found ? st.st_ino : 0;
    c.ctime[i] = found ? st.st_ctim : timespec{};
    ++i;
  }
  return c;
}

// SQLite makes a WAL file before its index (-shm) and removes it after:
// a WAL file without one is another program opening or closing the
// registry, and a user who may not create the index cannot read it until
// that program is done. Not so on a file system mounted read-only, where
// nobody can make one, nor for the same files as when the thread last
// waited for it in vain (a program that ended between the two steps):
// every later operation would wait as long again.
bool index_to_come(const Conn &c, const Companions &now) {
  struct statvfs fs;
  return now.there[kWal] && !now.there[kShm] && !(c.index_never_came && *c.index_never_came == now) &&
         !(statvfs(c.dir.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY));
}

// A connection that may only read, opened while another program created
// or removed the WAL files, can fail for that alone (SQLite then finds a
// file missing, or a WAL index it may not rebuild or make); it is opened
// again.
bool files_moved_under_open(const Conn &c) {
  if (!c.fresh || c.immutable || access(c.path.c_str(), W_OK) == 0) return false;
  Companions now = companions_of(c.path);
  return !(now == c.around_open) || index_to_come(c, now);
}

bool same_time(const timespec &a, const timespec &b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// True while the database file has neither a WAL nor a rollback journal
// beside it: no write is under way or unfinished.
bool alone(const std::string &path) {
  Companions c = companions_of(path);
  return !c.there[kWal] && !c.there[kJournal];
}

// Whether the file may have changed since `before` was taken. File times
// move in clock ticks of a few milliseconds, so a file changed within the
// last few of them may change again without its time moving: it counts as
// changed until it has been still for longer than that.
bool may_have_changed(const std::string &path, const FileStamp &before) {
  FileStamp now;
  if (!stamp_of(path, now) || !alone(path)) return true;
  if (now.dev != before.dev || now.ino != before.ino || now.size != before.size ||
      !same_time(now.mtime, before.mtime) || !same_time(now.ctime, before.ctime))
    return true;
  timespec clock;
  clock_gettime(CLOCK_REALTIME, &clock);
  auto ns = [](const timespec &t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
  constexpr int64_t kStillFor = 50 * 1000000;
  // A time ahead of the clock (a copy from a machine whose clock runs
  // fast) says nothing about recent change.
  int64_t age = ns(clock) - std::max(ns(before.mtime), ns(before.ctime));
  return age >= 0 && age < kStillFor;
}

// A user who may only read the registry cannot create its -wal and -shm
// files. This library keeps them, but another program closing the registry
// last removes them; the database file then holds every committed change
// (closing checkpoints it), and is read alone, as an immutable file, for
// one operation at a time until the WAL files exist again. Not so beside a
// rollback journal: the file may then hold a write that was never
// committed, which only a user who may write can undo.
bool read_without_wal(Conn &c) {
  if (sqlite3_db_readonly(c.db->raw(), "main") != 1) return false;
  if (!stamp_of(c.path, c.stamp) || !alone(c.path)) return false;
  c.db.reset();
  c.db = std::make_unique<Db>(file_uri(c.path) + "?immutable=1",
                              SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX);
  c.db->exec("PRAGMA foreign_keys = ON");
  c.immutable = true;
  return true;
}

// Whether closing the connection may checkpoint its -wal file into the
// database: only once the file was found to hold this registry. SQLite reads
// a -wal file beside the database as part of it, another database's too (one
// put in place without removing the old one's -wal file); closing would copy
// that database's pages into a file this library refuses, and so destroy the
// registry that removing the stray -wal file would have given back.
void checkpoint_on_close(Db &db, bool may) {
  sqlite3_db_config(db.raw(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, may ? 0 : 1, nullptr);
}

// Checks the schema (made now in an empty file) and marks the connection's
// file as this registry's, which it may then checkpoint on close.
void check_schema(Conn &c) {
  schema::create_or_check(*c.db);
  c.checked = true;
  checkpoint_on_close(*c.db, true);
}

uint32_t big_endian_32(const unsigned char *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// Whether playing back the rollback journal at `journal` changes nothing a
// read needs: the journal of this file's own switch into WAL mode, cut off
// after the file's first page was written (the one write this library makes
// through a rollback journal once the file holds its tables), which puts
// back that page as it was but for the journal mode and the counters of the
// header (and the database size it gives, while that is the file's); the
// journal of a switch out of WAL mode (another program setting another
// journal mode) cut off before the file was written, which holds that page
// as the file still does; or one SQLite plays nothing of (no header, or
// only a header that keeps the file's size). `page1` is the file's first
// page.
bool journal_changes_nothing(const std::string &journal, const std::vector<unsigned char> &page1,
                             int64_t pages) {
  int fd = open(journal.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // Gone since it was seen (a write that ended meanwhile), or not to be read
  // by this user, as by SQLite on its behalf: SQLite's to judge.
  if (fd < 0) return true;
  struct stat st;
  std::vector<unsigned char> j;
  if (fstat(fd, &st) == 0 && st.st_size > 0 && st.st_size <= 2 * 65536) {
    j.resize(size_t(st.st_size));
    if (pread(fd, j.data(), j.size(), 0) != ssize_t(j.size())) j.clear();
  }
  close(fd);  // a journal, never the database: the process's locks on the database stay
  static const unsigned char magic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
  if (j.size() < 28 || std::memcmp(j.data(), magic, sizeof magic) != 0) return !j.empty();
  const uint32_t size = big_endian_32(&j[16]), sector = big_endian_32(&j[20]), page_size = big_endian_32(&j[24]);
  if (int64_t(size) != pages || page_size != page1.size()) return false;
  uint32_t records = big_endian_32(&j[8]);
  // A program that does not sync (synchronous = OFF) leaves the count of
  // records for SQLite to reckon from the journal's size.
  if (records == 0xffffffff && j.size() >= sector) records = uint32_t((j.size() - sector) / (page_size + 8));
  if (records == 0) return j.size() <= sector;
  if (records != 1 || j.size() != size_t(sector) + 4 + page_size + 4 || big_endian_32(&j[sector]) != 1)
    return false;
  const unsigned char *before = &j[size_t(sector) + 4];
  if (std::memcmp(before, page1.data(), page1.size()) == 0) return true;  // puts back what is there
  if (before[18] != 1 || before[19] != 1) return false;
  // The database size the page's header gives, which SQLite trusts while
  // the change counter it was written at matches: any other than the
  // file's makes it read the registry as shorter or longer than it is.
  const uint32_t header_size = big_endian_32(&before[28]);
  if (header_size != 0 && std::memcmp(&before[24], &before[92], 4) == 0 && int64_t(header_size) != pages)
    return false;
  for (size_t i = 0; i < page1.size(); ++i) {
    bool header_field = i == 18 || i == 19 || (i >= 24 && i < 32) || (i >= 92 && i < 100);
    if (!header_field && before[i] != page1[i]) return false;
  }
  return true;
}

// SQLite plays a rollback journal it finds beside the database back into it
// at its first read, before anything else, whoever's journal it is: another
// database's, or one of an older copy of this registry, left there when the
// file was put in place. Played back, it overwrites committed registrations
// with the other file's pages, and removes itself. A database in WAL mode is
// written through a rollback journal only by a switch into or out of that
// mode, so beside one a journal that is not such a switch's, while nobody is
// writing (SQLite leaves a journal alone then), is refused, and the files are
// left as they are: with the stray journal removed, the registry is back. The
// file is read through the connection's own handle, which keeps the process's
// locks.
void refuse_a_journal_not_its_own(Conn &c) {
  // Where SQLite looks for it: beside the database's full name, symbolic
  // links followed, which is not beside c.path when that is a link.
  const char *full = sqlite3_db_filename(c.db->raw(), "main");
  const std::string journal = full && *full ? sqlite3_filename_journal(full) : c.path + "-journal";
  struct stat js;
  if (stat(journal.c_str(), &js) != 0 || js.st_size == 0) return;
  sqlite3_file *f = nullptr;
  if (sqlite3_file_control(c.db->raw(), "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || !f ||
      !f->pMethods)
    return;
  unsigned char head[100];
  if (f->pMethods->xRead(f, head, sizeof head, 0) != SQLITE_OK) return;  // no header: SQLite's to judge
  if (std::memcmp(head, "SQLite format 3", 16) != 0 || head[18] != 2 || head[19] != 2) return;
  const size_t page_size = head[16] == 0 && head[17] == 1 ? 65536 : size_t(head[16]) << 8 | head[17];
  sqlite3_int64 file_size = 0;
  if (page_size < 512 || (page_size & (page_size - 1)) || f->pMethods->xFileSize(f, &file_size) != SQLITE_OK)
    return;
  std::vector<unsigned char> page1(page_size);
  if (f->pMethods->xRead(f, page1.data(), int(page_size), 0) != SQLITE_OK) return;
  int reserved = 0;
  if (f->pMethods->xCheckReservedLock(f, &reserved) != SQLITE_OK || reserved) return;  // a write under way
  if (journal_changes_nothing(journal, page1, file_size / int64_t(page_size))) return;
  throw StorageError(c.path + " has a rollback journal beside it that is not its own, " + journal +
                     ": SQLite would copy it into the registry; remove it to read the registry");
}

void open_db(Conn &c, bool create) {
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
  auto db = std::make_unique<Db>(c.path, flags);
  checkpoint_on_close(*db, false);
  sqlite3_busy_handler(db->raw(), on_busy, &c);
  // Keep the -wal and -shm files when the last connection closes, so that
  // users who may only read the registry can still read it (they cannot
  // create those files themselves).
  int persist = 1;
  sqlite3_file_control(db->raw(), "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  c.db = std::move(db);
  try {
    refuse_a_journal_not_its_own(c);
  } catch (...) {
    c.db.reset();
    throw;
  }
  // A connection is kept only once all of these took effect. SQLite's own
  // busy handler may already have waited; the clock runs from here and is
  // not started again by a retry (hence attempt + 1 below).
  c.busy_since = std::chrono::steady_clock::now();
  for (int attempt = 0;; ++attempt) {
    try {
      // Preparing these reads the schema, the first read of the file.
      c.db->exec(kJournalSizeLimit);
      c.db->exec(kAutoCheckpoint);
      c.db->exec("PRAGMA synchronous = FULL");
      c.db->exec("PRAGMA foreign_keys = ON");
      return;
    } catch (const BusyError &) {
      // Another process holds a lock, or is rebuilding the WAL index that
      // a reader who may not write cannot rebuild itself.
      if (on_busy(&c, attempt + 1)) continue;
      c.db.reset();
      throw;
    } catch (const StorageError &) {
      if (read_without_wal(c)) return;
      c.db.reset();
      throw;
    } catch (...) {
      c.db.reset();
      throw;
    }
  }
}

// Switches the database to WAL mode. That needs a lock SQLite does not wait
// for through the busy handler, and another process may be creating or
// opening the registry at this moment: retry it like a busy lock.
void use_wal(Conn &c) {
  c.busy_since = std::chrono::steady_clock::now();
  for (int attempt = 0;; ++attempt) {
    try {
      Stmt s = c.db->sql("PRAGMA journal_mode = WAL");
      if (!s.step() || s.text(0) != Str("wal"))
        throw StorageError("cannot use WAL mode for " + c.path);
      return;
    } catch (const BusyError &) {
      if (!on_busy(&c, attempt + 1)) throw;
    }
  }
}

// Notes which file a connection just opened has open: the one at the name
// SQLite opened, while SQLite finds the file there still the one it has
// open (its own check compares inode numbers alone).
void note_file(Conn &c) {
  c.file_known = false;
  const char *opened = sqlite3_db_filename(c.db->raw(), "main");
  struct stat st;
  if (!opened || !*opened || stat(opened, &st) != 0) return;
  int moved = 0;
  if (sqlite3_file_control(c.db->raw(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved) return;
  c.file_dev = st.st_dev;
  c.file_ino = st.st_ino;
  c.file_known = true;
}

// Whether the database file the connection has open is no longer the one
// at its path: the root removed, renamed or replaced meanwhile. A write
// there would report success and be lost, and reads would answer from the
// old file; the registry now at the path is what the operation is for.
// The root's path is looked up once per operation, whatever leads to the
// file: a symbolic link on the way pointed elsewhere or taken away (SQLite
// looks only at the name it opened, with links followed then), or another
// file system mounted on the way, whose file may have the same inode number
// (SQLite compares no more). A connection whose file could not be noted
// falls back on SQLite's check.
bool moved_away(const Conn &c) {
  if (!c.db) return false;
  if (!c.file_known) {
    int moved = 0;
    return sqlite3_file_control(c.db->raw(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved;
  }
  struct stat at_path;
  if (stat(c.path.c_str(), &at_path) != 0) return true;
  return at_path.st_dev != c.file_dev || at_path.st_ino != c.file_ino;
}

// Whether the thread's connection was opened read-only, by a read while
// this user could not write the file, though it can now (a read-only mount
// made writable, the files given to this user): every connection of the
// process is then opened again, rather than refuse every write until its
// thread ends. SQLite shares one WAL index among them, read-only while any
// of them opened it so, so readers let go of theirs too.
bool opened_read_only_now_writable(const Conn &c) {
  return c.db && !c.ready_to_write && !c.immutable && sqlite3_db_readonly(c.db->raw(), "main") == 1 &&
         faccessat(AT_FDCWD, c.path.c_str(), W_OK, AT_EACCESS) == 0;  // as open() decides
}

// The calling thread's connection, ready for access; null for a read of a
// root that holds no registry.
Db *connection(Access access) {
  if (sweep_needed.load()) sweep_inherited();
  Holder &h = holder;
  // A connection inherited across fork() was swept above: never touched.
  if (h.conn && h.fork_generation != fork_generation.load()) h.drop();
  if (h.conn && opened_read_only_now_writable(*h.conn)) reopen_generation.fetch_add(1);
  if (h.conn && (h.conn->root_generation != root_generation.load() ||
                 h.conn->reopen_generation != reopen_generation.load() || h.conn->immutable ||
                 h.conn->discard || moved_away(*h.conn)))
    h.drop();
  if (!h.conn) {
    h.conn = new_conn();
    h.fork_generation = fork_generation.load();
  }
  Conn &c = *h.conn;
  c.fresh = false;
  if (access == Access::read) {
    if (!c.db) {
      if (!registry_exists(c.path)) return nullptr;
      c.around_open = companions_of(c.path);
      c.fresh = true;
      open_db(c, false);
      note_file(c);
    }
    if (!c.checked) {
      if (schema::holds_no_schema(*c.db)) return nullptr;  // not created yet
      check_schema(c);
    }
    return c.db.get();
  }
  if (!c.ready_to_write) {
    if (!c.db) {
      check_path_length(c.path);
      make_directories(c.dir);
      make_database_file(c.path);
      open_db(c, true);
      note_file(c);
    }
    // SQLite opens a file it may not write read-only; refuse every write
    // up front, so that none reports a change it could not make.
    if (c.immutable || sqlite3_db_readonly(c.db->raw(), "main") == 1)
      throw StorageError("cannot write " + c.path + ": permission denied");
    check_schema(c);
    use_wal(c);
    c.ready_to_write = true;
  }
  return c.db.get();
}

}  // namespace

Session::~Session() {
  if (!live_) return;
  // Every transaction of an operation ends inside its session. One still
  // open is one whose rollback failed (SQLite out of memory, which the
  // rollback needed too): closing the connection ends it now, rather than
  // keep the registry's write lock, or an old read, until this thread's
  // next operation or its exit. The thread opens a new one when it needs it.
  if (db_ && !sqlite3_get_autocommit(db_->raw())) holder.drop();
  leave();
}

namespace {

bool waited_too_long(const Conn &c, std::chrono::steady_clock::time_point since) {
  return std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(c.busy_timeout_ms);
}

// Whether what a connection that may only read found (an answer read from
// the file alone, an error, or no registry there) may come from its files
// changing meanwhile rather than from the registry: a file read alone may
// have been part way through being rewritten, and the WAL files may have
// come or gone while the connection opened.
bool changed_under(const Conn &c) {
  return c.immutable ? may_have_changed(c.path, c.stamp) : files_moved_under_open(c);
}

}  // namespace

bool Session::changed_under_read(std::chrono::steady_clock::time_point since, bool failed) const {
  // A read through the WAL files is consistent; only its failure may not be.
  if (!conn_ || !(conn_->immutable || failed) || !changed_under(*conn_)) return false;
  conn_->discard = true;
  if (waited_too_long(*conn_, since))
    throw BusyError("the registry's files kept changing under a read of " + conn_->path);
  leave();
  pause_us(1000);
  enter();
  return true;
}

void Session::wait_for_index(std::chrono::steady_clock::time_point since) const {
  if (!conn_ || waited_too_long(*conn_, since))
    throw BusyError("the registry's WAL index was not rebuilt in time for a read of " +
                    (conn_ ? conn_->path : std::string("the registry")));
  leave();
  pause_us(1000);
  enter();
}

Session session(Access access) {
  const auto since = std::chrono::steady_clock::now();
  for (;;) {
    enter();
    Conn *c = nullptr;
    try {
      Db *db = connection(access);
      c = holder.conn;
      if (db || !c || !c->immutable || !changed_under(*c)) return Session(db, c);
    } catch (const IndexRebuildError &) {
      // The connection's check of the file, after its open, met the WAL
      // index emptied by a program opening the registry: wait for the
      // rebuild as the open does, whatever the files beside it look like.
      c = holder.conn;
      bool again = c && !waited_too_long(*c, since);
      leave();
      if (!again) throw;
      pause_us(1000);
      continue;
    } catch (...) {
      c = holder.conn;
      bool changing = c && changed_under(*c);
      bool again = changing && !waited_too_long(*c, since);
      if (again) c->discard = true;
      if (changing && !again) c->index_never_came = companions_of(c->path);
      leave();
      if (!again) throw;
      pause_us(1000);
      continue;
    }
    // No registry, by a read of the file alone while it changed.
    bool too_long = waited_too_long(*c, since);
    c->discard = true;
    leave();  // the connection stays this thread's own
    if (too_long) throw BusyError("the registry's files kept changing under a read of " + c->path);
    pause_us(1000);
  }
}

void after_failed_write() {
  Inside in;
  Holder &h = holder;
  if (!h.conn || !h.conn->db || sqlite3_db_readonly(h.conn->db->raw(), "main") == 1 ||
      (sqlite3_extended_errcode(h.conn->db->raw()) & 0xff) != SQLITE_READONLY)
    return;
  reopen_generation.fetch_add(1);
  h.drop();
}

bool still_the_registry_to_write() {
  return holder.conn && holder.conn->root_generation == root_generation.load() && !moved_away(*holder.conn);
}

int set_root(std::optional<std::string> root) {
  Inside in;
  Shared &s = shared();
  std::lock_guard<std::mutex> lock(s.mu);
  if (root != s.root || !s.root_absolute) {
    s.root = std::move(root);
    s.root_absolute = false;
    root_generation.fetch_add(1);
  }
  return VESK_OK;
}

}  // namespace vesk::store
