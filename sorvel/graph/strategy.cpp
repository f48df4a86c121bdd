#include "sorvel/graph/strategy.h"

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "sorvel/graph/wording.h"

namespace sorvel::strategy {
namespace {

using kernel::spec::Target;

constexpr bool hint = false;
constexpr bool constraint = true;

/// Where the session chooses the engine.
constexpr std::string_view automatic_word = "auto";

constexpr std::string_view engine_word(Target target) { return words(target).engine; }

constexpr Word engines[] = {
    {automatic_word,
     "The session chooses. A batch is compiled if it can be, and interpreted if not. A derived "
     "node runs on the compiled module when it is large enough to repay compiling, on the "
     "bytecode when it is smaller, and on the evaluator when it is not numeric. A browser page "
     "hosts no module, so the bytecode is the most it uses.",
     hint},
    {engine_word(Target::Evaluator),
     "The evaluator alone: every batch, every element channel and every derived node.", constraint},
    {engine_word(Target::Wasm),
     "The compiled module. A batch that does not compile is refused, and a derived node that does "
     "not stays on the evaluator. Whole numbers are exact 64-bit integers at any floating width; a "
     "step that overflows them refuses and never rounds.",
     constraint},
    {engine_word(Target::Wgsl),
     "Compute shaders on the session's GPU, at f32. A batch that does not compile is refused, as "
     "is a run without a device. Whole numbers have 32 bits, and a literal or a port value beyond "
     "them is refused on its way in. Nothing runs on the device at f64: a batch with that floor "
     "moves to the compiled module and says so, and derived nodes run there at f64. The table of "
     "updates names the adapter's path and the width, such as \"vulkan f32\"; \"cuda\" is "
     "reserved.",
     constraint},
    {engine_word(Target::Bytecode),
     "A register interpreter over the compiled kernel, which needs neither a compiler nor a "
     "device, and so is what a browser page runs. It computes at f64 or f32 as the floor says, "
     "with exact 64-bit whole numbers, slower than the module and faster than the evaluator. A "
     "batch that does not compile is refused, and a derived node that does not stays on the "
     "evaluator.",
     constraint},
};

constexpr Word precisions[] = {
    {"f16", "Half precision or better.", constraint},
    {"f32", "Single precision or better.", constraint},
    {"f64", "Double precision.", constraint},
};

constexpr Key engine_key = {
    "engine",
    "What runs the updates, the element channels and the hosted derived nodes: a compiled module, "
    "a device kernel, bytecode or the evaluator. That depends on the machine, so the runner states "
    "it for the whole run and a document cannot. `--strategy engine=…` overrides a plan file.",
    engines, false};

constexpr Key precision_key = {
    "precision",
    "The lowest floating precision at which a batch may run; a batch that can run at none so high "
    "is refused. The author states it on each update. Whole numbers always use the target's own "
    "integers, so a batch of whole numbers needs no floor and gives the same at every width.",
    precisions, true};

constexpr Key table[] = {engine_key, precision_key};

template <class Entry>
const Entry* named(std::span<const Entry> entries, std::string_view spelling) {
  auto found = std::ranges::find(entries, spelling, &Entry::name);
  return found == entries.end() ? nullptr : &*found;
}

/// The enumerator that stands where the word does in the key's list.
template <class Enum>
std::optional<Enum> enumerator(const Key& key, std::string_view spelling) {
  const Word* word = key.word(spelling);
  return word ? std::optional(static_cast<Enum>(word - key.words.data())) : std::nullopt;
}

std::string roster_of_keys(bool zone_only) {
  std::vector<std::string> names;
  for (const Key& key : table) {
    if (key.zone || !zone_only) names.push_back(graph::in_backticks(key.name));
  }
  return base::join(names, " and ");
}

}  // namespace

const Word* Key::word(std::string_view spelling) const { return named(words, spelling); }

std::string Key::roster() const {
  return base::join(words, ", ", [](const Word& word) { return graph::in_quotes(word.name); });
}

std::span<const Key> keys() { return table; }

const Key* key(std::string_view spelling) { return named(keys(), spelling); }

std::string key_roster() { return roster_of_keys(false); }

std::string zone_roster() { return roster_of_keys(true); }

std::optional<Engine> engine_named(std::string_view spelling) {
  if (!engine_key.word(spelling)) return std::nullopt;
  auto named =
      std::ranges::find(kernel::spec::target_words, spelling, &kernel::spec::TargetWords::engine);
  return named == kernel::spec::target_words.end() ? automatic : Engine(named->target);
}

std::optional<kernel::spec::Width> precision_named(std::string_view spelling) {
  return enumerator<kernel::spec::Width>(precision_key, spelling);
}

std::string_view spelling(Engine engine) { return engine ? engine_word(*engine) : automatic_word; }

}  // namespace sorvel::strategy
