#include "sorvel/graph/lower/attach.h"

#include "base/checked.h"
#include "base/contains.h"
#include "base/depth.h"
#include "sorvel/graph/lower/lowerer.h"
#include "sorvel/graph/queries.h"
#include "sorvel/graph/view_table.h"
#include "sorvel/graph/wording.h"

namespace sorvel::graph::lower {
namespace {

using builtins::BuiltinKind;

constexpr std::size_t most_combinations = 4096;

/// A control, or a choice among controls, and the line on which it is attached.
struct Link {
  NodeId node;
  Line line;
};

/// The controls that are active together, and the choices that make them so.
struct Selection {
  std::vector<const Op::View*> controls;
  std::string label;  ///< Empty when there was nothing to choose.
};

using Selections = std::vector<Selection>;

std::string label_join(std::string_view outer, std::string_view inner) {
  return base::format("{}{}{}", outer, outer.empty() || inner.empty() ? "" : ", ", inner);
}

/// Each of `first` followed by each of `second`. A control that chooses nothing is added to each
/// selection in place, so that a long chain of them costs as much as its length.
Selections combined(Selections first, const Selections& second) {
  if (second.size() == 1 && second.front().label.empty()) {
    const auto& tail = second.front().controls;
    for (Selection& head : first)
      head.controls.insert(head.controls.end(), tail.begin(), tail.end());
    return first;
  }
  Selections all;
  for (const Selection& head : first) {
    for (const Selection& tail : second) {
      Selection& both = all.emplace_back(head.controls, label_join(head.label, tail.label));
      both.controls.insert(both.controls.end(), tail.controls.begin(), tail.controls.end());
    }
  }
  return all;
}

bool is_control(const Op::View& view) {
  return builtins::view_sig(view.name)->kind == BuiltinKind::Control;
}

/// The checks of one `with` chain. They only report: the host is built whatever they find.
class ChainCheck {
 public:
  ChainCheck(Context& context, std::string_view host, Line line)
      : context_(context), graph_(context.graph), host_(host), line_(line) {}

  void run(std::span<const Link> links) {
    Result<Selections> all = combinations(links);
    if (!all) return context_.diag(line_, all.error());
    for (const Selection& selection : *all) {
      check_taps(selection);
      check_keys(selection);
    }
  }

 private:
  Result<Selections> combinations(std::span<const Link> links) {
    std::size_t total = 1;
    for (const Link& link : links) total = base::saturating_mul(total, TRY(count(link.node)));
    if (total > most_combinations) {
      return base::fail(
          "`{}`: this `with` chain states more than {} combinations of controls, too many to check "
          "— attach some of them to another view",
          host_, most_combinations);
    }
    Selections all(1);
    for (const Link& link : links)
      all = combined(std::move(all), TRY(selections(link.node, link.line)));
    return all;
  }

  /// What `node` chooses one of: the branches of an `if`, or the items of an indexed List.
  std::optional<std::vector<NodeId>> alternatives(NodeId node) const {
    if (const auto* choice = graph_.as<Op::Conditional>(node))
      return std::vector{choice->then_branch, choice->else_branch};
    const auto* pick = graph_.as<Op::Subscript>(node);
    const auto* list = pick ? graph_.as<Op::List>(pick->base) : nullptr;
    return list ? std::optional(list->items) : std::nullopt;
  }

  /// How many selections `node` has, without making them. Never 0, so that no factor hides another.
  Result<std::size_t> count(NodeId node) {
    if (auto known = counts_.find(node); known != counts_.end()) return known->second;
    base::DepthGuard guard(depth_, base::nesting_limit);
    if (guard.exceeded()) return base::Failure(guard.refusal("this choice of controls"));

    std::size_t total = 1;
    if (const auto* list = graph_.as<Op::List>(node)) {
      for (NodeId item : list->items) total = base::saturating_mul(total, TRY(count(item)));
    } else if (auto choices = alternatives(node); choices && !choices->empty()) {
      total = 0;
      for (NodeId choice : *choices) total = base::saturating_add(total, TRY(count(choice)));
    }
    return counts_[node] = total;
  }

