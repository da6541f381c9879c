/*
 * vesk_double.h - control and inspection API of the recording registry
 * double, a libvesk.so.1 that tests load in place of the real library.
 *
 * Every registry operation is logged with what it was given; lookups return
 * what the test scripted; the double owns and releases what it is handed as
 * the real library does, and counts what is still alive so that a test can
 * tell a leak or a double release from a clean run.
 */
#ifndef VESK_DOUBLE_H
#define VESK_DOUBLE_H

#include <stddef.h>
#include <stdint.h>

#include "vesk.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VESK_DOUBLE_MAX_STR 5

/* One logged call. Records are named by their serial (1, 2, ... in creation
 * order since the last reset): 0 for a null pointer, -1 for a pointer that
 * is no live record of the double. */
typedef struct vesk_double_call {
  const char *op;                        /* e.g. "vesk_register", "add_element" */
  long rec[2];                           /* component arguments */
  int nstr;                              /* string arguments logged */
  const char *str[VESK_DOUBLE_MAX_STR];  /* copies; null where null was passed */
  int32_t ival;                          /* vesk_get: the query's instance */
  long list;                             /* list operations: the list's serial */
  const void *item;                      /* add_element: the item; vesk_get: the query */
  long result;                           /* serial of the record returned, if any */
} vesk_double_call;

/* Back to a fresh state: frees everything the double still holds (records,
 * lists, owned strings, scripts), empties the log and the anomalies, and
 * restarts the serials. */
void vesk_double_reset(void);
/* Empties the log only. */
void vesk_double_clear_log(void);

size_t vesk_double_call_count(void);
const vesk_double_call *vesk_double_call_at(size_t i);

/* Misuse the double saw (release of a record that is not live, an
 * operation on a foreign record, one string handed over twice...). */
size_t vesk_double_anomaly_count(void);
const char *vesk_double_anomaly(size_t i);

/* Scripts. Status of every int-returning operation (default 0). */
void vesk_double_set_status(int status);
/* When enabled, every operation whose first argument is a component leaves
 * the record as a registry would after updating it: instance set, vendor
 * replaced (a copy of vendor; null clears it). */
void vesk_double_set_update(int enabled, int32_t instance, const char *vendor);
/* What vesk_create_component puts into a new record besides the id. */
void vesk_double_set_new_component(int32_t component_type, const char *unique_name);
/* One-shot results of vesk_get and vesk_get_parent; the record passes to
 * the caller, who releases it with vesk_free_component. */
void vesk_double_set_get_result(Vesk_component *c);
void vesk_double_set_parent_result(Vesk_component *c);
/* Arrays returned by the array lookups; they stay the test's. */
void vesk_double_set_component_array(Vesk_component **array);
void vesk_double_set_string_array(char **array);
void vesk_double_set_data_pairs(Vesk_data **array);
/* Value that vesk_get_data returns (a copy the double keeps; null: none). */
void vesk_double_set_data_value(const char *value);

/* Makes the nth add_element from now (1: the next one) return `status`
 * without taking its item, as a registry that cannot grow a list would. */
void vesk_double_refuse_add(long nth, int status);
/* Makes the nth _vesk_list_create from now (1: the next one) return null, as
 * a registry out of memory would. */
void vesk_double_refuse_list_create(long nth);
/* Makes the nth vesk_create_component from now (1: the next one) release
 * its id and return null, as a registry out of memory would. */
void vesk_double_refuse_create_component(long nth);
/* Makes every add_element that takes its item return `status` rather than
 * 0, as a registry that reports something else there may (0 resets). */
void vesk_double_set_add_status(int status);
// With status non-zero, vesk_add_display_name releases the name instead of
// recording it and returns status, as a registry that cannot take it would.
void vesk_double_refuse_display_name(int status);
/* Makes every list created from now hold an element of the double's own
 * before the caller adds anything, as a registry's list may (0 resets). */
void vesk_double_seed_lists(int on);
/* Makes the next call of the registry operation `op` (e.g. "vesk_register",
 * "vesk_create_component") throw a C++ exception out of the C interface, as
 * a registry written in C++ could: std::bad_alloc when bad_alloc is nonzero,
 * std::runtime_error("registry exploded") otherwise. Strings it was handed
 * are released first. Null disarms it. */
void vesk_double_throw_in(const char *op, int bad_alloc);

/* Called on entry of every operation that takes components, before the
 * scripted update, with the records as the caller passed them. */
typedef void (*vesk_double_hook)(const char *op, Vesk_component *a, Vesk_component *b,
                                 void *ctx);
void vesk_double_set_hook(vesk_double_hook hook, void *ctx);

/* Inspection. */
long vesk_double_serial(const Vesk_component *c);
long vesk_double_live_records(void);
long vesk_double_live_lists(void);
/* Strings handed to the double (or made by it) that it still holds. */
long vesk_double_live_strings(void);
long vesk_double_list_serial(const Vesk_list *list);
size_t vesk_double_list_size(const Vesk_list *list);
void *vesk_double_list_item(const Vesk_list *list, size_t i);
/* Items added with a null pointer since the last reset. */
long vesk_double_null_items_added(void);

#ifdef __cplusplus
}
#endif

#endif /* VESK_DOUBLE_H */
