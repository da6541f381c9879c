// Plain C++ values for what the registry holds; the C records are converted
// to and from these at the boundary, so storage never sees a C record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesk {

// A string word of a record: null stays distinct from "".
using Str = std::optional<std::string>;

struct Identity {
  std::string id;
  int32_t instance = 0;
  bool operator==(const Identity &o) const { return instance == o.instance && id == o.id; }
  bool operator<(const Identity &o) const {
    return id != o.id ? id < o.id : instance < o.instance;
  }
};

// A link to another registered component, with that component's current version.
struct Ref {
  Identity who;
  Str version;
};

struct Component {
  Str id;
  int32_t instance = 0;
  Str version;
  Str unique_name;
  std::vector<std::pair<std::string, Str>> display_names;  // language, name
  std::optional<Ref> parent;
  std::vector<Ref> children;
  int32_t component_type = 3;
  Str location;
  Str uninstaller;
  Str vendor;
  std::vector<Ref> required;
  std::vector<Ref> dependent;
  // A record whose list word is null says nothing about that list.
  bool has_versions = false;
  std::vector<std::string> versions;
  bool has_data = false;
  std::vector<std::pair<std::string, Str>> data;  // key, value
};

struct Query {
  Str id, unique_name, version, location;
  int32_t instance = 0;  // 0 matches any instance
};

// The three kinds of link operation. A child link is stored as the child's
// parent; a dependent/required link as one "a requires b" relation, so both
// ends always agree.
enum class Link { Child, Dependent, Required };

}  // namespace vesk
