// The registry's files: reads create nothing, what the first write creates
// has fixed modes whatever the umask, and a user who may only read the
// registry can read all of it and change none of it.
#include <gmock/gmock.h>
#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <chrono>
#include <thread>

#include "helpers.h"
#include "processes.h"

using namespace vt;
using ::testing::ElementsAre;

namespace {

namespace fs = std::filesystem;
using Access = Registry;

std::string vesk_dir(const std::string &root) { return root + "/var/lib/vesk"; }
std::string db_of(const std::string &root) { return vesk_dir(root) + "/registry.db"; }

// Every path under dir with its mode, as "path mode".
std::vector<std::string> tree(const std::string &dir) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return {"<absent>"};
  for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    struct stat st;
    stat(it->path().c_str(), &st);
    out.push_back(it->path().string() + " " + std::to_string(st.st_mode & 07777));
  }
  std::sort(out.begin(), out.end());
  return out;
}

int mode_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

std::string bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(Access, ReadsOnARootWithoutARegistryCreateNothing) {
  struct Case {
    const char *what;
    std::function<void(const std::string &)> make;
  } cases[] = {
      {"no such directory", [](const std::string &) {}},
      {"an empty directory", [](const std::string &r) { fs::create_directories(r); }},
      {"the directories but no database",
       [](const std::string &r) { fs::create_directories(vesk_dir(r)); }},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    std::string root = root_ + "/" + std::to_string(&k - cases) + "/root";
    k.make(root);
    std::vector<std::string> before = tree(root_);
    ASSERT_EQ(vesk_set_alternate_root(S(root.c_str())), VESK_OK);
    Rec c = component("app");
    c->instance = 1;
    Vesk_query q{};
    EXPECT_EQ(vesk_get(&q), nullptr);
    q.id = const_cast<char *>("app");
    EXPECT_EQ(vesk_get(&q), nullptr);
    EXPECT_THAT(names(vesk_get_all()), ::testing::IsEmpty());
    EXPECT_EQ(vesk_get_child_components(c.get()), nullptr);
    EXPECT_EQ(vesk_get_dependent_components(c.get()), nullptr);
    EXPECT_EQ(vesk_get_required_components(c.get()), nullptr);
    EXPECT_EQ(vesk_get_parent(c.get()), nullptr);
    EXPECT_EQ(vesk_get_data(c.get(), S("key")), nullptr);
    EXPECT_EQ(tree(root_), before);
    // Another process's reads create nothing either.
    Helper h = Helper::start({root, "reads", "app", "1"});
    EXPECT_THAT(h.lines(), ::testing::Contains("get_all 0"));
    EXPECT_EQ(h.finish(), 0);
    EXPECT_EQ(tree(root_), before);
    // The first write creates the registry.
    Rec made = registered("app");
    EXPECT_EQ(made->instance, 1);
    EXPECT_TRUE(fs::is_regular_file(db_of(root)));
    EXPECT_THAT(names(vesk_get_all()), ElementsAre("app#1"));
  }
}

// A database file some other program created and left empty is no
// registry yet: reads answer as the empty one and leave it as it is.
TEST_F(Access, AnEmptyDatabaseFileReadsAsAnEmptyRegistry) {
  fs::create_directories(vesk_dir(root_));
  std::ofstream(db_of(root_)).close();
  Rec c = component("app");
  c->instance = 1;
  EXPECT_THAT(names(vesk_get_all()), ::testing::IsEmpty());
  EXPECT_EQ(vesk_get_parent(c.get()), nullptr);
  EXPECT_EQ(bytes(db_of(root_)), "");
  EXPECT_EQ(registered("app")->instance, 1);
}

