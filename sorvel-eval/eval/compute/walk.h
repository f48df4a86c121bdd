// What `for`, `each` and the folds share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "sorvel-eval/eval/compute/replay.h"
#include "sorvel-eval/eval/request.h"

namespace sorvel_eval::eval::compute {

/// The number of Ints in `range`, or the greatest size when there are more.
std::size_t length_of(const value::Range& range);

/// A single site of the fiber `Site`.
Value site_value(std::span<const std::int64_t> coordinates);

/// Whether a comprehension collects `answer` among views. A control counts as a value.
bool is_figure(const Value& answer);

/// The collections that the binders of `header` walk, one apiece, given the value after `in`.
Result<std::span<const Value>> collections_of(const Op::Comprehension& header, const Value& domain);

/// The frame of a comprehension, bound for as long as this lives.
class SiteWalk {
 public:
  SiteWalk(Request& request, const Op::Comprehension& header);

  /// The caller moves it to each element in turn. The kinds of its elements and the rank of its
  /// coordinates are set before the first visit, and stay.
  value::SiteFrame& frame() { return *std::get_if<value::SiteFrame>(&frame_); }

  /// The value of `body` at the element that the frame holds now. It costs a visit of its own.
  /// `left` counts the visits with `body` from this one to the last.
  EvalResult visit(NodeId body, std::size_t left);

 private:
  Request& request_;
  value::SlotFrame frame_ = value::SiteFrame();
  SlotNumber slot_;
  Request::Binding binding_;
  bool has_state_;
  /// The body whose first site has been visited, and its replay, unless it has none or one of its
  /// sites was given back.
  std::optional<NodeId> noted_;
  std::optional<Replay> replay_;
  /// How often each key has occurred, which tells the instances of equal elements apart.
  std::unordered_map<std::string, std::size_t> occurrences_;
};

}  // namespace sorvel_eval::eval::compute
