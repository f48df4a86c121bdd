#include "sorvel-cli/readout/value_lines.h"

#include <algorithm>

#include "base/checked.h"
#include "base/function_ref.h"
#include "base/text.h"
#include "base/utf8.h"
#include "sorvel-cli/readout/view_lines.h"
#include "sorvel-eval/eval/evaluator.h"
#include "sorvel/present/pretty.h"
#include "sorvel/value/map.h"
#include "sorvel/value/read.h"

namespace sorvel_cli::readout {
namespace {

namespace value = sorvel::value;
using pretty::Line;

/// The characters of the field in which a number stands.
constexpr std::size_t number_width = 12;

void push_number(Line& line, std::string_view text) {
  line.push(Face::Plain, std::string(base::saturating_sub(number_width, text.size()), ' '));
  line.push(Face::Number, text);
}

/// Zeros after a fraction that has fewer digits than `decimals`.
std::string refilled(std::string_view text, std::size_t decimals) {
  std::size_t point = text.find('.');
  if (point == text.npos) return std::string(text);
  return std::string(text).append(base::saturating_sub(point + 1 + decimals, text.size()), '0');
}

bool is_real(const pretty::Span& span) {
  return span.face == Face::Number && span.text.find_first_of(".eE") != span.text.npos &&
         base::parse_real(span.text);
}

std::string with_all_decimals(std::string_view real) {
  std::size_t exponent = real.find('e');
  if (exponent == real.npos) return refilled(real, 4);
  return refilled(real.substr(0, exponent), 3).append(real.substr(exponent));
}

/// `line` with each Real in a field of its own.
Line fixed_line(Line line) {
  Line fixed;
  for (pretty::Span& span : line.spans) {
    if (span.face == Face::Ident && (span.text == "inf" || span.text == "NaN")) {
      bool negative = !fixed.spans.empty() && fixed.spans.back() == pretty::Span{"-", Face::Plain};
      if (negative) fixed.spans.pop_back();
      push_number(fixed, (negative ? "-" : "") + span.text);
    } else if (is_real(span)) {
      push_number(fixed, with_all_decimals(span.text));
    } else {
      fixed.spans.push_back(std::move(span));
    }
  }
  return fixed;
}

const value::ProductDef* record_of(const Value& shown) {
  const value::ArrayData* site = shown.if_site(value::ElemKind::Product);
  return site ? site->elem().product_def() : nullptr;
}

bool is_spreadable(const Value& shown) {
  return shown.is_list() || shown.is_map() || record_of(shown);
}

/// Sets out a collection, with a line for each entry.
class Spreading {
 public:
  explicit Spreading(std::size_t limit) : limit_(limit) {}

  /// `lead` opens the first line, and the entries stand one level below `depth`.
  void spread(Line lead, const Value& shown, std::size_t depth) {
    if (const value::MapVal* map = shown.if_map()) {
      out_.push(lead.push(Face::Ident, "Map"));
      add_entries(*map, depth + 1);
    } else if (const Value::List* list = shown.if_list()) {
      out_.push(lead.push(Face::Ident, "List"));
      add_items(*list, depth + 1);
    } else {
      const value::ProductDef& record = *record_of(shown);
      std::string head = record.name.empty() ? shown.as_array().elem().fmt() : record.name;
      out_.push(lead.push(Face::Ident, head));
      add_fields(shown, record, depth + 1);
    }
  }

  pretty::Doc doc() && { return std::move(out_); }

 private:
  static Line indent(std::size_t depth) {
    return Line::of(Face::Plain, std::string(2 * depth, ' '));
  }

  static Line label(std::size_t depth, Face face, std::string_view text, std::size_t width) {
    return indent(depth).push(face, text).pad_to(2 * depth + width).push(Face::Plain, "  ");
  }

