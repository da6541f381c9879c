/* Preloaded ahead of the registry library in a browser of its own: right
 * after the browser's first read of every component, another program
 * changes the registry, as LEDRA_TEST_MEANWHILE says:
 *   "register ID N"  registers ID with instance N, version "meanwhile";
 *   "child ID N"     registers meanwhile.child and makes it a child of ID#N;
 *   "requires ID N"  registers meanwhile.dep, which requires ID#N;
 *   "adopt ID N"     registers meanwhile.parent and moves ID#N under it.
 * Or, with "next ID N", right before the browser registers ID, another
 * program registers ID with instance N (0: the registry's next number),
 * version "meanwhile"; with "second ID N", the same right before the
 * browser's second registration of ID.
 * Or, with "again ID N", the browser's first link fails, as in a registry
 * whose storage fails part way, once another program has registered ID#N
 * again, version "meanwhile"; with "gone ID N", once another program has
 * unregistered ID#N; with "linked ID N", once another program has
 * registered meanwhile.child as a child of ID#N; with "needed ID N", once
 * another program has registered meanwhile.dep, which requires ID#N.
 * Every other operation is the real library's. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vesk.h"

/* The bridge loaded the registry library privately: find it by name. */
static void *real(const char *name) {
  void *registry = dlopen("libvesk.so.1", RTLD_LAZY | RTLD_NOLOAD);
  void *f = registry ? dlsym(registry, name) : NULL;
  if (registry) dlclose(registry);
  return f;
}

static Vesk_component *made(const char *id, int instance, const char *version) {
  Vesk_component *(*create)(char *) = (Vesk_component * (*)(char *)) real("vesk_create_component");
  Vesk_component *c = create(strdup(id));
  c->instance = instance;
  c->version = strdup(version);
  return c;
}

static void meanwhile(void) {
  const char *what = getenv("LEDRA_TEST_MEANWHILE");
  char verb[16], id[256];
  int n;
  if (!what || sscanf(what, "%15s %255s %d", verb, id, &n) != 3 || !strcmp(verb, "next") || !strcmp(verb, "second") ||
      !strcmp(verb, "again") || !strcmp(verb, "gone") || !strcmp(verb, "linked") || !strcmp(verb, "needed"))
    return;
  int (*reg)(Vesk_component *) = (int (*)(Vesk_component *))real("vesk_register");
  int (*link)(Vesk_component *, Vesk_component *) =
      (int (*)(Vesk_component *, Vesk_component *))real("vesk_add_child_component");
  void (*release)(Vesk_component *) = (void (*)(Vesk_component *))real("vesk_free_component");
  Vesk_component *c = made(id, n, "meanwhile");
  int status = -1;
  if (!strcmp(verb, "register")) {
    status = reg(c);
  } else if (!strcmp(verb, "child") || !strcmp(verb, "requires") || !strcmp(verb, "adopt")) {
    int (*require)(Vesk_component *, Vesk_component *) =
        (int (*)(Vesk_component *, Vesk_component *))real("vesk_add_required_component");
    const char *other = !strcmp(verb, "child") ? "meanwhile.child" : !strcmp(verb, "requires") ? "meanwhile.dep"
                                                                                                : "meanwhile.parent";
    Vesk_component *o = made(other, 0, "1");
    status = reg(o);
    if (status == 0)
      status = !strcmp(verb, "child") ? link(c, o) : !strcmp(verb, "requires") ? require(o, c) : link(o, c);
    release(o);
  }
  release(c);
  if (status != 0) fprintf(stderr, "meanwhile: %s failed with %d\n", what, status);
}

Vesk_component **vesk_get_all(void) {
  static int done;
  Vesk_component **(*get_all)(void) = (Vesk_component * *(*)(void)) real("vesk_get_all");
  Vesk_component **all = get_all ? get_all() : NULL;
  if (!done) {
    done = 1;
    meanwhile();
  }
  return all;
}

int vesk_register(Vesk_component *c) {
  static int seen; /* the browser's registrations of ID so far */
  int (*reg)(Vesk_component *) = (int (*)(Vesk_component *))real("vesk_register");
  const char *what = getenv("LEDRA_TEST_MEANWHILE");
  char verb[16], id[256];
  int n;
  int nth = 0;
  if (what && sscanf(what, "%15s %255s %d", verb, id, &n) == 3 && c && c->id && !strcmp(c->id, id)) nth = ++seen;
  if ((nth == 1 && !strcmp(verb, "next")) || (nth == 2 && !strcmp(verb, "second"))) {
    Vesk_component *other = made(id, n, "meanwhile");
    int status = reg(other);
    void (*release)(Vesk_component *) = (void (*)(Vesk_component *))real("vesk_free_component");
    release(other);
    if (status != 0) fprintf(stderr, "meanwhile: %s failed with %d\n", what, status);
  }
  return reg(c);
}

int vesk_add_child_component(Vesk_component *c, Vesk_component *other) {
  int (*link)(Vesk_component *, Vesk_component *) =
      (int (*)(Vesk_component *, Vesk_component *))real("vesk_add_child_component");
  const char *what = getenv("LEDRA_TEST_MEANWHILE");
  char verb[16], id[256];
  int n;
  if (!what || sscanf(what, "%15s %255s %d", verb, id, &n) != 3 ||
      (strcmp(verb, "again") && strcmp(verb, "gone") && strcmp(verb, "linked") && strcmp(verb, "needed")))
    return link(c, other);
  int (*reg)(Vesk_component *) = (int (*)(Vesk_component *))real("vesk_register");
  void (*release)(Vesk_component *) = (void (*)(Vesk_component *))real("vesk_free_component");
  Vesk_component *other_program = made(id, n, "meanwhile");
  int status;
  if (!strcmp(verb, "linked") || !strcmp(verb, "needed")) {
    /* The other program's own component, linked to ID#N as it is registered. */
    int linked = !strcmp(verb, "linked");
    Vesk_component *own = made(linked ? "meanwhile.child" : "meanwhile.dep", 0, "1");
    int (*link_it)(Vesk_component *, Vesk_component *) =
        (int (*)(Vesk_component *, Vesk_component *))real(linked ? "vesk_add_child_component"
                                                                 : "vesk_add_required_component");
    status = reg(own);
    if (status == 0) status = linked ? link_it(other_program, own) : link_it(own, other_program);
    release(own);
  } else {
    int (*change)(Vesk_component *) =
        (int (*)(Vesk_component *))real(!strcmp(verb, "again") ? "vesk_register" : "vesk_unregister");
    status = change(other_program);
  }
  release(other_program);
  if (status != 0) fprintf(stderr, "meanwhile: %s failed with %d\n", what, status);
  return -5; /* storage failure */
}
