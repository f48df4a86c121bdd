// Grammars as plain values. One value is both what the parser interprets and what the printers
// write out for editors, so the two cannot drift apart.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "norlith/pattern.h"

namespace norlith::rule {

/// An immutable rule expression, built by the functions below. Copies share their parts. A text
/// converts to a literal and a `Pat` to a pattern rule: `seq({"(", sym("item"), ")"})`.
class Rule {
 public:
  enum class Kind : std::uint8_t {
    Blank,        ///< The empty text.
    Literal,      ///< Exactly `text`; a keyword matches only a whole word.
    Pattern,      ///< The longest match of `pattern`.
    Sym,          ///< The definition, or the operator node kind, named `text`.
    Seq,          ///< Each item in turn.
    Choice,       ///< The first item that matches.
    Repeat,       ///< The inner rule, any number of times.
    Repeat1,      ///< The inner rule, at least once.
    Optional,     ///< The inner rule, or nothing.
    Prec,         ///< The inner rule; `level` serves the printed grammar only.
    PrecLeft,     ///< Likewise.
    PrecRight,    ///< Likewise.
    PrecDynamic,  ///< Likewise.
    Token,        ///< The inner rule as one leaf, with no extras inside.
    Immediate,    ///< A token with no extras before it.
    Field,        ///< The inner rule; its nodes that have no field name get `text`.
    Alias,        ///< The inner rule; its top nodes take the kind `text`.
    Not,          ///< The empty text, where the inner rule does not match.
    Ahead,        ///< The empty text, where the inner rule matches.
    Expect,       ///< The inner rule, or else a hard failure with the message `text`.
    Label,        ///< The inner rule; a message tells what it expected there as `text`.
    Refuse,       ///< A hard failure with the message `text` where the inner rule matches.
    Without,      ///< The climbing definition `text`, with the operators `excluded` switched off.
    Recover,      ///< The first item, or else an `ERROR` node up to where the second matches.
  };

  struct Shape {
    Kind kind;
    std::int32_t level = 0;
    std::string text = {};
    std::vector<Rule> items = {};
    std::vector<std::string> excluded = {};
    std::optional<pattern::Pat> pattern = {};
    /// Of a `Refuse`: a failure at or past the end of the refused text outranks it.
    bool yields = false;
  };

  explicit Rule(Shape shape);
  Rule(const char* literal);
  Rule(std::string literal);
  Rule(std::string_view literal);
  Rule(pattern::Pat pattern);

  Kind kind() const { return shape_->kind; }
  std::int32_t level() const { return shape_->level; }
  const std::string& text() const { return shape_->text; }
  std::span<const Rule> items() const { return shape_->items; }
  const Rule& inner() const { return shape_->items.front(); }
  const std::vector<std::string>& excluded() const { return shape_->excluded; }
  const pattern::Pat& pattern() const { return *shape_->pattern; }
  bool yields() const { return shape_->yields; }

  /// Whether both are the one value, and not merely alike.
  bool is_same(const Rule& other) const { return shape_ == other.shape_; }

  /// The items that belong to the language: all but the synchronising rule of a `Recover`.
  std::span<const Rule> stated_items() const {
    return kind() == Kind::Recover ? items().first(1) : items();
  }

  /// Whether this only looks at the text ahead: a `Not`, an `Ahead` or a `Refuse`.
  bool is_probe() const {
    return kind() == Kind::Not || kind() == Kind::Ahead || kind() == Kind::Refuse;
  }

