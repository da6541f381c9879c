/* Preloaded ahead of the registry library in a browser of its own: linking
 * a child fails, as in a registry whose storage fails part way; with
 * LEDRA_TEST_FAIL_UNREGISTER set, unregistering fails too; with
 * LEDRA_TEST_FAIL_LOOKUP set, every vesk_get answers null; with
 * LEDRA_TEST_FAIL_NAME set, the display name it names is refused (and the
 * bridge then throws instead of returning a status). Every other
 * operation is the real library's. An unregistration the library makes
 * without holding the database file's shared lock (which SQLite keeps for
 * as long as a connection is open) is reported on standard error. */
#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "vesk.h"

/* The bridge loaded the registry library privately: find it by name. */
static void *real(const char *name) {
  void *registry = dlopen("libvesk.so.1", RTLD_LAZY | RTLD_NOLOAD);
  void *f = registry ? dlsym(registry, name) : NULL;
  if (registry) dlclose(registry);
  return f;
}

/* Whether one of this process's descriptors of a registry's database file
 * holds a lock on SQLite's shared-lock bytes, as its fdinfo lists them
 * ("lock:\t1: POSIX  ADVISORY  READ pid dev:inode start end"). Not from
 * /proc/locks: the kernel lists every process's locks there, and a read
 * of it while other processes take and let go of theirs can skip lines. */
static int holds_shared_lock(void) {
  DIR *fds = opendir("/proc/self/fd");
  if (!fds) return 1; /* cannot tell */
  int held = 0;
  const char *name = "/registry.db";
  struct dirent *e;
  while (!held && (e = readdir(fds))) {
    char link[320], target[4096], info[320]; /* d_name holds up to 255 bytes */
    snprintf(link, sizeof link, "/proc/self/fd/%s", e->d_name);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n < (ssize_t)strlen(name)) continue;
    target[n] = '\0';
    if (strcmp(target + n - strlen(name), name) != 0) continue;
    snprintf(info, sizeof info, "/proc/self/fdinfo/%s", e->d_name);
    FILE *in = fopen(info, "r");
    if (!in) continue;
    char line[256];
    while (!held && fgets(line, sizeof line, in)) {
      unsigned long long start;
      if (sscanf(line, "lock: %*s %*s %*s %*s %*s %*s %llu", &start) == 1 &&
          start == 1073741826ULL) /* the pending byte + 2 */
        held = 1;
    }
    fclose(in);
  }
  closedir(fds);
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

int vesk_add_display_name(Vesk_component *c, const char *lang, char *name) {
  const char *refused = getenv("LEDRA_TEST_FAIL_NAME");
  if (refused && name && strcmp(name, refused) == 0) {
    free(name); /* the registry's, taken or not */
    return -5;
  }
  int (*add)(Vesk_component *, const char *, char *) =
      (int (*)(Vesk_component *, const char *, char *))real("vesk_add_display_name");
  if (add) return add(c, lang, name);
  free(name);
  return -5;
}
