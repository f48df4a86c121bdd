// The unary operators, and `<>`.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "sorvel-eval/vocabulary.h"
#include "sorvel/value/map.h"

namespace sorvel_eval::eval::arith::binop {

/// Unary `-` and `+`. They reach into every component of a product and the held variant of a sum.
Result<Value> neg(const Value& operand);
Result<Value> pos(const Value& operand);

/// `not`, of a Bool or a field of them.
Result<Value> logical_not(const Value& operand);

/// `a <> b` of two texts, two Lists or two Maps. A key of both Maps keeps its place in `a` and
/// takes its value from `b`.
Result<Value> join(const Value& a, const Value& b);

/// `a <> b <> c …` joined from the left into one growing text, List or Map, so that a chain costs
/// the size of its result and not that size again for every link. Each `add` fails as `join` of
/// the part so far and the next operand would.
class Joined {
 public:
  explicit Joined(Value first);

  Result<> add(const Value& next);

  Value take() &&;

 private:
  /// The entries of a joined Map, and where each key stands among them.
  struct Entries {
    std::vector<value::MapEntry> entries;
    std::unordered_map<std::string, std::vector<std::size_t>> places;

    static Entries of(const value::MapVal& held);

    /// Joins `map` on in place, unless one of its entries cannot be read: then it changes nothing,
    /// and `join` says which.
    bool add(const value::MapVal& map);
  };

  /// The part so far while it is a Str, a List or a Map that a join made, built in place; any other
  /// value as it is.
  std::variant<std::string, Value::List, Entries, Value> so_far_;
};

}  // namespace sorvel_eval::eval::arith::binop