TEST_F(Access, CreatedDirectoriesAndFilesHaveFixedModesWhateverTheUmask) {
  for (mode_t mask : {mode_t(0), mode_t(022), mode_t(077), mode_t(0277)}) {
    SCOPED_TRACE("umask " + std::to_string(mask));
    std::string base = root_ + "/u" + std::to_string(mask);
    std::string root = base + "/new/root";
    // An existing directory keeps its mode.
    ASSERT_EQ(mkdir(base.c_str(), 0700), 0);
    ASSERT_EQ(vesk_set_alternate_root(S(root.c_str())), VESK_OK);
    mode_t old = umask(mask);
    Rec c = component("app");
    int status = vesk_register(c.get());
    umask(old);
    ASSERT_EQ(status, VESK_OK);
    EXPECT_EQ(mode_of(base), 0700);
    for (const std::string &d : {base + "/new", root, root + "/var", root + "/var/lib", vesk_dir(root)})
      EXPECT_EQ(mode_of(d), 0755) << d;
    for (const char *suffix : {"", "-wal", "-shm"})
      EXPECT_EQ(mode_of(db_of(root) + suffix), 0644) << suffix;
  }
}

// The other process of the read-only tests runs as nobody, from a copy of
// the helper and the library in a directory it can read.
// Takes (or lets go of) a lock of type on the byte of the -shm file that
// SQLite locks while a process has the WAL index open: a read lock while
// it is open, the write lock while the process alone may rebuild it.
int lock_index(int shm, short type) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 128;
  lock.l_len = 1;
  return fcntl(shm, F_SETLK, &lock);
}

class ReadOnlyUser : public Registry {
 protected:
  void SetUp() override {
    Registry::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a helper as nobody";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
    bin_ = root_ + "/bin";
    fs::create_directories(bin_);
    fs::copy_file(REGISTRY_HELPER, bin_ + "/registry_helper");
    std::string lib = fs::path(REGISTRY_HELPER).parent_path().parent_path().parent_path() /
                      "platform" / "vesk" / "libvesk.so.1";
    fs::copy_file(fs::canonical(lib), bin_ + "/libvesk.so.1");
    ASSERT_EQ(chmod(bin_.c_str(), 0755), 0);
    Helper probe = start_as_nobody({});
    probe.lines();
    if (probe.finish() != 2) GTEST_SKIP() << "cannot run the helper as nobody";
  }
  Helper start_as_nobody(const std::vector<std::string> &args) {
    std::vector<std::string> all = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup",
                                    "--clear-groups",   "env",            "LD_LIBRARY_PATH=" + bin_,
                                    bin_ + "/registry_helper"};
    all.insert(all.end(), args.begin(), args.end());
    return Helper::start_command(all);
  }
  // A registry at root_/r holding the components ids (instance 1 each),
  // which this process then holds no connection to.
  std::string registry_of(const std::vector<std::string> &ids) {
    std::string root = root_ + "/r";
    EXPECT_EQ(vesk_set_alternate_root(S(root.c_str())), VESK_OK);
    for (const std::string &id : ids) Rec c = registered(id.c_str());
    EXPECT_EQ(vesk_set_alternate_root(S(root_.c_str())), VESK_OK);
    vesk_get_all();  // closes this thread's connection to root
    return root;
  }
  // What a program that does not keep the WAL files leaves when it closes
  // the registry last: the database file alone.
  void remove_wal_files(const std::string &root) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(db_of(root).c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "SELECT count(*) FROM component", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    ASSERT_FALSE(fs::exists(db_of(root) + "-wal"));
  }
  // What a program leaves part way through opening or closing the registry:
  // the WAL file there (empty, its commits all in the database file), its
  // index not.
  void leave_wal_without_index(const std::string &root) {
    ASSERT_NO_FATAL_FAILURE(remove_wal_files(root));
    ASSERT_EQ(close(open((db_of(root) + "-wal").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644)), 0);
    ASSERT_FALSE(fs::exists(db_of(root) + "-shm"));
  }
  // The helper as nobody, saying "opened <n>" at each open the library
  // makes and waiting for a line on its stdin to go on.
  Helper start_pausing_opens_as_nobody(const std::vector<std::string> &args) {
    setenv("REGISTRY_HELPER_PAUSE_OPENS", "1", 1);
    Helper h = start_as_nobody(args);
    unsetenv("REGISTRY_HELPER_PAUSE_OPENS");
    return h;
  }
  std::string bin_;
};

