// A WGSL module as it is written. Its texts are views of the source.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "platform/gpu/module/wgsl/lexer.h"

namespace platform::gpu::wgsl::syntax {

/// Types are written as expressions too: `array<f32, 4>` is a name with two template arguments.
struct Expression {
  enum class Kind : std::uint8_t {
    Number,  ///< `text`.
    Name,    ///< `text<templates>`.
    Call,    ///< `text<templates>(operands)`.
    Unary,   ///< The operator `text` and one operand.
    Binary,  ///< The operator `text` and two operands.
    Index,   ///< `operands[0][operands[1]]`.
    Member,  ///< `operands[0].text`.
  };

  Kind kind;
  Position at;
  std::string_view text;
  std::vector<Expression> templates;
  std::vector<Expression> operands;
};

/// Each `@name(arguments)`, as a `Call`.
using Attributes = std::vector<Expression>;

/// A variable, value, parameter, struct member or alias; for a function, its name and result.
struct Named {
  Position at;
  std::string_view name;
  Attributes attributes;
  /// The address space and the access of a `var`.
  std::vector<Expression> templates;
  std::optional<Expression> type;
  std::optional<Expression> value;
};

struct Statement;
using Block = std::vector<Statement>;

/// `for`, `while`, `break if`, `++` and `--` are written in terms of these.
struct Statement {
  enum class Kind : std::uint8_t {
    Var,       ///< `named`.
    Let,       ///< `named`.
    Const,     ///< `named`.
    Assign,    ///< `values[0] op= values[1]`, where `op` may be empty.
    Evaluate,  ///< A call, or `_ = values[0]`.
    Scope,     ///< `{ body }`.
    If,        ///< `if values[0] { body } else { after }`.
    Loop,      ///< `loop { body continuing { after } }`.
    Switch,    ///< `switch values[0]`, with `body` holding its `Case`s.
    Case,      ///< `case values { body }`, where a value may be the name `default`.
    Break,
    Continue,
    Return,  ///< With one value or none.
    Discard,
  };

  Kind kind;
  Position at;
  std::vector<Expression> values;
  Block body;
  Block after;
  std::string_view op;
  Named named;
};

struct Declaration {
  enum class Kind : std::uint8_t { Var, Const, Alias, Struct, Function };

  Kind kind;
  Named named;
  /// The members of a struct or the parameters of a function.
  std::vector<Named> fields;
  Attributes result_attributes;
  Block body;
};

using Module = std::vector<Declaration>;

}  // namespace platform::gpu::wgsl::syntax
