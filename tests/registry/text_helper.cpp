// A C caller of the registry for the text tests driven from Java: text
// travels as hex on the command line and on stdout, so no locale or JVM
// argument encoding stands between the bytes a C program passes and the
// bytes it gets back.
//   text_helper ROOT put HEX   registers id = display name ("en") = data
//                              value of key "k" = the bytes HEX; prints the
//                              instance
//   text_helper ROOT show HEX  looks up id HEX; prints the hex of the id,
//                              the display name and the data value as read
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vesk_standin.h"

namespace {

std::string unhex(const char *h) {
  std::string out;
  for (size_t i = 0; h[i] && h[i + 1]; i += 2) out += char(std::stoi(std::string(h + i, 2), nullptr, 16));
  return out;
}

std::string hex(const char *s) {
  if (!s) return "-";
  std::string out;
  char b[3];
  for (; *s; ++s) {
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(*s));
    out += b;
  }
  return out;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ROOT put|show HEX\n", argv[0]);
    return 2;
  }
  if (vesk_set_alternate_root(strdup(argv[1])) != VESK_OK) return 1;
  std::string text = unhex(argv[3]);
  std::string command = argv[2];
  if (command == "put") {
    Vesk_component *c = vesk_create_component(strdup(text.c_str()));
    c->version = strdup("1.0");
    c->app_data = _vesk_list_create();
    auto *d = static_cast<Vesk_data *>(calloc(1, sizeof(Vesk_data)));
    d->key = strdup("k");
    d->value = strdup(text.c_str());
    c->app_data->add_element(c->app_data, d);
    int status = vesk_add_display_name(c, "en", strdup(text.c_str()));
    if (status == VESK_OK) status = vesk_register(c);
    std::printf("%d\n", status == VESK_OK ? c->instance : status);
    vesk_free_component(c);
    return status == VESK_OK ? 0 : 1;
  }
  if (command == "show") {
    Vesk_query q{};
    q.id = text.data();
    Vesk_component *c = vesk_get(&q);
    if (!c) {
      std::printf("none\n");
      return 1;
    }
    std::printf("%s %s %s\n", hex(c->id).c_str(), hex(vesk_get_display_name(c, "en")).c_str(),
                hex(vesk_get_data(c, strdup("k"))).c_str());
    vesk_free_component(c);
    return 0;
  }
  return 2;
}
