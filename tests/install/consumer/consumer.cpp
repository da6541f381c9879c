// Built outside the project, by CMake and by pkg-config: registers and
// unregisters one component under ROOT through libvesk.so.1, and prints where
// the two libraries were loaded from. It compiles against the bridge's
// header (which needs the JDK's jni.h) and links the bridge.
#include "LedraWrapper.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <fstream>
#include <string.h>
#include <string>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: consumer ROOT\n");
    return 2;
  }
  // The helpers need a JVM to be called; taking one's address links the bridge.
  Vesk_component *(*volatile helper)(JNIEnv *, jobject) = &getVeskComponent;
  if (helper == nullptr) return 1;

  // Every char * handed to the registry library becomes its own.
  vesk_set_alternate_root(strdup(argv[1]));
  Vesk_component *c = vesk_create_component(strdup("com.example.consumer"));
  if (c == nullptr) {
    std::fprintf(stderr, "consumer: no record from vesk_create_component\n");
    return 1;
  }
  c->instance = 0;
  int status = vesk_register(c);
  int instance = c->instance;
  if (status != 0 || instance <= 0) {
    std::fprintf(stderr, "consumer: vesk_register returned %d, instance %d\n", status, instance);
    vesk_free_component(c);
    return 1;
  }
  status = vesk_unregister(c);
  vesk_free_component(c);
  if (status != 0) {
    std::fprintf(stderr, "consumer: vesk_unregister returned %d\n", status);
    return 1;
  }

  std::ifstream maps("/proc/self/maps");
  std::string line;
  std::set<std::string> shown;
  while (std::getline(maps, line)) {
    std::size_t at = line.find('/');
    if (at == std::string::npos) continue;
    std::string path = line.substr(at);
    auto ends = [&](const char *name) {
      std::size_t n = std::strlen(name);
      return path.size() >= n && path.compare(path.size() - n, n, name) == 0;
    };
    if ((ends("/libLedraWrapper.so") || ends("/libvesk.so.1")) && shown.insert(path).second) {
      std::printf("loaded: %s\n", path.c_str());
    }
  }
  std::printf("consumer: ok, instance %d\n", instance);
  return 0;
}
