#include "sorvel-eval/report/batch.h"

#include <algorithm>
#include <cctype>

#include "base/format.h"

namespace sorvel_eval::table {

std::string Compiled::engine() const {
  std::string word = backend.value_or(target);
  std::transform(word.begin(), word.end(), word.begin(),
                 [](unsigned char letter) { return std::tolower(letter); });
  return word;
}

std::optional<std::string> Batch::note() const {
  if (!compiled) return reason;
  std::string text = base::format("{} bytes", compiled->bytes);
  if (compiled->refits > 0) base::append(text, ", laid out again {} time(s)", compiled->refits);
  return text;
}

}  // namespace sorvel_eval::table
