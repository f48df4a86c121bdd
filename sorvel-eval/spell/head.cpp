#include "sorvel-eval/spell/head.h"

#include "base/match.h"

namespace sorvel_eval::spell {

std::string head(const sorvel::graph::Op& op) {
  using sorvel::graph::Op;
  using Word = std::string;
  return base::match(
      op.form,  //
      [](const Op::Int&) { return Word("literal"); },
      [](const Op::Real&) { return Word("literal"); },
      [](const Op::Bool&) { return Word("literal"); },
      [](const Op::None&) { return Word("literal"); },
      [](const Op::Str&) { return Word("literal"); }, [](const Op::Port&) { return Word("port"); },
      [](const Op::List&) { return Word("[…]"); }, [](const Op::CellList&) { return Word("[…]"); },
      [](const Op::Map&) { return Word("{…}"); }, [](const Op::Pos&) { return Word("+"); },
      [](const Op::Neg&) { return Word("-"); }, [](const Op::Not&) { return Word("not"); },
      [](const Op::Binary& binary) { return Word(sorvel::ast::spelling(binary.code)); },
      [](const Op::Join&) { return Word("<>"); }, [](const Op::But&) { return Word("but"); },
      [](const Op::SiteBut&) { return Word("but"); },
      [](const Op::Range& range) { return Word(range.inclusive ? "..=" : ".."); },
      [](const Op::Conditional&) { return Word("if"); },
      [](const Op::Call& call) { return Word(sorvel::graph::spelling(call.called)); },
      [](const Op::Subscript&) { return Word("[]"); },
      [](const Op::Component& component) { return component.key.spelling() + " of"; },
      [](const Op::View& view) { return view.name; },
      [](const Op::LeftOut&) { return Word("absent"); },
      [](const Op::Slot&) { return Word("slot"); },
      [](const Op::Fold& fold) { return Word(fold.reduce ? "reduce" : "fold"); },
      [](const Op::Comprehension& walk) { return Word(walk.each ? "each" : "for"); },
      [](const Op::Mark&) { return Word("mark"); }, [](const Op::State&) { return Word("state"); },
      [](const Op::Hold&) { return Word("fit"); },
      [](const Op::Variant&) { return Word("variant"); },
      [](const Op::SumTag&) { return Word("tag"); },
      [](const Op::SumPayload&) { return Word("payload"); },
      [](const Op::Present&) { return Word("present"); },
      [](const Op::Refused&) { return Word("poison"); });
}

}  // namespace sorvel_eval::spell
