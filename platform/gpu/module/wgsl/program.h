// A WGSL module after checking: names are resolved, every term has its type, and constants and
// pointers stand wherever they were used.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gpu/module/wgsl/type.h"

namespace platform::gpu::wgsl {

struct Function;
struct Overload;
struct Variable;

/// A pointer is the term of the place it points to, under a pointer type.
struct Term {
  enum class Kind : std::uint8_t {
    Literal,    ///< The scalar `real` when its type is a float, else `integer`.
    Variable,   ///< `variable`.
    Member,     ///< Member number `integer` of a struct.
    Swizzle,    ///< The `components` of a vector.
    Index,      ///< An element, column or component, and its number.
    Construct,  ///< Made of the operands as GLSL would; with none, the zero of its type.
    Operation,  ///< The operator or builtin function `overload`.
    Call,       ///< `function`.
  };

  /// Where the term lies, when it names memory.
  struct Place {
    Space space;
    bool writable;
  };

  Kind kind;
  Type type;
  std::vector<Term> operands;
  std::optional<Place> place;
  std::int64_t integer = 0;
  double real = 0;
  std::string components;  ///< Of "xyzw".
  const Variable* variable = nullptr;
  const Overload* overload = nullptr;
  const Function* function = nullptr;
};

/// A `var`, a `let` or a parameter.
struct Variable {
  std::string name;
  Type type;
  Space space = Space::Function;
  bool writable = true;
  std::uint32_t binding = 0;
  /// Of a private variable; with none it starts at zero.
  std::optional<Term> initial;
  /// Of a parameter of an entry point.
  Io io;

  bool is_resource() const { return space >= Space::Uniform; }
};

struct Step;
using Steps = std::vector<Step>;

struct Step {
  enum class Kind : std::uint8_t {
    Declare,   ///< Makes the variable `terms[0]`, with the value `terms[1]`.
    Assign,    ///< Stores `terms[1]` at `terms[0]`.
    Evaluate,  ///< `terms[0]`, for its effects.
    Scope,     ///< `body`.
    If,        ///< `body` when `terms[0]` holds, else `after`.
    Loop,      ///< `body` and then `after`, for ever. `after` sees the variables of `body`.
    Switch,    ///< On `terms[0]`, with `body` holding its `Case`s.
    Case,      ///< `body` for any of `terms`, and if `is_default` for what no case names.
    Break,
    Continue,  ///< Goes on at the `after` of its loop.
    Return,    ///< With one term or none.
    Discard,
  };

  Kind kind;
  std::vector<Term> terms;
  Steps body;
  Steps after;
  bool is_default = false;
};

enum class Stage : std::uint8_t { Compute, Vertex, Fragment };

struct Function {
  std::string name;
  std::vector<const Variable*> parameters;
  Type result;
  Steps body;

  /// Set for an entry point.
  std::optional<Stage> stage;
  Io result_io;
  std::array<std::uint32_t, 3> workgroup_size = {1, 1, 1};
};

/// Owns what types and terms point to.
struct Program {
  std::vector<std::unique_ptr<Struct>> structs;
  std::vector<std::unique_ptr<Variable>> variables;
  std::vector<std::unique_ptr<Function>> functions;
};

}  // namespace platform::gpu::wgsl