  Result<Selections> selections(NodeId node, Line line) {
    base::DepthGuard guard(depth_, base::nesting_limit);
    if (guard.exceeded()) return base::Failure(guard.refusal("this choice of controls"));

    if (const auto* list = graph_.as<Op::List>(node)) {
      Selections all(1);
      for (NodeId item : list->items) all = combined(all, TRY(selections(item, line)));
      return all;
    }
    if (std::optional<std::vector<NodeId>> choices = alternatives(node)) {
      Selections all;
      for (std::size_t i = 0; i < choices->size(); ++i) {
        std::string label = graph_.is<Op::Subscript>(node) ? base::format("entry {}", i)
                            : i == 0                       ? "the then-branch"
                                                           : "the else-branch";
        Selections inner = TRY(selections((*choices)[i], line));
        for (Selection& selection : inner)
          all.emplace_back(std::move(selection.controls), label_join(label, selection.label));
      }
      return all;
    }
    const auto* view = graph_.as<Op::View>(node);
    if (view && is_control(*view)) return Selections{Selection{.controls = {view}}};
    report_leaf(node, line);
    return Selections(1);
  }

  void report_leaf(NodeId node, Line line) {
    const auto* pick = graph_.as<Op::Subscript>(node);
    if (graph_.is<Op::Refused>(pick ? pick->base : node)) return;
    if (pick) {
      return context_.diag(
          line,
          "`{}`: a `with` expression must name its controls in a form elaboration can enumerate — "
          "a control, a list of them, a selection among them with `if`, or an index into a list of "
          "them; this expression produces its controls too late to be checked",
          host_);
    }
    const auto* view = graph_.as<Op::View>(node);
    context_.diag(line, "`{}`: a with-chain must hold controls, and {} is not one", host_,
                  view ? in_backticks(view->name) : "an expression that is no control");
  }

  /// The ports that a control writes, in order. Its `state` locals are its own.
  std::vector<std::string_view> control_ports(const Op::View& control) const {
    std::vector<std::string_view> ports;
    for (std::size_t i = 0; i < control.args.size(); i += 2) {
      if (const auto* port = graph_.as<Op::Port>(control.args[i])) ports.push_back(port->name);
    }
    return ports;
  }

  /// Two taps fire on one gesture, and so must write different ports.
  void check_taps(const Selection& selection) {
    std::vector<std::vector<std::string_view>> taps;
    for (const Op::View* control : selection.controls) {
      if (control->name == "tap") taps.push_back(control_ports(*control));
    }
    for (auto earlier = taps.begin(); earlier != taps.end(); ++earlier) {
      for (auto later = earlier + 1; later != taps.end(); ++later) {
        std::vector<std::string_view> shared = *later;
        std::erase_if(shared,
                      [&](std::string_view port) { return !base::contains(*earlier, port); });
        if (shared.empty()) continue;
        report(selection, base::format("`{}`: two tap controls both write {}; within one gesture "
                                       "class the controls must write disjoint ports",
                                       host_, base::join(shared, ", ", in_backticks)));
      }
    }
  }

  void check_keys(const Selection& selection) {
    std::unordered_set<std::string_view> claimed;
    for (const Op::View* control : selection.controls) {
      const auto* key =
          control->name == "key" ? graph_.as<Op::Str>(control->named.front().node) : nullptr;
      if (!key || claimed.insert(key->text).second) continue;
      report(selection, base::format("`{0}`: \"{1}\" is claimed twice — by `key(\"{1}\")` and by "
                                     "`key(\"{1}\")` — and one control claims each key on a host; "
                                     "the same key on another view coexists, since focus routes",
                                     host_, key->text));
    }
  }

  void report(const Selection& selection, std::string_view message) {
    context_.diag(line_, "{}{}{}", message, selection.label.empty() ? "" : " in ", selection.label);
  }

  Context& context_;
  const Graph& graph_;
  std::string_view host_;
  Line line_;
  std::unordered_map<NodeId, std::size_t> counts_;
  std::size_t depth_ = 0;
};

}  // namespace

NodeId Attachments::attach(NodeId target, std::span<const ast::Expr* const> controls,
                           const Scope& scope, Line line) {
  const auto* host = context_.graph.as<Op::View>(target);
  std::vector<Link> links;
  if (host) {
    for (NodeId earlier : host->attached) links.push_back({earlier, line});
  }
  for (const ast::Expr* control : controls) {
    Line own_line = scope::line_of(*control, line);
    for (NodeId item : list_items(context_.graph, lowerer_.lower(*control, scope, own_line)))
      links.push_back({item, own_line});
  }

  if (!host) {
    if (!context_.graph.is<Op::Refused>(target)) {
      context_.diag(
          line,
          "`with` must attach its control to a view; the expression on the left is not a view");
    }
    return target;
  }
  if (is_control(*host)) {
    context_.diag(line, "`{}`: a control must attach to a view; this target is another control",
                  host->name);
    return target;
  }

  ChainCheck(context_, host->name, line).run(links);
  Op::View hosting = {host->name, host->args, host->named, {}};
  for (const Link& link : links) hosting.attached.push_back(link.node);
  return context_.intern(std::move(hosting));
}

}  // namespace sorvel::graph::lower
