#include "sorvel/graph/chain.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "base/result.h"
#include "sorvel/graph/builtin_id.h"
#include "sorvel/graph/queries.h"

namespace sorvel::graph::chain {
namespace {

using builtins::BuiltinId;

/// Where the value of a builtin at a site reads its arguments.
enum class Reads : std::uint8_t {
  Whole,              ///< Not at that site alone: it is computed in a pass of its own.
  AtSite,             ///< Every argument at that site alone.
  AtSiteOverSeveral,  ///< Likewise over two arguments or more, and a lone one it reduces.
  QueriesAtSite,      ///< Its third argument, the queries, at that site; the table whole.
  ValueAtSite,        ///< Over two arguments, the first at that site; the range whole.
};

struct SitewiseRow {
  BuiltinId id;
  Reads reads;
};

using enum BuiltinId;
constexpr Reads at_site = Reads::AtSite;
constexpr Reads whole = Reads::Whole;

// clang-format off
constexpr SitewiseRow sitewise_rows[] = {
    {Vec, at_site}, {Site, at_site}, {Mat, at_site}, {Det, at_site}, {Dot, at_site},
    {Norm, at_site}, {Complex, at_site}, {Conj, at_site}, {Arg, at_site}, {Inv, at_site},
    {Extent, Reads::AtSiteOverSeveral}, {Sin, at_site}, {Cos, at_site}, {Tan, at_site},
    {Asin, at_site}, {Acos, at_site}, {Atan, at_site}, {Atan2, at_site}, {Exp, at_site},
    {Log, at_site}, {Log10, at_site}, {Sqrt, at_site}, {Abs, at_site}, {Sign, at_site},
    {Div, at_site}, {Mod, at_site}, {BitAnd, at_site}, {BitOr, at_site}, {BitXor, at_site},
    {ILog2, at_site}, {Floor, at_site}, {Clamp, Reads::ValueAtSite},
    {Min, Reads::AtSiteOverSeveral}, {Max, Reads::AtSiteOverSeveral}, {Rgb, at_site},
    {Oklch, at_site}, {Mix, at_site}, {Interp, Reads::QueriesAtSite}, {Step, Reads::QueriesAtSite},
    {Array, whole}, {Concat, whole}, {Append, whole}, {Reshape, whole}, {Flatten, whole},
    {Transpose, at_site}, {SwapAxes, whole}, {Shape, whole}, {Space, whole}, {Start, whole},
    {Upper, whole}, {Shift, whole}, {Interior, whole}, {Exterior, whole}, {Partition, whole},
    {Tile, whole}, {Rel, whole}, {Diag, whole}, {Trace, at_site}, {Solve, at_site}, {Covec, whole},
    {Metric, whole}, {Pull, whole}, {XExtent, whole}, {YExtent, whole}, {ZExtent, whole},
    {Rot, whole}, {Pad, whole}, {Width, whole}, {Center, whole}, {Dft, whole}, {IDft, whole},
    {ArgSort, whole}, {Sum, whole}, {Mean, whole}, {Sort, whole}, {ArgMin, whole}, {ArgMax, whole},
    {Median, whole}, {Std, whole}, {CumSum, whole}, {BinCount, whole}, {Len, whole}, {Ticks, whole},
    {Fmt, whole}, {Str, whole}, {Frame, whole}, {Load, whole}, {Merge, whole}, {Keys, whole},
    {Values, whole}, {Refuse, whole}, {Join, whole}, {Split, whole}, {Slice, whole}, {Trim, whole},
    {LPad, whole}, {RPad, whole}, {Contains, whole}, {StartsWith, whole}, {EndsWith, whole},
    {Rgba, at_site}, {Hex, whole}, {Line, whole}, {Area, whole}, {Points, whole}, {Marks, whole},
    {Segments, whole}, {Span, whole}, {Labels, whole}, {Faces, whole}, {Edges, whole},
};
// clang-format on

constexpr std::array<SitewiseRow, builtins::builtin_count> sitewise =
    builtins::by_id(sitewise_rows);

std::optional<std::vector<bool>> call_reads(const Graph& graph, const Op::Call& call) {
  std::size_t count = call.args.size();
  if (call.called.is<Called::Product>() || constructed_product(graph, call)) {
    return std::vector(count, true);
  }
  switch (call.builtin() ? sitewise[std::to_underlying(*call.builtin())].reads : Reads::Whole) {
    case Reads::Whole: return std::nullopt;
    case Reads::AtSite: return std::vector(count, true);
    case Reads::AtSiteOverSeveral:
      return count >= 2 ? std::optional(std::vector(count, true)) : std::nullopt;
    case Reads::QueriesAtSite: return std::vector{false, false, true};
    case Reads::ValueAtSite:
      return count == 2 ? std::optional(std::vector{true, false}) : std::nullopt;
  }
  base::unreachable("every way of reading has its flags");
}

enum class Class : std::uint8_t {
  Plain,     ///< A single value.
  Sitewise,  ///< A field computed site by site, which may join a chain.
  Whole,     ///< A field computed in a pass of its own.
  Alias,     ///< A hold that stands for its operand.
};

class Planner {
 public:
  Planner(const Graph& graph, std::span<const NodeId> nodes, const Questions& ask)
      : graph_(graph), ask_(ask), nodes_(nodes.begin(), nodes.end()) {
    members_.reserve(nodes.size());
    positions_.reserve(nodes.size());
    for (NodeId node : nodes) {
      positions_.emplace(node, members_.size());
      members_.push_back({node, classify(node)});
    }
  }

