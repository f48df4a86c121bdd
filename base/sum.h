// The base of a sum type that converts from each of its cases.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace base {

/// Derive from it, and from the struct that holds the cases, so that they read as `Shape::Disc`:
///
///     struct ShapeCases { struct Disc { double r; }; struct Dot {}; };
///     struct Shape : ShapeCases, base::Sum<ShapeCases::Disc, ShapeCases::Dot> { using Sum::Sum; };
template <class... Cases>
struct Sum {
  /// Visit it with `base::match`.
  std::variant<Cases...> form;

  Sum() = default;

  template <class Case>
  requires(std::is_same_v<Case, Cases> || ...)  //
      constexpr Sum(Case value)
      : form(std::in_place_type<Case>, std::move(value)) {}

  /// The payload when this is the case `Case`, else null.
  template <class Case>
  constexpr const Case* as() const {
    return std::get_if<Case>(&form);
  }

  template <class Case>
  constexpr bool is() const {
    return std::holds_alternative<Case>(form);
  }

  constexpr bool operator==(const Sum& other) const { return form == other.form; }
};

}  // namespace base
