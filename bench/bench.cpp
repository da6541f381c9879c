// The bridge's cost, measured: each native method is called directly on an
// embedded JVM's thread, next to the same registry operation called from C
// on records prepared beforehand, so the difference is what the bridge adds
// (capture, publication, write-back and the JNI calls they make).
#include <benchmark/benchmark.h>
#include <jni.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "LedraWrapper.h"
#include "com_tarsk_mirel_ledra_LedraAPI.h"
#include "vesk.h"
#include "vesk_standin.h"

namespace {

JavaVM *vm = nullptr;
JNIEnv *env = nullptr;
jobject api = nullptr;
jclass setupClass = nullptr;
std::string rootBase;

// The registries live in RAM (/dev/shm): removed however the run ends,
// by main's return, die() or the JVM's exit on a signal.
void removeRoots() {
  if (rootBase.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(rootBase, ignored);
}

[[noreturn]] void die(const char *what) {
  if (env && env->ExceptionCheck()) env->ExceptionDescribe();
  std::fprintf(stderr, "ledra_bench: %s\n", what);
  std::exit(1);
}

void checkNoException(const char *what) {
  if (env->ExceptionCheck()) die(what);
}

// Each measured native call runs in a local frame of its own, as a call from
// Java would, so the references it returns do not pile up.
template <class Call>
void inFrame(Call call) {
  if (env->PushLocalFrame(16) != 0) die("PushLocalFrame");
  call();
  checkNoException("a native method raised an exception");
  env->PopLocalFrame(nullptr);
}

// Selects the registry of the named root (one per data set).
void useRoot(const std::string &name) {
  std::string path = rootBase + "/" + name;
  ::mkdir(path.c_str(), 0700);
  vesk_set_alternate_root(strdup(path.c_str()));
}

jobject global(jobject local) {
  checkNoException("setup");
  if (!local) die("setup returned null");
  jobject g = env->NewGlobalRef(local);
  env->DeleteLocalRef(local);
  return g;
}

jobject product(const char *id, int children, int versions, int pairs) {
  jmethodID m = env->GetStaticMethodID(setupClass, "product",
                                       "(Lcom/tarsk/mirel/ledra/LedraAPI;Ljava/lang/String;III)"
                                       "Lcom/tarsk/mirel/ledra/RegistryComponent;");
  if (!m) die("BenchSetup.product");
  jstring s = env->NewStringUTF(id);
  jobject c = env->CallStaticObjectMethod(setupClass, m, api, s, children, versions, pairs);
  env->DeleteLocalRef(s);
  return global(c);
}

void populate(const char *prefix, int n) {
  jmethodID m = env->GetStaticMethodID(setupClass, "populate", "(Lcom/tarsk/mirel/ledra/LedraAPI;Ljava/lang/String;I)V");
  if (!m) die("BenchSetup.populate");
  jstring s = env->NewStringUTF(prefix);
  env->CallStaticVoidMethod(setupClass, m, api, s, n);
  env->DeleteLocalRef(s);
  checkNoException("populate");
}

jobject query(const char *id) {
  jmethodID m = env->GetStaticMethodID(setupClass, "query", "(Ljava/lang/String;)Lcom/tarsk/mirel/ledra/RegistryQuery;");
  if (!m) die("BenchSetup.query");
  jstring s = env->NewStringUTF(id);
  jobject q = env->CallStaticObjectMethod(setupClass, m, s);
  env->DeleteLocalRef(s);
  return global(q);
}

// Peak resident set since the last reset, in MiB. The JVM keeps the heap it
// has grown to, so the figure carries the largest run so far: sizes run in
// increasing order, and only the bridge runs' figures are shown.
void resetPeakMemory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

double peakMemoryMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

// The data sets, made once each and shared by the bridge and direct runs.
struct RegisterSet {
  jobject component = nullptr;
  Vesk_component *record = nullptr;
};
RegisterSet &registerSet() {
  static RegisterSet set = [] {
    RegisterSet s;
    useRoot("register");
    s.component = product("bench.reg", 10, 5, 5);
    s.record = getVeskComponent(env, s.component);
    checkNoException("capture");
    return s;
  }();
  return set;
}

void selectSize(int n) {
  static std::map<int, bool> made;
  useRoot("all-" + std::to_string(n));
  if (!made[n]) {
    populate("bench.c", n);
    made[n] = true;
  }
}

struct ChildrenSet {
  jobject parent = nullptr;
  Vesk_component *record = nullptr;
};
ChildrenSet &childrenSet() {
  static ChildrenSet set = [] {
    ChildrenSet s;
    useRoot("children");
    s.parent = product("bench.parent", 1000, 0, 0);
    s.record = getVeskComponent(env, s.parent);
    checkNoException("capture");
    return s;
  }();
  return set;
}

void BM_Register_Bridge(benchmark::State &state) {
  RegisterSet &s = registerSet();
  useRoot("register");
  for (auto _ : state) {
    inFrame([&] {
      if (Java_com_tarsk_mirel_ledra_LedraAPI_n_1register(env, api, s.component) != 0) die("n_register failed");
    });
  }
}

void BM_Register_Direct(benchmark::State &state) {
  RegisterSet &s = registerSet();
  useRoot("register");
  for (auto _ : state) {
    if (vesk_register(s.record) != 0) die("vesk_register failed");
  }
}

// n_register of one component with n compatible versions and n data pairs:
// the cost of each item should not grow with n.
void BM_RegisterLargeLists_Bridge(benchmark::State &state) {
  const int n = int(state.range(0));
  static std::map<int, jobject> made;
  useRoot("large-lists");
  jobject &c = made[n];
  if (!c) c = product(("bench.large" + std::to_string(n)).c_str(), 0, n, n);
  for (auto _ : state) {
    inFrame([&] {
      if (Java_com_tarsk_mirel_ledra_LedraAPI_n_1register(env, api, c) != 0) die("n_register failed");
    });
  }
  state.counters["per_item"] =
      benchmark::Counter(2.0 * n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Get_Bridge(benchmark::State &state) {
  registerSet();
  useRoot("register");
  static jobject q = query("bench.reg");
  for (auto _ : state) {
    inFrame([&] {
      if (!Java_com_tarsk_mirel_ledra_LedraAPI_n_1get(env, api, q)) die("n_get found nothing");
    });
  }
}

void BM_Get_Direct(benchmark::State &state) {
  registerSet();
  useRoot("register");
  static jobject q = query("bench.reg");
  static Vesk_query *record = getVeskQuery(env, q);
  for (auto _ : state) {
    Vesk_component *c = vesk_get(record);
    if (!c) die("vesk_get found nothing");
    vesk_free_component(c);
  }
}

void sizeCounters(benchmark::State &state, int n) {
  state.counters["components"] = n;
  state.counters["per_component"] =
      benchmark::Counter(n, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["peak_MiB"] = peakMemoryMiB();
}

void BM_GetAll_Bridge(benchmark::State &state) {
  int n = static_cast<int>(state.range(0));
  selectSize(n);
  resetPeakMemory();
  for (auto _ : state) {
    inFrame([&] {
      jobjectArray all = Java_com_tarsk_mirel_ledra_LedraAPI_n_1getAll(env, api);
      if (!all || env->GetArrayLength(all) != n) die("n_getAll gave the wrong count");
    });
  }
  sizeCounters(state, n);
}

void BM_GetAll_Direct(benchmark::State &state) {
  int n = static_cast<int>(state.range(0));
  selectSize(n);
  resetPeakMemory();
  for (auto _ : state) {
    Vesk_component **all = vesk_get_all();
    if (!all) die("vesk_get_all failed");
    benchmark::DoNotOptimize(all);
  }
  sizeCounters(state, n);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Seconds per component of `calls` calls of list(), which reads n
// components, after two calls left unmeasured: the first refills the
// results of the call before, made on another registry, and frees what they
// held beyond its own; the second pays for malloc merging those blocks, as
// its first large allocation does. What is measured is then a caller's
// steady state on this registry.
template <class List>
double perComponent(int n, int calls, List list) {
  for (int i = 0; i < 2; ++i)
    if (!list()) die("a list operation failed");
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i)
    if (!list()) die("a list operation failed");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / (double(n) * calls);
}

double getAllPerComponent(int n, int calls) {
  selectSize(n);
  return perComponent(n, calls, vesk_get_all);
}

// The ratios below are measured in alternation: each iteration times both
// sides one after the other, and the figure is the median of the
// iterations' ratios. Separate runs of the two sides follow one another
// over seconds, and a shared machine's changing load moved their ratio by a
// quarter to a half between runs; here both sides of each ratio see the
// same load.

// vesk_get_all per component on 100,000 components against 1,000.
void BM_GetAllScaling_Direct(benchmark::State &state) {
  std::vector<double> ratios;
  for (auto _ : state) {
    double small = getAllPerComponent(1000, 100);
    double large = getAllPerComponent(100000, 1);
    ratios.push_back(large / small);
  }
  state.counters["ratio"] = median(ratios);
}

// vesk_get_child_components per child (1,000 children) against
// vesk_get_all per component on 1,000 components.
void BM_ChildrenScaling_Direct(benchmark::State &state) {
  ChildrenSet &s = childrenSet();
  std::vector<double> ratios;
  for (auto _ : state) {
    useRoot("children");
    double perChild = perComponent(1000, 100, [&] { return vesk_get_child_components(s.record); });
    ratios.push_back(perChild / getAllPerComponent(1000, 100));
  }
  state.counters["ratio"] = median(ratios);
}

void BM_GetChildComponents_Bridge(benchmark::State &state) {
  ChildrenSet &s = childrenSet();
  useRoot("children");
  resetPeakMemory();
  for (auto _ : state) {
    inFrame([&] {
      jobjectArray children = Java_com_tarsk_mirel_ledra_LedraAPI_n_1getChildComponents(env, api, s.parent);
      if (!children || env->GetArrayLength(children) != 1000) die("n_getChildComponents gave the wrong count");
    });
  }
  sizeCounters(state, 1000);
}

void BM_GetChildComponents_Direct(benchmark::State &state) {
  ChildrenSet &s = childrenSet();
  useRoot("children");
  resetPeakMemory();
  for (auto _ : state) {
    Vesk_component **children = vesk_get_child_components(s.record);
    if (!children) die("vesk_get_child_components failed");
    benchmark::DoNotOptimize(children);
  }
  sizeCounters(state, 1000);
}

// ---- threads ------------------------------------------------------------

constexpr int kThreadSetSize = 10000;

// 10,000 components; thread t of a threaded run works on bench.t<t>.
void selectThreadSet() {
  static bool made = false;
  useRoot("threads");
  if (!made) {
    populate("bench.t", kThreadSetSize);
    made = true;
  }
}

// This thread's operations per second of its own measured loop; Google
// Benchmark sums counters over a run's threads, so the run shows the
// aggregate throughput of all its threads.
struct Throughput {
  std::chrono::steady_clock::time_point start;
  void begin() { start = std::chrono::steady_clock::now(); }
  void end(benchmark::State &state, const char *name, double ops) {
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters[name] = s > 0 ? ops / s : 0;
  }
};

// The calling thread's JNIEnv, attaching it for the length of one run.
struct Attached {
  JNIEnv *env = nullptr;
  bool attached_here = false;
  Attached() {
    if (vm->GetEnv(reinterpret_cast<void **>(&env), JNI_VERSION_10) != JNI_OK) {
      if (vm->AttachCurrentThread(reinterpret_cast<void **>(&env), nullptr) != JNI_OK) die("attach");
      attached_here = true;
    }
  }
  ~Attached() {
    if (attached_here) vm->DetachCurrentThread();
  }
};

// One thread's lookups of its own component, one per call; the alternating
// benchmarks below run the same workers.
struct DirectLookup {
  std::string id;
  Vesk_query q{};
  explicit DirectLookup(int thread) : id("bench.t" + std::to_string(thread)) { q.id = id.data(); }
  long operator()() {
    Vesk_component *c = vesk_get(&q);
    if (!c) die("vesk_get found nothing");
    vesk_free_component(c);
    return 1;
  }
};

struct BridgeLookup {
  Attached a;
  jobject q = nullptr;
  explicit BridgeLookup(int thread) {
    JNIEnv *e = a.env;
    jmethodID m = e->GetStaticMethodID(setupClass, "query", "(Ljava/lang/String;)Lcom/tarsk/mirel/ledra/RegistryQuery;");
    jstring s = e->NewStringUTF(("bench.t" + std::to_string(thread)).c_str());
    q = e->CallStaticObjectMethod(setupClass, m, s);
    if (!q || e->ExceptionCheck()) die("query");
    e->DeleteLocalRef(s);
  }
  ~BridgeLookup() { a.env->DeleteLocalRef(q); }
  long operator()() {
    if (a.env->PushLocalFrame(16) != 0) die("PushLocalFrame");
    if (!Java_com_tarsk_mirel_ledra_LedraAPI_n_1get(a.env, api, q)) die("n_get found nothing");
    a.env->PopLocalFrame(nullptr);
    return 1;
  }
};

// Each Google Benchmark thread runs one worker.
template <class Worker>
void getThreads(benchmark::State &state) {
  Worker work(state.thread_index());
  Throughput t;
  bool first = true;
  for (auto _ : state) {
    if (first) t.begin(), first = false;
    work();
  }
  t.end(state, "ops_per_s", double(state.iterations()));
}

void BM_GetThreads_Bridge(benchmark::State &state) { getThreads<BridgeLookup>(state); }
void BM_GetThreads_Direct(benchmark::State &state) { getThreads<DirectLookup>(state); }

// The same lookups, 8 and 1 threads in alternation (see above): each
// iteration runs eight threads, then one, for kPhase each. Separate runs
// gave ratios from 3 to 7 as the machine's load changed.
constexpr auto kPhase = std::chrono::milliseconds(400);

// Lookups per second of `threads` threads together, each on its own
// component, over one phase that starts when every thread has warmed up.
template <class Worker>
double phaseThroughput(int threads) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false}, stop{false};
  std::vector<long> done(size_t(threads), 0);
  std::vector<std::thread> crew;
  for (int t = 0; t < threads; ++t) {
    crew.emplace_back([&, t] {
      Worker work(t);
      for (int i = 0; i < 100; ++i) work();
      ++ready;
      while (!go.load()) std::this_thread::yield();
      long n = 0;
      while (!stop.load(std::memory_order_relaxed)) n += work();
      done[size_t(t)] = n;
    });
  }
  while (ready.load() < threads) std::this_thread::yield();
  auto start = std::chrono::steady_clock::now();
  go = true;
  std::this_thread::sleep_for(kPhase);
  stop = true;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (std::thread &t : crew) t.join();
  long total = 0;
  for (long n : done) total += n;
  return double(total) / seconds;
}

template <class Worker>
void alternateThreads(benchmark::State &state) {
  selectThreadSet();
  std::vector<double> ratios;
  for (auto _ : state) {
    double eight = phaseThroughput<Worker>(8);
    double one = phaseThroughput<Worker>(1);
    ratios.push_back(eight / one);
  }
  state.counters["ratio"] = median(ratios);
}

void BM_GetThreadsAlternated_Bridge(benchmark::State &state) { alternateThreads<BridgeLookup>(state); }
void BM_GetThreadsAlternated_Direct(benchmark::State &state) { alternateThreads<DirectLookup>(state); }

// One operation in eight a registration of a new instance, the rest
// lookups; every registration that returned OK is counted, to be found
// afterwards.
std::atomic<long> mixedRegistered{0};

struct MixedWork {
  DirectLookup lookup;
  std::string newId;
  long i = 0;
  explicit MixedWork(int thread) : lookup(thread), newId("bench.mixed" + std::to_string(thread)) {}
  long operator()() {
    if (++i % 8 != 0) return lookup();
    Vesk_component *c = vesk_create_component(strdup(newId.c_str()));
    c->version = strdup("1.0");
    if (vesk_register(c) != 0) die("vesk_register failed in the mixed run");
    vesk_free_component(c);
    ++mixedRegistered;
    return 0;
  }
};

// The mixed run on 8 threads, against one thread's plain lookups and one
// thread of the same mix, in alternation as above.
void BM_MixedAlternated_Direct(benchmark::State &state) {
  selectThreadSet();
  std::vector<double> againstLookups, againstMix;
  for (auto _ : state) {
    double lookups = phaseThroughput<DirectLookup>(1);
    double mixed = phaseThroughput<MixedWork>(8);
    double mixedOne = phaseThroughput<MixedWork>(1);
    againstLookups.push_back(mixed / lookups);
    againstMix.push_back(mixed / mixedOne);
  }
  state.counters["ratio"] = median(againstLookups);
  state.counters["same_mix"] = median(againstMix);
}

// Every registration of the mixed runs is found afterwards.
bool mixedNothingLost() {
  if (mixedRegistered == 0) return true;  // not run
  useRoot("threads");
  long found = 0;
  Vesk_component **all = vesk_get_all();
  if (!all) return false;
  for (; *all; ++all)
    if (!std::strncmp((*all)->id, "bench.mixed", 11)) ++found;
  std::printf("mixed run: %ld registrations returned 0, %ld found afterwards\n", mixedRegistered.load(), found);
  return found == mixedRegistered.load();
}

// ---- the floor: the library's statements run on SQLite directly ------------

// The statements the library runs for vesk_get by id (kept in step with the
// registry library's operations): the lookup, then the component and all
// its lists in one statement.
const char *const kLookupSql = "SELECT min(seq) FROM component WHERE 1 AND id = ?1";

std::string componentSql() {
  auto src = [](const std::string &table, const std::string &column, const std::string &joins) {
    return "FROM " + table + joins + " WHERE " + column + " = ?1";
  };
  return "SELECT c.seq, 0, 0, c.id, c.instance, c.version, c.unique_name, c.component_type, c.location, "
         "c.uninstaller, c.vendor " + src("component c", "c.seq", "") +
         " UNION ALL SELECT d.seq, 1, d.pos, d.lang, d.name, NULL, NULL, NULL, NULL, NULL, NULL " +
         src("display_name d", "d.seq", "") +
         " UNION ALL SELECT v.seq, 2, v.pos, v.version, NULL, NULL, NULL, NULL, NULL, NULL, NULL " +
         src("compatible_version v", "v.seq", "") +
         " UNION ALL SELECT a.seq, 3, a.pos, a.key, a.value, NULL, NULL, NULL, NULL, NULL, NULL " +
         src("app_data a", "a.seq", "") +
         " UNION ALL SELECT l.from_seq, 4, l.made, l.kind, t.id, t.instance, t.version, NULL, NULL, "
         "NULL, NULL " + src("link l", "l.from_seq", " JOIN component t ON t.seq = l.to_seq") +
         " UNION ALL SELECT l.to_seq, 5, l.made, l.kind, t.id, t.instance, t.version, NULL, NULL, "
         "NULL, NULL " + src("link l", "l.to_seq", " JOIN component t ON t.seq = l.from_seq");
}

void BM_Get_Floor(benchmark::State &state) {
  registerSet();
  std::string path = rootBase + "/register/var/lib/vesk/registry.db";
  sqlite3 *db = nullptr;
  // Opened for writing (it writes nothing), as the library's connections are:
  // a read-only connection cannot use the WAL index and rebuilds it for
  // every transaction.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) die("floor: open");
  sqlite3_stmt *begin = nullptr, *commit = nullptr, *lookup = nullptr, *get = nullptr;
  std::string sql = componentSql();
  if (sqlite3_prepare_v2(db, "BEGIN", -1, &begin, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v3(db, kLookupSql, -1, SQLITE_PREPARE_PERSISTENT, &lookup, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &get, nullptr) != SQLITE_OK)
    die("floor: prepare");
  std::vector<std::string> values;
  std::vector<int64_t> numbers;
  for (auto _ : state) {
    sqlite3_step(begin);
    sqlite3_reset(begin);
    sqlite3_bind_text(lookup, 1, "bench.reg", -1, SQLITE_STATIC);
    if (sqlite3_step(lookup) != SQLITE_ROW) die("floor: no component");
    sqlite3_bind_int64(get, 1, sqlite3_column_int64(lookup, 0));
    sqlite3_reset(lookup);
    values.clear();
    numbers.clear();
    int rows = 0;
    while (sqlite3_step(get) == SQLITE_ROW) {
      ++rows;
      // Each column as the library reads it: numbers as numbers, text copied.
      for (int c = 0; c < 11; ++c) {
        switch (sqlite3_column_type(get, c)) {
          case SQLITE_NULL: break;
          case SQLITE_INTEGER: numbers.push_back(sqlite3_column_int64(get, c)); break;
          default: {
            auto *p = reinterpret_cast<const char *>(sqlite3_column_text(get, c));
            values.emplace_back(p ? p : "", size_t(sqlite3_column_bytes(get, c)));
          }
        }
      }
    }
    sqlite3_reset(get);
    if (rows == 0) die("floor: no rows");
    sqlite3_step(commit);
    sqlite3_reset(commit);
    benchmark::DoNotOptimize(values.data());
    benchmark::DoNotOptimize(numbers.data());
  }
  sqlite3_finalize(begin);
  sqlite3_finalize(commit);
  sqlite3_finalize(lookup);
  sqlite3_finalize(get);
  sqlite3_close(db);
}

// Collects each benchmark's median for the summary table.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  struct Figures {
    double microseconds = 0;
    double perComponentNs = 0;
    double peakMiB = 0;
    double itemsPerSecond = 0;
    std::map<std::string, double> counters;
  };
  std::map<std::string, Figures> medians;

  TableReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run> &runs) override {
    for (const Run &run : runs) {
      if (run.aggregate_name != "median") continue;
      Figures f;
      f.microseconds = run.GetAdjustedRealTime() * benchmark::GetTimeUnitMultiplier(benchmark::kMicrosecond) /
                       benchmark::GetTimeUnitMultiplier(run.time_unit);
      auto pc = run.counters.find("per_component");
      if (pc != run.counters.end()) f.perComponentNs = pc->second.value * 1e9;
      for (const char *name : {"ops_per_s", "reads_per_s"}) {
        auto it = run.counters.find(name);
        if (it != run.counters.end()) f.itemsPerSecond = it->second.value;
      }
      for (const auto &[name, counter] : run.counters) f.counters[name] = counter.value;
      auto pk = run.counters.find("peak_MiB");
      if (pk != run.counters.end()) f.peakMiB = pk->second.value;
      std::string key = run.run_name.function_name;
      if (!run.run_name.args.empty()) key += "/" + run.run_name.args;
      if (!run.run_name.threads.empty()) key += "/" + run.run_name.threads;
      medians[key] = f;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// Prints the table and the checked ratios; false when a ratio is missed.
bool printTable(const TableReporter &r) {
  auto get = [&](const std::string &k) {
    auto it = r.medians.find(k);
    return it == r.medians.end() ? TableReporter::Figures{} : it->second;
  };
  std::printf("\n| operation | bridge (us) | direct C (us) | bridge / direct | bridge per component (ns) | "
              "direct per component (ns) | peak RSS in the bridge run (MiB) |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|\n");
  auto row = [&](const char *label, const std::string &bridge, const std::string &direct, bool perComponent) {
    TableReporter::Figures b = get(bridge), d = get(direct);
    if (perComponent) {
      std::printf("| %s | %.1f | %.1f | %.2f | %.0f | %.0f | %.0f |\n", label, b.microseconds, d.microseconds,
                  b.microseconds / d.microseconds, b.perComponentNs, d.perComponentNs, b.peakMiB);
    } else {
      std::printf("| %s | %.1f | %.1f | %.2f | | | |\n", label, b.microseconds, d.microseconds,
                  b.microseconds / d.microseconds);
    }
  };
  row("n_register (10 children, 5 versions, 5 pairs)", "BM_Register_Bridge", "BM_Register_Direct", false);
  row("n_get", "BM_Get_Bridge", "BM_Get_Direct", false);
  for (int n : {100, 1000, 10000, 100000}) {
    std::string label = "n_getAll, " + std::to_string(n) + " components";
    row(label.c_str(), "BM_GetAll_Bridge/" + std::to_string(n), "BM_GetAll_Direct/" + std::to_string(n), true);
  }
  row("n_getChildComponents, 1000 children", "BM_GetChildComponents_Bridge", "BM_GetChildComponents_Direct", true);


  // The figures the registry must show, each against its threshold.
  bool ok = true;
  auto ran = [](const char *what, double ratio) {
    if (ratio > 0 && !std::isinf(ratio)) return true;
    std::printf("%-88s    not run\n", what);  // left out by --benchmark_filter
    return false;
  };
  auto show = [&](const char *what, double ratio) {
    if (ran(what, ratio)) std::printf("%-88s %6.2f  (shown only)\n", what, ratio);
  };
  auto check = [&](const char *what, double ratio, double limit, bool atLeast) {
    if (!ran(what, ratio)) return;
    bool met = atLeast ? ratio >= limit : ratio <= limit;
    ok = ok && met;
    std::printf("%-88s %6.2f  (%s %.2f: %s)\n", what, ratio, atLeast ? "at least" : "at most", limit,
                met ? "met" : "MISSED");
  };
  std::printf("\n| threads | n_get, all threads (ops/s) | vesk_get, all threads (ops/s) |\n|---:|---:|---:|\n");
  for (int t : {1, 2, 4, 8}) {
    std::string suffix = "/threads:" + std::to_string(t);
    std::printf("| %d | %.0f | %.0f |\n", t, get("BM_GetThreads_Bridge" + suffix).itemsPerSecond,
                get("BM_GetThreads_Direct" + suffix).itemsPerSecond);
  }
  double bridge1 = get("BM_GetThreads_Bridge/threads:1").itemsPerSecond;
  double direct1 = get("BM_GetThreads_Direct/threads:1").itemsPerSecond;
  std::printf("\n");
  check("n_get throughput, 8 threads / 1 thread (in alternation)", get("BM_GetThreadsAlternated_Bridge").counters["ratio"], 5, true);
  show("n_get throughput, 8 threads / 1 thread (separate runs above)", get("BM_GetThreads_Bridge/threads:8").itemsPerSecond / bridge1);
  check("vesk_get throughput, 8 threads / 1 thread (in alternation)", get("BM_GetThreadsAlternated_Direct").counters["ratio"], 5, true);
  show("vesk_get throughput, 8 threads / 1 thread (separate runs above)", get("BM_GetThreads_Direct/threads:8").itemsPerSecond / direct1);
  TableReporter::Figures mixed = get("BM_MixedAlternated_Direct");
  check("mixed run (8 threads, 1 in 8 a register): reads / 1-thread vesk_get", mixed.counters["ratio"], 3, true);
  show("mixed run: reads, 8 threads / 1 thread of the same mix", mixed.counters["same_mix"]);
  check("vesk_get_child_components per child / vesk_get_all per component (1,000, in alternation)",
        get("BM_ChildrenScaling_Direct").counters["ratio"], 1.5, false);
  double perAll1k = get("BM_GetAll_Direct/1000").perComponentNs;
  show("vesk_get_child_components per child / vesk_get_all per component (separate runs above)",
       get("BM_GetChildComponents_Direct").perComponentNs / perAll1k);
  check("vesk_get_all per component, 100,000 / 1,000 (calls in alternation)", get("BM_GetAllScaling_Direct").counters["ratio"], 1.2,
        false);
  double perAll100k = get("BM_GetAll_Direct/100000").perComponentNs;
  show("vesk_get_all per component, 100,000 / 1,000 (separate runs above)", perAll100k / perAll1k);
  check("vesk_get / the same statements on SQLite directly", get("BM_Get_Direct").microseconds / get("BM_Get_Floor").microseconds, 3, false);
  double bridgeFlat = get("BM_GetAll_Bridge/100000").perComponentNs / get("BM_GetAll_Bridge/1000").perComponentNs;
  show("n_getAll per component, 100,000 / 1,000", bridgeFlat);
  show("n_register per compatible version and data pair, 20,000 of each / 5,000 of each",
       get("BM_RegisterLargeLists_Bridge/20000").counters["per_item"] /
           get("BM_RegisterLargeLists_Bridge/5000").counters["per_item"]);
  return ok;
}

void startJvm() {
  std::string classpath = std::string("-Djava.class.path=") + LEDRA_BENCH_CLASSPATH;
  std::string libraryPath = std::string("-Djava.library.path=") + LEDRA_BENCH_LIBRARY_PATH;
  std::vector<JavaVMOption> options(2);
  options[0].optionString = const_cast<char *>(classpath.c_str());
  options[1].optionString = const_cast<char *>(libraryPath.c_str());
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_10;
  args.nOptions = static_cast<jint>(options.size());
  args.options = options.data();
  args.ignoreUnrecognized = JNI_FALSE;
  if (JNI_CreateJavaVM(&vm, reinterpret_cast<void **>(&env), &args) != JNI_OK) die("cannot start the JVM");

  jclass apiClass = env->FindClass("com/tarsk/mirel/ledra/LedraAPI");
  if (!apiClass) die("LedraAPI not found");
  jmethodID ctor = env->GetMethodID(apiClass, "<init>", "()V");
  api = global(env->NewObject(apiClass, ctor));  // loads the bridge as managed code would
  jclass s = env->FindClass("com/tarsk/mirel/ledra/bench/BenchSetup");
  if (!s) die("BenchSetup not found");
  setupClass = static_cast<jclass>(env->NewGlobalRef(s));
}

}  // namespace

BENCHMARK(BM_Register_Bridge)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Register_Direct)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Get_Bridge)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_Get_Direct)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
// Sizes in increasing order, the 1,000 children among them, so that a peak
// RSS carries no larger run than its own (the JVM keeps the heap it grew).
// Wall time throughout, the per-component figures included.
BENCHMARK(BM_GetAll_Bridge)
    ->Arg(100)->Arg(1000)->UseRealTime()
    ->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_GetAll_Direct)
    ->Arg(100)->Arg(1000)->UseRealTime()
    ->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_GetChildComponents_Bridge)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_GetChildComponents_Direct)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_GetAll_Bridge)
    ->Arg(10000)->Arg(100000)->UseRealTime()
    ->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_GetAll_Direct)
    ->Arg(10000)->Arg(100000)->UseRealTime()
    ->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ChildrenScaling_Direct)->Iterations(5)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_GetAllScaling_Direct)->Iterations(5)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_Get_Floor)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_GetThreads_Bridge)
    ->Setup([](const benchmark::State &) { selectThreadSet(); })
    ->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime()
    ->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_GetThreads_Direct)
    ->Setup([](const benchmark::State &) { selectThreadSet(); })
    ->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime()
    ->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_GetThreadsAlternated_Bridge)->Iterations(5)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_GetThreadsAlternated_Direct)->Iterations(5)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
BENCHMARK(BM_MixedAlternated_Direct)->Iterations(5)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);
// Last: its large lists leave the JVM and the C heap grown, which no other
// figure should carry.
BENCHMARK(BM_RegisterLargeLists_Bridge)
    ->Arg(5000)->Arg(20000)->UseRealTime()
    ->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const char *shm = "/dev/shm";
  std::string pattern = std::string(access(shm, W_OK) == 0 ? shm : "/tmp") + "/ledra-bench-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) die("cannot make a registry root");
  rootBase = buffer.data();
  std::atexit(removeRoots);

  startJvm();
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  bool ok = printTable(reporter);
  if (!mixedNothingLost()) {
    std::printf("mixed run: registrations were lost\n");
    ok = false;
  }
  benchmark::Shutdown();
  removeRoots();
  if (!ok) std::printf("ledra_bench: a figure missed its threshold\n");
  return ok ? 0 : 1;
}
