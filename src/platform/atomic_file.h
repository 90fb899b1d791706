#pragma once
// Writing a file that matters (a bought label, a label program): the bytes go
// to a temporary file beside the target, reach the disk, and are renamed over
// the target, so a reader or a crash never leaves half a file behind.
#include <filesystem>
#include <string_view>

#include "core/app_error.h"

namespace pw::platform {

// Replaces the file at path. A failure is AppError::Io naming the file; the
// temporary file is removed and an older file at path stays as it was.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace pw::platform
