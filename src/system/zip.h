#pragma once
// ZIP packages (libzip). The archive is written to a temporary file beside
// the target and renamed into place when complete, so a package of the same
// name is replaced whole or not at all.
#include <filesystem>

#include "core/app_error.h"

namespace pw::system {

// Packs a folder with everything below it into zip_path. The entries sit under
// the folder's own name ("<folder>/<file>"), as an archive tool packing that
// folder would put them. A failure is AppError::Other
// "ZIP-Erstellung fehlgeschlagen ({})." with libzip's text.
Status zip_folder(const std::filesystem::path& folder, const std::filesystem::path& zip_path);

}  // namespace pw::system