std::string dump(const std::string &root) {
  Helper h = Helper::start({root, "dump"});
  std::string all;
  for (const std::string &l : h.lines()) all += l + "\n";
  EXPECT_EQ(h.finish(), 0);
  return all;
}

TEST_F(ReadOnlyUser, ReadsEverythingAndChangesNothing) {
  struct Case {
    const char *what;
    bool wal_files_kept;
  } cases[] = {{"WAL files kept, as this library leaves them", true},
               {"no WAL files, as another program may leave them", false}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    std::string root = root_ + "/r" + std::to_string(&k - cases);
    ASSERT_EQ(vesk_set_alternate_root(S(root.c_str())), VESK_OK);
    Rec a = registered("a");
    Rec b = registered("b");
    ASSERT_EQ(vesk_add_child_component(a.get(), b.get()), VESK_OK);
    ASSERT_EQ(vesk_set_data(a.get(), S("key"), S("value")), VESK_OK);
    ASSERT_EQ(vesk_add_compatible_version(a.get(), S("0.9")), VESK_OK);
    // Close this thread's connection, so that nothing holds the registry open.
    ASSERT_EQ(vesk_set_alternate_root(S(root_.c_str())), VESK_OK);
    vesk_get_all();
    std::string before_dump = dump(root);
    if (!k.wal_files_kept) {
      ASSERT_NO_FATAL_FAILURE(remove_wal_files(root));
    } else {
      ASSERT_TRUE(fs::exists(db_of(root) + "-shm"));
    }
    std::vector<std::string> before_files = tree(root);
    std::string before_db = bytes(db_of(root));

    Helper reads = start_as_nobody({root, "reads", "a", "1"});
    EXPECT_THAT(reads.lines(),
                ElementsAre("get a#1", "get_all 2", "children 1", "dependent 0", "required 0",
                            "parent null", "versions 1", "data_pairs 1", "data value"));
    EXPECT_EQ(reads.finish(), 0);
    Helper writes = start_as_nobody({root, "writes", "a", "1", "b", "1"});
    std::vector<std::string> statuses = writes.lines();
    EXPECT_EQ(statuses.size(), 12u);
    for (const std::string &l : statuses) EXPECT_THAT(l, ::testing::EndsWith(" -5"));
    EXPECT_EQ(writes.finish(), 0);

    EXPECT_EQ(bytes(db_of(root)), before_db);
    EXPECT_EQ(tree(root), before_files);
    EXPECT_EQ(dump(root), before_dump);
  }
}

