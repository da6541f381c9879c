// Debug listings of native lists on standard output.
#include <cstdio>

#include "jni_support.h"

using namespace ledra;

namespace {
// Passing null for %s is undefined in printf, so a null string is swapped for visible text.
const char *printable(const char *s) { return s ? s : "(null)"; }
}  // namespace

extern "C" {

void printRegInstanceList(Vesk_list *list) {
  if (!list) return;
  // The walk uses the list's own iterator and resets it first, so don't call this from inside
  // another walk of the same list. Null items are skipped.
  forEachItem(list, [](void *item) {
    if (auto *instance = static_cast<Vesk_instance *>(item)) {
      std::printf("ID = %s\n", printable(instance->id));
      std::printf("instance = %d\n", static_cast<int>(instance->instance));
      std::printf("version = %s\n", printable(instance->version));
    }
    return true;
  });
  // Shows the lines at once even when standard output is buffered.
  std::fflush(stdout);
}

void printRegDataList(Vesk_list *list) {
  if (!list) return;
  std::printf("printing regDataList\n");
  forEachItem(list, [](void *item) {
    if (auto *pair = static_cast<Vesk_data *>(item)) std::printf("%s = %s\n", printable(pair->key), printable(pair->value));
    return true;
  });
  std::fflush(stdout);
}

void *dbg(void *p) { return p; }

}  // extern "C"
