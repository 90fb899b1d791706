#pragma once
// Where the program keeps its files, by the XDG base-directory rules.
#include <expected>
#include <filesystem>
#include <string>

#include "core/app_error.h"

namespace pw::system {

// $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>. Not created here.
Result<std::filesystem::path> resolve_data_dir();

// The real location of `given` when it lies inside `base` (both resolved:
// symbolic links followed, "." and ".." removed); else the reason as text.
std::expected<std::filesystem::path, std::string> resolve_inside(const std::filesystem::path& base,
                                                                 const std::filesystem::path& given);

}  // namespace pw::system
