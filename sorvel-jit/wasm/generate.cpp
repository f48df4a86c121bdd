#include "sorvel-jit/wasm/generate.h"

#include "sorvel-jit/wasm/statements.h"

namespace sorvel_jit::wasm {

Result<platform::wasm::Bytes> generate(const lower::Unit& unit, const Layout& layout,
                                       const lower::SharedLoops& shared, PlaceTable place_table) {
  Writer writer(unit, layout, place_table);
  Expressions expressions(writer);
  Statements statements(writer, expressions);
  statements.share(unit.body, shared);
  TRY(statements.write(unit.body));
  expressions.begin_statement();
  if (unit.answer) statements.store_answer(*unit.answer);
  if (unit.present) statements.answer_word(*unit.present, layout.answer_present(), Op::I32Store);
  writer.code.i32(0);
  writer.module.add(std::string(run_export), std::move(writer.code));
  return writer.module.encode();
}

}  // namespace sorvel_jit::wasm
