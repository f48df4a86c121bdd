#include "tests/elaborate/cases.h"

#include <utility>

#include "base/match.h"
#include "base/text.h"

namespace sorvel::graph {
namespace {

std::string slot_name(const Op::Slot& slot) {
  switch (slot.role) {
    case SlotRole::Accumulator: return base::format("acc@{}", slot.slot);
    case SlotRole::Element: return base::format("element@{}", slot.slot);
    case SlotRole::Coordinate: return base::format("axis{}@{}", slot.position, slot.slot);
    case SlotRole::Binder: return base::format("binder{}@{}", slot.position, slot.slot);
    case SlotRole::Gesture: return "gesture";
  }
  std::unreachable();
}

/// What an operation says beside its operands.
std::string head(const Op& op) {
  using Text = std::string;
  return base::match(
      op.form, [](const Op::Int& o) { return base::format("{}", o.value); },
      [](const Op::Real& o) { return base::format("{:.1f}", o.value); },
      [](const Op::Bool& o) { return base::format("{}", o.value); },
      [](const Op::Str& o) { return base::format("'{}'", o.text); },
      [](const Op::Port& o) { return o.name; },
      [](const Op::Call& o) { return Text(spelling(o.called)); },
      [](const Op::View& o) { return o.name; }, [](const Op::Slot& o) { return slot_name(o); },
      [](const Op::Binary& o) { return Text(spelling(o.code)); },
      [](const Op::Component& o) { return o.key.spelling() + "-of"; },
      [](const Op::State& o) { return base::format("state{}", o.serial); },
      [](const Op::Variant& o) { return base::format("variant{}", o.variant); },
      [](const Op::SumPayload& o) { return base::format("payload{}", o.variant); },
      [](const Op::Comprehension& o) { return Text(o.each ? "each" : "for"); },
      [](const Op::Fold& o) { return Text(o.reduce ? "reduce" : "fold"); },
      [](const Op::None&) { return Text("none"); }, [](const Op::LeftOut&) { return Text("_"); },
      [](const Op::List&) { return Text("list"); },
      [](const Op::CellList&) { return Text("cells"); },
      [](const Op::Conditional&) { return Text("if"); },
      [](const Op::Range&) { return Text(".."); }, [](const Op::Subscript&) { return Text("at"); },
      [](const Op::Hold&) { return Text("hold"); },
      [](const Op::Present&) { return Text("present"); },
      [](const Op::SumTag&) { return Text("tag"); }, [](const Op::But&) { return Text("but"); },
      [](const Op::SiteBut&) { return Text("site-but"); },
      [](const Op::Refused&) { return Text("refused"); },
      [&](const auto&) { return base::format("op{}", op.form.index()); });
}

}  // namespace

std::string show(const Document& doc, NodeId node) {
  const Op& op = doc.graph.op(node);
  Operands operands = children(op);
  if (operands.empty()) return head(op);
  return base::format("({} {})", head(op), base::join(operands, " ", [&](NodeId operand) {
                        return show(doc, operand);
                      }));
}

void expect_same_nodes(std::string_view prelude, std::initializer_list<Lowered> cases) {
  for (const auto& [expression, expected] : cases) {
    SCOPED_TRACE(expression);
    Document doc(base::format("{}\ngot = {}\nwanted = {}\n", prelude, expression, expected));
    EXPECT_THAT(doc.messages, testing::IsEmpty());
    if (!doc.messages.empty()) continue;
    EXPECT_TRUE(doc.node("got") == doc.node("wanted")) << show(doc, "got") << "\nis not\n"
                                                       << show(doc, "wanted");
  }
}

void expect_shown(std::string_view prelude, std::initializer_list<Lowered> cases) {
  for (const auto& [expression, expected] : cases) {
    SCOPED_TRACE(expression);
    Document doc(base::format("{}\ngot = {}\n", prelude, expression));
    EXPECT_THAT(doc.messages, testing::IsEmpty());
    if (!doc.messages.empty()) continue;
    EXPECT_EQ(show(doc, "got"), expected);
  }
}

void expect_one_fault(std::string_view prelude, std::initializer_list<Faulty> cases) {
  for (const auto& [text, words] : cases) {
    Document doc(base::format("{}{}{}\n", prelude, prelude.empty() ? "" : "\n", text));
    EXPECT_THAT(doc.messages, testing::ElementsAre(testing::HasSubstr(std::string(words)))) << text;
  }
}

}  // namespace sorvel::graph
