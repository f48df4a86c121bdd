#include "sorvel/graph/lower/expr.h"

#include <algorithm>
#include <deque>

#include "base/depth.h"
#include "base/match.h"
#include "sorvel/graph/lower/lowerer.h"
#include "sorvel/graph/queries.h"
#include "sorvel/graph/scope/marks.h"
#include "sorvel/value/read.h"

namespace sorvel::graph::lower {

/// `map["member"][lo..hi, ..]`, which can be read without loading the whole member.
struct MemberRows {
  const ast::Expr& map;
  const std::string& member;
  const ast::Expr::Range& rows;
};

namespace {

using ast::Expr;

constexpr std::string_view misplaced_mark =
    "`?` marks a call argument, a subscript's target, a comprehension's collection or a `match` "
    "scrutinee — `f(x?, y)` says the slot may hold `none` and the call returns `none` when it "
    "does, and `m?[0]`, `for u in m? { … }` and `match m? { … }` read the same way; elsewhere, "
    "write out the guard the mark abbreviates (R:absence-flow, R:subscript-type)";

constexpr std::string_view misplaced_override =
    "an override keyed by sites states a write, so it stands on the right of `but` — write `A but "
    "((i, j): v)` for the field `A` with the sample at `(i, j)` replaced";

template <class Form>
const Form* slice_at(const ast::Slice& slice) {
  const auto* at = slice.as<ast::Slice::At>();
  return at ? at->expr->as<Form>() : nullptr;
}

bool is_whole_axis(const ast::Slice& slice) {
  const auto* range = slice.as<ast::Slice::Range>();
  return range && !range->start && !range->end;
}

std::optional<MemberRows> rows_of_member(const Expr::Index& index) {
  const auto* entry = index.target->as<Expr::Index>();
  if (!entry || entry->slices.size() != 1 || index.slices.empty()) return std::nullopt;
  // A mark on the Map abbreviates a guard, which only the entry's own lowering writes out.
  if (entry->target->is<Expr::Absent>()) return std::nullopt;

  const auto* member = slice_at<Expr::String>(entry->slices.front());
  const auto* rows = slice_at<Expr::Range>(index.slices.front());
  if (!member || !rows || rows->inclusive) return std::nullopt;
  if (!std::all_of(index.slices.begin() + 1, index.slices.end(), is_whole_axis))
    return std::nullopt;
  return MemberRows{*entry->target, member->text, *rows};
}

}  // namespace

NodeId Expressions::lower_expr(const Expr& expr, const Scope& scope, Line line) {
  base::DepthGuard guard(context_.nesting, base::chain_limit);
  if (guard.exceeded()) {
    return context_.refuse(line,
                           guard.refusal("this expression, with the definitions that it reads,"));
  }
  const ast::ExprPointer& stand_in = guard_stand_in();
  if (std::optional<scope::Guard> guarded = scope::mark_guard(expr, stand_in))
    return lower_guards(*std::move(guarded), stand_in, scope, line);

  auto operand = [&](const ast::ExprPointer& part) { return lowerer_.lower(*part, scope, line); };
  return base::match(
      expr.form, [&](const Expr::Line& e) { return lowerer_.lower(*e.expr, scope, e.line); },
      [&](const Expr::Int& e) { return context_.intern(Op::Int{e.value}); },
      [&](const Expr::Real& e) { return context_.intern(Op::Real{e.value}); },
      [&](const Expr::Boolean& e) { return context_.intern(Op::Bool{e.value}); },
      [&](const Expr::None&) { return context_.intern(Op::None{}); },
      [&](const Expr::String& e) { return context_.intern(Op::Str{e.text}); },
      [&](const Expr::Identifier& e) { return lower_name(e.name, scope, line); },
      [&](const Expr::List& e) {
        return context_.intern(Op::List{lowerer_.lower_each(e.items, scope, line)});
      },
      [&](const Expr::UnaryPlus&) { return lower_right_chain(expr, {}, scope, line); },
      [&](const Expr::UnaryMinus&) { return lower_right_chain(expr, {}, scope, line); },
      [&](const Expr::Not&) { return lower_right_chain(expr, {}, scope, line); },
      [&](const Expr::Binary&) { return lower_chain(expr, scope, line); },
      [&](const Expr::Join&) { return lower_chain(expr, scope, line); },
      [&](const Expr::TemplateString& e) {
        return lowerer_.templates.template_join(expr, e.pieces, scope, line);
      },
      [&](const Expr::Range& e) {
        return context_.intern(Op::Range{operand(e.start), operand(e.end), e.inclusive});
      },
      [&](const Expr::Conditional&) {
        return lower_right_chain(expr, open_link(expr, scope, line), scope, line);
      },
      [&](const Expr::Call&) { return lowerer_.calls.lower_zone(expr, scope, line); },
      [&](const Expr::Config&) { return lowerer_.calls.lower_zone(expr, scope, line); },
      [&](const Expr::Payload&) { return lowerer_.calls.lower_zone(expr, scope, line); },
      [&](const Expr::With&) { return lowerer_.calls.lower_zone(expr, scope, line); },
      [&](const Expr::Product& e) { return lower_product(e, scope, line); },
      [&](const Expr::SiteProduct&) { return context_.refuse(line, misplaced_override); },
      [&](const Expr::VariantCall& e) { return lowerer_.matches.lower_variant(e, scope, line); },
      [&](const Expr::Match& e) { return lowerer_.matches.lower_match(e, scope, line); },
      [&](const Expr::Described& e) { return lower_described(e, scope, line); },
      [&](const Expr::PrimedCall& e) { return lowerer_.derivatives.lower_deriv(e, scope, line); },
      [&](const Expr::Absent&) { return context_.refuse(line, misplaced_mark); },
      [&](const Expr::Index& e) {
        std::optional<MemberRows> read = rows_of_member(e);
        return read ? lower_member_rows(*read, scope, line) : lower_chain(expr, scope, line);
      },
      [&](const Expr::Component&) { return lower_right_chain(expr, {}, scope, line); },
      [&](const Expr::Map& e) { return lower_map(e, scope, line); },
      [&](const Expr::MapItems& e) { return lower_map_items(e, scope, line); },
      [&](const Expr::Body& e) { return lowerer_.lower_body(e.body, scope, line); },
      [&](const Expr::But&) { return lower_chain(expr, scope, line); },
      [&](const Expr::Tap& e) { return lowerer_.controls.lower_tap(e, scope, line); },
      [&](const Expr::Writes& e) { return lowerer_.controls.lower_writes(e, scope, line); },
      [&](const Expr::Fold& e) { return lowerer_.folds.lower_fold(*e.fold, scope, line); },
      [&](const Expr::For& e) {
        return lowerer_.comprehensions.lower_for(*e.header, scope, line);
      });
}

const ast::ExprPointer& Expressions::guard_stand_in() {
  while (stand_ins_.size() <= context_.nesting) {
    stand_ins_.push_back(ast::make_expr(Expr::Identifier{base::format("?{}", stand_ins_.size())}));
  }
  return stand_ins_[context_.nesting];
}

NodeId Expressions::lower_guards(scope::Guard outermost, const ast::ExprPointer& stand_in,
                                 const Scope& scope, Line line) {
  // An operand that holds a mark of its own, `u[0]?[1]?[2] …`, is a guard's operand in turn, as
  // often as a chain has links: the guards are taken apart by a loop down to the innermost operand
  // and lowered from it outward, each reading the one within by the stand-in.
  std::vector<scope::Guard> guards{std::move(outermost)};
  while (std::optional<scope::Guard> inner = scope::mark_guard(*guards.back().operand, stand_in))
    guards.push_back(*std::move(inner));
  const std::string& name = stand_in->as<Expr::Identifier>()->name;
  NodeId guarded = lowerer_.lower(*guards.back().operand, scope, line);
  for (std::size_t i = guards.size(); i-- > 0;) {
    Scope reading = scope.inner();
    reading.bind(name, guarded);
    guarded = lowerer_.lower(*guards[i].guard, reading, line);
    // The operand of the guard outside is noted as `lower` notes every operand.
    if (i > 0) guarded = context_.note_line(guarded, line, guards[i - 1].operand.get());
  }
  return guarded;
}

NodeId Expressions::lower_name(std::string_view name, const Scope& scope, Line line) {
  if (std::optional<NodeId> local = scope.find(name)) return *local;
  if (name.contains('.')) {
    std::vector<std::string_view> path = base::split(name, ".");
    if (scope.holds(path[0]) || context_.current().def(path[0]))
      return lowerer_.resolver.dot_redirect(path[0], path[1], line);
  }
  return lowerer_.resolver.resolve_symbol(name, line);
}

namespace {

/// A stretch of a chain's spine: its links, outermost first, over the run of `with` that stands
/// beneath them, if one does.
struct Stretch {
  std::vector<const Expr*> links;
  const Expr* attachment = nullptr;
  std::vector<const Expr*> controls;  ///< Of `attachment`, in source order.
};

/// The controls of `expr` when it is a run of `with` over a link of a chain, with nothing between
/// them that the run's own lowering would read: no configuration, payload or line mark.
std::optional<scope::Zone> attachment_over_link(const Expr& expr) {
  if (!expr.is<Expr::With>() || expr.mark()) return std::nullopt;
  scope::Zone zone = scope::peel(expr);
  if (!zone.configs.empty() || zone.payload || zone.line || !ast::chain_left(*zone.core))
    return std::nullopt;
  return zone;
}

/// Cuts `links` above a read of rows of a Map's member, `m["x"][lo..hi]`, which is lowered whole,
/// as one call, and answers that read; else null.
const Expr* cut_at_member_rows(std::vector<const Expr*>& links) {
  auto read_whole = std::find_if(links.begin() + 1, links.end(), [](const Expr* link) {
    const auto* index = link->as<Expr::Index>();
    return index && rows_of_member(*index);
  });
  if (read_whole == links.end()) return nullptr;
  const Expr* read = *read_whole;
  links.erase(read_whole, links.end());
  return read;
}

}  // namespace

NodeId Expressions::lower_chain(const Expr& outermost, const Scope& scope, Line line) {
  return lower_link(outermost, lower_spine(outermost, scope, line), scope, line);
}

NodeId Expressions::lower_spine(const Expr& outermost, const Scope& scope, Line line) {
  // The spine may pass from links to a run of `with` and back, `u but a with c but b …`, as often
  // as it has links; so the runs are walked here too, in the order that their own lowering takes.
  std::vector<Stretch> stretches;
  const Expr* leftmost = nullptr;
  for (const Expr* top = &outermost;;) {
    Stretch& stretch = stretches.emplace_back(Stretch{.links = ast::chain_links(*top)});
    leftmost = cut_at_member_rows(stretch.links);
    if (leftmost) break;
    const Expr* below = ast::chain_left(*stretch.links.back());
    std::optional<scope::Zone> zone = attachment_over_link(*below);
    if (!zone) {
      leftmost = below;
      break;
    }
    stretch.attachment = below;
    stretch.controls = std::move(zone->controls);
    top = zone->core;
  }

  NodeId chain = lowerer_.lower(*leftmost, scope, line);
  for (std::size_t stretch = stretches.size(); stretch-- > 0;) {
    const Stretch& lowered = stretches[stretch];
    if (lowered.attachment) {
      chain = lowerer_.attachments.attach(chain, lowered.controls, scope, line);
      chain = context_.note_line(chain, line, lowered.attachment);
    }
    // An inner link is an operand, and is noted as `lower` notes every operand.
    for (std::size_t i = lowered.links.size(); i-- > (stretch == 0 ? 1 : 0);) {
      chain = lower_link(*lowered.links[i], chain, scope, line);
      chain = context_.note_line(chain, line, lowered.links[i]);
    }
  }
  return chain;
}

namespace {

/// The last operand of a link of a chain that nests through it, `a ^ b ^ c …`, `- - x`,
/// `0 of 1 of v` or `if … else if …`, under the marks of one that begins on a line of its own;
/// else null. A read of a marked value, `0 of x?`, is guarded whole, and links no chain.
const Expr* right_spine(const Expr& expr) {
  return base::match(
      expr.bare().form,
      [](const Expr::Binary& e) { return e.op == BinOp::Pow ? e.right.get() : nullptr; },
      [](const Expr::UnaryPlus& e) { return e.operand.get(); },
      [](const Expr::UnaryMinus& e) { return e.operand.get(); },
      [](const Expr::Not& e) { return e.operand.get(); },
      [](const Expr::Component& e) {
        return e.value->as<Expr::Absent>() ? nullptr : e.value.get();
      },
      [](const Expr::Conditional& e) { return e.alternative.get(); },
      [](const auto&) -> const Expr* { return nullptr; });
}

}  // namespace

Expressions::Opened Expressions::open_link(const Expr& link, const Scope& scope, Line line) {
  const auto* choice = std::get_if<Expr::Conditional>(&link.form);
  if (!choice) return {};
  Opened opened{.first = lowerer_.lower(*choice->condition, scope, line),
                .second = lowerer_.lower(*choice->consequence, scope, line)};
  // A name that stands for the literal `none` never reaches the else branch of its own test, and
  // must not be refused there by a parameter that takes no `none`.
  if (auto tested = lowerer_.queries.tested_for_none(*opened.first);
      tested && context_.graph.is<Op::None>(*tested)) {
    const auto* test = choice->condition->as<Expr::Binary>();
    const auto* name = test ? test->left->as<Expr::Identifier>() : nullptr;
    if (name && scope.holds(name->name))
      opened.bound.emplace(name->name, context_.intern(Op::Present{*tested}));
  }
  return opened;
}

NodeId Expressions::close_link(const Expr& link, const Opened& opened, NodeId last) {
  return base::match(
      link.form,
      [&](const Expr::Binary&) {
        return context_.intern(Op::Binary{*opened.first, last, BinOp::Pow});
      },
      [&](const Expr::UnaryPlus&) { return context_.intern(Op::Pos{last}); },
      [&](const Expr::UnaryMinus&) { return context_.intern(Op::Neg{last}); },
      [&](const Expr::Not&) { return context_.intern(Op::Not{last}); },
      [&](const Expr::Component& e) {
        return context_.intern(Op::Component{e.key, last});
      },
      [&](const Expr::Conditional&) {
        return lowerer_.matches.guarded_if(*opened.first, *opened.second, last);
      },
      [](const auto&) -> NodeId { base::unreachable("only a link of a right chain is closed"); });
}

NodeId Expressions::lower_right_chain(const Expr& outermost, Opened opened, const Scope& scope,
                                      Line line) {
  struct Entered {
    std::optional<Lowerer::Entered> operand;  ///< Of an inner link or mark, as `lower` enters it.
    const Expr* link = nullptr;               ///< None for a mark.
    Opened opened;
  };
  // The frames in which a choice's test for `none` binds its name; an empty one would hide nothing.
  std::deque<Scope> bound;
  const Scope* current = &scope;
  std::vector<Entered> entered;
  entered.push_back({.link = &outermost, .opened = std::move(opened)});
  const Expr* operand = &outermost;
  for (;;) {
    if (const auto& binding = entered.back().opened.bound) {
      Scope& otherwise = bound.emplace_back(current->inner());
      otherwise.bind(binding->first, binding->second);
      current = &otherwise;
    }
    operand = right_spine(*operand);
    while (operand->mark() && right_spine(*operand)) {
      entered.push_back({.operand = lowerer_.enter(*operand, line)});
      line = operand->mark()->line;
      operand = operand->mark()->expr.get();
    }
    if (!right_spine(*operand)) break;
    entered.push_back({.operand = lowerer_.enter(*operand, line), .link = operand});
    entered.back().opened = std::get_if<Expr::Binary>(&operand->form)
                                ? Opened{.first = lower_spine(*operand, *current, line)}
                                : open_link(*operand, *current, line);
  }
  NodeId chain = lowerer_.lower(*operand, *current, line);
  for (auto made = entered.rbegin(); made != entered.rend(); ++made) {
    if (made->link) chain = close_link(*made->link, made->opened, chain);
    if (made->operand) chain = lowerer_.leave(*made->operand, chain);
  }
  return chain;
}

NodeId Expressions::lower_link(const Expr& link, NodeId left, const Scope& scope, Line line) {
  if (const auto* but = std::get_if<Expr::But>(&link.form))
    return lower_but(*but, left, scope, line);
  if (const auto* index = std::get_if<Expr::Index>(&link.form))
    return lower_index(*index, left, scope, line);
  if (const auto* join = std::get_if<Expr::Join>(&link.form)) {
    return context_.intern(Op::Join{left, lowerer_.lower(*join->right, scope, line)});
  }
  const auto& binary = std::get<Expr::Binary>(link.form);
  if (binary.op == BinOp::Pow) return lower_right_chain(link, {.first = left}, scope, line);
  NodeId right = lowerer_.lower(*binary.right, scope, line);
  // After a value that may be `none`, `or` states a default.
  if (binary.op == BinOp::Or && lowerer_.queries.optional_of(left))
    return lowerer_.matches.unless_none(left, right, left);
  return context_.intern(Op::Binary{left, right, binary.op});
}

std::optional<Op::Map> Expressions::lower_named(std::span<const ast::NamedExpr> entries,
                                                std::string_view what, const Scope& scope,
                                                Line line) {
  Op::Map lowered;
  std::unordered_set<std::string_view> taken;
  for (const auto& [name, value] : entries) {
    if (!taken.insert(name).second) {
      context_.diag(line, "{} must be distinct; `{}` appears twice", what, name);
      return std::nullopt;
    }
    lowered.keys.push_back(name);
    lowered.values.push_back(lowerer_.lower(*value, scope, line));
  }
  return lowered;
}

NodeId Expressions::lower_product(const Expr::Product& product, const Scope& scope, Line line) {
  std::optional<Op::Map> parts =
      lower_named(product.components, "a product's components", scope, line);
  if (!parts) return context_.refused();
  return context_.intern(
      Op::Call{Called::Product{value::product_head(parts->keys)}, std::move(parts->values)});
}

NodeId Expressions::lower_map(const Expr::Map& map, const Scope& scope, Line line) {
  std::optional<Op::Map> entries = lower_named(map.entries, "a Map's keys", scope, line);
  return entries ? context_.intern(*std::move(entries)) : context_.refused();
}

NodeId Expressions::lower_map_items(const Expr::MapItems& map, const Scope& scope, Line line) {
  Nodes runs;
  for (const ast::MapItem& item : map.items) {
    if (const auto* entry = item.as<ast::MapItem::Entry>()) {
      NodeId pair = context_.intern(Op::List{
          {lowerer_.lower(*entry->key, scope, line), lowerer_.lower(*entry->value, scope, line)}});
      runs.push_back(context_.intern(Op::List{{pair}}));
    } else {
      runs.push_back(
          lowerer_.comprehensions.lower_for(*item.as<ast::MapItem::Walk>(), scope, line));
    }
  }
  return context_.intern(Op::Call{Called::BuiltMap{}, std::move(runs)});
}

NodeId Expressions::lower_member_rows(const MemberRows& read, const Scope& scope, Line line) {
  Nodes args = {lowerer_.lower(read.map, scope, line), context_.intern(Op::Str{read.member}),
                lowerer_.lower(*read.rows.start, scope, line),
                lowerer_.lower(*read.rows.end, scope, line)};
  return context_.intern(Op::Call{Called::MemberRows{}, std::move(args)});
}

NodeId Expressions::lower_index(const Expr::Index& index, NodeId base, const Scope& scope,
                                Line line) {
  auto end = [&](const ast::ExprPointer& written) {
    return written ? std::optional(lowerer_.lower(*written, scope, line)) : std::nullopt;
  };
  Op::Subscript subscript = {.base = base};
  for (const ast::Slice& slice : index.slices) {
    if (const auto* range = slice.as<ast::Slice::Range>()) {
      subscript.selectors.push_back(
          SelOp::Slice{end(range->start), end(range->end), range->inclusive});
    } else {
      subscript.selectors.push_back(
          SelOp::Index{lowerer_.lower(*slice.as<ast::Slice::At>()->expr, scope, line)});
    }
  }
  return context_.intern(std::move(subscript));
}

NodeId Expressions::lower_but(const Expr::But& but, NodeId base, const Scope& scope, Line line) {
  const auto* by_site = but.override->as<Expr::SiteProduct>();
  if (!by_site) return context_.intern(Op::But{base, lowerer_.lower(*but.override, scope, line)});

  std::vector<SiteWrite> writes;
  for (const ast::SiteEntry& entry : by_site->entries) {
    writes.push_back({lowerer_.lower_each(entry.coordinates, scope, line),
                      lowerer_.lower(*entry.value, scope, line)});
  }
  return context_.intern(Op::SiteBut{base, std::move(writes)});
}

NodeId Expressions::lower_described(const Expr::Described& described, const Scope& scope,
                                    Line line) {
  NodeId built = lowerer_.lower(*described.value, scope, line);
  return lowerer_.holds.hold_node(described.fiber,
                                  {"this constructor", base::format("line {}", line)}, built, line);
}

}  // namespace sorvel::graph::lower
