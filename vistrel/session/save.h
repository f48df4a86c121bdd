// Replaces the text of a document on disk.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace vistrel::session::document {

/// A reader sees the old text or the new, never a part. The file keeps its permissions, and a link
/// to it stays a link. A failure is the system's own words, and leaves the file as it was.
Result<> write_atomically(const std::string& path, std::string_view text);

}  // namespace vistrel::session::document