// A FIFO where the database belongs is no database. SQLite opens a file this
// user may not write for reading only, and opening a FIFO so waits for a
// writer that may never come: reads and writes alike refuse it from its type,
// without opening it, and leave it as it is.
TEST_F(ReadOnlyUser, AFifoWhereTheDatabaseBelongsIsRefusedWithoutWaitingForAWriter) {
  std::string root = root_ + "/fifo";
  fs::create_directories(root + "/var/lib/vesk");
  ASSERT_EQ(mkfifo(db_of(root).c_str(), 0644), 0);
  const std::vector<std::string> before = tree(root);
  const std::vector<std::vector<std::string>> runs = {{root, "dump"}, {root, "register", "a", "1"}};
  for (const std::vector<std::string> &args : runs) {
    SCOPED_TRACE(args[1]);
    Helper h = start_as_nobody(args);
    // Its output stays in the pipe: the helper is not to end of a closed one.
    EXPECT_EQ(Helper::wait_for(h.pid, std::chrono::seconds(10)), 1) << "-2: still waiting after 10 seconds";
    h.finish();
  }
  struct stat st;
  ASSERT_EQ(lstat(db_of(root).c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(tree(root), before);
}

// The first process to open the registry while nothing else has it open
// empties the WAL index and then rebuilds it. A reader who may not write
// the files cannot rebuild it itself, and SQLite tells it so at once: it
// must wait for the rebuild, as for a lock, instead of failing the read.
TEST_F(ReadOnlyUser, ReadWaitsWhileAnotherProcessRebuildsTheWalIndex) {
  std::string root = registry_of({"a"});

  // What that process has done when the reader arrives: the index emptied,
  // and its read lock on the index held (SQLite's lock byte 128 of the
  // -shm file).
  int shm = open((db_of(root) + "-shm").c_str(), O_RDWR);
  ASSERT_GE(shm, 0);
  ASSERT_EQ(ftruncate(shm, 0), 0);
  ASSERT_EQ(lock_index(shm, F_RDLCK), 0);

  setenv("VESK_STANDIN_BUSY_TIMEOUT_MS", "30000", 1);
  Helper reads = start_as_nobody({root, "reads", "a", "1"});
  unsetenv("VESK_STANDIN_BUSY_TIMEOUT_MS");
  // Long enough for the reader to start and meet the empty index.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  close(shm);  // releases the lock
  std::string rebuilt = dump(root);  // a process that may write rebuilds the index
  EXPECT_THAT(rebuilt, ::testing::HasSubstr("a#1"));

  std::vector<std::string> got = reads.lines();
  EXPECT_EQ(reads.finish(), 0);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], "get a#1");
  EXPECT_THAT(got, ::testing::Contains("get_all 1"));
}

// A user who may only read, alone with the WAL index, reads the WAL file
// without it (SQLite cannot trust an index nobody who may write holds
// open). Another program that opens the registry then empties the index
// and rebuilds it at its first read: a read between the two, on the
// connection the reader already has, must wait for the rebuild as the
// first open does, rather than fail.
TEST_F(ReadOnlyUser, AReadOnAnOpenConnectionWaitsWhileAnotherProcessRebuildsTheWalIndex) {
  std::string root = registry_of({"a", "b"});
  setenv("VESK_STANDIN_BUSY_TIMEOUT_MS", "30000", 1);
  Helper reads = start_as_nobody({root, "get-all-per-line"});
  unsetenv("VESK_STANDIN_BUSY_TIMEOUT_MS");
  ASSERT_EQ(write(reads.in, "\n", 1), 1);
  ASSERT_EQ(reads.line(), "get_all 2");

  // What the other program does on opening, as SQLite does it: it finds
  // no other holder of the index (the reader holds no lock on byte 128 of
  // the -shm file), takes that byte's write lock, truncates the file to 3
  // bytes and keeps a read lock on the byte until it has rebuilt the index.
  int shm = open((db_of(root) + "-shm").c_str(), O_RDWR);
  ASSERT_GE(shm, 0);
  ASSERT_EQ(lock_index(shm, F_WRLCK), 0) << "the reader holds the index: " << std::strerror(errno);
  ASSERT_EQ(ftruncate(shm, 3), 0);
  ASSERT_EQ(lock_index(shm, F_RDLCK), 0);

  ASSERT_EQ(write(reads.in, "\n", 1), 1);
  // Long enough for the reader to meet the emptied index.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  close(shm);
  EXPECT_THAT(dump(root), ::testing::HasSubstr("b#1"));  // a process that may write rebuilds the index
  EXPECT_EQ(reads.line(), "get_all 2");
  reads.close_stdin();
  EXPECT_EQ(reads.finish(), 0);
}

// A descriptor of the test's own, closed however the test ends.
struct ClosedAtEnd {
  int fd;
  ~ClosedAtEnd() { close(fd); }
};

