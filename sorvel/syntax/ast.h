// The syntax tree of a document: what the parser builds and every later stage reads.
//
// Nothing here refers to the source text or to the concrete tree. Expressions are immutable and
// shared, so copying an item, a body or a whole document copies pointers and never a subtree.
// Lines count from 1, offsets are bytes into the document's text, and every list is in source
// order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "sorvel/syntax/component_key.h"

namespace sorvel::ast {

// ---- Written types ------------------------------------------------------------------------------

struct TypeArg;
struct TypeMember;

/// A fiber type as the source writes it. Equality is structural.
struct TypeAst {
  /// `Real`, `Vector<Real, 2>`.
  struct Named {
    std::string name;
    std::vector<TypeArg> args;
    bool operator==(const Named&) const;
  };
  /// `(a: Real, b: Real)`: at least one component, with distinct names.
  struct Product {
    std::vector<TypeMember> components;
    bool operator==(const Product&) const;
  };
  /// `(A: Real | B: Real)`: at least two variants, with distinct names.
  struct Sum {
    std::vector<TypeMember> variants;
    bool operator==(const Sum&) const;
  };

  std::variant<Named, Product, Sum> form;

  template <class Form>
  const Form* as() const {
    return std::get_if<Form>(&form);
  }

  /// A copy in which every type argument that is the bare name `parameter` is `width`, at any
  /// depth. Only arguments are replaced: a component whose whole type is that name stays.
  TypeAst instantiated(std::string_view parameter, std::uint64_t width) const;

  bool operator==(const TypeAst&) const;
};

/// One argument between `<` and `>`.
struct TypeArg {
  using Type = TypeAst;
  using Width = std::uint64_t;

  std::variant<Type, Width> form;

  template <class Form>
  const Form* as() const {
    return std::get_if<Form>(&form);
  }

  bool operator==(const TypeArg&) const;
};

/// A product's component or a sum's variant.
struct TypeMember {
  std::string name;
  TypeAst type;
  bool operator==(const TypeMember&) const;
};

/// The annotation after a `:`.
struct ProtoAst {
  TypeAst fiber;
  bool or_none = false;  ///< It ends in `|None`.
  bool operator==(const ProtoAst&) const;
};

/// The source form, for messages: `Vector<Real, 2>|None`.
std::string to_string(const TypeAst& type);
std::string to_string(const ProtoAst& proto);

// ---- Patterns -----------------------------------------------------------------------------------

struct KeyedPattern;

/// A constructor that a pattern names, and how many sub-patterns it gives it.
struct ConstructorHead {
  std::string name;
  std::size_t arity = 0;
};

/// What stands wherever a name is bound. A parsed pattern has at least one sub-pattern in each
/// bracket, and distinct keys; one from `expr_pattern` may have an empty constructor.
struct Pattern {
  /// `rho`: binds the whole value.
  struct Name {
    std::string name;
  };
  /// `_`: binds nothing.
  struct Wildcard {};
  /// `(i, j)`, and `(i)` for one axis.
  struct Site {
    std::vector<Pattern> axes;
  };
  /// `Cons(d, s, _)`: the components in declared order.
  struct Constructor {
    std::string head;
    std::vector<Pattern> args;
  };
  /// `(at: p)`, `(0: x, 2: z)`: components by key, each key as it is written.
  struct Named {
    std::vector<KeyedPattern> components;
  };
  /// `{ rho, vel: v }`: a Map's entries. A bare key holds the `Name` of its own text.
  struct Map {
    std::vector<KeyedPattern> entries;
  };

  std::variant<Name, Wildcard, Site, Constructor, Named, Map> form;

  template <class Form>
  const Form* as() const {
    return std::get_if<Form>(&form);
  }
  template <class Form>
  bool is() const {
    return std::holds_alternative<Form>(form);
  }

  /// Appends the bound names from left to right, as views into this pattern.
  void collect_names(std::vector<std::string_view>& names) const;
  /// Appends the constructors, each before those inside it.
  void collect_heads(std::vector<ConstructorHead>& heads) const;
};

struct KeyedPattern {
  std::string key;
  Pattern pattern;
};

/// The source form: `Cons(d, { rho }, _)`.
std::string to_string(const Pattern& pattern);

/// One step from a value to the part of it that a sub-pattern takes.
struct Read {
  /// The component of this key, a name or a position's digits. From `Pattern::Named`.
  struct Component {
    std::string key;
  };
  /// A site's coordinate along this axis. From `Pattern::Site`.
  struct Site {
    std::size_t axis;
  };
  /// The component at this position of the fiber that `head` builds. From `Pattern::Constructor`.
  struct Constructor {
    std::string head;
    std::size_t position;
  };
  /// The Map's entry of this key. From `Pattern::Map`.
  struct Key {
    std::string key;
  };

