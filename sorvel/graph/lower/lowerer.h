// Lowers the syntax trees of a workspace into nodes of one graph.
//
// Lowering is lazy: a definition is lowered when its name is first read, and a function at each of
// its calls. It never stops. A fault is reported, its expression becomes `Op::Refused`, and
// whatever reads that node says nothing more, so that one elaboration reports every fault once.
//
// Operands are lowered strictly from left to right, because node ids, the serials of `state` locals
// and the order of diagnostics all show. C++ leaves the order of a call's arguments open, so each
// operand is lowered in a statement of its own, or inside braces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/function_ref.h"
#include "base/result.h"
#include "sorvel/graph/graph.h"
#include "sorvel/graph/scope/marks.h"
#include "sorvel/graph/scope/scope.h"
#include "sorvel/graph/workspace/workspace.h"
#include "sorvel/syntax/ast.h"

namespace sorvel::builtins {
struct BuiltinSig;
struct Param;
}  // namespace sorvel::builtins

namespace sorvel::graph::lower {

using scope::Scope;
using workspace::DocIndex;

/// Counts from 1, in the document that is being lowered.
using Line = std::size_t;

/// A refusal of a written type that holds these words is about a name that is no fiber at all.
inline constexpr std::string_view not_a_fiber_type = "is not a fiber type";

/// How a refusal names whatever states a fiber.
struct Holder {
  std::string subject;  ///< As in "`x`".
  std::string place;    ///< As in "line 3".

  /// A binding, a port or a local.
  static Holder named(std::string_view name, Line line);
};

/// The state of one elaboration's lowering. Each private section names the file that defines it.
class Lowerer {
 public:
  /// `docs` has one context for each document of `workspace`, in its order.
  Lowerer(Graph& graph, const workspace::Workspace& workspace, std::vector<scope::DocCtx> docs)
      : graph_(graph), workspace_(workspace), docs_(std::move(docs)) {}

  const Graph& graph() const { return graph_; }
  const scope::DocCtx& root() const { return docs_[workspace::root_doc]; }
  /// Each file once, in the order in which they were met.
  const std::vector<LoadDecl>& loads() const { return loads_; }
  const std::vector<ast::Diag>& diags() const { return diags_; }

  /// Reports a fault on `line` of the current document.
  void diag(Line line, std::string_view message);
  template <class First, class... Rest>
  void diag(Line line, base::Template<First, Rest...> text, const First& first,
            const Rest&... rest) {
    diag(line, base::format(text, first, rest...));
  }

  // What is checked or declared once for each document, before any expression is lowered.

  void declare_fibers(DocIndex doc);
  /// Reports the faulty parameter types of functions, called or not.
  void check_annotations(DocIndex doc);
  /// Reports the holes of a module instance that are given a name of the wrong sort.
  void check_holes(DocIndex doc);

  // What the root document's items and updates are lowered with.

  /// The node of `expr`, which is recorded as written on `line` unless it has a site already.
  NodeId lower(const ast::Expr& expr, const Scope& scope, Line line);
  /// The node of a top-level name, which may be qualified, as the current document sees it.
  NodeId resolve_symbol(std::string_view name, Line line);
  /// Lowers the initial value of a `port` or a `state`, and reads its stated type.
  PortSym lower_port(const ast::Item& port);
  /// A frame inside `scope` that holds the locals of a body which begins on `line`.
  Scope locals(std::span<const ast::Local> locals, const Scope& scope, Line line);
  void hold_guard(NodeId guard, Line line);
  void hold_period(NodeId period, Line line);
  bool binds_theme() const;

  /// Tells the graph of the widths of generic fibers that were first asked for during lowering.
  void install_widths();

 private:
  using Nodes = std::vector<NodeId>;
  using Exprs = std::span<const ast::ExprPtr>;
  using Configs = std::span<const scope::ConfigLink>;
  struct Call;

  // ---- lowerer.cpp ----

  const scope::DocCtx& current() const { return docs_[doc_]; }
  NodeId intern(Op op) { return graph_.intern(std::move(op)); }
  NodeId refused() { return intern(Op::Refused{}); }
  /// Reports a fault, and answers the node that stands for its expression.
  NodeId refuse(Line line, std::string_view message);
  template <class First, class... Rest>
  NodeId refuse(Line line, base::Template<First, Rest...> text, const First& first,
                const Rest&... rest) {
    return refuse(line, base::format(text, first, rest...));
  }
  /// Records where `node` is written, unless that is known already, and answers it.
  NodeId note_line(NodeId node, Line line);
  Nodes lower_each(Exprs exprs, const Scope& scope, Line line);
  /// Lowers an expression that `doc` wrote, and that therefore reads its names.
  NodeId lower_in(DocIndex doc, const ast::Expr& expr, const Scope& scope, Line line);
  /// The one item of `body`, under its locals.
  NodeId lower_body(const ast::Body& body, const Scope& scope, Line line);
  /// The declaration of the port `name`, or null. Only the root declares ports.
  const ast::Item* port_item(std::string_view name) const;

