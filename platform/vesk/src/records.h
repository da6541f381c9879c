// The C records of vesk.h: the library's list object, building records from
// model values and back, and releasing them.
#pragma once

#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "model.h"
#include "vesk.h"

namespace vesk {

// The list object: the public words first, the items after them.
struct ListImpl {
  Vesk_list base;
  std::vector<void *> items;
  size_t next = 0;
};

// Word 4 of a record: display names by language, each name owned.
struct DisplayNames {
  std::vector<std::pair<std::string, char *>> names;
};

Vesk_list *new_list();  // null when out of memory
const std::vector<void *> &list_items(const Vesk_list *l);

// Releases the record and everything it holds (no live-record accounting).
void free_record(Vesk_component *c) noexcept;
void free_instance(Vesk_instance *i) noexcept;
void free_data(Vesk_data *d) noexcept;

// Text a caller handed in that is valid in neither encoding (see text.h).
struct InvalidText : std::invalid_argument {
  InvalidText() : std::invalid_argument("text valid in neither UTF-8 form") {}
};

// malloc'd copy of stored text s in the caller's encoding (null for null);
// throws std::bad_alloc when out of memory.
char *dup(const Str &s);
// A caller's text as stored text (null for null); throws InvalidText.
Str str_of(const char *s);
std::string text_of(const char *s);  // s non-null

// The record's content as a model value (throws std::bad_alloc, or
// InvalidText when one of its strings is valid in neither encoding).
Component to_model(const Vesk_component *c);
// A new record holding m; throws std::bad_alloc, leaking nothing.
Vesk_component *to_record(const Component &m);
// Rewrites every word of c to hold m, writing over the blocks c already
// holds where they are large enough: a returned array refilled on the next
// call allocates and frees almost nothing. On std::bad_alloc c holds a mix
// of old and new values, every block still its own; release it.
void refill_record(Vesk_component *c, const Component &m);
Vesk_instance *to_instance(const Ref &r);
Vesk_data *to_data(const std::pair<std::string, Str> &d);

// Which words assign_fields rewrites.
enum : unsigned {
  F_INSTANCE = 1u,
  F_LINKS = 2u,     // parent, children, required, dependent
  F_VERSIONS = 4u,  // backward_compatible
  F_DATA = 8u,      // app_data
};
// Replaces the chosen words of c with m's values; on std::bad_alloc c is
// left as it was.
void assign_fields(Vesk_component *c, const Component &m, unsigned fields);

}  // namespace vesk
