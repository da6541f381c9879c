// The two debug listings, byte for byte, read from the process's stdout.

#include <cstdlib>
#include <cstring>

#include "support.h"

using namespace bt;

namespace {

class Listings : public BridgeTest {};

// Keeps a list alive for one test. Once the list is stored in the holder's slot for its item kind
// (children for instances, app_data for pairs), the destructor frees it with its items, even when
// an assertion ends the test early.
struct Owned {
  Vesk_component *holder = vesk_create_component(nullptr);  // releases the lists
  ~Owned() { vesk_free_component(holder); }
};

// The item and its strings are separate heap blocks, because the list that takes the item releases
// them; a null string stays null.
Vesk_instance *newInst(const char *id, int32_t n, const char *v) {
  auto *i = static_cast<Vesk_instance *>(calloc(1, sizeof(Vesk_instance)));
  i->id = id ? strdup(id) : nullptr;
  i->instance = n;
  i->version = v ? strdup(v) : nullptr;
  return i;
}

Vesk_data *newData(const char *k, const char *v) {
  auto *d = static_cast<Vesk_data *>(calloc(1, sizeof(Vesk_data)));
  d->key = k ? strdup(k) : nullptr;
  d->value = v ? strdup(v) : nullptr;
  return d;
}

TEST_F(Listings, InstanceListing) {
  Owned o;
  Vesk_list *l = _vesk_list_create();
  o.holder->children = l;
  EXPECT_EQ(captureStdout([&] { printRegInstanceList(l); }), "");
  l->add_element(l, newInst("a", 1, "1.0"));
  l->add_element(l, nullptr);
  l->add_element(l, newInst(nullptr, -12, nullptr));
  // Half read already: the listing starts over.
  l->reset_iterator(l);
  // Steps past "a", so a listing that did not rewind would lose the first entry.
  l->next_element(l);
  EXPECT_EQ(captureStdout([&] { printRegInstanceList(l); }),
            "ID = a\ninstance = 1\nversion = 1.0\n"
            "ID = (null)\ninstance = -12\nversion = (null)\n");
  EXPECT_FALSE(l->has_more_elements(l)) << "the listing leaves the iteration at the end";
  EXPECT_EQ(captureStdout([] { printRegInstanceList(nullptr); }), "");
}

TEST_F(Listings, DataListing) {
  Owned o;
  Vesk_list *l = _vesk_list_create();
  o.holder->app_data = l;
  // The heading appears even for an empty list; a null list, checked last, prints not even that.
  EXPECT_EQ(captureStdout([&] { printRegDataList(l); }), "printing regDataList\n");
  l->add_element(l, newData("alpha", "one"));
  l->add_element(l, nullptr);
  l->add_element(l, newData("beta", "two"));
  // A null key prints as (null), while an empty value leaves the line ending in "= ".
  l->add_element(l, newData(nullptr, ""));
  EXPECT_EQ(captureStdout([&] { printRegDataList(l); }),
            "printing regDataList\nalpha = one\nbeta = two\n(null) = \n");
  EXPECT_EQ(captureStdout([] { printRegDataList(nullptr); }), "");
}

}  // namespace