  std::variant<Component, Site, Constructor, Key> form;

  template <class Form>
  const Form* as() const {
    return std::get_if<Form>(&form);
  }
};

/// A name that a pattern binds, and the reads that lead to it from the whole value.
struct NamePath {
  std::string name;
  std::vector<Read> reads;  ///< Outermost first; empty for a bare name.
};

/// The bound names from left to right. A name bound twice is listed twice.
std::vector<NamePath> pattern_paths(const Pattern& pattern);

// ---- Expressions --------------------------------------------------------------------------------

struct Expr;

/// Never null, except in a member whose comment says when it is.
using ExprPointer = std::shared_ptr<const Expr>;

/// An expression under a name: a component, a Map entry, a write to a port, a hole's argument.
struct NamedExpr {
  std::string name;
  ExprPointer value;
};

/// `x := e`, `Cons(d, s, _) := u`, `state n := 0`.
struct Local {
  Pattern pattern;  ///< A `Pattern::Name` when `state` is set.
  ExprPointer value;
  bool state = false;
  /// Stated after `:` on a name or a site tuple, or by the description that heads the pattern,
  /// `(D: Real, E: Real)(d, e)`; the pattern is then the `Pattern::Named` of those components.
  std::optional<ProtoAst> fiber;
};

/// The contents of a brace. Only a payload's may hold other than exactly one item.
struct Body {
  std::vector<Local> locals;
  std::vector<ExprPointer> items;
};

/// `in space { body }`: one piece of a clause comprehension.
struct Clause {
  ExprPointer space;
  Body body;
  std::size_t line = 0;
};

struct ForBody {
  using Body = ast::Body;
  using Clauses = std::vector<Clause>;  ///< At least one, and only under `for`.

  std::variant<Body, Clauses> form;

  template <class Form>
  const Form* as() const {
    return std::get_if<Form>(&form);
  }
};

/// A comprehension: `for`, `each`, or the walk of a Map literal.
struct ForAst {
  bool each = false;             ///< Builds a List, where `for` builds a field.
  std::vector<Pattern> binders;  ///< One, or two and more for the lockstep form `[a, b]`.
  ExprPointer collection;
  ForBody body;
};

/// `fold u := seed for x in driver while guard : config { body }`, and `reduce`.
struct FoldAst {
  struct Driver {
    std::string element;
    ExprPointer sequence;
  };

  bool reduce = false;
  std::string accumulator;
  ExprPointer seed;
  std::optional<Driver> driver;
  ExprPointer guard;  ///< Null without `while`.
  std::vector<ExprPointer> configs;
  Body body;
};

/// One item of a Map literal that has a computed key or a walk.
struct MapItem {
  /// A bare key is held as the `Expr::String` of its name.
  struct Entry {
    ExprPointer key;
    ExprPointer value;
  };
  /// An `each` whose body has no locals and is the `Expr::List` of a key and its value.
  using Walk = ForAst;

  std::variant<Entry, Walk> form;

  template <class Form>
  const Form* as() const {
    return std::get_if<Form>(&form);
  }
};

enum class Notation : std::uint8_t { Sci, Eng };

/// `:.3`, `:sci`, `:.3eng`. At least one of the two is present.
struct HoleFormat {
  std::optional<std::uint32_t> digits;  ///< After the point.
  std::optional<Notation> notation;
};

/// One piece of a tagged literal.
struct Piece {
  /// With its escapes resolved.
  struct Text {
    std::string text;
  };
  struct Hole {
    ExprPointer expr;
    std::optional<HoleFormat> format;
  };

  std::variant<Text, Hole> form;

  template <class Form>
  const Form* as() const {
    return std::get_if<Form>(&form);
  }
};

/// One axis of a subscript.
struct Slice {
  /// Any ordinary expression, the closed range `i..j` included.
  struct At {
    ExprPointer expr;
  };
  /// `a..`, `..b`, `..=b` or `..`: at least one end is null, and only a stated end is inclusive.
  struct Range {
    ExprPointer start;
    ExprPointer end;
    bool inclusive;
  };

