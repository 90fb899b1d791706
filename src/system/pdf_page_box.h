#pragma once
// The size a PDF's first page declares for itself. A reader that finds no
// page box draws the page at its own default (poppler: US Letter); a caller
// that has a rule of its own for such files asks here whether a box is there
// at all.
#include <filesystem>
#include <optional>

#include "system/printers.h"

namespace pw::system {

// The first page's media box in millimetres, the page's own or inherited
// from the page tree, also from compressed object streams. None when the
// file cannot be read, has no page, or declares no box of four numbers.
std::optional<PaperSize> declared_first_page_size(const std::filesystem::path& path);

}  // namespace pw::system
