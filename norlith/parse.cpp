#include "norlith/parse.h"

#include <algorithm>

#include "base/format.h"
#include "norlith/engine/compile.h"
#include "norlith/engine/engine.h"

namespace norlith::parse {
namespace {

/// Keeps offsets, and the indices of nodes, well within 32 bits.
constexpr std::size_t max_source_size = std::size_t{1} << 28;

template <typename Id>
std::optional<Id> id_of(const std::vector<std::string>& names, std::string_view name) {
  auto found = std::ranges::find(names, name);
  if (found == names.end()) return std::nullopt;
  return static_cast<Id>(found - names.begin());
}

}  // namespace

CompiledGrammar::CompiledGrammar(const rule::Grammar& grammar,
                                 std::span<const std::string_view> kinds,
                                 std::span<const std::string_view> fields)
    : program_(std::make_shared<const Program>(compile(grammar, kinds, fields))) {}

std::optional<KindId> CompiledGrammar::kind_id(std::string_view kind) const {
  return id_of<KindId>(program_->names->kinds, kind);
}

std::optional<FieldId> CompiledGrammar::field_id(std::string_view field) const {
  return id_of<FieldId>(program_->names->fields, field);
}

Parse parse(const CompiledGrammar& grammar, std::string_view source, std::string_view start,
            Passes passes) {
  const Program& program = grammar.program();
  std::optional<KindId> start_kind = grammar.kind_id(start);
  if (!start_kind) undefined_rule(start);

  auto arena = std::make_shared<tree::Arena>();
  arena->names = program.names;
  std::optional<std::vector<tree::Diag>> diags;
  if (source.size() > max_source_size) {
    arena->edges.push_back({.kind = *start_kind, .named = true});
    diags = {{base::format("the text is too long to parse: it has {} bytes, and the limit is {}",
                           source.size(), max_source_size)}};
  } else {
    arena->source = source;
    // Enough for ordinary text, and pages that are never touched cost nothing.
    arena->edges.reserve(source.size());
    if (passes == Passes::QuickFirst) diags = Engine(program, *arena, Pass::Quick).run(*start_kind);
    if (!diags) diags = Engine(program, *arena, Pass::Recording).run(*start_kind);
  }
  return {tree::Node(*arena, arena->edges.back()), *std::move(diags), arena};
}

}  // namespace norlith::parse
