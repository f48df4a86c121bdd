// The holes of a module instance: checking what fills them, reading them, and calling them.
#pragma once

#include <optional>
#include <string_view>

#include "sorvel/graph/lower/call.h"
#include "sorvel/graph/lower/context.h"
#include "sorvel/graph/lower/hold.h"
#include "sorvel/graph/lower/resolve.h"

namespace sorvel::graph::lower {

struct Lowerer;

class Holes {
 public:
  Holes(Lowerer& lowerer, Context& context) : lowerer_(lowerer), context_(context) {}

  /// Reports the holes of a module instance that are given a name of the wrong sort.
  void check_holes(DocumentIndex doc);
  const workspace::Hole* find_hole(std::string_view name) const;
  NodeId lower_hole(std::string_view name, const workspace::Hole& hole);
  NodeId call_hole(const workspace::Hole& hole, const WrittenCall& call);

 private:
  Holder hole_holder(std::string_view name, const workspace::Hole& hole) const;
  /// The definition that a hole's argument names, when it is a bare name and names one.
  std::optional<Target> fill_target(DocumentIndex instance, const workspace::Hole& hole) const;
  void check_hole(DocumentIndex instance, std::string_view name, const workspace::Hole& hole);

  Lowerer& lowerer_;
  Context& context_;
};

}  // namespace sorvel::graph::lower
