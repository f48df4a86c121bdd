// Gathers single sites into a field.
#pragma once

#include <span>
#include <string>

#include "base/sum.h"
#include "sorvel-eval/vocabulary.h"

namespace sorvel_eval::eval::arith {

struct NotAFieldCases {
  /// No item names a fiber.
  struct Empty {};
  /// The first item that is not one site.
  struct NotSite {
    std::string type_name;
  };
  /// The first item whose fiber does not agree with those before it.
  struct Mixed {
    Elem so_far;
    Elem item;
  };
  /// The field cannot be held.
  struct TooLarge {
    std::string refusal;
  };
};

struct NotAField : NotAFieldCases,
                   base::Sum<NotAFieldCases::Empty, NotAFieldCases::NotSite, NotAFieldCases::Mixed,
                             NotAFieldCases::TooLarge> {
  using Sum::Sum;
};

/// The field of rank 1, at the origin, with a site for each item. Ints beside Reals become Reals.
Result<Value, NotAField> field_of_items(std::span<const Value> items);

}  // namespace sorvel_eval::eval::arith
