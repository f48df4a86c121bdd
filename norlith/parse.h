// Parses text by interpreting a grammar value: recursive descent with ordered choice and no lexer,
// precedence climbing for operators, and recovery into `ERROR` nodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "norlith/engine/height.h"
#include "norlith/rule.h"
#include "norlith/tree.h"

namespace norlith::parse {

struct Program;

/// A grammar made ready for parsing. Build it once: it is immutable, needs nothing of the grammar
/// value afterwards, and serves any number of parses at a time.
class CompiledGrammar {
 public:
  /// The names in `kinds` and `fields` are numbered by their positions there, and all others after
  /// them, so a client can cast a `KindId` or `FieldId` to an enumeration of its own and switch on
  /// it. A reference to a name that the grammar does not define stops the process when it is tried.
  explicit CompiledGrammar(const rule::Grammar& grammar,
                           std::span<const std::string_view> kinds = {},
                           std::span<const std::string_view> fields = {});

  std::optional<tree::KindId> kind_id(std::string_view kind) const;
  std::optional<tree::FieldId> field_id(std::string_view field) const;

  const Program& program() const { return *program_; }

 private:
  std::shared_ptr<const Program> program_;
};

/// The result of a parse. It owns its nodes and a copy of the source, in storage that never moves.
struct Parse {
  /// Complete in every case, with `ERROR` nodes over what did not parse. It is the start
  /// definition's own node when that is all there is. Otherwise it is a new node of that kind over
  /// the whole source, which holds what the start definition made and then whatever followed it,
  /// such as a final comment with no line feed.
  tree::Node tree;
  std::vector<tree::Diag> diags;  ///< Sorted by offset; empty when the text is well formed.
  std::shared_ptr<const tree::Arena> arena;

  std::string_view source() const { return arena->source; }
};

enum class Passes : std::uint8_t {
  /// A quick pass that cannot word a diagnostic, then the recording pass only if one is needed.
  QuickFirst,
  /// The recording pass alone. It gives the same result, more slowly.
  RecordingOnly,
};

/// Parses the whole of `source` as the definition named `start`. Never fails.
Parse parse(const CompiledGrammar& grammar, std::string_view source, std::string_view start,
            Passes passes = Passes::QuickFirst);

}  // namespace norlith::parse
