// What `for`, `each` and the folds share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>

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

  /// The caller moves it to each element in turn.
  value::SiteFrame& frame() { return *std::get_if<value::SiteFrame>(&frame_); }

  /// The value of `body` at the element that the frame holds now. It costs a visit of its own.
  EvalResult visit(NodeId body);

 private:
  Request& request_;
  value::SlotFrame frame_ = value::SiteFrame();
  Request::Binding binding_;
  bool has_state_;
  /// How often each key has occurred, which tells the instances of equal elements apart.
  std::unordered_map<std::string, std::size_t> occurrences_;
};

}  // namespace sorvel_eval::eval::compute
