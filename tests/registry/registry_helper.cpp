// A second process for the registry tests: registers or lists components
// under a given root and reports on stdout, one line per result, written
// straight to the pipe so that nothing reported is lost when it is killed.
#include <dlfcn.h>
#include <sqlite3.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "vesk_standin.h"

namespace {

void say(const std::string &line) {
  std::string out = line + "\n";
  const char *p = out.data();
  size_t left = out.size();
  while (left) {
    ssize_t n = write(1, p, left);
    if (n <= 0) _exit(3);
    p += n;
    left -= size_t(n);
  }
}

std::string str(const char *s) { return s ? s : "-"; }

std::string name_of(const Vesk_component *c) {
  return str(c->id) + "#" + std::to_string(c->instance);
}

std::string refs(Vesk_list *l) {
  std::string out = "[";
  l->reset_iterator(l);
  while (l->has_more_elements(l)) {
    auto *i = static_cast<Vesk_instance *>(l->next_element(l));
    out += (out.size() > 1 ? " " : "") + str(i->id) + "#" + std::to_string(i->instance);
  }
  return out + "]";
}

Vesk_component *fresh(const char *id) {
  Vesk_component *c = vesk_create_component(strdup(id));
  c->version = strdup("1.0");
  c->children = _vesk_list_create();
  c->required = _vesk_list_create();
  c->dependent = _vesk_list_create();
  c->app_data = _vesk_list_create();
  return c;
}

// register <id> <count> [<parent id> <parent instance>]
int register_many(int argc, char **argv) {
  if (argc < 2) return 2;
  long count = std::atol(argv[1]);
  Vesk_component *parent = nullptr;
  if (argc >= 4) {
    parent = fresh(argv[2]);
    parent->instance = std::atoi(argv[3]);
  }
  for (long i = 0; i < count; ++i) {
    Vesk_component *c = fresh(argv[0]);
    int status = vesk_register(c);
    if (status == VESK_OK && parent) status = vesk_add_child_component(parent, c);
    if (status != VESK_OK) {
      say("fail " + std::to_string(status));
      return 1;
    }
    say(std::to_string(c->instance));
    vesk_free_component(c);
  }
  vesk_free_component(parent);
  return 0;
}

int dump() {
  Vesk_component **all = vesk_get_all();
  if (!all) return 1;
  for (; *all; ++all) {
    Vesk_component *c = *all;
    std::string line = str(c->id) + "#" + std::to_string(c->instance) + " v=" + str(c->version) +
                       " type=" + std::to_string(c->component_type) + " vendor=" + str(c->vendor) +
                       " name=" + str(vesk_get_display_name(c, "en")) +
                       " parent=" + (c->parent ? str(c->parent->id) : "-") +
                       " children=" + refs(c->children) + " required=" + refs(c->required) +
                       " dependent=" + refs(c->dependent) + " versions=[";
    char **v = vesk_get_compatible_versions(c);
    for (int i = 0; v && v[i]; ++i) line += std::string(i ? " " : "") + v[i];
    line += "] data=[";
    Vesk_data **d = vesk_get_data_pairs(c);
    for (int i = 0; d && d[i]; ++i) line += std::string(i ? " " : "") + str(d[i]->key) + "=" + str(d[i]->value);
    say(line + "]");
  }
  return 0;
}

// Reads stdin up to the end of the next line; false once it has closed.
bool wait_for_line() {
  char ch;
  ssize_t n;
  while ((n = read(0, &ch, 1)) == 1 && ch != '\n') {
  }
  return n == 1;
}

// Blocks until the test closes our stdin: all helpers started with one
// pipe then begin together.
void wait_for_stdin_eof() {
  char buf[64];
  while (read(0, buf, sizeof buf) > 0) {
  }
}

// hold-write-lock: holds the database's write lock, as another program
// would, until stdin closes; says "held" once it has it. Uses SQLite
// directly, not this library.
int hold_write_lock(const std::string &root) {
  std::string path = root + "/var/lib/vesk/registry.db";
  sqlite3 *db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
      sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    say(std::string("fail ") + sqlite3_errmsg(db));
    return 1;
  }
  say("held");
  wait_for_stdin_eof();
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return 0;
}

Vesk_component *lookup(const char *id, int instance) {
  Vesk_component *c = fresh(id);
  c->instance = instance;
  return c;
}

std::string count(Vesk_component **a) {
  if (!a) return "null";
  int n = 0;
  while (a[n]) ++n;
  return std::to_string(n);
}

// get-all-per-line: for each line on stdin, until it closes, reads the
// whole registry and says "get_all <count>" ("get_all null" when it failed).
int get_all_per_line() {
  while (wait_for_line()) say("get_all " + count(vesk_get_all()));
  return 0;
}

