#pragma once
// The size a PDF's first page declares for itself. A reader that finds no
// page box draws the page at its own default (poppler: US Letter); a caller
// that has a rule of its own for such files asks here whether a box is there
// at all.
#include <cstddef>
#include <filesystem>
#include <optional>

#include "core/app_error.h"
#include "system/printers.h"

namespace pw::system {

// The most that reading the page box may inflate, over every compressed
// stream it opens on the way (cross-reference and object streams). A
// label's structure inflates to kilobytes, a long document's to a few
// megabytes.
inline constexpr size_t kPageBoxInflateLimit = 8 * 1024 * 1024;

// The first page's media box in millimetres, the page's own or inherited
// from the page tree, also from compressed object streams. None when the
// file cannot be read, has no page, or declares no box of four numbers.
// A file whose structure inflates beyond `inflate_limit` bytes is refused
// (AppError::Other, naming the file): it is not read further, and nothing
// beyond the limit is held in memory.
Result<std::optional<PaperSize>> declared_first_page_size(const std::filesystem::path& path,
                                                          size_t inflate_limit = kPageBoxInflateLimit);

}  // namespace pw::system
