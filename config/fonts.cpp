/*
 * Places the font files in the program's read-only data at assembly time and hands them out as
 * spans. Each font has a start and an end symbol, and the distance between them is its length, so
 * no size is stored and nothing is loaded or copied at run time.
 */
#include "config/fonts.h"

// PW_FONT_DIR is set by the build to config/fonts; the build also recompiles
// this file whenever one of the font files changes.
#ifndef PW_FONT_DIR
#error "PW_FONT_DIR must name the folder of the embedded fonts"
#endif

// The end label follows the last byte directly. Push and pop return the assembler to the section
// it was in, so surrounding code is not affected.
#define PW_EMBED_FONT(sym, file)                                                           \
  asm(".pushsection .rodata\n.balign 16\n.hidden " #sym "\n.globl " #sym "\n" #sym ":\n" \
      ".incbin \"" PW_FONT_DIR "/" file "\"\n.hidden " #sym "_end\n.globl " #sym "_end\n" #sym "_end:\n"       \
      ".popsection\n");                                                                    \
  extern "C" const uint8_t sym[];                                                          \
  extern "C" const uint8_t sym##_end[];

PW_EMBED_FONT(pw_font_condensed_bold, "BarlowCondensed_700Bold.ttf")
PW_EMBED_FONT(pw_font_regular, "Barlow_400Regular.ttf")
PW_EMBED_FONT(pw_font_semibold, "Barlow_600SemiBold.ttf")
PW_EMBED_FONT(pw_font_mono, "IBMPlexMono_500Medium.ttf")
PW_EMBED_FONT(pw_font_fallback, "DejaVuSans.ttf")

namespace pw::config {

std::span<const uint8_t> embedded_font(EmbeddedFont font) {
  switch (font) {
    case EmbeddedFont::CondensedBold: return {pw_font_condensed_bold, pw_font_condensed_bold_end};
    case EmbeddedFont::Regular: return {pw_font_regular, pw_font_regular_end};
    case EmbeddedFont::SemiBold: return {pw_font_semibold, pw_font_semibold_end};
    case EmbeddedFont::Mono: return {pw_font_mono, pw_font_mono_end};
    case EmbeddedFont::Fallback: return {pw_font_fallback, pw_font_fallback_end};
  }
  // Reached only by a value outside the enumerators, which gets an empty span.
  return {};
}

}  // namespace pw::config