  // ---- resolve.cpp ----

  /// A top-level name, and the document in which to look it up.
  struct Target {
    DocIndex doc;
    std::string_view name;
  };

  NodeId resolve_in(DocIndex doc, std::string_view name, Line line);
  NodeId resolve_qualified(std::string_view name, Line line);
  NodeId resolve_builtin(std::string_view name, Line line);
  NodeId resolve_once(std::string_view name, base::FunctionRef<NodeId()> define);
  NodeId refuse_once(std::string_view name, Line line, std::string_view message);
  NodeId report_cycle(std::string_view name, Line line);
  NodeId lower_definition(const ast::Item& item);
  /// Follows the aliases before the last dot of `name`.
  Result<Target> walk(DocIndex from, std::string_view name) const;
  std::optional<DocIndex> imported_at(DocIndex doc, std::string_view name) const;
  /// The first of `among` that defines `name`.
  std::optional<DocIndex> first_defining(std::span<const DocIndex> among,
                                         std::string_view name) const;
  const workspace::Namespace* namespace_of(std::string_view name) const;
  /// Where `name` is defined: in `from` itself, or through one of its aliases or imports.
  std::optional<Target> find_definition(DocIndex from, std::string_view name) const;
  bool binds_value(std::string_view name, const Scope& scope) const;
  /// Why `name` is out of reach, when the current document is a module's body.
  std::optional<std::string> module_free(std::string_view name) const;
  /// How to import `name`, when a namespace binds it.
  std::optional<std::string> ns_redirect(std::string_view name) const;
  std::string undefined_in(Target target) const;
  NodeId dot_redirect(std::string_view base, std::string_view member, Line line);

  // ---- holes.cpp ----

  const workspace::Hole* find_hole(std::string_view name) const;
  Holder hole_holder(std::string_view name, const workspace::Hole& hole) const;
  /// The definition that a hole's argument names, when it is a bare name and names one.
  std::optional<Target> fill_target(DocIndex instance, const workspace::Hole& hole) const;
  void check_hole(DocIndex instance, std::string_view name, const workspace::Hole& hole);
  NodeId lower_hole(std::string_view name, const workspace::Hole& hole);
  NodeId call_hole(const workspace::Hole& hole, const Call& call);

  // ---- expr.cpp ----

  NodeId lower_expr(const ast::Expr& expr, const Scope& scope, Line line);
  NodeId lower_name(std::string_view name, const Scope& scope, Line line);
  NodeId lower_binary(const ast::Expr::Binary& binary, const Scope& scope, Line line);
  NodeId lower_conditional(const ast::Expr::Conditional& choice, const Scope& scope, Line line);
  /// None after a name that appears twice; `what` says what must be distinct.
  std::optional<Op::Map> lower_named(std::span<const ast::NamedExpr> entries, std::string_view what,
                                     const Scope& scope, Line line);
  NodeId lower_product(const ast::Expr::Product& product, const Scope& scope, Line line);
  NodeId lower_map(const ast::Expr::Map& map, const Scope& scope, Line line);
  NodeId lower_map_items(const ast::Expr::MapItems& map, const Scope& scope, Line line);
  NodeId lower_index(const ast::Expr::Index& index, const Scope& scope, Line line);
  NodeId lower_but(const ast::Expr::But& but, const Scope& scope, Line line);
  NodeId lower_described(const ast::Expr::Described& described, const Scope& scope, Line line);

  // ---- templates.cpp ----

  NodeId template_join(std::span<const ast::Piece> pieces, const Scope& scope, Line line);

  // ---- call.cpp ----

  /// A call as it is written: `name(arguments) : configs { payload }`.
  struct Call {
    std::string_view name;
    Exprs arguments = {};
    Configs configs = {};
    const ast::Body* payload = nullptr;
    /// The payload's locals, when they are lowered already because the call's controls read them.
    const Scope* zone = nullptr;
    const Scope& scope;
    Line line;

    bool is_positional() const { return configs.empty() && !payload; }
  };

  /// The items that a call's head names, and their document.
  struct Callee {
    DocIndex doc;
    std::string_view name;
    scope::Definitions items;  ///< Empty for an import that its document has dropped.
    Line blame;                ///< Where to report that it cannot be called.
  };