// read-then-register <id>: this thread and another read; this thread
// registers id, and once stdin closes registers it twice more, the second
// time after the other thread has read again. One line each:
// "get_all <count>", "register <status>".
int read_then_register(const char *id) {
  std::mutex mu;
  std::condition_variable cv;
  int step = 0;  // 1: the other thread has read; 2: read again, please; 3: done
  auto until = [&](int s) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return step >= s; });
  };
  auto to = [&](int s) {
    std::lock_guard<std::mutex> lock(mu);
    step = s;
    cv.notify_all();
  };
  std::thread other([&] {
    Vesk_component **all = vesk_get_all();
    (void)all;
    to(1);
    until(2);
    vesk_get_all();
    to(3);
  });
  until(1);
  say("get_all " + count(vesk_get_all()));
  auto reg = [&] {
    Vesk_component *c = fresh(id);
    say("register " + std::to_string(vesk_register(c)));
    vesk_free_component(c);
  };
  reg();
  wait_for_stdin_eof();
  reg();
  to(2);
  until(3);
  reg();
  other.join();
  return 0;
}

// reads <id> <instance>: every read operation on that component, one line
// each: "<operation> <result>".
int reads(int argc, char **argv) {
  if (argc < 2) return 2;
  Vesk_component *c = lookup(argv[0], std::atoi(argv[1]));
  Vesk_query q{};
  q.id = c->id;
  Vesk_component *got = vesk_get(&q);
  say(std::string("get ") + (got ? name_of(got) : "null"));
  vesk_free_component(got);
  say("get_all " + count(vesk_get_all()));
  say("children " + count(vesk_get_child_components(c)));
  say("dependent " + count(vesk_get_dependent_components(c)));
  say("required " + count(vesk_get_required_components(c)));
  Vesk_component *parent = vesk_get_parent(c);
  say(std::string("parent ") + (parent ? name_of(parent) : "null"));
  vesk_free_component(parent);
  char **v = vesk_get_compatible_versions(c);
  int nv = 0;
  while (v && v[nv]) ++nv;
  say("versions " + (v ? std::to_string(nv) : std::string("null")));
  Vesk_data **d = vesk_get_data_pairs(c);
  int nd = 0;
  while (d && d[nd]) ++nd;
  say("data_pairs " + (d ? std::to_string(nd) : std::string("null")));
  say("data " + str(vesk_get_data(c, strdup("key"))));
  vesk_free_component(c);
  return 0;
}

// vendors <reads>: reads every component that many times, and reports
// how many answers were missing, how many held more than one vendor, and
// the fewest components an answer held: "mixed <n> null <n> fewest <n>".
int vendors(int argc, char **argv) {
  if (argc < 1) return 2;
  long mixed = 0, null = 0, fewest = -1;
  for (long i = std::atol(argv[0]); i > 0; --i) {
    Vesk_component **all = vesk_get_all();
    if (!all) {
      ++null;
      continue;
    }
    long n = 0;
    bool one_vendor = true;
    for (Vesk_component **c = all; *c; ++c, ++n) one_vendor = one_vendor && str((*c)->vendor) == str(all[0]->vendor);
    if (!one_vendor) ++mixed;
    if (fewest < 0 || n < fewest) fewest = n;
  }
  say("mixed " + std::to_string(mixed) + " null " + std::to_string(null) + " fewest " + std::to_string(fewest));
  return 0;
}

// writes <id> <instance> <other id> <other instance>: every write
// operation, one line each: "<operation> <status>".
int writes(int argc, char **argv) {
  if (argc < 4) return 2;
  Vesk_component *c = lookup(argv[0], std::atoi(argv[1]));
  Vesk_component *o = lookup(argv[2], std::atoi(argv[3]));
  Vesk_component *n = fresh("helper.new");
  auto line = [](const char *op, int status) { say(std::string(op) + " " + std::to_string(status)); };
  line("register", vesk_register(n));
  line("set_data", vesk_set_data(c, strdup("key"), strdup("changed")));
  line("add_version", vesk_add_compatible_version(c, strdup("9.9")));
  line("remove_version", vesk_remove_compatible_version(c, strdup("1.0")));
  line("add_child", vesk_add_child_component(c, o));
  line("remove_child", vesk_remove_child_component(o, c));
  line("add_dependent", vesk_add_dependent_component(c, o));
  line("remove_dependent", vesk_remove_dependent_component(c, o));
  line("add_required", vesk_add_required_component(c, o));
  line("remove_required", vesk_remove_required_component(c, o));
  line("set_parent", vesk_set_parent(o, c));
  line("unregister", vesk_unregister(c));
  vesk_free_component(n);
  vesk_free_component(o);
  vesk_free_component(c);
  return 0;
}

}  // namespace

