// The registry on disk: what one process registers another finds, writers
// in several processes lose nothing, a killed writer leaves a sound
// database, and storage the registry cannot use is refused untouched.
#include <gmock/gmock.h>
#include <signal.h>
#include <sqlite3.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <functional>
#include <iterator>
#include <set>
#include <thread>
#include <sstream>

#include "helpers.h"
#include "processes.h"

using namespace vt;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

std::string db_path(const std::string &root) { return root + "/var/lib/vesk/registry.db"; }

// Runs the helper to the end: its exit code and its lines.
std::pair<int, std::vector<std::string>> run(const std::vector<std::string> &args) {
  Helper h = Helper::start(args);
  std::vector<std::string> lines = h.lines();
  return {h.finish(), lines};
}

std::string file_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string integrity(const std::string &path) {
  sqlite3 *db = nullptr;
  std::string result = "cannot open";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
      result = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
    else
      result = sqlite3_errmsg(db);
    sqlite3_finalize(s);
  }
  sqlite3_close(db);
  return result;
}

std::set<int> instances_of(const char *id) {
  std::set<int> out;
  Vesk_component **all = vesk_get_all();
  for (; all && *all; ++all)
    if (!strcmp((*all)->id, id)) out.insert((*all)->instance);
  return out;
}

using Persistence = Registry;
using Storage = Registry;

TEST_F(Persistence, WhatOneProcessRegistersTheNextFinds) {
  Rec lib = registered("lib", "3.1");
  Rec app = component("app", "2.0");
  app->vendor = S("Tarsk");
  app->component_type = 0;
  vesk_add_display_name(app.get(), "en", S("The App"));
  app->required->add_element(app->required, ref_to(lib.get()));
  app->backward_compatible = list({S("1.9"), S("1.8")});
  app->app_data->add_element(app->app_data, data("home", "/opt/app"));
  ASSERT_EQ(vesk_register(app.get()), VESK_OK);
  Rec plugin = registered("plugin");
  ASSERT_EQ(vesk_add_child_component(app.get(), plugin.get()), VESK_OK);
  // (Only stat it: opening and closing the file here would drop the
  // library's locks on it, as POSIX locks go.)
  EXPECT_TRUE(std::filesystem::is_regular_file(db_path(root_)));
  EXPECT_EQ(integrity(db_path(root_)), "ok");

  auto [code, lines] = run({root_, "dump"});
  EXPECT_EQ(code, 0);
  EXPECT_THAT(lines,
              ElementsAre("lib#1 v=3.1 type=3 vendor=- name=- parent=- children=[] required=[] "
                          "dependent=[app#1] versions=[] data=[]",
                          "app#1 v=2.0 type=0 vendor=Tarsk name=The App parent=- "
                          "children=[plugin#1] required=[lib#1] dependent=[] versions=[1.9 1.8] "
                          "data=[home=/opt/app]",
                          "plugin#1 v=1.0 type=3 vendor=- name=- parent=app children=[] "
                          "required=[] dependent=[] versions=[] data=[]"));

  // And back: this process, its registry already open, sees what another
  // one committed.
  auto [code2, reported] = run({root_, "register", "tool", "3", "app", "1"});
  EXPECT_EQ(code2, 0);
  EXPECT_THAT(reported, ElementsAre("1", "2", "3"));
  EXPECT_THAT(names(vesk_get_child_components(app.get())),
              ElementsAre("plugin#1", "tool#1", "tool#2", "tool#3"));
  EXPECT_EQ(registered("tool")->instance, 4);
}

TEST_F(Persistence, WritersInSeveralProcessesLoseNoUpdate) {
  Rec hub = registered("hub");
  constexpr int kWriters = 3, kEach = 60;
  std::vector<Helper> children;
  for (int i = 0; i < kWriters; ++i)
    children.push_back(
        Helper::start({root_, "register", "shared", std::to_string(kEach), "hub", "1"}));
  // This process writes at the same time.
  for (int i = 0; i < kEach; ++i) {
    Rec c = registered("shared");
    ASSERT_EQ(vesk_add_child_component(hub.get(), c.get()), VESK_OK);
  }
  std::multiset<std::string> reported;
  for (Helper &c : children) {
    for (const std::string &l : c.lines()) reported.insert(l);
    EXPECT_EQ(c.finish(), 0);
  }
  EXPECT_EQ(reported.size(), size_t(kWriters * kEach));
  std::set<int> stored = instances_of("shared");
  EXPECT_EQ(stored.size(), size_t((kWriters + 1) * kEach));  // no number given twice
  EXPECT_EQ(*stored.rbegin(), (kWriters + 1) * kEach);
  Vesk_component **kids = vesk_get_child_components(hub.get());
  size_t n = 0;
  while (kids && kids[n]) ++n;
  EXPECT_EQ(n, size_t((kWriters + 1) * kEach));  // every link kept
}

TEST_F(Persistence, ProcessesCreatingTheRegistryAtOnceShareIt) {
  for (int round = 0; round < 3; ++round) {
    std::string root = root_ + "/fresh-" + std::to_string(round);
    std::vector<Helper> children;
    for (int i = 0; i < 4; ++i) children.push_back(Helper::start({root, "register", "first", "5"}));
    for (Helper &c : children) {
      EXPECT_EQ(c.lines().size(), 5u);
      EXPECT_EQ(c.finish(), 0);
    }
    ASSERT_EQ(vesk_set_alternate_root(S(root.c_str())), VESK_OK);
    EXPECT_EQ(instances_of("first").size(), 20u);
    ASSERT_EQ(vesk_set_alternate_root(S(root_.c_str())), VESK_OK);
  }
}

