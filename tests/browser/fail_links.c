/* Preloaded ahead of the registry library in a browser of its own: linking
 * a child fails, as in a registry whose storage fails part way; with
 * LEDRA_TEST_FAIL_UNREGISTER set, unregistering fails too. Every other
 * operation is the real library's. */
#include <dlfcn.h>
#include <stdlib.h>

#include "vesk.h"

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
  return status;
}