// The wait for that rebuild ends with the busy timeout, as a wait for a
// lock does, on a connection already open and on one checking the file
// after its open: a read whose index is never rebuilt (the program that
// emptied it stopped before its rebuild) fails then rather than wait for
// ever.
TEST_F(ReadOnlyUser, AWaitForTheWalIndexToBeRebuiltEndsWithTheBusyTimeout) {
  std::string root = registry_of({"a", "b"});
  for (bool open_first : {true, false}) {
    SCOPED_TRACE(open_first ? "a read on an open connection" : "a connection checking the file");
    int shm = open((db_of(root) + "-shm").c_str(), O_RDWR);
    ASSERT_GE(shm, 0);
    ClosedAtEnd closing{shm};
    if (!open_first) {
      ASSERT_EQ(ftruncate(shm, 3), 0);  // emptied before the reader opens
    }
    setenv("VESK_STANDIN_BUSY_TIMEOUT_MS", "300", 1);
    if (!open_first) setenv("REGISTRY_HELPER_PAUSE_SCHEMA_CHECKS", "1", 1);
    Helper reads = start_as_nobody({root, "get-all-per-line"});
    unsetenv("REGISTRY_HELPER_PAUSE_SCHEMA_CHECKS");
    unsetenv("VESK_STANDIN_BUSY_TIMEOUT_MS");
    ASSERT_EQ(write(reads.in, "\n", 1), 1);
    if (open_first) {
      ASSERT_EQ(reads.line(), "get_all 2");
      ASSERT_EQ(lock_index(shm, F_WRLCK), 0) << "the reader holds the index: " << std::strerror(errno);
      ASSERT_EQ(ftruncate(shm, 3), 0);
    } else {
      ASSERT_EQ(reads.line(), "checking schema");
    }
    ASSERT_EQ(lock_index(shm, F_RDLCK), 0);  // held by a program that never rebuilds the index
    ASSERT_EQ(write(reads.in, "\n", 1), 1);
    // Ten times the timeout: the read has given up by now. The index is then
    // rebuilt, so that a read still waiting would answer in full instead.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ASSERT_EQ(lock_index(shm, F_UNLCK), 0);
    EXPECT_THAT(dump(root), ::testing::HasSubstr("b#1"));
    EXPECT_EQ(reads.line(), "get_all null");
    reads.close_stdin();
    EXPECT_EQ(reads.finish(), 0);
  }
}

// A program that opens the registry empties the WAL index before it takes
// the index's lock for good and rebuilds it; one that ends in between
// leaves it empty, and a reader alone with the index then reads without it.
// The next program to open the registry rebuilds the index, and a reader's
// check of what the file holds, its connection's next read, may meet the
// index still empty then, with no file changed since it opened: it waits
// for the rebuild as the open does.
TEST_F(ReadOnlyUser, AConnectionCheckingTheFileWaitsWhileAnotherProcessRebuildsTheWalIndex) {
  std::string root = registry_of({"a", "b"});
  int shm = open((db_of(root) + "-shm").c_str(), O_RDWR);
  ASSERT_GE(shm, 0);
  ClosedAtEnd closing{shm};
  ASSERT_EQ(ftruncate(shm, 3), 0);  // as SQLite empties it

  setenv("VESK_STANDIN_BUSY_TIMEOUT_MS", "30000", 1);
  setenv("REGISTRY_HELPER_PAUSE_SCHEMA_CHECKS", "1", 1);
  Helper reads = start_as_nobody({root, "get-all-per-line"});
  unsetenv("REGISTRY_HELPER_PAUSE_SCHEMA_CHECKS");
  unsetenv("VESK_STANDIN_BUSY_TIMEOUT_MS");
  ASSERT_EQ(write(reads.in, "\n", 1), 1);
  ASSERT_EQ(reads.line(), "checking schema");

  // The next program has opened the registry: its read lock on byte 128 of
  // the -shm file, held until it has rebuilt the index.
  ASSERT_EQ(lock_index(shm, F_RDLCK), 0);
  ASSERT_EQ(write(reads.in, "\n", 1), 1);
  // Long enough for the reader to meet the empty index.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_EQ(lock_index(shm, F_UNLCK), 0);
  EXPECT_THAT(dump(root), ::testing::HasSubstr("b#1"));  // a process that may write rebuilds the index
  EXPECT_EQ(reads.line(), "get_all 2");
  reads.close_stdin();
  EXPECT_EQ(reads.finish(), 0);
}

