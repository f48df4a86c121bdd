#include "sorvel-eval/plan/save.h"

#include <filesystem>

#include "base/utf8.h"
#include "platform/os/file.h"

namespace sorvel_eval::plan {

Result<> write_atomically(const std::string& path, std::string_view text) {
  std::error_code unresolved;
  std::filesystem::path file = std::filesystem::canonical(path, unresolved);
  if (unresolved) file = path;
  if (!file.has_relative_path()) return base::fail("document has no parent directory");

  std::string name = file.filename();
  if (name.empty() || !base::utf8::is_valid(name)) name = "document";
  return platform::os::replace_file(
      file, file.parent_path() / base::format(".{}.vistrel-tmp", name), text);
}

}  // namespace sorvel_eval::plan