  std::vector<Pass> plan() {
    for (Member& member : members_) place(member);
    for (Member& member : members_) mark_escapes(member);
    return ordered_passes();
  }

 private:
  struct Member {
    NodeId node;
    Class of;
    /// What it stands for: itself, unless it is an alias. Null when that is not being planned.
    Member* source = nullptr;
    Member* parent = nullptr;  ///< Toward the first member of its chain.
    std::vector<Member*> reads = {};
    /// How many fields must be written out, one after another, before it can be computed.
    std::uint32_t level = 0;
    bool escapes = false;

    bool is_field() const { return of == Class::Sitewise || of == Class::Whole; }
  };

  Class classify(NodeId node) const {
    bool standalone = ask_.standalone(node);
    if (graph_.is<Op::Hold>(node) && !standalone) return Class::Alias;
    if (ask_.rank(node) == 0) return Class::Plain;
    return standalone || !site_reads(graph_, node) ? Class::Whole : Class::Sitewise;
  }

  Member* source_of(NodeId node) {
    auto found = positions_.find(node);
    return found == positions_.end() ? nullptr : members_[found->second].source;
  }

  static Member* root(Member* member) {
    Member* top = member;
    while (top->parent) top = top->parent;
    while (member != top) member = std::exchange(member->parent, top);
    return top;
  }

  /// Gives `member` its level, and joins it to the chains of that level that it reads site by site.
  void place(Member& member) {
    std::vector<Member*> fused;
    auto read = [&](NodeId node, bool at_own_site) {
      Member* operand = source_of(node);
      if (!operand) return;
      // A field of another rank, as one of one site that a colour pairs by count, lies over a
      // box of its own.
      bool fuses = at_own_site && operand->of == Class::Sitewise &&
                   ask_.rank(operand->node) == ask_.rank(member.node);
      member.level = std::max(member.level, operand->level + (!fuses && operand->is_field()));
      member.reads.push_back(operand);
      if (fuses) fused.push_back(operand);
    };
    Operands operands = children(graph_.op(member.node));
    // What the caller hands in reads nothing here, and what lies beneath it may be a long way down.
    if (!ask_.supplied(member.node)) {
      std::optional<std::vector<bool>> at_site;
      if (member.of == Class::Sitewise) at_site = site_reads(graph_, member.node);
      for (std::size_t i = 0; i < operands.size(); ++i) {
        read(operands[i], at_site && i < at_site->size() && (*at_site)[i]);
      }
      for (NodeId node : body_reads(graph_, member.node)) {
        read(node, false);
        if (nodes_.contains(node)) continue;
        // A range or a box that a body reads as written stands for its bounds.
        for (NodeId bound : children(graph_.op(node))) read(bound, false);
        for (NodeId bound : domain_reads(graph_, node, nodes_)) read(bound, false);
      }
      for (NodeId node : domain_reads(graph_, member.node, nodes_)) read(node, false);
    }

    member.source = member.of == Class::Alias ? source_of(operands[0]) : &member;
    if (member.of == Class::Alias && member.source) {
      member.level = member.source->level;
      if (member.source->of == Class::Sitewise) fused.push_back(member.source);
    }
    for (Member* operand : fused) {
      if (operand->level != member.level) continue;
      Member* own = root(&member);
      Member* other = root(operand);
      if (own != other) std::max(own, other)->parent = std::min(own, other);
    }
  }