  /// Lowers a call, a configuration, a payload or a `with`, whichever is outermost.
  NodeId lower_zone(const ast::Expr& expr, const Scope& scope, Line line);
  NodeId lower_call(const Call& call);
  /// None when no document defines `name`.
  Result<std::optional<Callee>> find_callee(std::string_view name, Line line) const;
  NodeId call_definition(const Callee& callee, Call call);
  NodeId call_builtin(const Call& call);
  NodeId construct(const ast::ItemKind::Fiber& fiber, const Call& call);
  NodeId refuse_local_call(std::string_view name, Line line);
  NodeId refuse_uncallable(const Callee& callee);
  NodeId refuse_unknown_function(std::string_view name, Line line);

  // ---- expand.cpp ----

  /// A function of a document.
  struct Function {
    DocIndex doc;
    const ast::Item* item;

    const ast::ItemKind::Function& signature() const {
      return std::get<ast::ItemKind::Function>(item->kind.form);
    }
  };

  /// A function's body, or one of its defaults, while it is being lowered.
  struct Expansion {
    DocIndex doc;
    const ast::Expr* expr;
    bool operator==(const Expansion&) const = default;
  };

  /// What a call gives one parameter.
  struct Argument {
    NodeId node;
    bool held = true;  ///< To the parameter's stated type. A derivative's mark is not.
  };
  using Arguments = std::vector<std::optional<Argument>>;

  NodeId expand(Function function, const Call& call);
  /// One entry for each parameter, or none when the call is refused.
  std::optional<Arguments> lower_arguments(Function function, const Call& call);
  /// Binds the parameters and the configuration keys, and lowers the body under them.
  NodeId apply(Function function, const Arguments& arguments, const Call& call);
  bool bind_parameters(Function function, const Arguments& arguments, Scope& body, Line line);
  bool bind_config(Function function, const Call& call, Scope& body);
  /// Reports a call on `line` that needs `part` of `function` while that is being lowered.
  bool recurses(Function function, const ast::Expr& part, Line line);
  NodeId lower_part(Function function, const ast::Expr& part, const Scope& body);

  // ---- derivative.cpp ----

  /// A marked argument: the leaf that stands for it, and how often to differentiate.
  struct Mark {
    NodeId leaf;
    NodeId argument;
    std::size_t order;
  };

  NodeId lower_deriv(const ast::Expr::PrimedCall& primed, const Scope& scope, Line line);
  NodeId expand_deriv(Function function, const Call& call, std::span<const std::size_t> orders);
  NodeId builtin_deriv(const Call& call, std::span<const std::size_t> orders);
  Mark fresh_mark(NodeId argument, std::size_t order);
  NodeId deriv_walk(NodeId value, std::span<const Mark> marks, const Call& call);

  // ---- hold.cpp ----

  /// `node` as the stated type takes it; after a refusal, `node` itself. A port or a `state` local
  /// is never wrapped, which is how a function can write the port that it is given.
  NodeId hold_node(const ast::ProtoAst& written, const Holder& holder, NodeId node, Line line);
  NodeId hold_to(const fit::Proto& proto, const ast::ProtoAst& written, const Holder& holder,
                 NodeId node, Line line);
  NodeId hold_param(Function function, const ast::ParamAst& param, NodeId node, Line line);
  /// Holds a named value to the type that it states, which for a `load` it must.
  NodeId hold_binding(std::string_view name, const std::optional<ast::ProtoAst>& written,
                      const ast::Expr& value, NodeId node, Line line);
  fit::ArgShape arg_shape(NodeId node) const;
  fit::ArgShape written_shape(const ast::Expr& expr) const;
  bool is_compound_ctor(std::string_view name, std::size_t argument_count) const;
  NodeId lower_load(Exprs arguments, Line line);

  // ---- view.cpp ----

  NodeId lower_sig(const builtins::BuiltinSig& row, const Call& call);
  NodeId lower_payload(const Call& call);
  /// The node of a parameter that the call leaves out.
  NodeId fill_node(const builtins::Param& param, const Scope& parameters, Line line);
  bool check_choices(const builtins::BuiltinSig& row, const builtins::Param& param, NodeId node,
                     Line line);
  bool derive_frames(const builtins::BuiltinSig& row, Nodes& args, Line line);

  // ---- config.cpp ----

