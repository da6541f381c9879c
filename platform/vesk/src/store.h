// Where registered components live. Everything that knows how they are kept
// sits behind these functions; the C operations only validate, convert and
// hand back. Each function is one atomic step against the current root and
// returns a VESK_* status. The *_out components, when given, receive the
// stored view of the components involved after the step.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "model.h"

namespace vesk::store {

// The selected root cannot be a path: every operation fails with this until
// another root is selected.
struct InvalidRoot : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Another process held the lock this operation needed past the timeout.
struct BusyError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Selects the registry under root ("/" for the default one); nullopt
// selects a root that cannot be a path.
int set_root(std::optional<std::string> root);

// Stores c (instance 0: the next instance number for its id is assigned),
// replacing an existing copy of the same identity; c receives the stored view.
int put(Component &c);
int remove(const Identity &who);

int find(const Query &q, Component &out);  // VESK_ERR_NOT_FOUND when no match
int load(const Identity &who, Component &out);
int load_all(std::vector<Component> &out);
// The registered components that who's link list names, in list order.
int linked(const Identity &who, Link kind, std::vector<Component> &out);
int parent_of(const Identity &who, Component &out);  // NOT_FOUND: no parent

int add_link(Link kind, const Identity &a, const Identity &b, Component *a_out,
             Component *b_out);
int remove_link(Link kind, const Identity &a, const Identity &b, Component *a_out,
                Component *b_out);
int set_parent(const Identity &child, const Identity &parent, Component *child_out,
               Component *parent_out);

int add_version(const Identity &who, const std::string &version, Component *out);
int remove_version(const Identity &who, const std::string &version, Component *out);
// A null value removes the key.
int set_data(const Identity &who, const std::string &key, const Str &value,
             Component *out);

}  // namespace vesk::store
