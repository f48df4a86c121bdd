// The places where a kernel meets the graph again at run time: the nodes whose values its host
// supplies, and the nodes whose boxes size its outputs.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "base/id.h"
#include "sorvel/value/elem.h"
#include "sorvel/value/node_id.h"

namespace sorvel::kernel::lower {

/// One axis of a box that the text states in constants, or that a value stands over.
struct StatedAxis {
  std::int64_t start;
  std::int64_t extent;
  friend bool operator==(const StatedAxis&, const StatedAxis&) = default;
};

/// A node whose value the host supplies. A cone keeps its cuts sorted by node, one for each.
struct Cut {
  std::string name;  ///< `cut_name` of the node.
  value::Elem fiber;
  graph::NodeId node;
  std::size_t rank = 0;
  /// The box of a field whose value the host computed before the unit was made, and supplies to
  /// every run of it; otherwise empty.
  std::vector<StatedAxis> box;
};

/// The name of the slot that a cut is read from. No port of a document can have it.
std::string cut_name(graph::NodeId node);

/// A plan in a `BoxPlans` table. Two are equal exactly when they have the same structure.
using BoxPlanId = base::Id<struct BoxPlanTag>;

namespace box_plan {

/// The box is that of this node's value.
struct Node {
  graph::NodeId node;
  friend auto operator<=>(Node, Node) = default;
};

/// The plan `then` where the condition is true, else `otherwise`.
struct Choice {
  graph::NodeId condition;
  BoxPlanId then;
  BoxPlanId otherwise;
  friend auto operator<=>(Choice, Choice) = default;
};

/// One axis from the origin, holding `more` sites beside all those of the boxes of `of`, less
/// `fewer` of them, and never fewer than none.
struct Series {
  std::vector<BoxPlanId> of;
  std::size_t more;
  std::size_t fewer = 0;
  friend auto operator<=>(const Series&, const Series&) = default;
};

/// The box of the first of `of` that holds the most sites.
struct Fullest {
  std::vector<BoxPlanId> of;
  friend auto operator<=>(const Fullest&, const Fullest&) = default;
};

/// One axis from the origin, a site for each item of the List that this node holds.
struct Items {
  graph::NodeId list;
  friend auto operator<=>(Items, Items) = default;
};

}  // namespace box_plan

/// How a host finds the box of a written field before the step runs.
using BoxPlan = std::variant<box_plan::Node, box_plan::Choice, box_plan::Series, box_plan::Fullest,
                             box_plan::Items>;

/// Holds each plan once, since choices share their arms as the graph shares its nodes.
class BoxPlans {
 public:
  BoxPlanId intern(BoxPlan plan);
  BoxPlan operator[](BoxPlanId id) const { return plans_[id.index]; }

 private:
  std::vector<BoxPlan> plans_;
  std::map<BoxPlan, BoxPlanId> known_;
};

}  // namespace sorvel::kernel::lower