 private:
  std::shared_ptr<const Shape> shape_;
};

Rule blank();
Rule sym(std::string name);
// Without the `initializer_list` overloads, `{"a", "b"}` could be read as a pair of iterators.
Rule seq(std::initializer_list<Rule> items);
Rule seq(std::vector<Rule> items);
Rule choice(std::initializer_list<Rule> items);
Rule choice(std::vector<Rule> items);
Rule repeat(Rule rule);
Rule repeat1(Rule rule);
Rule optional(Rule rule);
Rule prec(std::int32_t level, Rule rule);
Rule prec_left(std::int32_t level, Rule rule);
Rule prec_right(std::int32_t level, Rule rule);
Rule prec_dynamic(std::int32_t level, Rule rule);
Rule token(Rule rule);
Rule immediate(Rule rule);
Rule field(std::string name, Rule rule);
Rule alias(Rule rule, std::string kind);
Rule not_(Rule rule);
Rule ahead(Rule rule);
/// In a message, `{found}` stands for the text at the failure, and `{name}` for the text of the
/// nearest node matched so far under the field `name`. Any other brace stays as it is written.
Rule expect(Rule rule, std::string message);
/// A message that lists what the parse expected names a terminal inside `rule` as `words`, such as
/// "a number", and never by its pattern. The innermost label counts.
Rule label(Rule rule, std::string words);
/// The message may also quote the fields of the refused text.
Rule refuse(Rule rule, std::string message);
/// A refusal of how a form opens, which stands only while the parse got no further: a failure at or
/// past the end of the refused text is the real mistake, and its message wins.
Rule refuse_opening(Rule rule, std::string message);
Rule without(std::string definition, std::vector<std::string> operator_kinds);
Rule recover(Rule rule, Rule synchronising);

enum class Assoc : std::uint8_t { None, Left, Right };

struct Prefix {
  std::string operand_field;
};

struct Infix {
  std::string left_field;
  std::string right_field;
};

struct Postfix {
  std::string operand_field;
  /// When present, the operator applies only to a single node of one of these kinds.
  std::optional<std::vector<std::string>> targets = {};
};

/// Where an operator stands among its operands, and the field names that they get.
using Form = std::variant<Prefix, Infix, Postfix>;

/// One operator of a climbing definition.
struct Op {
  Form form;
  Rule token;        ///< Matches the operator itself; may be a whole sequence.
  std::string name;  ///< The kind of node it builds. Several operators may share one.
  std::string doc = {};
  std::int32_t level = 0;    ///< A higher level binds tighter.
  std::int32_t dynamic = 0;  ///< For the printed grammar only.
  Assoc assoc = Assoc::None;

  Op with_doc(std::string text) &&;
  Op with_assoc(Assoc value) &&;
  Op with_dynamic(std::int32_t value) &&;
  /// Leaves any but a postfix operator as it is.
  Op with_targets(std::vector<std::string> kinds) &&;
};

Op prefix(std::string name, std::int32_t level, Rule token, std::string operand_field);
Op infix(std::string name, std::int32_t level, Assoc assoc, std::string left_field, Rule token,
         std::string right_field);
Op postfix(std::string name, std::int32_t level, std::string operand_field, Rule token);

/// Whether a definition of this name makes no node of its own.
inline bool is_hidden(std::string_view name) { return name.starts_with('_'); }

struct Def {
  std::string name;
  std::string doc;
  std::optional<std::vector<Op>> ops;  ///< Present for a climbing definition.
  Rule rule;                           ///< For a climbing definition, its atoms.
};

Def def(std::string name, std::string doc, Rule rule);
Def climb(std::string name, std::string doc, Rule primary, std::vector<Op> ops);

/// A definition of this name is the language's triple-quoted literal. Editors colour it as a
/// region, and error recovery steps over it whole.
inline constexpr std::string_view triple_string_name = "triple_string";

struct Grammar {
  std::string name;
  std::string header;        ///< The comment at the head of `grammar.js`.
  std::vector<Rule> extras;  ///< What may stand between any two tokens, tried in order.
  std::vector<std::vector<std::string>> conflicts;  ///< For the printed grammar only.
  /// Opening and closing texts. Error recovery never resumes between a pair.
  std::vector<std::pair<std::string, std::string>> brackets;
  std::vector<Def> defs;
  std::optional<std::string> word;  ///< The definition of identifiers, which bounds keywords.

  /// The definition of that name, or null.
  const Def* find(std::string_view definition) const;

  /// The pattern of the word definition, or null unless that is a bare pattern.
  const pattern::Pat* word_pattern() const;

  /// Each definition's rule, followed by the tokens of its operators.
  std::vector<Rule> rules() const;

  /// The literals outside tokens that the word pattern matches whole; sorted, each once.
  std::vector<std::string> keywords() const;
};

/// Appends the literals of `rule` that stand outside a `Token`. References are not followed.
void literals(const Rule& rule, std::vector<std::string_view>& out);

}  // namespace norlith::rule
