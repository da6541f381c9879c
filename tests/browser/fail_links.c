/* Preloaded ahead of the registry library in a browser of its own: linking
 * a child fails, as in a registry whose storage fails part way; with
 * LEDRA_TEST_FAIL_UNREGISTER set, unregistering fails too; with
 * LEDRA_TEST_FAIL_LOOKUP set, every vesk_get answers null. Every other
 * operation is the real library's. An unregistration the library makes
 * without holding the database file's shared lock (which SQLite keeps for
 * as long as a connection is open) is reported on standard error. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "vesk.h"

/* Whether this process holds a read lock on SQLite's shared-lock bytes of
 * some file, as /proc/locks lists them ("... READ pid dev:inode start end"). */
static int holds_shared_lock(void) {
  FILE *locks = fopen("/proc/locks", "r");
  if (!locks) return 1; /* cannot tell */
  char line[256];
  int held = 0;
  while (!held && fgets(line, sizeof line, locks)) {
    char kind[16], mode[16], file[64];
    long pid;
    unsigned long long start;
    if (sscanf(line, "%*s %*s %15s %15s %ld %63s %llu", kind, mode, &pid, file, &start) == 5 && pid == getpid() &&
        start == 1073741826ULL) /* the pending byte + 2 */
      held = 1;
  }
  fclose(locks);
  return held;
}

int vesk_add_child_component(Vesk_component *c, Vesk_component *other) {
  (void)c;
  (void)other;
  return -5; /* storage failure */
}

int vesk_unregister(Vesk_component *c) {
  if (getenv("LEDRA_TEST_FAIL_UNREGISTER")) return -5;
  /* The bridge loaded the registry library privately: find it by name. */
  void *registry = dlopen("libvesk.so.1", RTLD_LAZY | RTLD_NOLOAD);
  int (*real)(Vesk_component *) = registry ? (int (*)(Vesk_component *))dlsym(registry, "vesk_unregister") : NULL;
  int status = real ? real(c) : -5;
  if (registry) dlclose(registry);
  if (!holds_shared_lock()) fprintf(stderr, "fail_links: unregistered without the database's shared lock\n");
  return status;
}

Vesk_component *vesk_get(Vesk_query *q) {
  if (getenv("LEDRA_TEST_FAIL_LOOKUP")) return NULL;
  void *registry = dlopen("libvesk.so.1", RTLD_LAZY | RTLD_NOLOAD);
  Vesk_component *(*real)(Vesk_query *) = registry ? (Vesk_component * (*)(Vesk_query *)) dlsym(registry, "vesk_get") : NULL;
  Vesk_component *found = real ? real(q) : NULL;
  if (registry) dlclose(registry);
  return found;
}
