// Rules as the JavaScript expressions of a tree-sitter grammar.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norlith/rule.h"

namespace norlith::print {

/// A text that is never broken, a call or an array.
struct Js {
  std::string opener;  ///< The whole text when there is no closer.
  std::vector<Js> parts = {};
  std::string_view closer = {};
  /// How many of the first parts stay on the opening line when the others are broken.
  std::size_t leading = 0;

  static Js raw(std::string text) { return {std::move(text)}; }
  static Js num(std::int64_t number) { return raw(std::to_string(number)); }
  static Js string(std::string_view text);
  static Js symbol(std::string_view rule) { return raw(std::string("$.").append(rule)); }
  static Js call(std::string name, std::vector<Js> args, std::size_t leading = 0) {
    return {std::move(name) + "(", std::move(args), ")", leading};
  }
  static Js array(std::vector<Js> elements) { return {"[", std::move(elements), "]"}; }

  bool operator==(const Js&) const = default;
};

std::string flat(const Js& expression);

/// On one line where that fits, and otherwise with each part on a line of its own, but for the
/// leading parts where they fit on the opening line.
std::string render(const Js& expression, std::size_t indent, std::size_t width);

bool mentions_symbol(const Js& expression);
bool calls(const Js& expression, std::string_view function);

/// Tree-sitter cannot switch operators off, so each distinct `Rule::Without` refers to a numbered
/// copy of the climbing definition's rules.
struct Copy {
  std::string base;
  std::vector<std::string> without;
  std::size_t number;

  /// The name that one of the definition's rules has in this copy.
  std::string name_of(std::string_view rule) const;
};

std::vector<Copy> copies(const rule::Grammar& grammar);

/// Nothing for a rule that has no counterpart in tree-sitter.
std::optional<Js> js(const rule::Rule& rule, std::span<const Copy> copies);

/// The expressions of the rule's items when it is of the kind `spread`, and otherwise its own.
std::vector<Js> js_parts(const rule::Rule& rule, rule::Rule::Kind spread,
                         std::span<const Copy> copies);

/// One rule of the printed file.
struct Entry {
  std::string name;
  std::string comment;
  Js expression;
};

}  // namespace norlith::print
