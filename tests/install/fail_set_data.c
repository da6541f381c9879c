/* Preloaded ahead of the registry library: vesk_set_data fails as a
 * registry that cannot store data would, every other operation is the real
 * library's. */
#include "vesk.h"

int vesk_set_data(Vesk_component *c, char *key, char *value) {
  (void)c;
  (void)key;
  (void)value;
  return -1; /* invalid argument */
}