  std::variant<At, Range> form;

  template <class Form>
  const Form* as() const {
    return std::get_if<Form>(&form);
  }
};

/// `variant(pattern) then body`.
struct MatchArm {
  std::string variant;
  Pattern pattern;
  ExprPointer body;
};

/// What heads a sum's constructor call.
struct Head {
  using Type = TypeAst;      ///< A description in the open.
  using Name = std::string;  ///< A qualified name is joined with ".".

  std::variant<Type, Name> form;

  template <class Form>
  const Form* as() const {
    return std::get_if<Form>(&form);
  }
};

/// `(i, j): value` in an override.
struct SiteEntry {
  std::vector<ExprPointer> coordinates;
  ExprPointer value;
};

/// An argument with the number of `:` marks before it, which may be 0.
struct MarkedArgument {
  std::size_t marks = 0;
  ExprPointer value;
};

enum class BinOp : std::uint8_t { Add, Sub, Mul, Div, Pow, Act, Eq, Ne, Lt, Le, Gt, Ge, And, Or };

/// The operators of arithmetic and the comparisons, each a run of `BinOp` in the same order, so
/// that a switch over one kind names only its own operators.
enum class ArithmeticOp : std::uint8_t { Add, Sub, Mul, Div, Pow };
enum class ComparisonOp : std::uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

/// None for an operator of another kind.
constexpr std::optional<ArithmeticOp> arithmetic_op(BinOp op) {
  if (op > BinOp::Pow) return std::nullopt;
  return static_cast<ArithmeticOp>(op);
}
constexpr std::optional<ComparisonOp> comparison_op(BinOp op) {
  if (op < BinOp::Eq || op > BinOp::Ge) return std::nullopt;
  return static_cast<ComparisonOp>(static_cast<int>(op) - static_cast<int>(BinOp::Eq));
}

/// The operator as it is written: "+", "@", "and".
std::string_view spelling(BinOp op);

struct Expr {
  /// Marks an expression that begins on another line than the one around it. It can wrap any
  /// sub-expression, and another mark, so test a form with `as` or `is`, or visit `bare().form`.
  struct Line {
    std::size_t line;
    mutable ExprPointer expr;
  };
  /// Never negative: a sign is an operator.
  struct Int {
    std::int64_t value;
  };
  struct Real {
    double value;
  };
  struct Boolean {
    bool value;
  };
  /// `none`, and the missing alternative of `if c then a`.
  struct None {};
  /// The literal's value: escapes resolved, or indentation stripped.
  struct String {
    std::string text;
  };
  /// `x`, and `fig::panel` held as "fig.panel".
  struct Identifier {
    std::string name;
  };
  struct List {
    std::vector<ExprPointer> items;
  };
  /// The operand of a sign or a negation is mutable only so that the destructor can let a run of
  /// them, `- - x`, go by a loop. So is the value of a component read, `0 of 1 of v`, and the
  /// alternative of a choice, `if a then b else if …`.
  struct UnaryPlus {
    mutable ExprPointer operand;
  };
  struct UnaryMinus {
    mutable ExprPointer operand;
  };
  struct Not {
    mutable ExprPointer operand;
  };
  /// `left` is mutable only so that the destructor can let a long chain go link by link. So is the
  /// first operand of every other form that a chain links: `Join`, `Absent`, `Index`, `Config`,
  /// `Payload`, `With`, `But` and `Writes`; and `right`, along which `a ^ b ^ c …` nests, and the
  /// expression under a `Line` mark, which may stand at each link of that chain.
  struct Binary {
    BinOp op;
    mutable ExprPointer left;
    mutable ExprPointer right;
  };
  /// `left <> right`.
  struct Join {
    mutable ExprPointer left;
    ExprPointer right;
  };
  /// `f"a{x}b"`. Texts and holes alternate, and a text, possibly empty, stands at each end.
  struct TemplateString {
    std::vector<Piece> pieces;
  };
  /// `start..end`, `start..=end`.
  struct Range {
    ExprPointer start;
    ExprPointer end;
    bool inclusive;
  };
  struct Conditional {
    ExprPointer condition;
    ExprPointer consequence;
    mutable ExprPointer alternative;
  };
  /// `f(x, y)`. The site literal `(i, j)` calls "site", and the head `tap(g)` calls "tap".
  struct Call {
    std::string function;
    std::vector<ExprPointer> arguments;
  };
  /// `(a: 1, 0: 2)`, with distinct keys as they are written.
  struct Product {
    std::vector<NamedExpr> components;
  };
  /// `((i, j): 20.0)`.
  struct SiteProduct {
    std::vector<SiteEntry> entries;
  };
  /// `Shape(A: 1.0)`, `(A: Real | B: Real)(A: 1.0)`: any call whose arguments are all named.
  struct VariantCall {
    Head head;
    std::vector<NamedExpr> arguments;
  };
  struct Match {
    ExprPointer scrutinee;
    std::vector<MatchArm> arms;
    ExprPointer otherwise;  ///< Null without an `else` arm.
  };
  /// `(D: Real, E: Real)(1, 0)`: `value` is the `Product` of the arguments under the names of the
  /// `TypeAst::Product` in `fiber`.
  struct Described {
    ExprPointer value;
    ProtoAst fiber;
  };
  /// `f'(x)`, `f(:x, y)`: a call with primes, a marked argument, or both.
  struct PrimedCall {
    std::string function;
    std::size_t order;  ///< The number of primes.
    std::vector<MarkedArgument> arguments;
  };
  /// `value?`.
  struct Absent {
    mutable ExprPointer value;
  };
  /// `target[i, ..]`.
  struct Index {
    mutable ExprPointer target;
    std::vector<Slice> slices;
  };
  /// `key of value`.
  struct Component {
    sorvel::value::CompKey key;
    mutable ExprPointer value;
  };
  /// `target : config`.
  struct Config {
    mutable ExprPointer target;
    ExprPointer config;
    std::size_t line;  ///< Where `config` begins.
  };
  /// `{ a: 1 }`: a Map literal with only bare keys, all distinct.
  struct Map {
    std::vector<NamedExpr> entries;
  };
  /// A Map literal with a computed key or a walk.
  struct MapItems {
    std::vector<MapItem> items;
  };
  /// `target { items }`, and `target [row]`, whose one item is the List.
  struct Payload {
    mutable ExprPointer target;
    ast::Body body;
  };
  /// `{ x := 1, x + 1 }` standing as a value.
  struct Body {
    ast::Body body;
  };
  /// `target with control`.
  struct With {
    mutable ExprPointer target;
    ExprPointer control;
  };
  /// `target but override`.
  struct But {
    mutable ExprPointer target;
    ExprPointer override;
  };
  /// `tap : config { p <- e }`, without a binder and with at least one write.
  struct Tap {
    std::vector<ExprPointer> configs;
    std::vector<Local> locals;
    std::vector<NamedExpr> writes;
  };
  /// `scrub(g) { p <- e }`, `tap(g) : config { p <- e }`, with at least one write.
  struct Writes {
    mutable ExprPointer head;
    std::vector<Local> locals;
    std::vector<NamedExpr> writes;
  };
  struct Fold {
    std::shared_ptr<const FoldAst> fold;
  };
  /// `for` and `each`.
  struct For {
    std::shared_ptr<const ForAst> header;
  };