// A user who may only read, finding no WAL files, reads the database file
// alone and takes no lock on it. Other programs that open and close the
// registry meanwhile write their commits into that file as they close: a
// read during which the file changed is made again, so no answer mixes
// their commits.
TEST_F(ReadOnlyUser, AReadOfTheFileAloneNeverMixesCommits) {
  std::string root = registry_of({"seed"});
  auto exec = [&](const std::string &sql) {
    // Each time a program that keeps no WAL files: closing removes them.
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(db_of(root).c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  };
  exec("UPDATE component SET vendor = 'g0'; "
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000) "
       "INSERT INTO component (id, instance, component_type, vendor) SELECT 'c' || i, 1, 3, 'g0' FROM n");
  ASSERT_FALSE(fs::exists(db_of(root) + "-wal"));

  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int g = 1; !done.load(); ++g) {
      exec("UPDATE component SET vendor = 'g" + std::to_string(g) + "'");
      // Readers then find the file alone, as between two such programs.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  // One read a process: a process that has opened the registry keeps the
  // WAL files from being removed while it lives.
  std::map<std::string, int> answers;
  for (int i = 0; i < 40; ++i) {
    Helper reads = start_as_nobody({root, "vendors", "1"});
    for (const std::string &l : reads.lines()) ++answers[l];
    EXPECT_EQ(reads.finish(), 0);
  }
  done.store(true);
  writer.join();
  EXPECT_THAT(answers, ElementsAre(std::pair<const std::string, int>("mixed 0 null 0 fewest 30001", 40)));
}

// Another program may be part way through rewriting the file (a checkpoint
// copying pages into it) just as a user who may only read opens it alone:
// what that open finds, an error or no registry at all, is not an answer
// while the file is changing, and the open is made again.
TEST_F(ReadOnlyUser, AFileChangingAsItIsOpenedAloneIsOpenedAgain) {
  std::string root = registry_of({"a", "b", "c"});
  ASSERT_NO_FATAL_FAILURE(remove_wal_files(root));
  const std::string whole = bytes(db_of(root));
  auto rewrite = [&](const std::string &content) {
    std::fstream f(db_of(root), std::ios::in | std::ios::out | std::ios::binary);
    f.write(content.data(), std::streamsize(content.size()));
    ASSERT_TRUE(f.flush());
  };
  Helper reads = start_pausing_opens_as_nobody({root, "vendors", "1"});
  auto go_on = [&] { ASSERT_EQ(write(reads.in, "\n", 1), 1); };

  // Paused at the first open of the file alone, before reading it.
  std::string l = reads.line();
  while (l.rfind("opened", 0) == 0 && l.find("alone") == std::string::npos) go_on(), l = reads.line();
  ASSERT_THAT(l, ::testing::MatchesRegex("opened [0-9]+ alone"));
  rewrite(std::string(100, '\0'));  // its first page, part way through being written
  go_on();
  // Whole again by whatever the library opens next.
  l = reads.line();
  bool whole_again = false;
  for (; l.rfind("opened", 0) == 0; l = reads.line()) {
    if (!whole_again) rewrite(whole), whole_again = true;
    go_on();
  }
  EXPECT_EQ(l, "mixed 0 null 0 fewest 3");
  EXPECT_EQ(reads.finish(), 0);
  if (!whole_again) rewrite(whole);
  EXPECT_TRUE(bytes(db_of(root)) == whole) << "the reader changed the file";
}

