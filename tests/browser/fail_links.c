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

/* The bridge loaded the registry library privately: find it by name. */
static void *real(const char *name) {
  void *registry = dlopen("libvesk.so.1", RTLD_LAZY | RTLD_NOLOAD);
  void *f = registry ? dlsym(registry, name) : NULL;
  if (registry) dlclose(registry);
  return f;
}

/* Whether this process holds a read lock on SQLite's shared-lock bytes of
 * some file, as /proc/locks lists them ("... READ pid dev:inode start end"). */
static int holds_shared_lock(void) {
  FILE *locks = fopen("/proc/locks", "r");
  if (!locks) return 1; /* cannot tell */
  char line[256];
  int held = 0;
  while (!held && fgets(line, sizeof line, locks)) {
    long pid;
    unsigned long long start;
    if (sscanf(line, "%*s %*s %*s %*s %ld %*s %llu", &pid, &start) == 2 && pid == getpid() &&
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
  int (*unregister)(Vesk_component *) = (int (*)(Vesk_component *))real("vesk_unregister");
  int status = unregister ? unregister(c) : -5;
  if (!holds_shared_lock()) fprintf(stderr, "fail_links: unregistered without the database's shared lock\n");
  return status;
}

Vesk_component *vesk_get(Vesk_query *q) {
  if (getenv("LEDRA_TEST_FAIL_LOOKUP")) return NULL;
  Vesk_component *(*get)(Vesk_query *) = (Vesk_component * (*)(Vesk_query *)) real("vesk_get");
  return get ? get(q) : NULL;
}
