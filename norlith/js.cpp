#include "norlith/js.h"

#include <algorithm>

#include "base/format.h"
#include "base/result.h"
#include "base/text.h"
#include "norlith/quote.h"

namespace norlith::print {
namespace {

using rule::Rule;
using Kind = Rule::Kind;

const Copy* copy_for(const Rule& reference, std::span<const Copy> copies) {
  auto found = std::ranges::find_if(copies, [&](const Copy& copy) {
    return copy.base == reference.text() && copy.without == reference.excluded();
  });
  return found == copies.end() ? nullptr : &*found;
}

void withouts(const Rule& rule, std::vector<Copy>& copies) {
  if (rule.kind() == Kind::Without && !copy_for(rule, copies)) {
    auto earlier = static_cast<std::size_t>(std::ranges::count(copies, rule.text(), &Copy::base));
    copies.push_back({rule.text(), rule.excluded(), earlier + 1});
  }
  for (const Rule& item : rule.stated_items()) withouts(item, copies);
}

/// A sequence or a choice, with the items of a directly nested one spliced in.
std::optional<Js> js_list(const Rule& rule, std::string function, std::span<const Copy> copies) {
  std::vector<Js> parts;
  for (const Rule& item : rule.items()) {
    for (Js& part : js_parts(item, rule.kind(), copies)) parts.push_back(std::move(part));
  }
  if (parts.empty()) return std::nullopt;
  return parts.size() == 1 ? std::move(parts.front())
                           : Js::call(std::move(function), std::move(parts));
}

}  // namespace

Js Js::string(std::string_view text) { return raw(double_quoted(text, "\n")); }

std::string flat(const Js& expression) {
  return base::format("{}{}{}", expression.opener, base::join(expression.parts, ", ", flat),
                      expression.closer);
}

std::string render(const Js& expression, std::size_t indent, std::size_t width) {
  std::string line = flat(expression);
  if (indent + line.size() <= width || expression.closer.empty()) return line;
  const std::string margin(indent, ' ');
  std::string out = expression.opener;
  std::span<const Js> broken = expression.parts;
  if (expression.leading > 0 && expression.leading < broken.size()) {
    const std::string kept = base::join(broken.first(expression.leading), ", ", flat) + ',';
    if (indent + out.size() + kept.size() <= width) {
      out += kept;
      broken = broken.subspan(expression.leading);
    }
  }
  out += '\n';
  for (const Js& part : broken) {
    base::append(out, "{}  {},\n", margin, render(part, indent + 2, width));
  }
  return out.append(margin).append(expression.closer);
}

bool mentions_symbol(const Js& expression) {
  return expression.opener.starts_with("$.") ||
         std::ranges::any_of(expression.parts, mentions_symbol);
}

bool calls(const Js& expression, std::string_view function) {
  return expression.opener == base::format("{}(", function) ||
         std::ranges::any_of(expression.parts,
                             [&](const Js& part) { return calls(part, function); });
}

std::string Copy::name_of(std::string_view rule) const {
  return base::format("{}_{}", rule, number);
}

std::vector<Copy> copies(const rule::Grammar& grammar) {
  std::vector<Copy> found;
  for (const Rule& rule : grammar.rules()) withouts(rule, found);
  return found;
}

std::optional<Js> js(const Rule& rule, std::span<const Copy> copies) {
  if (rule.is_probe()) return std::nullopt;
  // A form around one inner rule prints as a call on it, and not at all where the inner rule does
  // not print.
  auto around = [&](std::string function, auto... leading) {
    return js(rule.inner(), copies).transform([&](Js inner) {
      return Js::call(std::move(function), {std::move(leading)..., std::move(inner)});
    });
  };
  auto leveled = [&](std::string function) {
    return around(std::move(function), Js::num(rule.level()));
  };
  switch (rule.kind()) {
    case Kind::Literal: return Js::string(rule.text());
    case Kind::Pattern: return Js::raw(rule.pattern().to_js());
    case Kind::Sym:
    case Kind::Without: {
      const Copy* copy = rule.kind() == Kind::Without ? copy_for(rule, copies) : nullptr;
      return Js::symbol(copy ? copy->name_of(rule.text()) : rule.text());
    }
    case Kind::Blank:
    case Kind::Seq: return js_list(rule, "seq", copies).value_or(Js::call("blank", {}));
    case Kind::Choice: return js_list(rule, "choice", copies);
    case Kind::Repeat: return around("repeat");
    case Kind::Repeat1: return around("repeat1");
    case Kind::Optional: return around("optional");
    case Kind::Prec: return leveled("prec");
    case Kind::PrecLeft: return leveled("prec.left");
    case Kind::PrecRight: return leveled("prec.right");
    case Kind::PrecDynamic: return leveled("prec.dynamic");
    case Kind::Token: return around("token");
    case Kind::Immediate: return around("token.immediate");
    case Kind::Field: return around("field", Js::string(rule.text()));
    case Kind::Alias:
      return js(rule.inner(), copies).transform([&](Js inner) {
        return Js::call("alias", {std::move(inner), Js::string(rule.text())});
      });
    // Forms that only our engine has print as what they hold.
    case Kind::Not:
    case Kind::Ahead:
    case Kind::Expect:
    case Kind::Label:
    case Kind::Refuse:
    case Kind::Recover: return js(rule.inner(), copies);
  }
  base::unreachable("norlith: a rule has no form");
}

std::vector<Js> js_parts(const Rule& rule, Kind spread, std::span<const Copy> copies) {
  std::vector<Js> parts;
  for (const Rule& item : rule.kind() == spread ? rule.items() : std::span(&rule, 1)) {
    if (std::optional<Js> part = js(item, copies)) parts.push_back(*std::move(part));
  }
  return parts;
}

}  // namespace norlith::print