// SQLite makes a WAL file before its index when another program opens the
// registry, and removes it after the index when that program closes it
// last. A user who may only read cannot make the index, and fails to open
// the registry between the two: that is the files changing, not the
// registry, and the open is made again.
TEST_F(ReadOnlyUser, AWalFileWithoutItsIndexIsWaitedFor) {
  std::string root = registry_of({"a", "b", "c"});
  ASSERT_NO_FATAL_FAILURE(leave_wal_without_index(root));
  const std::string wal = db_of(root) + "-wal";

  Helper reads = start_pausing_opens_as_nobody({root, "vendors", "1"});
  auto go_on = [&] { ASSERT_EQ(write(reads.in, "\n", 1), 1); };

  // The first open meets the WAL file alone; the program then finishes
  // closing before the next one.
  std::string l = reads.line();
  ASSERT_THAT(l, ::testing::MatchesRegex("opened [0-9]+"));
  go_on();
  bool removed = false;
  for (l = reads.line(); l.rfind("opened", 0) == 0; l = reads.line()) {
    if (!removed) {
      ASSERT_EQ(unlink(wal.c_str()), 0);
      removed = true;
    }
    go_on();
  }
  EXPECT_EQ(l, "mixed 0 null 0 fewest 3");
  EXPECT_EQ(reads.finish(), 0);
}

// A program that ended between making the WAL file and its index leaves
// the WAL file alone for good: a reader that waited for the index in vain
// fails its later operations at once rather than wait each time again.
TEST_F(ReadOnlyUser, AWalFileWithoutItsIndexIsWaitedForOnce) {
  std::string root = registry_of({"a"});
  ASSERT_NO_FATAL_FAILURE(leave_wal_without_index(root));

  setenv("VESK_STANDIN_BUSY_TIMEOUT_MS", "200", 1);
  Helper reads = start_pausing_opens_as_nobody({root, "reads", "a", "1"});
  unsetenv("VESK_STANDIN_BUSY_TIMEOUT_MS");
  // The opens before each answer.
  std::vector<std::pair<std::string, int>> answers;
  int opens = 0;
  for (std::string l = reads.line(); l != "<eof>"; l = reads.line()) {
    if (l.rfind("opened", 0) == 0) {
      ++opens;
      ASSERT_EQ(write(reads.in, "\n", 1), 1);
    } else {
      answers.emplace_back(l, opens);
      opens = 0;
    }
  }
  EXPECT_EQ(reads.finish(), 0);
  ASSERT_GE(answers.size(), 2u);
  EXPECT_EQ(answers[0].first, "get null");
  EXPECT_GT(answers[0].second, 1) << "the first read did not wait for the index";
  for (size_t i = 1; i < answers.size(); ++i) {
    SCOPED_TRACE(answers[i].first);
    EXPECT_LE(answers[i].second, 1) << "waited again for the same files";
  }
}

