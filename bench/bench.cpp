// The bridge's cost, measured: each native method is called directly on an
// embedded JVM's thread, next to the same registry operation called from C
// on records prepared beforehand, so the difference is what the bridge adds
// (capture, publication, write-back and the JNI calls they make).
#include <benchmark/benchmark.h>
#include <jni.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "LedraWrapper.h"
#include "com_tarsk_mirel_ledra_LedraAPI.h"
#include "vesk.h"

namespace {

JavaVM *vm = nullptr;
JNIEnv *env = nullptr;
jobject api = nullptr;
jclass setupClass = nullptr;
std::string rootBase;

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

// Collects each benchmark's median for the summary table.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  struct Figures {
    double microseconds = 0;
    double perComponentNs = 0;
    double peakMiB = 0;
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
      auto pk = run.counters.find("peak_MiB");
      if (pk != run.counters.end()) f.peakMiB = pk->second.value;
      std::string key = run.run_name.function_name;
      if (!run.run_name.args.empty()) key += "/" + run.run_name.args;
      medians[key] = f;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

void printTable(const TableReporter &r) {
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

  // Per-component cost must stay flat from 1,000 to 100,000 components.
  for (const char *side : {"Bridge", "Direct"}) {
    double at1k = get(std::string("BM_GetAll_") + side + "/1000").perComponentNs;
    double at100k = get(std::string("BM_GetAll_") + side + "/100000").perComponentNs;
    if (at1k > 0 && at100k > 0) {
      double ratio = at100k / at1k;
      std::printf("getAll per component, %s: %.0f ns at 1,000, %.0f ns at 100,000: %.2fx (%s; limit 1.3x)\n",
                  side, at1k, at100k, ratio, ratio <= 1.3 ? "flat" : "NOT FLAT");
    }
  }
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
BENCHMARK(BM_GetAll_Bridge)
    ->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)
    ->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_GetAll_Direct)
    ->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)
    ->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_GetChildComponents_Bridge)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_GetChildComponents_Direct)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char **argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const char *shm = "/dev/shm";
  std::string pattern = std::string(access(shm, W_OK) == 0 ? shm : "/tmp") + "/ledra-bench-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) die("cannot make a registry root");
  rootBase = buffer.data();

  startJvm();
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printTable(reporter);
  benchmark::Shutdown();
  std::filesystem::remove_all(rootBase);
  return 0;
}
