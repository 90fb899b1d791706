#pragma once
// The user's own folders as the desktop names them (xdg-user-dirs), read
// straight from the configuration file so no desktop library is needed.
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/app_error.h"

namespace pw::system {

// $HOME, else the home folder of the password database; none when neither is
// an absolute path.
std::optional<std::filesystem::path> home_dir();

// The value of one entry (such as "XDG_DOWNLOAD_DIR") of a user-dirs.dirs text,
// with "$HOME" expanded. Only absolute paths and paths below "$HOME" count,
// as the file's own rules say; anything else gives none.
std::optional<std::filesystem::path> user_dir_entry(std::string_view file_text, std::string_view key,
                                                    const std::filesystem::path& home);

// Where downloads go: XDG_DOWNLOAD_DIR of $XDG_CONFIG_HOME/user-dirs.dirs
// (default ~/.config/user-dirs.dirs), else ~/Downloads when that folder
// exists. The folder named in user-dirs.dirs need not exist yet.
Result<std::filesystem::path> downloads_dir();

}  // namespace pw::system
