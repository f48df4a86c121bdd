// Replaces the text of a document on disk, as `sorvel set` and the window's controls do.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace sorvel_eval::plan {

/// A reader sees the old text or the new, never a part. The file keeps its permissions, and a link
/// to it stays a link. A failure is the system's own words, and leaves the file as it was.
Result<> write_atomically(const std::string& path, std::string_view text);

}  // namespace sorvel_eval::plan
