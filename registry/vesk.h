/*
 * vesk.h - records and operations of the software registry library
 * (libvesk.so.1) that the bridge is built against.
 *
 * The records are shared by value with the library, so their layout is a
 * binary contract: every field is one machine word (a pointer, or an int32_t
 * padded to a word by the pointer that follows it), field n at byte offset
 * n * sizeof(void *). The assertions at the end of this file check that on
 * the ILP32 layout (4n) and on LP64 (8n) alike.
 *
 * Strings are NUL-terminated modified UTF-8 in blocks from malloc. Every
 * char * handed to an operation belongs to the library from then on; the
 * library keeps or frees it. What an operation returns stays the library's.
 */
#ifndef VESK_H
#define VESK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Vesk_list Vesk_list;

/* A reference to one component instance. */
typedef struct Vesk_instance {
  char *id;          /* word 0 */
  int32_t instance;  /* word 1 */
  char *version;     /* word 2 */
} Vesk_instance;

/* One application data pair. */
typedef struct Vesk_data {
  char *key;    /* word 0 */
  char *value;  /* word 1 */
} Vesk_data;

/* The criteria of a lookup; allocated and released by the caller alone. */
typedef struct Vesk_query {
  char *id;           /* word 0 */
  char *unique_name;  /* word 1 */
  char *version;      /* word 2 */
  int32_t instance;   /* word 3 */
  char *location;     /* word 4 */
} Vesk_query;

/* Component type codes; any other value is a plain component. */
enum {
  VESK_TYPE_PRODUCT = 0,
  VESK_TYPE_FEATURE = 1,
  VESK_TYPE_ELEMENT = 2
};

/*
 * A component record. It owns every string, instance, data pair and list
 * stored in it; vesk_free_component releases them all.
 */
typedef struct Vesk_component {
  char *id;                       /* word 0 */
  int32_t instance;               /* word 1 */
  char *version;                  /* word 2 */
  char *unique_name;              /* word 3 */
  void *display_names;            /* word 4: the library's own */
  Vesk_instance *parent;          /* word 5 */
  Vesk_list *children;            /* word 6: of Vesk_instance * */
  int32_t component_type;         /* word 7 */
  char *location;                 /* word 8 */
  char *uninstaller;              /* word 9 */
  char *vendor;                   /* word 10 */
  Vesk_list *required;            /* word 11: of Vesk_instance * */
  Vesk_list *dependent;           /* word 12: of Vesk_instance * */
  Vesk_list *backward_compatible; /* word 13: of char * */
  Vesk_list *app_data;            /* word 14: of Vesk_data * */
} Vesk_component;

/*
 * The library's list object. Words 2, 7, 8 and 9 are its operations, each
 * called with the list itself; the other words, and whatever follows word 9,
 * belong to the library.
 */
struct Vesk_list {
  void *reserved0;                               /* word 0 */
  void *reserved1;                               /* word 1 */
  int (*add_element)(Vesk_list *, void *item);   /* word 2 */
  void *reserved3;                               /* word 3 */
  void *reserved4;                               /* word 4 */
  void *reserved5;                               /* word 5 */
  void *reserved6;                               /* word 6 */
  void (*reset_iterator)(Vesk_list *);           /* word 7 */
  int (*has_more_elements)(Vesk_list *);         /* word 8 */
  void *(*next_element)(Vesk_list *);            /* word 9 */
};

Vesk_list *_vesk_list_create(void);

Vesk_component *vesk_create_component(char *id);
void vesk_free_component(Vesk_component *c);
int vesk_add_display_name(Vesk_component *c, const char *lang, char *name);
char *vesk_get_display_name(Vesk_component *c, const char *lang);

int vesk_register(Vesk_component *c);
int vesk_unregister(Vesk_component *c);
int vesk_components_equal(Vesk_component *a, Vesk_component *b);