  void nest(Line label, const Value& shown, std::size_t depth) {
    if (is_spreadable(shown)) return spread(std::move(label), shown, depth);
    if (shown.is_int()) {
      push_number(label, std::to_string(shown.as_int()));
    } else {
      label.join(fixed_line(pretty::one_line(shown)));
    }
    out_.push(std::move(label));
  }

  void add_within_limit(std::size_t count, std::size_t depth,
                        base::FunctionRef<void(std::size_t)> add) {
    for (std::optional<std::size_t> i : pretty::bounded(count, limit_)) {
      if (i) {
        add(*i);
      } else {
        out_.push(indent(depth).push(Face::Dim, base::format("… {} more", count - limit_)));
      }
    }
  }

  void add_entries(const value::MapVal& map, std::size_t depth) {
    std::size_t width = 0;
    for (const std::string& key : map.keys()) {
      width = std::max(width, base::utf8::count(term::escape_controls(key)));
    }
    add_within_limit(map.size(), depth, [&](std::size_t i) {
      Line key = label(depth, Face::Strong, term::escape_controls(map.key(i)), width);
      if (const Value* held = map.held_at(i)) return nest(std::move(key), *held, depth);
      out_.push(key.join(fixed_line(pretty::member(map, i))));
    });
  }

  void add_items(const Value::List& list, std::size_t depth) {
    std::size_t width = std::to_string(base::saturating_sub(list.size(), 1)).size();
    add_within_limit(list.size(), depth, [&](std::size_t i) {
      nest(label(depth, Face::Dim, std::to_string(i), width), list[i], depth);
    });
  }

  void add_fields(const Value& shown, const value::ProductDef& record, std::size_t depth) {
    std::size_t width = 0;
    for (const auto& field : record.fields) width = std::max(width, base::utf8::count(field.name));
    for (const auto& field : record.fields) {
      nest(label(depth, Face::Strong, field.name, width), *value::component(shown, field.name),
           depth);
    }
  }

  std::size_t limit_;
  pretty::Doc out_;
};

}  // namespace

Body body(const document::Document& document, Evaluator& evaluator, const Want& want,
          std::size_t limit, const term::Ink& ink) {
  Body shown;
  // Not `answer::answers`, which would compute every canvas of a figure for each frame.
  for (const sorvel::graph::Symbol* symbol : answer::chosen(document, want)) {
    sorvel_eval::eval::EvalResult result =
        evaluator.eval_binding(document.graph, symbol->node, symbol->name);
    if (result) {
      std::ranges::move(lines(evaluator, document, symbol->name, *result, limit, ink),
                        std::back_inserter(shown.lines));
      continue;
    }
    std::string failure = base::format("{}: {}", symbol->name, result.error().text());
    shown.lines.push_back(term::escape_controls(failure));
    if (!shown.failure && !sorvel_eval::eval::is_exhausted(result)) shown.failure = failure;
  }
  return shown;
}

Lines lines(Evaluator& evaluator, const document::Document& document,
            std::optional<std::string_view> name, const Value& value, std::size_t limit,
            const term::Ink& ink) {
  if (value.is_view()) return view_lines(evaluator, document.graph, value.as_view(), limit);
  return inked(value_doc(name, value, limit), ink);
}

pretty::Doc value_doc(std::optional<std::string_view> name, const Value& value, std::size_t limit) {
  if (!is_spreadable(value)) {
    pretty::Doc shown = pretty::value(name, value, limit);
    for (Line& line : shown.lines) line = fixed_line(std::move(line));
    return shown;
  }
  Spreading spreading(limit);
  spreading.spread(name ? Line::of(Face::Strong, *name).push(Face::Plain, " = ") : Line(), value,
                   0);
  return std::move(spreading).doc();
}

Lines inked(pretty::Doc text, const term::Ink& ink) {
  std::string styled = term::ansi(term::escape_controls(std::move(text)), ink);
  std::vector<std::string_view> split = base::lines(styled);
  return {split.begin(), split.end()};
}

}  // namespace sorvel_cli::readout