  void mark_escapes(Member& member) {
    if (member.source && ask_.needed(member.node)) member.source->escapes = true;
    for (Member* operand : member.reads) operand->escapes |= root(operand) != root(&member);
  }

  std::vector<Pass> ordered_passes() {
    // Within a level the single values come first, since the fields may read them.
    using Key = std::tuple<std::uint32_t, bool, NodeId>;
    std::map<Key, Pass> passes;
    for (Member& member : members_) {
      const Member* source = member.source;
      Pass& pass = passes[{member.level, source && source->is_field(), root(&member)->node}];
      pass.nodes.push_back(member.node);
      pass.chain = source && source->of == Class::Sitewise;
      if (pass.chain ? member.escapes : member.of != Class::Alias) {
        pass.stores.push_back(member.node);
      }
    }
    std::vector<Pass> ordered;
    for (auto& [key, pass] : passes) ordered.push_back(std::move(pass));
    return ordered;
  }

  const Graph& graph_;
  const Questions& ask_;
  std::unordered_set<NodeId> nodes_;
  std::vector<Member> members_;  ///< Ascending.
  std::unordered_map<NodeId, std::size_t> positions_;
};

}  // namespace

std::vector<Pass> plan(const Graph& graph, std::span<const NodeId> nodes, const Questions& ask) {
  return Planner(graph, nodes, ask).plan();
}

std::optional<std::vector<bool>> site_reads(const Graph& graph, NodeId node) {
  const Op& op = graph.op(node);
  if (const auto* call = op.as<Op::Call>()) return call_reads(graph, *call);
  if (op.is<Op::Binary>() || op.is<Op::But>()) return std::vector{true, true};
  if (op.is<Op::Pos>() || op.is<Op::Neg>() || op.is<Op::Not>() || op.is<Op::Component>() ||
      op.is<Op::Variant>() || op.is<Op::SumPayload>() || op.is<Op::Present>()) {
    return std::vector{true};
  }
  return std::nullopt;
}

std::vector<NodeId> body_reads(const Graph& graph, NodeId node) {
  std::vector<NodeId> pending;
  auto push_operands = [&](NodeId reader, bool open_only) {
    Operands operands = children(graph.op(reader));
    for (std::size_t i = operands.size(); i-- > 0;) {
      if (!open_only || graph.is_open(operands[i])) pending.push_back(operands[i]);
    }
  };
  push_operands(node, true);
  std::vector<NodeId> reads;
  std::unordered_set<NodeId> visited;
  while (!pending.empty()) {
    NodeId next = pending.back();
    pending.pop_back();
    if (!visited.insert(next).second) continue;
    if (graph.is_open(next)) {
      push_operands(next, false);
    } else {
      reads.push_back(next);
    }
  }
  return reads;
}

std::vector<NodeId> domain_reads(const Graph& graph, NodeId node,
                                 const std::unordered_set<NodeId>& members) {
  std::vector<NodeId> pending;
  for (NodeId operand : children(graph.op(node))) {
    if (!members.contains(operand) && !graph.is_open(operand)) pending.push_back(operand);
  }
  std::vector<NodeId> reads;
  std::unordered_set<NodeId> visited;
  while (!pending.empty()) {
    NodeId next = pending.back();
    pending.pop_back();
    for (NodeId operand : children(graph.op(next))) {
      if (graph.is_open(operand) || !visited.insert(operand).second) continue;
      (members.contains(operand) ? reads : pending).push_back(operand);
    }
  }
  return reads;
}

std::size_t sitewise_len(const Graph& graph, NodeId node, std::size_t cap) {
  std::size_t limit = std::max<std::size_t>(cap, 1);
  std::vector<NodeId> pending = {node};
  std::unordered_set<NodeId> reached = {node};
  while (!pending.empty() && reached.size() < limit) {
    NodeId next = pending.back();
    pending.pop_back();
    for (NodeId operand : children(graph.op(next))) {
      if (graph.is_open(operand) && reached.insert(operand).second) pending.push_back(operand);
    }
  }
  return std::min(reached.size(), limit);
}

}  // namespace sorvel::graph::chain