Vesk_component *vesk_get(Vesk_query *q);
Vesk_component **vesk_get_all(void);                /* null-terminated */
Vesk_component **vesk_get_child_components(Vesk_component *c);
Vesk_component **vesk_get_dependent_components(Vesk_component *c);
Vesk_component **vesk_get_required_components(Vesk_component *c);
char **vesk_get_compatible_versions(Vesk_component *c);
Vesk_data **vesk_get_data_pairs(Vesk_component *c); /* null-terminated */
Vesk_component *vesk_get_parent(Vesk_component *c);

char *vesk_get_data(Vesk_component *c, char *key);
int vesk_set_data(Vesk_component *c, char *key, char *value);

int vesk_add_child_component(Vesk_component *c, Vesk_component *other);
int vesk_remove_child_component(Vesk_component *c, Vesk_component *other);
int vesk_add_dependent_component(Vesk_component *c, Vesk_component *other);
int vesk_remove_dependent_component(Vesk_component *c, Vesk_component *other);
int vesk_add_required_component(Vesk_component *c, Vesk_component *other);
int vesk_remove_required_component(Vesk_component *c, Vesk_component *other);
int vesk_add_compatible_version(Vesk_component *c, char *version);
int vesk_remove_compatible_version(Vesk_component *c, char *version);
int vesk_set_parent(Vesk_component *c, Vesk_component *parent);

int vesk_set_alternate_root(char *root);

#ifdef __cplusplus
}
#endif

/* The binary contract: field n at word n, a record of k fields k words. */
#ifdef __cplusplus
#define VESK_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define VESK_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
#define VESK_AT_WORD(type, field, n) \
  VESK_STATIC_ASSERT(offsetof(type, field) == (n) * sizeof(void *), \
                     #type "." #field " must sit at word " #n)
#define VESK_WORDS(type, k) \
  VESK_STATIC_ASSERT(sizeof(type) == (k) * sizeof(void *), \
                     #type " must be " #k " words long")

VESK_AT_WORD(Vesk_instance, id, 0);
VESK_AT_WORD(Vesk_instance, instance, 1);
VESK_AT_WORD(Vesk_instance, version, 2);
VESK_WORDS(Vesk_instance, 3);

VESK_AT_WORD(Vesk_data, key, 0);
VESK_AT_WORD(Vesk_data, value, 1);
VESK_WORDS(Vesk_data, 2);

VESK_AT_WORD(Vesk_query, id, 0);
VESK_AT_WORD(Vesk_query, unique_name, 1);
VESK_AT_WORD(Vesk_query, version, 2);
VESK_AT_WORD(Vesk_query, instance, 3);
VESK_AT_WORD(Vesk_query, location, 4);
VESK_WORDS(Vesk_query, 5);

VESK_AT_WORD(Vesk_component, id, 0);
VESK_AT_WORD(Vesk_component, instance, 1);
VESK_AT_WORD(Vesk_component, version, 2);
VESK_AT_WORD(Vesk_component, unique_name, 3);
VESK_AT_WORD(Vesk_component, display_names, 4);
VESK_AT_WORD(Vesk_component, parent, 5);
VESK_AT_WORD(Vesk_component, children, 6);
VESK_AT_WORD(Vesk_component, component_type, 7);
VESK_AT_WORD(Vesk_component, location, 8);
VESK_AT_WORD(Vesk_component, uninstaller, 9);
VESK_AT_WORD(Vesk_component, vendor, 10);
VESK_AT_WORD(Vesk_component, required, 11);
VESK_AT_WORD(Vesk_component, dependent, 12);
VESK_AT_WORD(Vesk_component, backward_compatible, 13);
VESK_AT_WORD(Vesk_component, app_data, 14);
VESK_WORDS(Vesk_component, 15);

VESK_AT_WORD(Vesk_list, add_element, 2);
VESK_AT_WORD(Vesk_list, reset_iterator, 7);
VESK_AT_WORD(Vesk_list, has_more_elements, 8);
VESK_AT_WORD(Vesk_list, next_element, 9);
VESK_WORDS(Vesk_list, 10);

#endif /* VESK_H */
