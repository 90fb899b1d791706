#pragma once
// Where the program keeps its files, by the XDG base-directory rules.
#include <filesystem>

#include "core/app_error.h"

namespace pw::system {

// $XDG_DATA_HOME/<identifier>, else ~/.local/share/<identifier>. Not created here.
Result<std::filesystem::path> resolve_data_dir();

}  // namespace pw::system
