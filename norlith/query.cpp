// Holds the patterns of a query to the grammar's roster.
#include "norlith/query.h"

#include <algorithm>

#include "base/text.h"
#include "norlith/query_read.h"
#include "norlith/roster.h"

namespace norlith::query {
namespace {

using Kind = Item::Kind;

/// The node types that every tree-sitter grammar has, and that may stand anywhere.
constexpr const char* universal_types[] = {"ERROR", "MISSING"};

std::string backquoted(const std::string& name) { return '`' + name + '`'; }

std::string listing(const TypeSet& types) {
  constexpr std::size_t most = 6;
  if (types.empty()) return "no node type at all";
  if (types.size() <= most) return base::join(types, ", ", backquoted);
  const TypeSet shown(types.begin(), std::next(types.begin(), most));
  return base::format("{} and {} more", listing(shown), types.size() - most);
}

/// Throughout, `expected` is what the position of a pattern can hold, or null when unknown.
class Check {
 public:
  Check(const rule::Grammar& grammar, std::string_view source)
      : source_(source), roster_(roster(grammar)) {
    for (const char* type : universal_types) {
      roster_.types.insert(type);
      roster_.extras.insert(type);
    }
  }

  std::vector<QueryProblem> run(const std::vector<Item>& patterns) && {
    check_unplaced(patterns);
    return std::move(problems_);
  }

 private:
  template <typename... Args>
  void report(const Item& item, base::Template<Args...> message, const Args&... args) {
    problems_.push_back(problem_at(source_, item.offset, base::format<Args...>(message, args...)));
  }

  void check_unplaced(const std::vector<Item>& items) {
    for (const Item& item : items) check(item, nullptr);
  }

  void check(const Item& item, const TypeSet* expected) {
    switch (item.kind) {
      case Kind::Node: return check_node(item, expected);
      case Kind::Group: return check_group(item, expected);
      case Kind::Token: return check_token(item, expected);
      case Kind::Alternation: return check_alternation(item, expected);
      case Kind::Wildcard:
      case Kind::Field: return check_unplaced(item.items);
      case Kind::Negated:
        if (roster_.fields.contains(item.text)) return;
        return report(item, "a negated field must name a field the grammar states; `{}` names none",
                      item.text);
    }
  }

  void check_node(const Item& node, const TypeSet* expected) {
    if (!roster_.types.contains(node.text)) {
      report(node, "a query pattern must name a node type the grammar states; `{}` names none",
             node.text);
      return check_unplaced(node.items);
    }
    check_place(node, node.text, expected);
    const TypeSet& children = child_set(node.text);
    for (const Item& item : node.items) {
      item.kind == Kind::Field ? check_field(item, node.text) : check(item, &children);
    }
  }

  void check_field(const Item& field, const std::string& node) {
    const std::map<std::string, TypeSet>& fields = roster_.nodes[node].fields;
    if (auto found = fields.find(field.text); found != fields.end()) {
      return check(field.items.front(), &found->second);
    }
    if (fields.empty()) {
      report(field,
             "a `{0}` pattern names no field; `{0}` states none, and this pattern names `{1}`",
             node, field.text);
    } else {
      report(field,
             "a `{0}` pattern must name a field `{0}` states ({1}); this pattern names `{2}`", node,
             base::join(fields, ", ", [](const auto& entry) { return backquoted(entry.first); }),
             field.text);
    }
    check_unplaced(field.items);
  }

  void check_group(const Item& group, const TypeSet* expected) {
    for (const Item& item : group.items) {
      if (item.kind == Kind::Negated) {
        report(item,
               "a negated field must stand inside a node pattern; `!{}` stands in a group, which "
               "names no node",
               item.text);
      } else if (item.kind == Kind::Field) {
        report(item,
               "a field must stand inside a node pattern; `{}:` stands in a group, which names no "
               "node",
               item.text);
      } else {
        check(item, expected);
      }
    }
  }

  void check_token(const Item& token, const TypeSet* expected) {
    const std::string written = '"' + token.text + '"';
    if (roster_.tokens.contains(token.text)) return check_place(token, written, expected);
    report(token, "a query pattern must name a token the grammar's rules produce; `{}` names none",
           written);
  }

  void check_place(const Item& pattern, std::string_view written, const TypeSet* expected) {
    if (!expected || expected->contains(pattern.text)) return;
    report(pattern,
           "a query pattern must name a node type its position holds ({}); this pattern names `{}`",
           listing(*expected), written);
  }

  void check_alternation(const Item& alternation, const TypeSet* expected) {
    check_unplaced(alternation.items);
    auto may_fit = [&](const Item& item) {
      return (item.kind != Kind::Node && item.kind != Kind::Token) || expected->contains(item.text);
    };
    if (!expected || std::ranges::any_of(alternation.items, may_fit)) return;
    report(alternation,
           "an alternation must state one node type its position holds ({}); this alternation "
           "states none of them",
           listing(*expected));
  }

  /// A pattern without a field name also matches a child that stands in a field.
  const TypeSet& child_set(const std::string& node) {
    auto [place, is_new] = child_sets_.try_emplace(node, roster_.extras);
    if (is_new) place->second.merge(roster_.nodes[node].contents());
    return place->second;
  }

  std::string_view source_;
  Roster roster_;
  std::map<std::string, TypeSet> child_sets_;
  std::vector<QueryProblem> problems_;
};

}  // namespace

std::vector<QueryProblem> check_query(const rule::Grammar& grammar, std::string_view source) {
  auto patterns = read_query(source);
  if (!patterns) return {std::move(patterns).error()};
  return Check(grammar, source).run(*patterns);
}

}  // namespace norlith::query
