// Builds the tree of views that figures are drawn from. Every setting is checked here, so whoever
// draws a view can rely on it; but a closed node goes into the tree as a node, not as its value.
#pragma once

#include <initializer_list>
#include <optional>
#include <string_view>
#include <vector>

#include "sorvel-eval/eval/request.h"
#include "sorvel/value/view.h"

namespace sorvel_eval::eval::view {

using value::Child;
using value::ViewVal;
using Controls = std::vector<value::ControlVal>;

/// The value of a view node.
EvalResult build(Request& request, const Op::View& view);

/// What a numeric option may be, beside a number.
enum class LeftOut : bool { Refused, Admitted };

/// One use of a view constructor. A check of an option that the view lacks passes.
struct Construction {
  Request& request;
  const Op::View& view;

  std::optional<NodeId> option(std::string_view key) const;

  /// `protocol` words what `conforms` asks of the option's value.
  Result<void, Halt> check(std::string_view key, std::string_view protocol,
                           base::FunctionRef<bool(const Value&)> conforms) const;
  Result<void, Halt> check_scalar(std::string_view key, LeftOut left_out) const;
  Result<void, Halt> check_word(std::string_view key, std::string_view one,
                                std::string_view other) const;
  Result<void, Halt> check_placing() const;

  /// The child that stands for a setting.
  Result<Child, Halt> record(NodeId node) const;
  Result<Child, Halt> record(std::string_view key) const;
  Result<value::Placing, Halt> record_placing() const;

  /// The child that stands for a cell or an element, given how its node evaluated.
  Child child_of(NodeId node, const EvalResult& result) const;

  /// Whether `value` is the empty field of a `for` that visited no site.
  bool walked_nothing(NodeId node, const Value& value) const;
};

}  // namespace sorvel_eval::eval::view
