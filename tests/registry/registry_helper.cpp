// A second process for the registry tests: registers or lists components
// under a given root and reports on stdout, one line per result, written
// straight to the pipe so that nothing reported is lost when it is killed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vesk_standin.h"

namespace {

void say(const std::string &line) {
  std::string out = line + "\n";
  const char *p = out.data();
  size_t left = out.size();
  while (left) {
    ssize_t n = write(1, p, left);
    if (n <= 0) _exit(3);
    p += n;
    left -= size_t(n);
  }
}

std::string str(const char *s) { return s ? s : "-"; }

std::string refs(Vesk_list *l) {
  std::string out = "[";
  l->reset_iterator(l);
  while (l->has_more_elements(l)) {
    auto *i = static_cast<Vesk_instance *>(l->next_element(l));
    out += (out.size() > 1 ? " " : "") + str(i->id) + "#" + std::to_string(i->instance);
  }
  return out + "]";
}

Vesk_component *fresh(const char *id) {
  Vesk_component *c = vesk_create_component(strdup(id));
  c->version = strdup("1.0");
  c->children = _vesk_list_create();
  c->required = _vesk_list_create();
  c->dependent = _vesk_list_create();
  c->app_data = _vesk_list_create();
  return c;
}

// register <id> <count> [<parent id> <parent instance>]
int register_many(int argc, char **argv) {
  if (argc < 2) return 2;
  long count = std::atol(argv[1]);
  Vesk_component *parent = nullptr;
  if (argc >= 4) {
    parent = fresh(argv[2]);
    parent->instance = std::atoi(argv[3]);
  }
  for (long i = 0; i < count; ++i) {
    Vesk_component *c = fresh(argv[0]);
    int status = vesk_register(c);
    if (status == VESK_OK && parent) status = vesk_add_child_component(parent, c);
    if (status != VESK_OK) {
      say("fail " + std::to_string(status));
      return 1;
    }
    say(std::to_string(c->instance));
    vesk_free_component(c);
  }
  vesk_free_component(parent);
  return 0;
}

int dump() {
  Vesk_component **all = vesk_get_all();
  if (!all) return 1;
  for (; *all; ++all) {
    Vesk_component *c = *all;
    std::string line = str(c->id) + "#" + std::to_string(c->instance) + " v=" + str(c->version) +
                       " type=" + std::to_string(c->component_type) + " vendor=" + str(c->vendor) +
                       " name=" + str(vesk_get_display_name(c, "en")) +
                       " parent=" + (c->parent ? str(c->parent->id) : "-") +
                       " children=" + refs(c->children) + " required=" + refs(c->required) +
                       " dependent=" + refs(c->dependent) + " versions=[";
    char **v = vesk_get_compatible_versions(c);
    for (int i = 0; v && v[i]; ++i) line += std::string(i ? " " : "") + v[i];
    line += "] data=[";
    Vesk_data **d = vesk_get_data_pairs(c);
    for (int i = 0; d && d[i]; ++i) line += std::string(i ? " " : "") + str(d[i]->key) + "=" + str(d[i]->value);
    say(line + "]");
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <root> register <id> <count> [<parent> <n>] | dump\n", argv[0]);
    return 2;
  }
  if (vesk_set_alternate_root(strdup(argv[1])) != VESK_OK) return 1;
  std::string command = argv[2];
  if (command == "register") return register_many(argc - 3, argv + 3);
  if (command == "dump") return dump();
  return 2;
}
