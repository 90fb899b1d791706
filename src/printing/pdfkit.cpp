/*
 * Writes PDF documents through cairo into a memory buffer and holds the text, money and time rules
 * that the labels share. A document is created, given fonts, drawn on page by page and then
 * finished once, which hands out the bytes; saving to a file is a separate step on top. Drawing
 * goes through a layer handle made of a document pointer and a page number, and a handle for an
 * earlier page or a finished document draws nothing. Text is repaired, split into runs by the face
 * that has the glyphs, and then measured or shown. The character-count helpers need no document at
 * all.
 */
#include "printing/pdfkit.h"

#include <cairo-ft.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <fmt/format.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <fstream>
#include <limits>
#include <system_error>
#include <unistd.h>

#include "config/fonts.h"
#include "core/money.h"
#include "core/text.h"
#include "core/time_text.h"
#include "printing/label.h"
#include "system/atomic_file.h"

namespace pw::printing {
namespace {

// The fonts are parsed once per process and shared by every document: cairo
// serialises its own use of each face, so documents on several threads can
// use them at the same time. The FreeType faces stay beside them to ask
// which characters a face has a glyph for (a read of the face's charmap).
constexpr size_t kFaceCount = 4;
// Index of the extra face. It is never registered in a document, so callers get no PdfFontRef for
// it and face_runs alone brings it into use.
constexpr size_t kFallbackFace = kFaceCount;  // after the four of the layouts

// Entry i of both arrays belongs to the same font. Once error is set the arrays may be filled only
// in part, so add_pdf_fonts checks it first.
struct LoadedFonts {
  std::array<cairo_font_face_t*, kFaceCount + 1> faces{};
  std::array<FT_Face, kFaceCount + 1> ft{};
  std::string error;  // the reason when a font could not be read
};

const LoadedFonts& loaded_fonts() {
  // A static local is initialised once even when several threads arrive together. A failure is
  // kept as well: later calls return the same error without another attempt.
  static const LoadedFonts fonts = [] {
    LoadedFonts out;
    FT_Library library = nullptr;
    if (const FT_Error err = FT_Init_FreeType(&library); err != 0) {
      out.error = fmt::format("FreeType nicht verfügbar, Fehler {}", err);
      return out;
    }
    // The order fixes the indices: the first four become the references of add_pdf_fonts, and the
    // last must stay at kFallbackFace.
    const struct {
      config::EmbeddedFont font;
      const char* name;
    } order[] = {{config::EmbeddedFont::CondensedBold, "Barlow Condensed Bold"},
                 {config::EmbeddedFont::Regular, "Barlow Regular"},
                 {config::EmbeddedFont::SemiBold, "Barlow SemiBold"},
                 {config::EmbeddedFont::Mono, "IBM Plex Mono Medium"},
                 {config::EmbeddedFont::Fallback, "DejaVu Sans"}};
    for (size_t i = 0; i < out.faces.size(); ++i) {
      const auto bytes = config::embedded_font(order[i].font);
      FT_Face face = nullptr;
      // FreeType reads from this memory for as long as the face lives and makes no copy, so the
      // embedded bytes must last as long as the process.
      if (const FT_Error err = FT_New_Memory_Face(library, bytes.data(), FT_Long(bytes.size()), 0, &face);
          err != 0) {
        out.error = fmt::format("Schrift {} nicht lesbar, FreeType-Fehler {}", order[i].name, err);
        return out;
      }
      // Unhinted outlines and advances: the PDF is scaled by the printer.
      cairo_font_face_t* cf = cairo_ft_font_face_create_for_ft_face(face, FT_LOAD_NO_HINTING);
      if (const cairo_status_t st = cairo_font_face_status(cf); st != CAIRO_STATUS_SUCCESS) {
        out.error = fmt::format("Schrift {}: {}", order[i].name, cairo_status_to_string(st));
        return out;
      }
      out.faces[i] = cf;  // lives, with its FreeType face, until the process ends
      out.ft[i] = face;
    }
    return out;
  }();
  return fonts;
}

// Characters that only steer how others look (emoji variation selectors,
// the zero-width joiner, skin tones, tag characters): drawn as nothing rather
// than as a box or a question mark.
bool is_invisible_modifier(char32_t c) {
  return (c >= 0xFE00 && c <= 0xFE0F) || c == 0x200D || (c >= 0x1F3FB && c <= 0x1F3FF) ||
         (c >= 0xE0020 && c <= 0xE007F);
}

// Expects exactly one well-formed character and checks nothing. "€" is E2 82 AC: 0x2 << 12 | 0x02
// << 6 | 0x2C gives 0x20AC.
char32_t decode_utf8(std::string_view ch) {
  const auto b = [&](size_t i) { return char32_t(static_cast<unsigned char>(ch[i])); };
  switch (ch.size()) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// cairo calls this whenever it has output ready. The closure is the document's byte buffer, so
// that string must keep its address while the surface exists.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

struct Paints {
  RgbColor fill{0, 0, 0};
  RgbColor outline{0, 0, 0};
};

// Lead-byte length of a character in well-formed UTF-8.
size_t char_len(unsigned char c) { return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4; }

// trim_unicode leaves nothing of a single white-space character, so both wrapping functions break
// at the same characters as the trimming.
bool is_white_space_char(std::string_view ch) { return trim_unicode(ch).empty(); }

}  // namespace

// Sits on the heap behind PdfDoc's unique_ptr, so moving a PdfDoc leaves the layer handles and the
// stream closure pointing at the right object. The faces in it are borrowed from loaded_fonts and
// are not released here.
struct PdfDoc::Impl {
  std::string bytes;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  size_t page = 0;
  std::string layer_name;  // pages hold one layer each; the writer keeps no layers of its own
  std::vector<cairo_font_face_t*> fonts;
  std::vector<FT_Face> ft_faces;  // beside `fonts`, to look up glyph coverage
  Paints paints;
  // One entry per open "q", pushed and popped together with cairo's own state stack.
  std::vector<Paints> saved;