  using Form =
      std::variant<Line, Int, Real, Boolean, None, String, Identifier, List, UnaryPlus, UnaryMinus,
                   Not, Binary, Join, TemplateString, Range, Conditional, Call, Product,
                   SiteProduct, VariantCall, Match, Described, PrimedCall, Absent, Index, Component,
                   Config, Map, MapItems, Payload, Body, With, But, Tap, Writes, Fold, For>;
  Form form;

  /// Lets a chain `a + b + c …`, of `but` or `with`, or of postfix forms `u[0][1]…` go by a loop,
  /// since its spine of first operands is as long as the chain, and a line may hold a chain of any
  /// length; and so `a ^ b ^ c …`, `- - x`, `0 of 1 of v` and `if … else if …` along their
  /// spines of last operands.
  ~Expr();

  /// This expression without the `Line` marks around it.
  const Expr& bare() const;

  /// The payload when `bare()` has this form, else null.
  template <class Wanted>
  const Wanted* as() const {
    static_assert(!std::is_same_v<Wanted, Line>, "a mark is read with `mark()`");
    return std::get_if<Wanted>(&bare().form);
  }
  template <class Wanted>
  bool is() const {
    return as<Wanted>() != nullptr;
  }

  /// The outermost `Line` mark, or null when there is none.
  const Line* mark() const;
};

/// `make_expr(Expr::Identifier{"x"})`. The form is moved straight into the node, and no variant
/// is moved on the way.
template <class Alternative>
ExprPointer make_expr(Alternative&& form) {
  using Form = std::remove_cvref_t<Alternative>;
  struct InPlace {
    Alternative&& form;
    operator Expr() const {
      return Expr{Expr::Form(std::in_place_type<Form>, std::forward<Alternative>(form))};
    }
  };
  return std::make_shared<const Expr>(InPlace{std::forward<Alternative>(form)});
}

/// The first operand of a `Binary` or a `Join`, or the target of a `But` or an `Index`, along which
/// a chain `a + b + c …`, `u but (0: x) but (1: y) …` or `u[0][1] …` nests; else null.
const Expr* chain_left(const Expr& expr);

/// The links of the chain that `expr` ends, outermost first: `expr`, and each `Binary`, `Join`,
/// `But` or `Index` that stands unmarked as the first operand of the one before. A chain is as long
/// as a line may be, so whoever walks one follows these by a loop.
std::vector<const Expr*> chain_links(const Expr& expr);

/// The pattern that an expression spells, as a control's binder `scrub((at: p))` does. None for a
/// qualified name, and for any form but a name, a call, a product and a Map of bare keys.
std::optional<Pattern> expr_pattern(const Expr& expr);

/// The expression that reads as `pattern`.
ExprPointer pattern_expr(const Pattern& pattern);

// ---- Documents ----------------------------------------------------------------------------------

/// The bytes from `start` up to `end`.
struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const Span&) const = default;
};