TEST_F(Persistence, KilledWriterLeavesEveryReturnedRegistration) {
  for (size_t kill_after : {1u, 7u, 40u, 150u}) {
    SCOPED_TRACE("killed after " + std::to_string(kill_after));
    std::string root = root_ + "/kill-" + std::to_string(kill_after);
    Helper c = Helper::start({root, "register", "victim", "1000000"});
    std::vector<std::string> seen;
    for (std::string l; seen.size() < kill_after && (l = c.line()) != "<eof>";) seen.push_back(l);
    ASSERT_EQ(seen.size(), kill_after);
    kill(c.pid, SIGKILL);
    for (const std::string &l : c.lines()) seen.push_back(l);
    c.close_stdin();
    close(c.out);
    int status = 0;
    waitpid(c.pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    EXPECT_EQ(integrity(db_path(root)), "ok");
    ASSERT_EQ(vesk_set_alternate_root(S(root.c_str())), VESK_OK);
    std::set<int> stored = instances_of("victim");
    for (const std::string &l : seen) EXPECT_EQ(stored.count(std::stoi(l)), 1u) << l;
    // Still a working registry, numbering on from what was committed.
    Rec next = registered("victim");
    EXPECT_GT(next->instance, *stored.rbegin());
    ASSERT_EQ(vesk_set_alternate_root(S(root_.c_str())), VESK_OK);
  }
}

// A root removed or renamed while this process has its registry open: the
// next operation of every thread is on the registry at the root's path
// (made afresh by a write), as in a process started now, and not on the
// file the process had open.
TEST_F(Storage, ARootRemovedOrRenamedWhileOpenIsTheOneAtItsPathNext) {
  struct Case {
    const char *what;
    std::function<void(const std::string &, const std::string &)> move;
  };
  const Case cases[] = {
      {"removed", [](const std::string &root, const std::string &) { std::filesystem::remove_all(root); }},
      {"renamed", [](const std::string &root, const std::string &to) { std::filesystem::rename(root, to); }},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const std::string root = root_ + "/" + k.what, moved = root + ".moved";
    ASSERT_EQ(vesk_set_alternate_root(S(root.c_str())), VESK_OK);
    Rec before = registered("before");
    // Another thread's connection, open and idle across the move.
    std::promise<void> read_once, moved_now;
    std::vector<std::string> seen_by_other;
    std::thread other([&] {
      EXPECT_THAT(names(vesk_get_all()), ElementsAre("before#1"));
      read_once.set_value();
      moved_now.get_future().wait();
      seen_by_other = names(vesk_get_all());
    });
    read_once.get_future().wait();
    k.move(root, moved);
    moved_now.set_value();
    other.join();
    EXPECT_THAT(seen_by_other, IsEmpty());

    Rec after = registered("after");
    EXPECT_EQ(after->instance, 1);
    EXPECT_THAT(names(vesk_get_all()), ElementsAre("after#1"));
    auto [code, lines] = run({root, "dump"});
    EXPECT_EQ(code, 0);
    ASSERT_EQ(lines.size(), 1u) << "another process sees the write";
    EXPECT_THAT(lines[0], HasSubstr("after#1 "));
    if (std::filesystem::exists(moved)) {
      ASSERT_EQ(vesk_set_alternate_root(S(moved.c_str())), VESK_OK);
      EXPECT_THAT(names(vesk_get_all()), ElementsAre("before#1")) << "the moved registry changed";
    }
  }
}

// A root replaced by another registry just as a process opens it, between
// SQLite's open of the file and the library's note of which file it has
// open: the process's next operation is on the registry now at the root's
// path, not on the file it had opened (noting the one at the path then
// would take the new file for the open one for good).
TEST_F(Storage, ARootReplacedAsItIsOpenedIsTheOneAtItsPathNext) {
  const std::string root = root_ + "/replaced", other = root_ + "/other";
  ASSERT_EQ(vesk_set_alternate_root(S(root.c_str())), VESK_OK);
  registered("a");
  ASSERT_EQ(vesk_set_alternate_root(S(other.c_str())), VESK_OK);
  registered("b");
  registered("c");
  ASSERT_EQ(vesk_set_alternate_root(S(root_.c_str())), VESK_OK);
  vesk_get_all();  // closes this thread's connection to other

  setenv("REGISTRY_HELPER_PAUSE_OPENS", "1", 1);
  Helper reads = Helper::start({root, "get-all-per-line"});
  unsetenv("REGISTRY_HELPER_PAUSE_OPENS");
  ASSERT_EQ(write(reads.in, "\n", 1), 1);
  ASSERT_EQ(reads.line(), "opened 1");
  std::filesystem::rename(root, root + ".old");
  std::filesystem::rename(other, root);
  ASSERT_EQ(write(reads.in, "\n", 1), 1);
  EXPECT_EQ(reads.line(), "get_all 1");  // the file it had opened
  ASSERT_EQ(write(reads.in, "\n", 1), 1);
  EXPECT_EQ(reads.line(), "opened 2");
  ASSERT_EQ(write(reads.in, "\n", 1), 1);
  EXPECT_EQ(reads.line(), "get_all 2");
  EXPECT_EQ(reads.finish(), 0);
}

// The same when the root, or a folder above it, is a symbolic link that is
// pointed elsewhere or taken away while this process has the registry open
// through it: the file the link led to is still where it was, but it is no
// longer the one at the root's path, and the next operation is on the
// registry at the path (made afresh by a write), not on the file the
// process had open.
TEST_F(Storage, ARootReachedThroughALinkIsTheOneAtItsPathWhenTheLinkChanges) {
  struct Case {
    const char *what;
    const char *link;  // relative to the case's folder: the root itself, or a folder above it
    // Changes what `link` leads to; `other` holds another registry ("other#1").
    std::function<void(const std::string &link, const std::string &other)> change;
    bool other_at_path;  // the root's path then leads to the other registry
  };
  namespace fs = std::filesystem;
  const Case cases[] = {
      {"root link pointed at another registry", "root",
       [](const std::string &link, const std::string &other) {
         fs::remove(link);
         fs::create_directory_symlink(other, link);
       },
       true},
      {"root link removed", "root", [](const std::string &link, const std::string &) { fs::remove(link); },
       false},
      {"root link replaced by a folder", "root",
       [](const std::string &link, const std::string &) {
         fs::remove(link);
         fs::create_directory(link);
       },
       false},
      {"link above the root pointed elsewhere", "up",
       [](const std::string &link, const std::string &other) {
         fs::remove(link);
         fs::create_directory(fs::path(other).parent_path() / "up.other");
         fs::create_directory_symlink(fs::path(other).parent_path() / "up.other", link);
       },
       false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const std::string dir = root_ + "/" + std::to_string(&k - cases);
    const std::string first = dir + "/first", other = dir + "/other";
    fs::create_directories(first);
    // The root is dir/root, reached through dir/root or dir/up/root.
    const bool above = std::string(k.link) == "up";
    const std::string link = dir + "/" + k.link;
    const std::string root = above ? link + "/root" : link;
    fs::create_directory_symlink(first, link);
    ASSERT_EQ(run({other, "register", "other", "1"}).first, 0);
    ASSERT_EQ(vesk_set_alternate_root(S(root.c_str())), VESK_OK);
    Rec before = registered("before");
    const std::string first_root = above ? first + "/root" : first;
    ASSERT_TRUE(fs::exists(db_path(first_root)));

    k.change(link, other);
    const std::vector<std::string> at_path =
        k.other_at_path ? std::vector<std::string>{"other#1"} : std::vector<std::string>{};
    EXPECT_EQ(names(vesk_get_all()), at_path) << "a read answered from the file the link led to";
    Rec after = registered("after");
    auto [code, lines] = run({root, "dump"});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(lines.size(), at_path.size() + 1) << "another process does not see the write at the root's path";
    if (!lines.empty()) {
      EXPECT_THAT(lines.back(), HasSubstr("after#1 "));
    }
    auto [old_code, old_lines] = run({first_root, "dump"});
    EXPECT_EQ(old_code, 0);
    EXPECT_EQ(old_lines.size(), 1u) << "the file the link led to changed";
    if (!old_lines.empty()) {
      EXPECT_THAT(old_lines[0], HasSubstr("before#1 "));
    }
  }
  ASSERT_EQ(vesk_set_alternate_root(S(root_.c_str())), VESK_OK);
}

// The same when another file system is mounted on the way to the root while
// the process has the registry open: the root's path then leads to another
// database file, which on a file system of its own may have the same inode
// number as the one the process has open (fresh tmpfs instances number
// their files alike). The child runs in a mount namespace of its own, and
// the test is skipped where it may not make one.
TEST_F(Storage, ARootOnAFileSystemMountedOverWhileOpenIsTheOneAtItsPathNext) {
  enum { kOk = 0, kReadOld = 1, kWroteOld = 2, kSetUp = 3, kNoNamespace = 77, kOtherNumbers = 78 };
  const std::string first = root_ + "/first", other = root_ + "/other", root = root_ + "/root";
  for (const std::string &d : {first, other, root}) std::filesystem::create_directory(d);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0) {
      uid_t uid = getuid();
      gid_t gid = getgid();
      if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(kNoNamespace);
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(kNoNamespace);
    if (mount("tmpfs", first.c_str(), "tmpfs", 0, "size=4m") != 0 ||
        mount("tmpfs", other.c_str(), "tmpfs", 0, "size=4m") != 0)
      _exit(kNoNamespace);
    // Each made the same way, so that the two files have the same number.
    for (const std::string &r : {first, other}) {
      vesk_set_alternate_root(S(r.c_str()));
      if (vesk_register(component(r == first ? "in.first" : "in.other").get()) != VESK_OK) _exit(kSetUp);
    }
    struct stat a, b;
    if (stat(db_path(first).c_str(), &a) != 0 || stat(db_path(other).c_str(), &b) != 0) _exit(kSetUp);
    if (a.st_ino != b.st_ino || a.st_dev == b.st_dev) _exit(kOtherNumbers);
    if (mount(first.c_str(), root.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(kSetUp);
    vesk_set_alternate_root(S(root.c_str()));
    if (names(vesk_get_all()) != std::vector<std::string>{"in.first#1"}) _exit(kSetUp);
    if (mount(other.c_str(), root.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(kSetUp);
    if (names(vesk_get_all()) != std::vector<std::string>{"in.other#1"}) _exit(kReadOld);
    if (vesk_register(component("after").get()) != VESK_OK) _exit(kSetUp);
    vesk_set_alternate_root(S(other.c_str()));
    if (names(vesk_get_all()) != std::vector<std::string>{"in.other#1", "after#1"}) _exit(kWroteOld);
    _exit(kOk);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  switch (WEXITSTATUS(status)) {
    case kNoNamespace:
      GTEST_SKIP() << "no mount namespace for this user";
    case kOtherNumbers:
      GTEST_SKIP() << "the two file systems numbered their files differently";
    default:
      break;
  }
  EXPECT_NE(WEXITSTATUS(status), kReadOld) << "a read answered from the file the mounted-over path led to";
  EXPECT_NE(WEXITSTATUS(status), kWroteOld) << "a write went to the file the mounted-over path led to";
  EXPECT_EQ(WEXITSTATUS(status), kOk);
}

// Files that are not this registry's database: every operation refuses
// them, and they stay exactly as they were.
TEST_F(Storage, ForeignFilesAreRefusedAndLeftAlone) {
  struct Case {
    const char *what;
    std::function<void(const std::string &)> make;
  } cases[] = {
      {"not a database",
       [](const std::string &p) {
         std::ofstream(p) << std::string(8192, 'x') << "this is not a database\n";
       }},
      {"unknown schema version",
       [](const std::string &p) {
         sqlite3 *db;
         sqlite3_open(p.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE component (x); PRAGMA user_version = 99;", 0, 0, 0);
         sqlite3_close(db);
       }},
      {"someone else's database",
       [](const std::string &p) {
         sqlite3 *db;
         sqlite3_open(p.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE mail (body TEXT); INSERT INTO mail VALUES ('hi');", 0, 0, 0);
         sqlite3_close(db);
       }},
      {"someone else's database that carries this library's version numbers",
       [](const std::string &p) {
         sqlite3 *db;
         sqlite3_open(p.c_str(), &db);
         sqlite3_exec(db, "CREATE TABLE component (x); INSERT INTO component VALUES ('hi'); "
                          "PRAGMA user_version = 2;", 0, 0, 0);
         sqlite3_close(db);
       }},
      // SQLite reads a file shorter than its header as an empty database.
      {"a file of one byte", [](const std::string &p) { std::ofstream(p) << "x"; }},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    std::string root = root_ + "/" + std::to_string(&k - cases);
    std::filesystem::create_directories(root + "/var/lib/vesk");
    k.make(db_path(root));
    std::string before = file_bytes(db_path(root));
    ASSERT_FALSE(before.empty());
    ASSERT_EQ(vesk_set_alternate_root(S(root.c_str())), VESK_OK);

    Rec c = component("app");
    EXPECT_EQ(vesk_register(c.get()), VESK_ERR_STORAGE);
    EXPECT_EQ(c->instance, 0);
    c->instance = 1;
    EXPECT_EQ(vesk_get_all(), nullptr);
    Vesk_query q{};
    EXPECT_EQ(vesk_get(&q), nullptr);
    EXPECT_EQ(vesk_unregister(c.get()), VESK_ERR_STORAGE);
    EXPECT_EQ(vesk_set_data(c.get(), S("k"), S("v")), VESK_ERR_STORAGE);
    EXPECT_EQ(vesk_add_compatible_version(c.get(), S("1")), VESK_ERR_STORAGE);
    EXPECT_EQ(vesk_get_child_components(c.get()), nullptr);
    EXPECT_EQ(file_bytes(db_path(root)), before);
    auto [code, lines] = run({root, "dump"});
    EXPECT_EQ(code, 1);
    EXPECT_EQ(file_bytes(db_path(root)), before);
  }
}

// Another database's -wal file beside the registry's (a database put in
// place without removing the old one's -wal file, say): SQLite reads the two
// as one database, of a schema this library does not know, which it refuses.
// Closing the connection must not then copy the other database's pages into
// the registry's file: with that -wal file removed, the registry is back.
// Every read is made by a process of its own, which ends with no other
// connection open, as a read of ledra-browser does.
TEST_F(Storage, AnotherDatabasesWalFileIsNotCopiedIntoTheRegistry) {
  const std::string root = root_ + "/foreign-wal", db = db_path(root);
  std::filesystem::create_directories(root);
  ASSERT_EQ(run({root, "register", "app", "1"}).first, 0);
  sqlite3 *h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(h, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(h);
  std::filesystem::remove(db + "-wal");
  std::filesystem::remove(db + "-shm");

  // The other database's -wal file, copied while it is open: closing it would remove it.
  const std::string other = root_ + "/other.db";
  ASSERT_EQ(sqlite3_open(other.c_str(), &h), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(h, "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                            "CREATE TABLE mail (body TEXT); INSERT INTO mail VALUES ('hi');",
                         nullptr, nullptr, nullptr), SQLITE_OK);
  std::filesystem::copy_file(other + "-wal", db + "-wal");
  sqlite3_close(h);

  const std::string before = file_bytes(db), wal = file_bytes(db + "-wal");
  for (const char *what : {"dump", "register"}) {
    SCOPED_TRACE(what);
    std::vector<std::string> args = {root, what};
    if (std::string(what) == "register") args.insert(args.end(), {"more", "1"});
    EXPECT_EQ(run(args).first, 1);
    // Compared whole, but not printed: the files are binary, and tens of KiB.
    EXPECT_TRUE(file_bytes(db) == before) << "the registry's file was written: " << before.size() << " bytes, now "
                                          << file_bytes(db).size();
    EXPECT_TRUE(file_bytes(db + "-wal") == wal) << "the -wal file changed: " << wal.size() << " bytes, now "
                                                << file_bytes(db + "-wal").size();
  }

  std::filesystem::remove(db + "-wal");
  std::filesystem::remove(db + "-shm");
  auto [code, lines] = run({root, "dump"});
  EXPECT_EQ(code, 0);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("app#1 "));
}

// The rollback journal a child leaves beside db: it begins a write in
// rollback mode and ends without committing it, as a killed program does.
std::string hot_journal_of(const std::string &db, const char *sql) {
  std::filesystem::remove(db + "-journal");
  pid_t pid = fork();
  if (pid == 0) {
    sqlite3 *h = nullptr;
    std::string script = std::string("PRAGMA journal_mode = DELETE; PRAGMA synchronous = OFF; BEGIN; ") + sql;
    if (sqlite3_open(db.c_str(), &h) != SQLITE_OK ||
        sqlite3_exec(h, script.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
      _exit(1);
    _exit(0);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_EQ(status, 0);
  return file_bytes(db + "-journal");
}

// A rollback journal of one record, `page` as the first page of the database
// file `file` (4096-byte pages), with its header and checksum as SQLite
// writes them: what a write of that page alone leaves once synced. A program
// that does not sync (synchronous = OFF) writes 0xffffffff as the count of
// records, which SQLite then reckons from the journal's size.
std::string journal_of_first_page(const std::string &file, const std::string &page, uint32_t records = 1) {
  const uint32_t page_size = 4096, nonce = 0x1234567;
  auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  uint32_t sum = nonce;
  for (int i = int(page_size) - 200; i > 0; i -= 200) sum += uint8_t(page[size_t(i)]);
  std::string journal = std::string("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8) + be32(records) + be32(nonce) +
                        be32(uint32_t(file.size() / page_size)) + be32(512) + be32(page_size);
  journal.resize(512, '\0');
  return journal + be32(1) + page + be32(sum);
}

// A rollback journal beside the registry that is not its own (another
// database's, or an older copy's of the registry, left there when a file
// was put in place): SQLite plays a journal it finds beside a database back
// into it at the first read, which would overwrite committed registrations
// with the other file's pages. The registry refuses it and leaves the files
// as they are; with the journal removed, the registry is back. Its own
// journal, of its switch into WAL mode cut off after the file's first page
// was written, is still played back, and the registry is read and written.
// Every read is made by a process of its own, as a read of ledra-browser is.
TEST_F(Storage, ARollbackJournalNotTheRegistrysOwnIsNotPlayedBackIntoIt) {
  struct Case {
    const char *what;
    std::function<std::string(const std::string &root)> journal;  // made before "more" is registered
  } cases[] = {
      {"another database's",
       [this](const std::string &) {
         const std::string other = root_ + "/other.db";
         sqlite3 *h = nullptr;
         EXPECT_EQ(sqlite3_open(other.c_str(), &h), SQLITE_OK);
         EXPECT_EQ(sqlite3_exec(h, "CREATE TABLE mail (body TEXT); INSERT INTO mail VALUES ('hi');", nullptr,
                                nullptr, nullptr),
                   SQLITE_OK);
         sqlite3_close(h);
         return hot_journal_of(other, "INSERT INTO mail VALUES ('there');");
       }},
      {"an older copy's of the registry",
       [this](const std::string &root) {
         const std::string copy = root_ + "/copy.db";
         std::filesystem::copy_file(db_path(root), copy, std::filesystem::copy_options::overwrite_existing);
         return hot_journal_of(copy, "DELETE FROM component;");
       }},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    const std::string root = root_ + "/" + std::to_string(&k - cases), db = db_path(root);
    std::filesystem::create_directories(root);
    ASSERT_EQ(run({root, "register", "app", "1"}).first, 0);
    const std::string journal = k.journal(root);
    ASSERT_FALSE(journal.empty());
    ASSERT_EQ(run({root, "register", "more", "1"}).first, 0);
    std::ofstream(db + "-journal", std::ios::binary) << journal;

    const std::string before = file_bytes(db);
    for (const char *what : {"dump", "register"}) {
      SCOPED_TRACE(what);
      std::vector<std::string> args = {root, what};
      if (std::string(what) == "register") args.insert(args.end(), {"late", "1"});
      EXPECT_EQ(run(args).first, 1);
      EXPECT_TRUE(file_bytes(db) == before) << "the registry's file was written: " << before.size()
                                            << " bytes, now " << file_bytes(db).size();
      EXPECT_TRUE(file_bytes(db + "-journal") == journal) << "the journal was played back or changed";
    }

    std::filesystem::remove(db + "-journal");
    auto [code, lines] = run({root, "dump"});
    EXPECT_EQ(code, 0);
    EXPECT_THAT(lines, ElementsAre(::testing::StartsWith("app#1 "), ::testing::StartsWith("more#1 ")));
    EXPECT_EQ(integrity(db), "ok");
  }

  // The registry's own, with the journal's header and checksum as SQLite
  // writes them: of its switch into WAL mode cut off after the file's first
  // page was written (that page as it was before, in rollback mode), and of
  // a switch out of WAL mode (an administrator's sqlite3 setting another
  // journal mode) cut off after the journal was synced and before the file
  // was written (that page as the file holds it). That switch first copies
  // the -wal file in and removes it and the -shm file. Either, made by a
  // program that does not sync, leaves the count of records to SQLite.
  struct Own {
    const char *what;
    char mode_before;  // bytes 18 and 19 of the page the journal holds
    bool wal_removed;
    uint32_t records;
  } owns[] = {{"the registry's own switch into WAL mode", 1, false, 1},
              {"a switch out of WAL mode, cut off before the file was written", 2, true, 1},
              {"a switch into WAL mode by a program that does not sync", 1, false, 0xffffffff},
              {"a switch out of WAL mode by a program that does not sync", 2, true, 0xffffffff}};
  for (const Own &k : owns) {
    SCOPED_TRACE(k.what);
    const std::string root = root_ + "/own" + std::to_string(&k - owns), db = db_path(root);
    std::filesystem::create_directories(root);
    ASSERT_EQ(run({root, "register", "app", "1"}).first, 0);
    if (k.wal_removed) {
      std::filesystem::remove(db + "-wal");
      std::filesystem::remove(db + "-shm");
    }
    const std::string file = file_bytes(db);
    ASSERT_EQ(uint8_t(file[16]) << 8 | uint8_t(file[17]), 4096);
    ASSERT_EQ(file.substr(18, 2), std::string("\2\2", 2));
    std::string page = file.substr(0, 4096);
    page[18] = page[19] = k.mode_before;
    std::ofstream(db + "-journal", std::ios::binary) << journal_of_first_page(file, page, k.records);
    auto [code, lines] = run({root, "dump"});
    EXPECT_EQ(code, 0);
    EXPECT_THAT(lines, ElementsAre(::testing::StartsWith("app#1 ")));
    EXPECT_FALSE(std::filesystem::exists(db + "-journal"));
    EXPECT_EQ(run({root, "register", "more", "1"}).first, 0);
    EXPECT_EQ(file_bytes(db).substr(18, 2), std::string("\2\2", 2));
    EXPECT_EQ(integrity(db), "ok");
  }
}

// The same where the registry's database file is a symbolic link: SQLite
// looks for the journal beside the file the link leads to (the database's
// full name, links followed), so that one is the journal to judge, whatever
// lies beside the link.
TEST_F(Storage, ARollbackJournalBesideTheFileALinkLeadsToIsNotPlayedBackIntoIt) {
  const std::string root = root_ + "/linked", db = db_path(root), real = root_ + "/real.db",
                    copy = root_ + "/copy.db";
  std::filesystem::create_directories(root);
  ASSERT_EQ(run({root, "register", "app", "1"}).first, 0);
  // Closed by every program: the file holds every commit, and its -wal and -shm go with the name.
  std::filesystem::rename(db, real);
  std::filesystem::remove(db + "-wal");
  std::filesystem::remove(db + "-shm");
  std::filesystem::create_symlink(real, db);
  std::filesystem::copy_file(real, copy);
  const std::string journal = hot_journal_of(copy, "DELETE FROM component;");
  ASSERT_FALSE(journal.empty());
  ASSERT_EQ(run({root, "register", "more", "1"}).first, 0);
  std::ofstream(real + "-journal", std::ios::binary) << journal;

  const std::string before = file_bytes(real);
  EXPECT_EQ(run({root, "dump"}).first, 1);
  EXPECT_TRUE(file_bytes(real) == before) << "the registry's file was written";
  EXPECT_TRUE(file_bytes(real + "-journal") == journal) << "the journal was played back or changed";
  std::filesystem::remove(real + "-journal");
  auto [code, lines] = run({root, "dump"});
  EXPECT_EQ(code, 0);
  EXPECT_THAT(lines, ElementsAre(::testing::StartsWith("app#1 "), ::testing::StartsWith("more#1 ")));
  EXPECT_EQ(integrity(real), "ok");
}

// A journal of the registry's first page as its switch into WAL mode would
// leave it, but for the database size that page's header gives (which SQLite
// trusts while the header's change counter matches the count it was written
// at): played back, it makes SQLite read the registry as shorter or longer
// than its file, and so damaged. It is refused like another database's, and
// the files are left as they are.
TEST_F(Storage, AJournalOfTheFirstPageGivingAnotherDatabaseSizeIsRefused) {
  for (int change : {-2, 2}) {
    SCOPED_TRACE("database size changed by " + std::to_string(change));
    const std::string root = root_ + "/size" + std::to_string(change), db = db_path(root);
    std::filesystem::create_directories(root);
    ASSERT_EQ(run({root, "register", "app", "1"}).first, 0);
    const std::string file = file_bytes(db);
    ASSERT_EQ(uint8_t(file[16]) << 8 | uint8_t(file[17]), 4096);
    const uint32_t pages = uint32_t(file.size() / 4096), size = pages + uint32_t(change);
    ASSERT_GT(pages, 2u);
    std::string page = file.substr(0, 4096);
    page[18] = page[19] = 1;
    page.replace(28, 4, std::string{char(size >> 24), char(size >> 16), char(size >> 8), char(size)});
    page.replace(92, 4, page.substr(24, 4));  // the size is valid for this change count
    const std::string journal = journal_of_first_page(file, page);
    std::ofstream(db + "-journal", std::ios::binary) << journal;

    EXPECT_EQ(run({root, "dump"}).first, 1);
    EXPECT_TRUE(file_bytes(db) == file) << "the journal was played back into the registry";
    EXPECT_TRUE(file_bytes(db + "-journal") == journal);

    std::filesystem::remove(db + "-journal");
    auto [code, lines] = run({root, "dump"});
    EXPECT_EQ(code, 0);
    EXPECT_THAT(lines, ElementsAre(::testing::StartsWith("app#1 ")));
    EXPECT_EQ(integrity(db), "ok");
  }
}

// Once the last program using the registry has closed it, the database file
// holds every commit: the last connection to close copies the -wal file in.
// A copy of that file alone (a backup made while no program uses the
// registry) is the whole registry.
TEST_F(Storage, TheDatabaseFileAloneHoldsEveryCommitOnceNoProgramHasItOpen) {
  const std::string root = root_ + "/closed", copy = root_ + "/copy";
  std::filesystem::create_directories(root);
  ASSERT_EQ(run({root, "register", "app", "3"}).first, 0);
  std::filesystem::create_directories(copy + "/var/lib/vesk");
  std::filesystem::copy_file(db_path(root), db_path(copy));
  auto [code, lines] = run({copy, "dump"});
  EXPECT_EQ(code, 0);
  ASSERT_EQ(lines.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_THAT(lines[i], ::testing::StartsWith("app#" + std::to_string(i + 1) + " "));
}

TEST_F(Storage, UnusableRootGivesStorageError) {
  std::string file = root_ + "/plain-file";
  std::ofstream(file) << "x";
  std::string db_is_dir = root_ + "/dir-root";
  std::filesystem::create_directories(db_path(db_is_dir));
  for (const std::string &root : {file + "/under", file, db_is_dir}) {
    SCOPED_TRACE(root);
    ASSERT_EQ(vesk_set_alternate_root(S(root.c_str())), VESK_OK);
    Rec c = component("app");
    EXPECT_EQ(vesk_register(c.get()), VESK_ERR_STORAGE);
    EXPECT_EQ(vesk_get_all(), nullptr);
    Vesk_query q{};
    EXPECT_EQ(vesk_get(&q), nullptr);
    c->instance = 1;
    EXPECT_EQ(vesk_get_parent(c.get()), nullptr);
    EXPECT_EQ(vesk_add_child_component(c.get(), c.get()), VESK_ERR_STORAGE);
  }
  EXPECT_EQ(file_bytes(file), "x");
  // A usable root works again afterwards.
  ASSERT_EQ(vesk_set_alternate_root(S(root_.c_str())), VESK_OK);
  EXPECT_EQ(registered("app")->instance, 1);
}

// SQLite opens names of at most 504 bytes, so a root of more than 479 holds
// no registry: a write there fails before it creates anything, and reads
// go on answering as for an empty root.
TEST_F(Storage, ARootTooLongForSQLiteCreatesNothing) {
  auto root_of_length = [&](char first, size_t n) {
    std::string p = root_ + "/" + first;
    while (p.size() + 50 < n) p += std::string(48, 'd') + "/";
    return p + std::string(n - p.size(), 'e');
  };
  const struct {
    size_t length;
    int status;
  } cases[] = {{479, VESK_OK}, {480, VESK_ERR_STORAGE}, {1000, VESK_ERR_STORAGE}};
  for (const auto &k : cases) {
    std::string root = root_of_length(char('a' + (&k - cases)), k.length);
    SCOPED_TRACE(std::to_string(root.size()) + " bytes");
    ASSERT_EQ(root.size(), k.length);
    ASSERT_EQ(vesk_set_alternate_root(S(root.c_str())), VESK_OK);
    Rec c = component("app");
    EXPECT_EQ(vesk_register(c.get()), k.status);
    std::vector<std::string> all = names(vesk_get_all());
    if (k.status == VESK_OK) {
      EXPECT_THAT(all, ElementsAre("app#1"));
    } else {
      EXPECT_THAT(all, IsEmpty());
      std::string first_folder = root.substr(0, root.find('/', root_.size() + 1));
      EXPECT_FALSE(std::filesystem::exists(first_folder)) << "created " << first_folder;
    }
  }

  // What counts is the name SQLite opens: a long spelling of a short root
  // holds a registry, a short link to a long folder does not.
  std::string spelled = root_ + "/short";
  while (spelled.size() < 600) spelled += "/.";
  ASSERT_EQ(vesk_set_alternate_root(S(spelled.c_str())), VESK_OK);
  Rec a = component("app");
  EXPECT_EQ(vesk_register(a.get()), VESK_OK) << spelled.size() << " bytes as spelled";
  std::string far = root_of_length('x', 480);
  std::filesystem::create_directories(far);
  std::string link = root_ + "/link";
  std::filesystem::create_directory_symlink(far, link);
  ASSERT_EQ(vesk_set_alternate_root(S(link.c_str())), VESK_OK);
  Rec b = component("app");
  EXPECT_EQ(vesk_register(b.get()), VESK_ERR_STORAGE);
  EXPECT_FALSE(std::filesystem::exists(far + "/var")) << "created " << far << "/var";
}

TEST_F(Storage, ValuesAreStoredVerbatim) {
  const char *odd[] = {"x'); DROP TABLE component; --", "?1 ?2 %s", "", "naïve ✓", "a\"b\\c"};
  for (const char *v : odd) {
    Rec c = component(v, v, v);
    c->location = S(v);
    ASSERT_EQ(vesk_register(c.get()), VESK_OK) << v;
    ASSERT_EQ(vesk_set_data(c.get(), S(v), S(v)), VESK_OK);
    Vesk_query q{};
    q.id = q.unique_name = q.version = q.location = const_cast<char *>(v);
    Rec found(vesk_get(&q));
    ASSERT_NE(found, nullptr) << v;
    EXPECT_EQ(str(found->unique_name), v);
    EXPECT_EQ(str(vesk_get_data(found.get(), S(v))), v);
  }
  EXPECT_EQ(names(vesk_get_all()).size(), std::size(odd));
  EXPECT_EQ(integrity(db_path(root_)), "ok");
}

// Links whose other end is missing (another program wrote them with foreign
// keys off) are not links the registry would have stored: reads skip them
// and list every component that is there.
TEST_F(Storage, LinksToMissingComponentsAreSkippedByReads) {
  Rec app = registered("app");
  Rec lib = registered("lib");
  Rec lone = registered("lone");
  Rec part = component("part");
  part->parent = ref_to(app.get());
  ASSERT_EQ(vesk_register(part.get()), VESK_OK);
  ASSERT_EQ(vesk_add_required_component(app.get(), lib.get()), VESK_OK);
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path(root_).c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA foreign_keys = OFF", nullptr, nullptr, nullptr), SQLITE_OK);
  // 9001 to 9005 name no component: a child of app, a component app
  // requires, one that requires lib, lone's parent, and a display name.
  const char *dangling =
      "INSERT INTO link (kind, from_seq, to_seq) SELECT 0, 9001, seq FROM component WHERE id = 'app';"
      "INSERT INTO link (kind, from_seq, to_seq) SELECT 1, seq, 9002 FROM component WHERE id = 'app';"
      "INSERT INTO link (kind, from_seq, to_seq) SELECT 1, 9003, seq FROM component WHERE id = 'lib';"
      "INSERT INTO link (kind, from_seq, to_seq) SELECT 0, seq, 9004 FROM component WHERE id = 'lone';"
      "INSERT INTO display_name (seq, pos, lang, name) VALUES (9005, 0, 'en', 'nobody');";
  ASSERT_EQ(sqlite3_exec(db, dangling, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);

  // Each read, whichever way it reaches app, lib and lone, sees only the
  // links between stored components.
  auto check = [](Vesk_component *c) {
    ASSERT_NE(c, nullptr);
    std::string who = str(c->id);
    SCOPED_TRACE(who);
    if (who == "app") {
      EXPECT_THAT(refs(c->children), ElementsAre("part#1"));
      EXPECT_THAT(refs(c->required), ElementsAre("lib#1"));
      EXPECT_THAT(refs(c->dependent), ElementsAre());
    } else if (who == "lib") {
      EXPECT_THAT(refs(c->dependent), ElementsAre("app#1"));
      EXPECT_THAT(refs(c->required), ElementsAre());
    } else if (who == "lone") {
      EXPECT_EQ(c->parent, nullptr);
    } else if (who == "part") {
      ASSERT_NE(c->parent, nullptr);
      EXPECT_EQ(str(c->parent->id), "app");
    }
  };
  Vesk_component **all = vesk_get_all();
  EXPECT_THAT(names(all), ElementsAre("app#1", "lib#1", "lone#1", "part#1"));
  for (Vesk_component **c = all; c && *c; ++c) check(*c);
  for (Vesk_component *c : {app.get(), lib.get(), lone.get()}) {
    Vesk_query q{};
    q.id = c->id;
    Rec found(vesk_get(&q));
    check(found.get());
  }
  EXPECT_THAT(names(vesk_get_child_components(app.get())), ElementsAre("part#1"));
  EXPECT_THAT(names(vesk_get_required_components(app.get())), ElementsAre("lib#1"));
  EXPECT_THAT(names(vesk_get_dependent_components(lib.get())), ElementsAre("app#1"));
  EXPECT_EQ(Rec(vesk_get_parent(lone.get())), nullptr);
  // Writes go on: lone takes a parent in place of the missing one.
  EXPECT_EQ(vesk_set_parent(lone.get(), app.get()), VESK_OK);
  EXPECT_THAT(names(vesk_get_child_components(app.get())), ElementsAre("part#1", "lone#1"));
}

// A repair made by other means may rebuild the tables without their NOT
// NULL constraints and leave a null where the registry always stores text:
// a component's id, a display name's language, a compatible version, a
// data key. Such a row is one the registry would never have stored: every
// read skips it (a component without an id with its links, as a link to a
// missing component is skipped) and answers with the rest, and writes go on.
TEST_F(Storage, RowsWithANullWhereTextBelongsAreSkippedByReads) {
  struct Case {
    const char *what;
    const char *damage;
    const char *english;  // app's display name for "en"
    std::vector<std::string> versions, keys, children, required, all;
  };
  const std::vector<std::string> everyone = {"app#1", "part#1", "f1#1", "f2#1", "f3#1", "lib#1", "user#1"};
  const Case cases[] = {
      {"a display name without a language", "UPDATE display_name SET lang = NULL WHERE name = 'App'",
       "<null>", {"0.8", "0.9"}, {"k1", "k2"}, {"part#1", "lib#1"}, {"lib#1"}, everyone},
      {"a null compatible version", "UPDATE compatible_version SET version = NULL WHERE version = '0.8'",
       "App", {"0.9"}, {"k1", "k2"}, {"part#1", "lib#1"}, {"lib#1"}, everyone},
      {"a data pair without a key", "UPDATE app_data SET key = NULL WHERE key = 'k1'",
       "App", {"0.8", "0.9"}, {"k2"}, {"part#1", "lib#1"}, {"lib#1"}, everyone},
      {"a component without an id", "UPDATE component SET id = NULL WHERE id = 'lib'",
       "App", {"0.8", "0.9"}, {"k1", "k2"}, {"part#1"}, {},
       {"app#1", "part#1", "f1#1", "f2#1", "f3#1", "user#1"}},
  };
  int n = 0;
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    std::string root = root_ + "/" + std::to_string(n++);
    ASSERT_EQ(vesk_set_alternate_root(S(root.c_str())), VESK_OK);
    Rec app = component("app");
    vesk_add_display_name(app.get(), "en", S("App"));
    vesk_add_display_name(app.get(), "de", S("Anwendung"));
    app->backward_compatible = list({S("0.8"), S("0.9")});
    for (Vesk_data *pair : {data("k1", "v1"), data("k2", "v2")}) app->app_data->add_element(app->app_data, pair);
    ASSERT_EQ(vesk_register(app.get()), VESK_OK);
    // part and lib are app's children, three components apart, so that
    // reading them takes the path of scattered rows, not the dense one.
    Rec part = component("part");
    part->parent = ref_to(app.get());
    ASSERT_EQ(vesk_register(part.get()), VESK_OK);
    for (const char *filler : {"f1", "f2", "f3"}) registered(filler);
    Rec lib = component("lib", "2.0", "lib-u");
    lib->parent = ref_to(app.get());
    ASSERT_EQ(vesk_register(lib.get()), VESK_OK);
    Rec user = registered("user");
    ASSERT_EQ(vesk_add_required_component(app.get(), lib.get()), VESK_OK);
    ASSERT_EQ(vesk_add_required_component(user.get(), app.get()), VESK_OK);

    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path(root).c_str(), &db), SQLITE_OK);
    const char *relax =
        "PRAGMA writable_schema = ON;"
        "UPDATE sqlite_master SET sql = replace(sql, ' NOT NULL', '') WHERE type = 'table';";
    ASSERT_EQ(sqlite3_exec(db, relax, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    ASSERT_EQ(sqlite3_open(db_path(root).c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, k.damage, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);

    auto data_keys = [](Vesk_component *c) {
      std::vector<std::string> out;
      for (void *item : items(c->app_data)) out.push_back(str(static_cast<Vesk_data *>(item)->key));
      return out;
    };
    auto check = [&](Vesk_component *c, const char *how) {
      SCOPED_TRACE(how);
      ASSERT_NE(c, nullptr);
      EXPECT_EQ(name(c), "app#1");
      EXPECT_EQ(str(vesk_get_display_name(c, "en")), k.english);
      EXPECT_EQ(str(vesk_get_display_name(c, "de")), "Anwendung");
      EXPECT_EQ(strings(c->backward_compatible), k.versions);
      EXPECT_EQ(data_keys(c), k.keys);
      EXPECT_EQ(refs(c->children), k.children);
      EXPECT_EQ(refs(c->required), k.required);
      EXPECT_THAT(refs(c->dependent), ElementsAre("user#1"));
    };
    Vesk_component **all = vesk_get_all();
    EXPECT_EQ(names(all), k.all);
    check(all && *all ? *all : nullptr, "vesk_get_all");
    Vesk_query q{};
    q.id = app->id;
    Rec found(vesk_get(&q));
    check(found.get(), "vesk_get");
    Rec parent(vesk_get_parent(part.get()));
    check(parent.get(), "vesk_get_parent");
    Vesk_component **required = vesk_get_required_components(user.get());
    check(required && *required ? *required : nullptr, "vesk_get_required_components");
    EXPECT_EQ(names(vesk_get_child_components(app.get())), k.children);
    char **versions = vesk_get_compatible_versions(app.get());
    ASSERT_NE(versions, nullptr);
    std::vector<std::string> listed;
    for (char **v = versions; *v; ++v) listed.push_back(*v);
    EXPECT_EQ(listed, k.versions);
    Vesk_query by_unique{};
    by_unique.unique_name = const_cast<char *>("lib-u");
    Rec lib_found(vesk_get(&by_unique));
    EXPECT_EQ(lib_found != nullptr, k.all.size() == everyone.size());
    // Writes go on, and their records show the same view.
    EXPECT_EQ(vesk_set_data(app.get(), S("k3"), S("v3")), VESK_OK);
    std::vector<std::string> keys = k.keys;
    keys.push_back("k3");
    EXPECT_EQ(data_keys(app.get()), keys);
    EXPECT_EQ(vesk_add_compatible_version(app.get(), S("1.0")), VESK_OK);
    std::vector<std::string> versions_now = k.versions;
    versions_now.push_back("1.0");
    EXPECT_EQ(strings(app->backward_compatible), versions_now);
  }
}

// A component without an id is skipped also where a read takes a range of
// rows at once (children registered one after another), and where it is
// the first of the components a query matches: the whole ones are answered.
TEST_F(Storage, AComponentWithoutAnIdIsSkippedAmongAdjacentChildrenAndByAQuery) {
  Rec app = registered("app");
  Rec first = component("first", "2.0", "shared-u"), second = component("second", "2.0", "shared-u");
  for (Vesk_component *c : {first.get(), second.get()}) {
    c->parent = ref_to(app.get());
    ASSERT_EQ(vesk_register(c), VESK_OK);
  }
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path(root_).c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA writable_schema = ON;"
                         "UPDATE sqlite_master SET sql = replace(sql, ' NOT NULL', '') WHERE type = 'table';",
                         nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
  ASSERT_EQ(sqlite3_open(db_path(root_).c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE component SET id = NULL WHERE id = 'first'", nullptr, nullptr, nullptr),
            SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
  // Opened afresh, as by a program started now: the connection already open
  // would go on taking the columns for NOT NULL, since the change left the
  // schema's version as it was.
  ASSERT_EQ(vesk_set_alternate_root(S((root_ + "/elsewhere").c_str())), VESK_OK);
  ASSERT_EQ(vesk_set_alternate_root(S(root_.c_str())), VESK_OK);

  EXPECT_THAT(names(vesk_get_child_components(app.get())), ElementsAre("second#1"));
  for (const char *criterion : {"unique name", "version"}) {
    SCOPED_TRACE(criterion);
    Vesk_query q{};
    (std::string(criterion) == "version" ? q.version : q.unique_name) =
        const_cast<char *>(std::string(criterion) == "version" ? "2.0" : "shared-u");
    Rec found(vesk_get(&q));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(name(found.get()), "second#1");
  }
}

// The count of instance numbers given out is a row of its own: another
// program may remove it or lower it (below zero, even). A registration then
// still gets a number above every stored instance of its id, never the
// number of one that is registered (which it would replace) nor one that
// is not a valid instance.
TEST_F(Storage, ANewInstanceNumbersOnAboveStoredOnesWhateverTheCountSays) {
  const struct {
    const char *what;
    const char *damage;
  } cases[] = {
      {"count removed", "DELETE FROM last_instance"},
      {"count lowered", "UPDATE last_instance SET last = 1"},
      {"count zero", "UPDATE last_instance SET last = 0"},
      {"count -1", "UPDATE last_instance SET last = -1"},
      {"count negative", "UPDATE last_instance SET last = -3"},
  };
  int n = 0;
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    std::string root = root_ + "/" + std::to_string(n++);
    ASSERT_EQ(vesk_set_alternate_root(S(root.c_str())), VESK_OK);
    Rec one = registered("elem", "1.0"), two = registered("elem", "2.0"), other = registered("other");
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path(root).c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, k.damage, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    Rec next = component("elem", "3.0");
    ASSERT_EQ(vesk_register(next.get()), VESK_OK);
    EXPECT_EQ(next->instance, 3);
    EXPECT_EQ(registered("elem", "4.0")->instance, 4);
    std::vector<std::string> versions;
    for (Vesk_component **all = vesk_get_all(); all && *all; ++all)
      versions.push_back(name(*all) + " " + str((*all)->version));
    EXPECT_THAT(versions, ElementsAre("elem#1 1.0", "elem#2 2.0", "other#1 1.0", "elem#3 3.0", "elem#4 4.0"));
  }
}


// A registry that holds little keeps taking writes where its files have
// little room (a nearly full disk; here a limit on the size of any file
// the process writes, past which its writes fail as on a full disk): the
// -wal file is checkpointed and starts over long before it has filled that
// room with copies of pages that later writes replaced. Writes from one
// thread, and from several whose writes share transactions.
TEST_F(Storage, LittleRoomForTheFilesIsNotFilledByTheWalFile) {
  constexpr rlim_t kRoom = 1 << 20;
  struct Case {
    const char *what;
    int threads;
    int writes_each;
  };
  for (const Case &k : {Case{"one thread", 1, 1500}, Case{"eight threads", 8, 1500}}) {
    SCOPED_TRACE(k.what);
    std::string root = root_ + "/" + std::to_string(k.threads);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Past the limit write() fails with EFBIG, instead of the signal ending the process.
      signal(SIGXFSZ, SIG_IGN);
      rlimit room{kRoom, kRoom};
      if (setrlimit(RLIMIT_FSIZE, &room) != 0) _exit(100);
      vesk_set_alternate_root(S(root.c_str()));
      for (int t = 0; t < k.threads; ++t) {
        Rec c = component(("roomy." + std::to_string(t)).c_str());
        if (vesk_register(c.get()) != VESK_OK) _exit(101);
      }
      std::atomic<int> failed{0};
      std::vector<std::thread> threads;
      for (int t = 0; t < k.threads; ++t)
        threads.emplace_back([&, t] {
          Rec c = component(("roomy." + std::to_string(t)).c_str());
          c->instance = 1;
          for (int i = 0; i < k.writes_each; ++i) {
            std::string value = std::to_string(i) + std::string(200, 'v');
            if (vesk_set_data(c.get(), S("k"), S(value.c_str())) != VESK_OK) ++failed;
          }
        });
      for (auto &t : threads) t.join();
      _exit(std::min(failed.load(), 99));
    }
    EXPECT_EQ(Helper::wait_for(pid, std::chrono::seconds(120)), 0) << "writes that failed (99: 99 or more)";
    struct stat wal;
    ASSERT_EQ(stat((db_path(root) + "-wal").c_str(), &wal), 0);
    EXPECT_LT(wal.st_size, off_t(kRoom)) << "the -wal file filled the room";
    EXPECT_EQ(integrity(db_path(root)), "ok");
  }
}

// A program that calls exit() while another of its threads still uses the
// registry: the library's state outlives the static destructors that exit()
// runs, so that thread's reads still answer, as they did before.
TEST_F(Persistence, ThreadsStillReadWhileTheProgramExits) {
  auto [code, lines] = run({root_, "exit-while-reading", "exiting"});
  EXPECT_EQ(code, 0);
  EXPECT_THAT(lines, ElementsAre("before exit: found 1", "during exit: found 1"));
}

}  // namespace