  ~Impl() {
    if (cr) cairo_destroy(cr);
    // Destroying an unfinished surface can still write through append_bytes. That works because
    // the members, bytes among them, are destroyed only after this body has run.
    if (surface) cairo_surface_destroy(surface);
  }

  // User space = the PDF page space in points with y upwards, so that every
  // position and every "cm" operation means what it means in PDF.
  void reset_page_space(double height_pt) {
    // Starts from the identity so that nothing of an earlier page's transforms remains. A point
    // (x, y) then lands at (x, height - y) in cairo's downward space.
    cairo_identity_matrix(cr);
    cairo_translate(cr, 0, height_pt);
    cairo_scale(cr, 1, -1);
  }

  void use_paint(const RgbColor& c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }
};

namespace {

// Gate for the drawing functions: null for an empty handle, a finished document or a page that is
// no longer current. The handle holds a plain pointer, so the document must outlive it.
PdfDoc::Impl* drawable(PdfLayer layer) {
  if (!layer.doc || !layer.doc->cr || layer.page != layer.doc->page) return nullptr;
  return layer.doc;
}

}  // namespace

PdfDoc::PdfDoc(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PdfDoc::PdfDoc(PdfDoc&&) noexcept = default;
PdfDoc& PdfDoc::operator=(PdfDoc&&) noexcept = default;
PdfDoc::~PdfDoc() = default;

PdfLayer PdfDoc::layer() { return PdfLayer{impl_.get(), impl_ ? impl_->page : 0}; }
// page is the zero-based index of the current page, hence the + 1; a moved-from document has none.
size_t PdfDoc::page_count() const { return impl_ ? impl_->page + 1 : 0; }

AppError pdf_write_error(std::string_view reason) {
  return AppError::other(fmt::format("PDF konnte nicht erzeugt werden ({}). Bitte Speicherplatz prüfen.", reason));
}

PdfDoc new_pdf_document(std::string_view title, double width_mm, double height_mm, std::string_view layer_name) {
  auto d = std::make_unique<PdfDoc::Impl>();
  d->bytes.reserve(64 * 1024);
  const double w = width_mm * kPtPerMm, h = height_mm * kPtPerMm;
  d->surface = cairo_pdf_surface_create_for_stream(append_bytes, &d->bytes, w, h);
  cairo_pdf_surface_set_metadata(d->surface, CAIRO_PDF_METADATA_TITLE, std::string(title).c_str());
  cairo_pdf_surface_set_metadata(d->surface, CAIRO_PDF_METADATA_CREATOR, "Parcelwren");
  d->cr = cairo_create(d->surface);
  d->layer_name = layer_name;
  d->reset_page_space(h);
  return PdfDoc(std::move(d));
}

// Closes the current page and returns a handle for the new one; handles of the old page stop
// drawing. On a finished document nothing changes and the handle returned is just as unusable.
PdfLayer add_pdf_page(PdfDoc& doc, double width_mm, double height_mm, std::string_view layer_name) {
  PdfLayer current = doc.layer();
  auto* d = drawable(current);
  if (!d) return current;
  cairo_show_page(d->cr);
  // The restores must come before reset_page_space, since each one brings back an older matrix
  // that would replace the new page's.
  while (!d->saved.empty()) {  // a page never inherits an unbalanced "q"
    cairo_restore(d->cr);
    d->saved.pop_back();
  }
  const double h = height_mm * kPtPerMm;
  // The size applies to the page that starts now, so it has to be set after cairo_show_page and
  // before anything is drawn.
  cairo_pdf_surface_set_size(d->surface, width_mm * kPtPerMm, h);
  d->reset_page_space(h);
  d->layer_name = layer_name;
  d->paints = {};
  ++d->page;
  return doc.layer();
}

Result<PdfFonts> add_pdf_fonts(PdfDoc& doc) {
  const auto& loaded = loaded_fonts();
  if (!loaded.error.empty()) return fail(pdf_write_error(loaded.error));
  auto* d = drawable(doc.layer());
  if (!d) return fail(pdf_write_error("Dokument ist bereits abgeschlossen"));
  // A second call adds another four entries behind the first, so references already handed out
  // keep their meaning.
  const size_t base = d->fonts.size();
  d->fonts.insert(d->fonts.end(), loaded.faces.begin(), loaded.faces.begin() + kFaceCount);
  d->ft_faces.insert(d->ft_faces.end(), loaded.ft.begin(), loaded.ft.begin() + kFaceCount);
  return PdfFonts{{base}, {base + 1}, {base + 2}, {base + 3}};
}

void set_layer_color(PdfLayer layer, Paint paint, RgbColor color) {
  auto* d = drawable(layer);
  if (!d) return;
  (paint == Paint::Fill ? d->paints.fill : d->paints.outline) = color;
}

namespace {

// cairo refuses ill-formed UTF-8 and a NUL inside the text; either error
// sticks to the document, which then cannot be saved at all. A NUL has no
// glyph, so it is left out. Answers the text to hand to cairo (which may be
// kept in `storage`).
std::string_view cairo_safe_text(std::string_view text, std::string& storage) {
  if (valid_utf8(text) && text.find('\0') == std::string_view::npos) return text;
  storage = repair_utf8(text);
  std::erase(storage, '\0');
  return storage;
}

void use_face(PdfDoc::Impl* d, cairo_font_face_t* face, double size_pt) {
  cairo_set_font_face(d->cr, face);
  // y of the user space points up; the negative y scale keeps glyphs upright.
  cairo_matrix_t fm;
  cairo_matrix_init(&fm, size_pt, 0, 0, -size_pt, 0, 0);
  cairo_set_font_matrix(d->cr, &fm);
}

// A piece of a text drawn with one face: the layout's own, or the fallback
// for characters the own face has no glyph for.
struct FaceRun {
  std::string text;
  bool fallback = false;
};

// Splits a well-formed text into runs by the face that can draw each
// character. A character neither face has becomes a visible "?" in the own
// face; modifiers that only steer emoji vanish.
std::vector<FaceRun> face_runs(std::string_view text, FT_Face own, FT_Face fallback) {
  std::vector<FaceRun> runs;
  const auto append = [&](std::string_view piece, bool use_fallback) {
    if (runs.empty() || runs.back().fallback != use_fallback) runs.push_back({std::string(), use_fallback});
    runs.back().text.append(piece);
  };
  for (size_t i = 0; i < text.size();) {
    const size_t n = std::min(char_len(static_cast<unsigned char>(text[i])), text.size() - i);
    const std::string_view ch = text.substr(i, n);
    i += n;
    const char32_t c = decode_utf8(ch);
    // ASCII stays in the own face without a lookup, and so does everything when no own face is
    // known.
    if (c < 0x80 || !own || FT_Get_Char_Index(own, FT_ULong(c)) != 0) {
      append(ch, false);
    } else if (is_invisible_modifier(c)) {
      continue;
    } else if (fallback && FT_Get_Char_Index(fallback, FT_ULong(c)) != 0) {
      append(ch, true);
    } else {
      append("?", false);
    }
  }
  return runs;
}

std::vector<FaceRun> runs_for(PdfDoc::Impl* d, std::string_view text, PdfFontRef font) {
  // The lookup face comes from the document by index, the fallback from the process-wide set.
  const auto& loaded = loaded_fonts();
  const FT_Face own = font.index < d->ft_faces.size() ? d->ft_faces[font.index] : nullptr;
  return face_runs(text, own, loaded.ft[kFallbackFace]);
}

cairo_font_face_t* face_of(PdfDoc::Impl* d, const FaceRun& run, PdfFontRef font) {
  return run.fallback ? loaded_fonts().faces[kFallbackFace] : d->fonts[font.index];
}

}  // namespace

// Adds the advances of the same runs that pdf_use_text draws, so both agree on the width. Without
// a drawable page or a known font the result is 0, and wrap_to_width then takes any text as
// fitting a box of non-negative width.
double pdf_text_width_mm(PdfLayer layer, std::string_view text, double size_pt, PdfFontRef font) {
  auto* d = drawable(layer);
  if (!d || font.index >= d->fonts.size()) return 0;
  std::string storage;
  const std::string_view safe = cairo_safe_text(text, storage);
  double advance = 0;
  for (const auto& run : runs_for(d, safe, font)) {
    use_face(d, face_of(d, run, font), size_pt);
    cairo_text_extents_t extents;
    cairo_text_extents(d->cr, run.text.c_str(), &extents);
    advance += extents.x_advance;
  }
  return advance / kPtPerMm;
}

void pdf_use_text(PdfLayer layer, std::string_view text, double size_pt, double x_mm, double y_mm,
                  PdfFontRef font) {
  auto* d = drawable(layer);
  if (!d || text.empty() || font.index >= d->fonts.size()) return;
  std::string storage;
  // storage must stay alive until the end of the function, because text may now point into it.
  text = cairo_safe_text(text, storage);
  if (text.empty()) return;
  d->use_paint(d->paints.fill);
  double x = x_mm * kPtPerMm;
  const double y = y_mm * kPtPerMm;
  for (const auto& run : runs_for(d, text, font)) {
    use_face(d, face_of(d, run, font), size_pt);
    // Belongs to the context and is not released here; it has to be fetched again after each
    // use_face.
    cairo_scaled_font_t* sf = cairo_get_scaled_font(d->cr);
    cairo_glyph_t* glyphs = nullptr;
    int glyph_count = 0;
    cairo_text_cluster_t* clusters = nullptr;
    int cluster_count = 0;
    cairo_text_cluster_flags_t flags{};
    if (cairo_scaled_font_text_to_glyphs(sf, x, y, run.text.data(), int(run.text.size()), &glyphs, &glyph_count,
                                         &clusters, &cluster_count, &flags) != CAIRO_STATUS_SUCCESS)
      return;
    // With the clusters the PDF keeps the text itself, so it can be searched and copied.
    cairo_show_text_glyphs(d->cr, run.text.data(), int(run.text.size()), glyphs, glyph_count, clusters, cluster_count,
                           flags);
    // cairo allocated both arrays because null pointers were passed in, so they are freed here for
    // each run.
    cairo_glyph_free(glyphs);
    cairo_text_cluster_free(clusters);
    cairo_text_extents_t extents;
    cairo_scaled_font_text_extents(sf, run.text.c_str(), &extents);
    // The next run starts where this one's advance ends, so a change of face leaves no gap or
    // overlap.
    x += extents.x_advance;
  }
}

// Fills lines greedily by measured width and breaks words that are too wide between characters.
// White space of any length becomes one space. If words are left over after max_lines, the last
// line ends in "…": "Rote Jacke" in one line that holds only "Rote…" becomes just that.
std::vector<std::string> wrap_to_width(PdfLayer layer, std::string_view text, double size_pt, PdfFontRef font,
                                       double width_mm, size_t max_lines) {
  std::vector<std::string> lines;
  if (max_lines == 0) return lines;
  std::string storage;
  text = cairo_safe_text(text, storage);
  const auto fits = [&](std::string_view candidate) {
    return pdf_text_width_mm(layer, candidate, size_pt, font) <= width_mm;
  };
  // Characters of the text in order, white space marking the breaks.
  std::vector<std::string_view> words;
  for (size_t i = 0; i < text.size();) {
    size_t n = std::min(char_len(static_cast<unsigned char>(text[i])), text.size() - i);
    if (is_white_space_char(text.substr(i, n))) {
      i += n;
      continue;
    }
    const size_t start = i;
    while (i < text.size()) {
      n = std::min(char_len(static_cast<unsigned char>(text[i])), text.size() - i);
      if (is_white_space_char(text.substr(i, n))) break;
      i += n;
    }
    words.push_back(text.substr(start, i - start));
  }
  std::string current;
  bool cut = false;
  for (size_t w = 0; w < words.size() && !cut; ++w) {
    std::string candidate = current.empty() ? std::string(words[w]) : current + " " + std::string(words[w]);
    if (fits(candidate)) {
      current = std::move(candidate);
      continue;
    }
    if (!current.empty()) {
      lines.push_back(std::move(current));
      current.clear();
      // The word at hand has no line left, so the text is known to be cut here.
      if (lines.size() == max_lines) {
        cut = true;
        break;
      }
    }
    // The word alone: broken between characters where it is wider than the box.
    std::string_view rest = words[w];
    while (!rest.empty()) {
      size_t taken = 0;
      std::string piece;
      while (taken < rest.size()) {
        const size_t n = std::min(char_len(static_cast<unsigned char>(rest[taken])), rest.size() - taken);
        // The first character is taken without measuring. A box narrower than one character would
        // otherwise take nothing and the loop would never end.
        if (!piece.empty() && !fits(piece + std::string(rest.substr(taken, n)))) break;
        piece.append(rest.substr(taken, n));
        taken += n;
      }
      rest.remove_prefix(taken);
      if (rest.empty()) {
        // The tail of a broken word stays open, so the next word can still join it on the same
        // line.
        current = std::move(piece);
      } else {
        lines.push_back(std::move(piece));
        if (lines.size() == max_lines) {
          cut = true;
          break;
        }
      }
    }
  }
  if (!cut && !current.empty()) {
    if (lines.size() < max_lines) {
      lines.push_back(std::move(current));
    } else {
      cut = true;
    }
  }
  if (cut && !lines.empty()) {
    std::string& last = lines.back();
    // Removes whole characters from the end until the ellipsis fits. The inner loop steps back
    // over continuation bytes (10xxxxxx), so an "ü" (C3 BC) goes as a unit. If nothing fits, "…"
    // stands alone.
    while (!last.empty() && !fits(last + "…")) {
      size_t back = last.size() - 1;
      while (back > 0 && (static_cast<unsigned char>(last[back]) & 0xC0) == 0x80) --back;
      last.erase(back);
    }
    while (!last.empty() && last.back() == ' ') last.pop_back();
    last += "…";
  }
  return lines;
}

// Takes over four PDF operators, "q", "Q", "cm" and "w", with their exact operand counts. Anything
// else returns false and leaves the page as it was.
bool add_layer_operation(PdfLayer layer, std::string_view op, std::span<const double> operands) {
  auto* d = drawable(layer);
  if (!d) return false;
  if (op == "q" && operands.empty()) {
    cairo_save(d->cr);
    // The fill and outline colours live outside cairo's state, so they are saved beside it;
    // otherwise "Q" would bring back the matrix but not the colours.
    d->saved.push_back(d->paints);
    return true;
  }
  if (op == "Q" && operands.empty()) {
    if (d->saved.empty()) return false;  // nothing to restore: PDF readers would reject the stream
    cairo_restore(d->cr);
    d->paints = d->saved.back();
    d->saved.pop_back();
    return true;
  }
  if (op == "cm" && operands.size() == 6) {
    cairo_matrix_t m;
    cairo_matrix_init(&m, operands[0], operands[1], operands[2], operands[3], operands[4], operands[5]);
    cairo_matrix_t inverse = m;
    // The inversion is only a test and its result is unused. A matrix such as 1 0 0 0 0 0 has
    // determinant 0, and passing it on would leave the context in a lasting error.
    if (cairo_matrix_invert(&inverse) != CAIRO_STATUS_SUCCESS) return false;  // a singular one breaks the page
    cairo_transform(d->cr, &m);
    return true;
  }
  if (op == "w" && operands.size() == 1) {
    cairo_set_line_width(d->cr, operands[0]);
    return true;
  }
  return false;
}

void pdf_fill_rects(PdfLayer layer, std::span<const RectPt> rects) {
  auto* d = drawable(layer);
  if (!d || rects.empty()) return;
  // All rectangles go into one path and one fill. Under the winding rule rectangles drawn in the
  // same direction stay solid where they overlap.
  for (const auto& r : rects) cairo_rectangle(d->cr, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
  d->use_paint(d->paints.fill);
  cairo_set_fill_rule(d->cr, CAIRO_FILL_RULE_WINDING);
  cairo_fill(d->cr);
}

void pdf_stroke_rects(PdfLayer layer, std::span<const RectPt> rects) {
  auto* d = drawable(layer);
  if (!d || rects.empty()) return;
  for (const auto& r : rects) cairo_rectangle(d->cr, r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
  d->use_paint(d->paints.outline);
  // Uses the line width last set by the "w" operation, under the transform in force now.
  cairo_stroke(d->cr);
}

// Ends the document whether or not it succeeds: drawing afterwards has no effect, and a second
// call fails with the message below.
Result<std::string> finish_pdf(PdfDoc& doc) {
  auto* d = doc.impl_.get();
  if (!d || !d->cr) return fail(pdf_write_error("Dokument ist bereits abgeschlossen"));
  // Read before the context goes, as it carries the first drawing error. cairo's drawing calls
  // report nothing themselves, so this is where such errors come to light.
  cairo_status_t st = cairo_status(d->cr);
  cairo_destroy(d->cr);
  d->cr = nullptr;
  // Writes the remaining parts of the PDF through append_bytes, so the bytes are complete only
  // after this call. The pointers are then cleared so that ~Impl does not release them again.
  cairo_surface_finish(d->surface);
  if (st == CAIRO_STATUS_SUCCESS) st = cairo_surface_status(d->surface);
  cairo_surface_destroy(d->surface);
  d->surface = nullptr;
  if (st != CAIRO_STATUS_SUCCESS) return fail(pdf_write_error(cairo_status_to_string(st)));
  return std::move(d->bytes);
}

// The document is used up even if the write fails. A caller that wants to retry should call
// finish_pdf and keep the bytes for save_pdf_bytes.
Status save_pdf_file(PdfDoc& doc, const std::filesystem::path& path) {
  auto bytes = finish_pdf(doc);
  if (!bytes) return fail(bytes.error());
  return save_pdf_bytes(path, *bytes);
}

Status save_pdf_bytes(const std::filesystem::path& path, std::string_view bytes) {
  if (auto w = system::write_file_replacing(path, bytes); !w) return fail(pdf_write_error(w.error().detail()));
  return {};
}

// --- text rules ----------------------------------------------------------

double estimate_text_width_mm(std::string_view text, double size_pt, double factor) {
  return double(char_count(text)) * size_pt * factor * kMmPerPt;
}

// Inverse of estimate_text_width_mm, rounded down: 57 mm at 9.5 pt with factor 0.5 gives 34.02, so
// 34 characters.
size_t max_chars_for_width(double width_mm, double size_pt, double factor) {
  const double n = width_mm / (factor * size_pt * kMmPerPt);
  if (!(n > 0)) return 0;  // negative, zero and not a number
  // A size of 0 makes n infinite, and converting a double beyond the range of size_t is undefined,
  // hence the cap.
  if (n >= 1e15) return size_t(1e15);
  return size_t(n);
}

std::string cut_with_ellipsis(std::string_view text, size_t n) {
  if (char_count(text) <= n) return std::string(text);
  if (n == 0) return {};
  // The ellipsis counts towards n: "Sammlerin" with n = 6 becomes "Samml…", and n = 1 leaves only
  // "…".
  return truncate_chars(text, n - 1) + "…";
}

// Wraps by character count, without fonts or a page. Unlike wrap_to_width it does not carry a long
// word over: only its first max_chars characters are kept. Width 10 and two lines turn "Vintage
// Jacke blau Gr. 40" into "Vintage" and "Jacke bla…".
std::vector<std::string> wrap_text_lines(std::string_view input, size_t max_chars, size_t max_lines) {
  std::vector<std::string> lines;
  if (max_chars == 0 || max_lines == 0) return lines;
  std::string repaired;
  if (!valid_utf8(input)) {
    repaired = repair_utf8(input);
    input = repaired;
  }
  std::string current;
  size_t current_chars = 0;
  bool full = false;
  size_t i = 0;
  while (i < input.size() && !full) {
    // Skip white space, then take one word.
    size_t len = char_len(static_cast<unsigned char>(input[i]));
    if (is_white_space_char(input.substr(i, len))) {
      i += len;
      continue;
    }
    const size_t start = i;
    size_t word_chars = 0;
    while (i < input.size()) {
      len = char_len(static_cast<unsigned char>(input[i]));
      if (is_white_space_char(input.substr(i, len))) break;
      i += len;
      ++word_chars;
    }
    const std::string_view word = input.substr(start, i - start);
    const size_t candidate_chars = current.empty() ? word_chars : current_chars + 1 + word_chars;
    if (candidate_chars > max_chars) {
      if (!current.empty()) lines.push_back(std::move(current));
      current = truncate_chars(word, max_chars);
      current_chars = std::min(word_chars, max_chars);
      // With the last line just stored, the word now in current has no place. The flag ends the
      // loop and keeps that word from being added afterwards.
      full = lines.size() == max_lines;
    } else {
      if (!current.empty()) current += ' ';
      current += word;
      current_chars = candidate_chars;
    }
  }
  if (!full && !current.empty() && lines.size() < max_lines) lines.push_back(std::move(current));

  if (lines.size() == max_lines) {
    size_t shown = 0;
    for (const auto& l : lines) shown += char_count(l);
    // The allowance of max_lines covers spaces lost at the breaks. In the example above 7 + 10 + 2
    // = 19 is below the 25 characters of the input, so the last line gives up a character for "…".
    if (shown + max_lines < char_count(input)) lines.back() = truncate_chars(lines.back(), max_chars - 1) + "…";
  }
  return lines;
}

// --- money and time ------------------------------------------------------

std::string format_euro_cents(int64_t cents) {
  // Unsigned magnitude, so the most negative value has one too.
  const uint64_t magnitude = cents < 0 ? uint64_t(0) - uint64_t(cents) : uint64_t(cents);
  const std::string euros = std::to_string(magnitude / 100);
  std::string out = cents < 0 ? "-" : "";
  for (size_t i = 0; i < euros.size(); ++i) {
    // A dot goes wherever a multiple of three digits remains: "12345" gets it before the 3, so
    // 1234567 cents read "12.345,67 €". The sign is written separately, which gives "-0,05 €" for
    // -5.
    if (i > 0 && (euros.size() - i) % 3 == 0) out += '.';
    out += euros[i];
  }
  const uint64_t rest = magnitude % 100;
  out += ',';
  out += char('0' + rest / 10);
  out += char('0' + rest % 10);
  out += " €";
  return out;
}

std::string format_money(std::string_view amount, std::string_view currency) {
  const auto value = read_decimal(trim_unicode(amount));
  // Amounts that do not read as a finite number skip the formatting and keep their own text, with
  // dots turned into commas and the currency appended.
  if (value && std::isfinite(*value)) {
    std::string text = format_euro_cents(cents_from_double(*value * 100.0));
    if (currency == "€") return text;
    // Takes off the space and the three-byte euro sign by byte length, then appends the other
    // currency: "87.50" with "USD" gives "87,50 USD".
    text.resize(text.size() - std::string_view(" €").size());
    return text + " " + std::string(currency);
  }
  std::string text(amount);
  for (char& c : text)
    if (c == '.') c = ',';
  return text + " " + std::string(currency);
}

// Prints the price of one unit with the quantity in front, not the total: two at "87.50" read "2×
// 87,50 €". Without a price the text is empty, and pdf_use_text draws nothing for it.
std::string format_label_price(const LabelRecord& record) {
  if (!record.unit_price) return {};
  const std::string_view currency = record.currency == "EUR" ? std::string_view("€") : record.currency;
  std::string price = format_money(*record.unit_price, currency);
  if (record.quantity > 1) return fmt::format("{}× {}", record.quantity, price);
  return price;
}

std::string format_label_time(std::optional<UtcTime> t) {
  if (!t) return {};
  // Both spaces between date and time count in the width estimates of the label layouts.
  return format_local_datetime(*t, "%d.%m.%y  %H:%M");
}

}  // namespace pw::printing