/// A syntax diagnostic.
struct Diag {
  std::optional<Span> span;  ///< Absent when the line alone locates the problem.
  std::string message;
  std::size_t line = 0;
  bool at_end = false;  ///< The parse ran out of text, so more input could complete it.
};

struct ParamAst {
  std::string text;  ///< The pattern's source form; for a plain parameter, its name.
  Pattern pattern;
  std::optional<ProtoAst> fiber;  ///< After `:`, or the description that heads the pattern.
  ExprPointer default_;           ///< Null without one. Only a trailing run of bare names has one.
};

struct ItemKind {
  /// `port p = e`.
  struct Port {};
  /// `state p = e`.
  struct State {};
  /// `x = e`.
  struct Binding {};
  /// `f(params) : { key: default } = e`.
  struct Function {
    std::vector<ParamAst> params;
    std::vector<NamedExpr> config;
  };
  /// `fiber F<param> = (shape)`, `fiber F = affine module`.
  struct Fiber {
    std::vector<TypeMember> shape;  ///< Components or variants; empty for an affine fiber.
    std::optional<std::string> param;
    std::optional<TypeAst> module;
    bool sum;
  };
  /// One of the names that `(i, j) = e` binds.
  struct PatternBinding {
    std::vector<Read> reads;             ///< From the value to this name.
    std::vector<ConstructorHead> heads;  ///< The whole pattern's, on its first name only.
  };

  std::variant<Port, State, Binding, Function, Fiber, PatternBinding> form;

  template <class Form>
  const Form* as() const {
    return std::get_if<Form>(&form);
  }
  template <class Form>
  bool is() const {
    return std::holds_alternative<Form>(form);
  }
};

/// A named item of a document or a module.
struct Item {
  std::string name;
  ItemKind kind;
  /// A function's body, the whole value that a pattern takes apart, `Expr::None` for a fiber.
  ExprPointer value;
  std::optional<ProtoAst> stated;  ///< On a port or a binding only.
  std::optional<std::string> doc;
  std::size_t line = 0;
  Span span;  ///< The name; the whole binding for a name that a pattern binds.
};

/// One `ItemKind::PatternBinding` item for each name that `pattern` binds, from left to right.
std::vector<Item> component_items(const Pattern& pattern, const ExprPointer& value,
                                  std::size_t line, Span span);

struct UseTarget {
  /// `use "fig.sorv"`.
  struct Path {
    std::string path;
  };
  /// `use std`.
  struct Namespace {
    std::string name;
  };

  std::variant<Path, Namespace> form;

  template <class Form>
  const Form* as() const {
    return std::get_if<Form>(&form);
  }
};

