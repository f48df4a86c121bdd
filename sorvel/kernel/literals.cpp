#include "sorvel/kernel/literals.h"

#include "base/checked.h"
#include "sorvel/graph/builtin_id.h"
#include "sorvel/value/cmap.h"

namespace sorvel::kernel::kinds {
namespace {

using graph::BinOp;
using graph::Graph;
using graph::NodeId;
using graph::Op;
using value::rational::Rat;

struct Signed {
  NodeId operand;
  std::size_t negations = 0;
};

Signed without_signs(const Graph& graph, NodeId node) {
  for (Signed found = {node};;) {
    if (const auto* plus = graph.as<Op::Pos>(found.operand)) {
      found.operand = plus->operand;
    } else if (const auto* minus = graph.as<Op::Neg>(found.operand)) {
      found = {minus->operand, found.negations + 1};
    } else {
      return found;
    }
  }
}

/// Folds Int arithmetic exactly. The budget keeps the question cheap enough to ask of every node.
class RationalFolder {
 public:
  explicit RationalFolder(const Graph& graph) : graph_(graph) {}

  bool divided() const { return divided_; }

  std::optional<Rat> fold(NodeId node) {
    if (budget_ == 0) return std::nullopt;
    --budget_;
    const Op& op = graph_.op(node);
    if (const auto* literal = op.as<Op::Int>()) return Rat{literal->value};
    if (const auto* plus = op.as<Op::Pos>()) return fold(plus->operand);
    if (const auto* minus = op.as<Op::Neg>()) {
      std::optional<Rat> operand = fold(minus->operand);
      return operand ? apply(BinOp::Sub, Rat{}, *operand) : std::nullopt;
    }
    const auto* binary = op.as<Op::Binary>();
    std::optional<Rat> left = binary ? fold(binary->lhs) : std::nullopt;
    std::optional<Rat> right = left ? fold(binary->rhs) : std::nullopt;
    return right ? apply(binary->code, *left, *right) : std::nullopt;
  }

 private:
  static std::optional<Rat> exact(const Result<Rat>& result) {
    return result ? std::optional(*result) : std::nullopt;
  }

  std::optional<Rat> apply(BinOp code, Rat left, Rat right) {
    std::optional<ast::ArithmeticOp> arithmetic = ast::arithmetic_op(code);
    if (!arithmetic) return std::nullopt;
    using enum ast::ArithmeticOp;
    switch (*arithmetic) {
      case Add: return exact(Rat::add(left, right));
      case Sub: return exact(Rat::sub(left, right));
      case Mul: return exact(Rat::mul(left, right));
      case Div: divided_ = true; return exact(Rat::div(left, right));
      case Pow:
        return right.den == 1 && right.num >= 0 ? exact(Rat::pow(left, right.num)) : std::nullopt;
    }
    return std::nullopt;
  }

  const Graph& graph_;
  int budget_ = 64;
  bool divided_ = false;
};

}  // namespace

std::optional<std::int64_t> int_literal(const Graph& graph, NodeId node) {
  auto [operand, negations] = without_signs(graph, node);
  const auto* literal = graph.as<Op::Int>(operand);
  if (!literal) return std::nullopt;
  std::optional<std::int64_t> negated = base::checked_sub<std::int64_t>(0, literal->value);
  if (negations > 0 && !negated) return std::nullopt;
  return negations % 2 == 0 ? literal->value : *negated;
}

std::optional<double> real_literal(const Graph& graph, NodeId node) {
  // By way of the Int, so that `-0` is 0.0 here as it is in the evaluator.
  if (std::optional<std::int64_t> whole = int_literal(graph, node)) {
    return static_cast<double>(*whole);
  }
  auto [operand, negations] = without_signs(graph, node);
  const auto* literal = graph.as<Op::Real>(operand);
  if (!literal) return std::nullopt;
  return negations % 2 == 0 ? literal->value : -literal->value;
}

std::optional<std::array<double, 4>> color_literal(const Graph& graph, NodeId node) {
  const auto* call = graph.as<Op::Call>(node);
  if (!call || call->builtin() != builtins::BuiltinId::Hex || call->args.size() != 1)
    return std::nullopt;
  const auto* text = graph.as<Op::Str>(call->args[0]);
  std::optional<cmap::Rgb> rgb = text ? cmap::parse_hex(text->text) : std::nullopt;
  if (!rgb) return std::nullopt;
  return cmap::Rgba{(*rgb)[0], (*rgb)[1], (*rgb)[2], 1.0};
}

std::optional<Rat> fraction_literal(const Graph& graph, NodeId node) {
  RationalFolder folder(graph);
  std::optional<Rat> folded = folder.fold(node);
  return folder.divided() ? folded : std::nullopt;
}

std::optional<std::vector<std::vector<NodeId>>> written_rows(const graph::Graph& graph,
                                                             NodeId node) {
  const auto* table = graph.as<Op::List>(node);
  if (!table || table->items.empty()) return std::nullopt;
  std::vector<std::vector<NodeId>> rows;
  for (NodeId item : table->items) {
    const auto* row = graph.as<Op::List>(item);
    if (!row || row->items.empty() ||
        row->items.size() != graph.as<Op::List>(table->items[0])->items.size()) {
      return std::nullopt;
    }
    rows.push_back(row->items);
  }
  return rows;
}

}  // namespace sorvel::kernel::kinds