// On a file system mounted read-only nobody can make the index: the open
// fails at once rather than wait for it.
TEST_F(ReadOnlyUser, AWalFileWithoutItsIndexOnAReadOnlyMountIsNotWaitedFor) {
  std::string root = registry_of({"a"});
  ASSERT_NO_FATAL_FAILURE(leave_wal_without_index(root));
  std::string ro = root_ + "/ro";
  fs::create_directories(ro);
  if (mount(root.c_str(), ro.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{ro};
  ASSERT_EQ(mount(nullptr, ro.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);

  Helper reads = start_pausing_opens_as_nobody({ro, "vendors", "1"});
  ASSERT_THAT(reads.line(), ::testing::MatchesRegex("opened [0-9]+"));
  ASSERT_EQ(write(reads.in, "\n", 1), 1);
  // No second open: the answer follows the first one.
  EXPECT_EQ(reads.line(), "mixed 0 null 1 fewest -1");
  reads.close_stdin();
  EXPECT_EQ(reads.finish(), 0);
}

// A registry copied with its times from a machine whose clock runs ahead:
// a file time in the future says nothing about the file changing now.
TEST_F(ReadOnlyUser, AFileTimeAheadOfTheClockDoesNotStopTheRead) {
  std::string root = registry_of({"a"});
  ASSERT_NO_FATAL_FAILURE(remove_wal_files(root));
  timespec ahead[2] = {{time(nullptr) + 3600, 0}, {time(nullptr) + 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, db_of(root).c_str(), ahead, 0), 0);

  setenv("VESK_STANDIN_BUSY_TIMEOUT_MS", "2000", 1);
  Helper reads = start_as_nobody({root, "reads", "a", "1"});
  unsetenv("VESK_STANDIN_BUSY_TIMEOUT_MS");
  std::vector<std::string> got = reads.lines();
  EXPECT_EQ(reads.finish(), 0);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], "get a#1");
  EXPECT_THAT(got, ::testing::Contains("get_all 1"));
}

// Another program may switch the registry to a rollback journal and stop
// in the middle of a write, leaving uncommitted pages in the file and the
// journal that undoes them. A user who may not write cannot undo them, and
// must not read them: the read fails until a user who may write has.
TEST_F(ReadOnlyUser, ReadFailsRatherThanSeeAWriteNeverCommitted) {
  std::vector<std::string> ids;
  for (int i = 0; i < 200; ++i) ids.push_back("c" + std::to_string(i));
  std::string root = registry_of(ids);

  // The interrupted write, copied with its journal while it is under way.
  std::string stopped = root_ + "/stopped";
  fs::create_directories(vesk_dir(stopped));
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(db_of(root).c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA journal_mode = DELETE; PRAGMA cache_size = 10; BEGIN; "
                         "UPDATE component SET vendor = hex(randomblob(2000));",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  fs::copy_file(db_of(root), db_of(stopped));
  ASSERT_TRUE(fs::exists(db_of(root) + "-journal"));
  fs::copy_file(db_of(root) + "-journal", db_of(stopped) + "-journal");
  ASSERT_EQ(sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  ASSERT_NE(bytes(db_of(stopped)), bytes(db_of(root))) << "the write never reached the file";
  for (const auto &entry : fs::recursive_directory_iterator(stopped))
    fs::permissions(entry.path(), entry.is_directory() ? fs::perms(0755) : fs::perms(0644));
  fs::permissions(stopped, fs::perms(0755));
  std::vector<std::string> before = tree(stopped);
  std::string before_db = bytes(db_of(stopped));

  Helper reads = start_as_nobody({stopped, "reads", "c0", "1"});
  std::vector<std::string> got = reads.lines();
  EXPECT_EQ(reads.finish(), 0);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], "get null");
  EXPECT_THAT(got, ::testing::Contains("get_all null"));
  EXPECT_EQ(tree(stopped), before);
  EXPECT_EQ(bytes(db_of(stopped)), before_db);

  // A user who may write undoes it, and every component reads as committed.
  std::string committed = dump(root);
  EXPECT_THAT(committed, ::testing::HasSubstr("c199#1"));
  EXPECT_EQ(dump(stopped), committed);
}

// A process that opened the registry while it could only read it (a
// service started before its file system was made writable, or before the
// files were given to its user) writes once it may: its writes were refused
// until the thread ended. SQLite shares one WAL index among a process's
// connections, read-only while another thread's connection opened before
// holds it: writes wait for that thread's next operation.
TEST_F(ReadOnlyUser, AReaderWritesOnceTheFilesBecomeItsOwn) {
  std::string root = registry_of({"a"});
  Helper h = start_as_nobody({root, "read-then-register", "b"});
  EXPECT_EQ(h.line(), "get_all 1");
  EXPECT_EQ(h.line(), "register -5") << "nobody may not write yet";
  struct passwd *nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  for (const std::string &f : {vesk_dir(root), db_of(root), db_of(root) + "-wal", db_of(root) + "-shm"})
    ASSERT_EQ(chown(f.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << f;
  h.close_stdin();
  EXPECT_EQ(h.line(), "register -5") << "the other thread's connection holds the index read-only";
  EXPECT_EQ(h.line(), "register 0") << "once the other thread has read again";
  EXPECT_EQ(h.finish(), 0);
  EXPECT_THAT(dump(root), ::testing::HasSubstr("b#1"));
}

}  // namespace
