// The writer of the snapshot test: rewrites one component's lists and moves
// a child between two parents, in a loop, so that every committed state is
// recognisable by its generation.
//   churn_helper ROOT GENERATIONS
// Generation g: P#1 is registered again with version, display name,
// compatible versions and data all "g" (one transaction); then M#1's parent
// becomes P#1 for odd g and Q#1 for even g (one transaction). Prints "done".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vesk_standin.h"

namespace {

Vesk_component *named(const char *id) {
  Vesk_component *c = vesk_create_component(strdup(id));
  c->instance = 1;
  return c;
}

Vesk_data *pair(const char *key, const std::string &value) {
  auto *d = static_cast<Vesk_data *>(calloc(1, sizeof(Vesk_data)));
  d->key = strdup(key);
  d->value = strdup(value.c_str());
  return d;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ROOT GENERATIONS\n", argv[0]);
    return 2;
  }
  if (vesk_set_alternate_root(strdup(argv[1])) != VESK_OK) return 1;
  long generations = std::atol(argv[2]);
  Vesk_component *p = named("P"), *q = named("Q"), *m = named("M");
  for (long g = 1; g <= generations; ++g) {
    std::string gen = std::to_string(g);
    Vesk_component *c = named("P");
    c->version = strdup(gen.c_str());
    vesk_add_display_name(c, "en", strdup(gen.c_str()));
    c->backward_compatible = _vesk_list_create();
    c->backward_compatible->add_element(c->backward_compatible, strdup(gen.c_str()));
    c->backward_compatible->add_element(c->backward_compatible, strdup((gen + ".1").c_str()));
    c->app_data = _vesk_list_create();
    c->app_data->add_element(c->app_data, pair("gen", gen));
    c->app_data->add_element(c->app_data, pair("again", gen));
    int status = vesk_register(c);
    vesk_free_component(c);
    if (status == VESK_OK) status = vesk_set_parent(m, g % 2 ? p : q);
    if (status != VESK_OK) {
      std::printf("fail %d at %ld\n", status, g);
      return 1;
    }
  }
  vesk_free_component(p);
  vesk_free_component(q);
  vesk_free_component(m);
  std::printf("done\n");
  return 0;
}