  /// The keyword parameters of a builtin, a function or a fold.
  struct Keywords {
    std::string_view owner;
    std::size_t count;
    /// For each parameter, which of the written keys names it.
    base::FunctionRef<Result<std::vector<std::optional<std::size_t>>>(std::span<const std::string>)>
        bind;
    /// The default of the parameter at a position, for a branch that does not give it.
    base::FunctionRef<NodeId(std::size_t, Line)> fill;
  };

  /// For each keyword parameter, the value that one configuration gives it.
  using Slots = std::vector<std::optional<NodeId>>;
  using SlotsMemo = std::unordered_map<NodeId, Slots>;

  /// The value of a keyword parameter in the last configuration that gives it.
  struct Given {
    NodeId node;
    Line line;
  };
  using GivenKeys = std::vector<std::optional<Given>>;

  // Each of these answers none after a refusal.

  /// Every keyword parameter of `row`, given or defaulted.
  std::optional<std::vector<NamedNode>> lower_config(const builtins::BuiltinSig& row,
                                                     Configs configs, const Scope& scope,
                                                     const Scope& parameters, Line line);
  /// What `configs` give the `keys` that the function or fold `owner` declares.
  std::optional<GivenKeys> decl_slots(std::string_view owner,
                                      std::span<const std::string_view> keys,
                                      base::FunctionRef<NodeId(std::size_t)> fill, Configs configs,
                                      const Scope& scope, Line line);
  std::optional<GivenKeys> given_keys(const Keywords& keywords, Configs configs, const Scope& scope,
                                      Line line);
  std::optional<Slots> config_slots(const Keywords& keywords, NodeId config, Line line,
                                    SlotsMemo& memo);
  std::optional<Slots> chosen_slots(const Keywords& keywords, std::span<const NodeId> alternatives,
                                    base::FunctionRef<NodeId(Nodes)> choose, Line line,
                                    SlotsMemo& memo);

  // ---- controls.cpp ----

  /// `head : configs { locals, writes }`.
  struct Control {
    std::string_view name;
    Configs configs;
    std::span<const ast::Local> locals;
    std::span<const ast::NamedExpr> writes;
    Line line;
  };

  NodeId lower_tap(const ast::Expr::Tap& tap, const Scope& scope, Line line);
  NodeId lower_writes(const ast::Expr::Writes& brace, const Scope& scope, Line line);
  /// `hover { }` and `key("a") { }` parse as a call with an empty payload: a write brace that
  /// writes nothing. A key may; a gesture that hands its writes what it measured must write a port.
  bool is_empty_brace(const Call& call) const;
  NodeId lower_empty_brace(const Call& call);
  NodeId lower_gesture(const Control& control, const ast::Pattern* binder, const Scope& scope);
  NodeId lower_key(const Control& control, Exprs arguments, const Scope& scope);
  std::optional<std::vector<NamedNode>> control_config(const Control& control, const Scope& scope);
  /// Targets and values in turn; none when a target is no port.
  std::optional<Nodes> write_pairs(const Control& control, const Scope& scope);
  void check_write_shape(std::string_view control, const ast::NamedExpr& write, NodeId target,
                         Line line);

  // ---- attach.cpp ----

  /// The host `target` with the controls of a `with` chain.
  NodeId attach(NodeId target, std::span<const ast::Expr* const> controls, const Scope& scope,
                Line line);

  // ---- fibers.cpp ----

  Result<> declare_fiber(const std::string& name, const ast::ItemKind::Fiber& written);
  Result<value::Elem> instantiate(const std::string& name, const GenericDecl& decl,
                                  std::optional<std::size_t> width);
  /// The product, sum or affine fiber of this name, or null.
  const value::Elem* declared_fiber(std::string_view name) const;
  /// The fiber that a written type names.
  Result<value::Elem> resolve_type(const ast::TypeAst& type);
  Result<std::vector<value::Field>> resolve_members(std::span<const ast::TypeMember> members,
                                                    std::string_view noun);
  Result<value::Elem> resolve_named(const ast::TypeAst::Named& type);
  Result<value::Elem> resolve_vector(const ast::TypeAst::Named& type);
  Result<value::Elem> resolve_generic(const Generic& generic, const ast::TypeAst::Named& type);
  Result<value::Elem> generic_width(const Generic& generic, std::size_t width);

  // ---- prototypes.cpp ----

  /// What a written type means where a value is stated, which may be more than a fiber.
  Result<fit::Proto> resolve_proto(const ast::TypeAst& type);
  Result<fit::Proto> resolve_list(const ast::TypeAst& type, std::span<const ast::TypeArg> args);
  Result<fit::Proto> resolve_map(const ast::TypeAst& type, std::span<const ast::TypeArg> args);
  Result<fit::Proto> resolve_array(const ast::TypeAst& type, std::span<const ast::TypeArg> args);