struct Imports {
  /// `::*`.
  struct All {};
  /// `::{a, b}`: at least one.
  struct Names {
    std::vector<std::string> names;
  };

  std::variant<All, Names> form;

  template <class Form>
  const Form* as() const {
    return std::get_if<Form>(&form);
  }
};

/// A `use` line. One with `imports` has neither an alias nor holes.
struct UseAst {
  UseTarget target;
  std::optional<std::string> alias;
  std::optional<Imports> imports;
  std::vector<NamedExpr> holes;  ///< The arguments of `with (…)`, with distinct names.
  std::size_t line = 0;
};

struct HoleParam {
  std::string name;
  ProtoAst fiber;
};

/// `gamma: Real = 1.4` or `pressure(rho: Real): Real` in a module's head.
struct HoleAst {
  std::string name;
  std::optional<std::vector<HoleParam>> params;  ///< Present when a function fills the hole.
  ProtoAst fiber;                                ///< The value's, or the function's result's.
  ExprPointer default_;                          ///< Null without one, and always for a function.
  std::size_t line = 0;
};

struct ModuleAst {
  std::string name;
  std::vector<HoleAst> holes;  ///< With distinct names.
  std::vector<Item> items;     ///< Never a port.
  std::optional<std::string> doc;
  std::size_t line = 0;
};

/// An update block: `every period while guard : config { writes }`.
struct AgentAst {
  ExprPointer period;                     ///< `Expr::None` for a block that opens with `while`.
  ExprPointer guard;                      ///< Null without `while`.
  std::optional<std::string> guard_text;  ///< The guard exactly as it is written.
  std::vector<ExprPointer> configs;
  std::vector<Local> locals;
  std::vector<NamedExpr> writes;  ///< At least one. A port may be written twice.
  std::optional<std::string> doc;
  std::size_t line = 0;
};

/// The longest text of an expression that a message quotes as it is written.
inline constexpr std::size_t quoted_limit = 60;

/// The text of each expression that stands on one line and is at most `quoted_limit` bytes long,
/// exactly as it is written, so that a message blames what the document says. A document keeps
/// one for nearly every expression, so the texts lie end to end in one string, and they are put in
/// order once the whole document is read, where an index kept up as they came cost a miss of the
/// cache for each.
class Written {
  struct Entry {
    const Expr* expr;
    std::size_t start;  ///< In the string of texts.
    std::size_t size;
  };

 public:
  /// The texts of a document being read, in the order that they are kept.
  class Kept {
   public:
    /// Keeps `text` for `expr`. Where an expression is kept twice, the first text stands.
    void keep(const Expr& expr, std::string_view text);

   private:
    friend class Written;
    std::string texts_;
    std::vector<Entry> entries_;
  };

  Written() = default;
  explicit Written(Kept kept);

  std::optional<std::string_view> find(const Expr& expr) const;

 private:
  std::string texts_;
  std::vector<Entry> entries_;  ///< By the address of the expression.
};

/// Everything in one source text that parsed, and a diagnostic for everything that did not.
struct Document {
  std::optional<std::string> doc;
  std::vector<UseAst> uses;
  std::vector<ModuleAst> modules;
  std::vector<Item> items;
  std::vector<AgentAst> agents;
  std::vector<Diag> diags;  ///< Sorted by line.
  Written written;
  /// By the name that it begins with, the line of each item whose text did not parse: a read of
  /// that name is told where its definition failed, not that it has none.
  std::map<std::string, std::size_t, std::less<>> unparsed;
};

/// A source line quoted in a report.
struct Src {
  /// Without its line break, and with tabs expanded to every fourth column. A long line keeps a
  /// window of it, with `…` where it was cut.
  std::string text;
  std::size_t line = 0;

  bool operator==(const Src&) const = default;
};

/// The lines of one source, found once, so that quoting many of them costs no more each than
/// quoting one. The source must outlive it.
class SourceLines {
 public:
  explicit SourceLines(std::string_view source);

  /// None for line 0 and past the last line. A final line feed opens no further line. The window of
  /// a long line holds `at`, an offset into the source, when that lies on the line, and else its
  /// start.
  std::optional<Src> quote(std::size_t line, std::optional<std::size_t> at = std::nullopt) const;

 private:
  std::string_view source_;
  std::vector<std::string_view> lines_;
};

}  // namespace sorvel::ast
