#include "sorvel-cli/verbs/emit.h"

#include "sorvel-cli/document/document.h"
#include "sorvel-cli/streams/streams.h"
#include "sorvel/kernel/compile.h"

namespace sorvel_cli::verbs {
namespace {

namespace kernel = sorvel::kernel;
using kernel::spec::Realization;
using kernel::spec::Target;
using kernel::spec::Width;

Result<std::string> source_text(const document::Document& document, const EmitArgs& args) {
  if (args.form == EmitArgs::Form::Wgsl) {
    kernel::wgsl::Module shader =
        TRY(kernel::wgsl::emit_step(document.graph, document.symbols, document.agents, args.name,
                                    args.line, Realization::faithful(Target::Wgsl, Width::F32)));
    return std::move(shader.text);
  }
  Realization in_c = Realization::faithful(Target::C, args.single ? Width::F32 : Width::F64);
  if (args.form == EmitArgs::Form::C) {
    return kernel::c::emit(document.graph, document.symbols, args.name, in_c);
  }
  return kernel::c::emit_step(document.graph, document.symbols, document.agents, args.name,
                              args.line, in_c);
}

}  // namespace

bool emit(const EmitArgs& args) {
  std::optional<document::Document> document = document::open_sound(args.path);
  if (!document) return false;
  Result<std::string> text = source_text(*document, args);
  if (text) {
    streams::print(*text);
  } else {
    streams::fail(text.error());
  }
  return text.has_value();
}

}  // namespace sorvel_cli::verbs