// With REGISTRY_HELPER_PAUSE_OPENS set, every connection the library opens
// says "opened <n>" ("opened <n> alone" for the database file read without
// its WAL files) and waits for a line on stdin first, so that a test can
// change the files at that moment.
extern "C" int sqlite3_open_v2(const char *name, sqlite3 **db, int flags, const char *vfs) {
  using Open = int (*)(const char *, sqlite3 **, int, const char *);
  static Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "sqlite3_open_v2"));
  int rc = real(name, db, flags, vfs);
  if (std::getenv("REGISTRY_HELPER_PAUSE_OPENS")) {
    static int opened = 0;
    say("opened " + std::to_string(++opened) + (std::strstr(name, "immutable=1") ? " alone" : ""));
    wait_for_line();
  }
  return rc;
}

// With REGISTRY_HELPER_PAUSE_SCHEMA_CHECKS set, each connection the library
// opens says "checking schema" once its open has read the file, before it
// checks what the file holds, and waits for a line on stdin first.
extern "C" int sqlite3_prepare_v3(sqlite3 *db, const char *sql, int bytes, unsigned flags,
                                  sqlite3_stmt **stmt, const char **tail) {
  using Prepare = int (*)(sqlite3 *, const char *, int, unsigned, sqlite3_stmt **, const char **);
  static Prepare real = reinterpret_cast<Prepare>(dlsym(RTLD_NEXT, "sqlite3_prepare_v3"));
  if (std::getenv("REGISTRY_HELPER_PAUSE_SCHEMA_CHECKS") && sql && !std::strcmp(sql, "PRAGMA user_version")) {
    say("checking schema");
    wait_for_line();
  }
  return real(db, sql, bytes, flags, stmt, tail);
}

// exit-while-reading <id>: registers <id> with a child, reads both back
// (the first read of each kind prepares what the library keeps for it),
// then calls exit() while another thread has yet to read them; that thread
// reads them from a handler that exit() runs after the library's static
// destructors, as a thread still running then would, and reports
// "found <children>" or "missing" for each operation.
std::mutex late_mu;
std::condition_variable late_cv;
bool late_go = false, late_done = false;
std::string late_id;

void late_reads() {
  {
    std::lock_guard<std::mutex> lock(late_mu);
    late_go = true;
  }
  late_cv.notify_all();
  std::unique_lock<std::mutex> lock(late_mu);
  late_cv.wait(lock, [] { return late_done; });
}

int exit_while_reading(const char *id) {
  // Before the library's first reads, so that it runs after what they leave
  // for exit() to destroy.
  std::atexit(late_reads);
  late_id = id;
  Vesk_component *parent = fresh(id);
  Vesk_component *child = fresh((std::string(id) + ".child").c_str());
  if (vesk_register(parent) != VESK_OK || vesk_register(child) != VESK_OK ||
      vesk_add_child_component(parent, child) != VESK_OK)
    return 1;
  vesk_free_component(child);
  auto read = [] {
    Vesk_query q{};
    q.id = const_cast<char *>(late_id.c_str());
    q.instance = 1;
    Vesk_component *c = vesk_get(&q);
    Vesk_component **children = c ? vesk_get_child_components(c) : nullptr;
    int n = 0;
    while (children && children[n]) ++n;
    if (c) vesk_free_component(c);
    return children ? "found " + std::to_string(n) : std::string("missing");
  };
  say("before exit: " + read());
  vesk_free_component(parent);
  std::thread([&] {
    std::unique_lock<std::mutex> lock(late_mu);
    late_cv.wait(lock, [] { return late_go; });
    lock.unlock();
    say("during exit: " + read());
    lock.lock();
    late_done = true;
    late_cv.notify_all();
  }).detach();
  std::exit(0);
}

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: %s <root> [gate <microseconds>] register <id> <count> [<parent> <n>] | dump | "
                 "hold-write-lock | get-all-per-line | read-then-register <id> | reads <id> <n> | writes <id> <n> <other id> <other n> | vendors <reads> | exit-while-reading <id>\n",
                 argv[0]);
    return 2;
  }
  if (vesk_set_alternate_root(strdup(argv[1])) != VESK_OK) return 1;
  if (std::string(argv[2]) == "gate" && argc > 4) {
    // gate <microseconds>: start when stdin closes, after that delay.
    wait_for_stdin_eof();
    usleep(useconds_t(std::atol(argv[3])));
    argv[3] = argv[1];
    argv += 2, argc -= 2;
  }
  std::string command = argv[2];
  if (command == "hold-write-lock") return hold_write_lock(argv[1]);
  if (command == "reads") return reads(argc - 3, argv + 3);
  if (command == "get-all-per-line") return get_all_per_line();
  if (command == "read-then-register" && argc > 3) return read_then_register(argv[3]);
  if (command == "writes") return writes(argc - 3, argv + 3);
  if (command == "vendors") return vendors(argc - 3, argv + 3);
  if (command == "register") return register_many(argc - 3, argv + 3);
  if (command == "dump") return dump();
  if (command == "exit-while-reading" && argc > 3) return exit_while_reading(argv[3]);
  return 2;
}
