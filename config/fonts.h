#pragma once
// The TrueType fonts of labels and documents, built into the program so that
// every PDF looks the same on every machine (SIL Open Font License, the
// license texts lie beside the files in config/fonts/).
#include <cstdint>
#include <span>

namespace pw::config {

// Fallback draws the characters the four faces of the layouts lack.
enum class EmbeddedFont { CondensedBold, Regular, SemiBold, Mono, Fallback };

// The complete font file; the bytes live as long as the program.
std::span<const uint8_t> embedded_font(EmbeddedFont font);

}  // namespace pw::config