  // ---- node_queries.cpp ----

  using Sums = std::unordered_map<NodeId, std::optional<value::Elem>>;

  /// Whether the text shows that `node` may be `none`.
  bool optional_of(NodeId node) const;
  /// The fiber that is stated for `node`.
  std::optional<value::Elem> fiber_of(NodeId node);
  /// The sum that `node` is known to hold.
  std::optional<value::Elem> sum_of(NodeId node);
  std::optional<value::Elem> sum_of(NodeId node, Sums& memo);
  /// The `x` of a condition `x == none`.
  std::optional<NodeId> tested_for_none(NodeId condition) const;

  // ---- patterns.cpp ----

  /// Whether a pattern's value may be `none`, and every name that it binds then too.
  enum class Absence : bool { Excluded, Flows };

  void bind_pattern(const ast::Pattern& pattern, NodeId value, Absence absence, Scope& scope,
                    Line line);
  /// As `bind_pattern`; under a stated type, `(a, b)` takes the components of that fiber.
  void bind_stated(const ast::Pattern& pattern, const std::optional<ast::ProtoAst>& stated,
                   NodeId value, Absence absence, Scope& scope, Line line);
  /// The component names that a tuple of `count` patterns reads; empty when it reads positions.
  std::vector<std::string> positional(std::size_t count, const ast::TypeAst& stated, Line line);
  bool check_ctor_arity(const ast::ConstructorHead& head, Line line);
  void bind_part(const ast::Pattern& part, NodeId whole, const ast::Read& read, Absence absence,
                 Scope& scope, Line line);
  NodeId read_part(NodeId whole, const ast::Read& read);

  // ---- match.cpp ----

  NodeId lower_match(const ast::Expr::Match& match, const Scope& scope, Line line);
  Result<value::Elem> scrutinee_sum(const ast::Expr& written, NodeId scrutinee);
  /// The position of each arm's variant; none when the arms do not fit the sum.
  std::optional<std::vector<std::size_t>> check_arms(const ast::Expr::Match& match,
                                                     const value::Elem& sum, Line line);
  NodeId lower_variant(const ast::Expr::VariantCall& call, const Scope& scope, Line line);
  NodeId build_variant(const value::Elem& sum, std::string_view head,
                       std::span<const ast::NamedExpr> arguments, const Scope& scope, Line line);
  /// A conditional whose else-branch, after `x == none`, reads `x` as present.
  NodeId guarded_if(NodeId condition, NodeId then_branch, NodeId else_branch);
  /// `if tested == none then if_none else otherwise`.
  NodeId unless_none(NodeId tested, NodeId if_none, NodeId otherwise);

  // ---- comprehension.cpp, fold.cpp ----

  NodeId lower_for(const ast::ForAst& header, const Scope& scope, Line line);
  /// `elements` are the slots that take the elements of the walked collections whole.
  void lower_bodies(const ast::ForBody& written, std::span<const NodeId> elements,
                    Op::Comprehension& lowered, const Scope& bound, Line line);
  NodeId bind_slot(Op::Slot slot, const ast::Pattern& pattern, Scope& scope, Line line);
  NodeId lower_fold(const ast::FoldAst& fold, const Scope& scope, Line line);

  // ---- locals.cpp ----

  void check_local_names(std::span<const ast::Local> locals, const Scope& scope, Line line);
  void lower_local(const ast::Local& local, Scope& scope, Line line);
  void check_state_initial(const ast::Local& local, NodeId initial, const Scope& scope, Line line);

  Graph& graph_;
  const workspace::Workspace& workspace_;
  std::vector<scope::DocCtx> docs_;
  std::vector<ast::Diag> diags_;

  /// Whose names are read, and whose lines are reported.
  DocIndex doc_ = workspace::root_doc;
  /// The binders around the expression being lowered; the next one takes this slot.
  SlotNumber depth_ = 0;
  /// The levels of every recursion here together: a chain of names or calls nests as brackets do.
  std::size_t nesting_ = 0;
  std::vector<Expansion> expanding_;
  /// The sum that a binder's slot holds, while the body of its comprehension is being lowered.
  Sums slot_sums_;

  std::uint64_t mark_serial_ = 0;
  std::uint64_t state_serial_ = 0;
  /// By name and width, the instances of generics that the graph does not hold yet.
  std::map<std::pair<std::string, std::size_t>, value::Elem> pending_widths_;
  std::vector<LoadDecl> loads_;
  std::unordered_set<NodeId> reported_loads_;  ///< Those reported as stating no kind.
};

}  // namespace sorvel::graph::lower
