#pragma once
// Files that matter (labels, documents, exports) are never seen half
// written: the bytes go to a hidden temporary name beside the target, reach
// the disk, and are renamed into place in one step.
#include <filesystem>
#include <string_view>

#include "core/app_error.h"

namespace pw::system {

// Writes `bytes` as `target`, replacing a file of that name whole. The file
// gets `mode` less the user's umask. On failure nothing is left behind and
// the target is as it was; the error is an I/O error whose detail is the
// system's reason (its errno in `errno_out` when given).
Status write_file_replacing(const std::filesystem::path& target, std::string_view bytes, unsigned mode = 0666,
                            int* errno_out = nullptr);

// The first half of it, for a file that must not replace what is there: the
// bytes on disk under a hidden temporary name beside the target, whose path
// is answered. The caller puts it in place (rename, or link without
// replacing) or removes it.
Result<std::filesystem::path> write_temporary_beside(const std::filesystem::path& target, std::string_view bytes,
                                                     unsigned mode = 0666, int* errno_out = nullptr);

// Removes, in `folder` and below, the temporaries of writes that were killed
// before their rename (".NAME.tmp-PID-N", as write_temporary_beside names
// them). Only for the start of the program, while no write of its own can
// be in flight. Answers how many were removed; unreadable folders are
// passed over.
size_t remove_abandoned_temporaries(const std::filesystem::path& folder);

}  // namespace pw::system
