// The node types that a grammar produces, with the fields and children that each may have.
#pragma once

#include <map>
#include <set>
#include <string>

#include "norlith/rule.h"

namespace norlith::query {

/// Names of node types and texts of tokens alike. The order shows in messages.
using TypeSet = std::set<std::string>;

struct NodeType {
  std::map<std::string, TypeSet> fields;
  TypeSet children;  ///< What may stand outside any field.

  /// What may stand anywhere directly under the node.
  TypeSet contents() const;
};

struct Roster {
  TypeSet types;   ///< The named ones.
  TypeSet tokens;  ///< The anonymous ones.
  std::map<std::string, NodeType> nodes;
  std::set<std::string> fields;
  TypeSet extras;  ///< The named types that may stand anywhere.
};

/// Describes the printed grammar: an operator that only refuses has no node type.
Roster roster(const rule::Grammar& grammar);

}  // namespace norlith::query
