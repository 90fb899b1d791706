#pragma once
// QR codes as SVG pictures, for addresses the seller opens on a phone: the
// eBay sign-in link and the phone-scan page.
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.h"

namespace pw::printing {

// A QR code's modules: side length in modules and one flag per module, row
// by row (true = dark).
struct QrModules {
  int size = 0;
  std::vector<bool> dark;
  bool is_dark(int row, int col) const { return dark[size_t(row) * size_t(size) + size_t(col)]; }
};

// The text's UTF-8 bytes as a QR code: error correction M, the smallest
// version that holds it, segment modes chosen by the encoder. Fails with the
// encoder's own error text (a text too long for any version, say).
Result<QrModules> encode_qr(std::string_view text);

struct QrSvgStyle {
  int module_width = 1;   // pixels
  int module_height = 1;  // pixels
  int quiet_zone = 4;     // modules on each side
  bool draw_quiet_zone = true;
  std::string dark = "#000000";
  std::string light = "#ffffff";
};

// An SVG document: a light background over the whole picture (modules and
// quiet zone) and one dark path with one square per dark module.
std::string render_qr_svg(const QrModules& code, const QrSvgStyle& style);

// The pictures the program shows for scanning: a quiet zone of 4 modules,
// "#0b0d10" on "#ffffff", modules as large as needed for at least 220 pixels.
inline constexpr int kQrQuietZone = 4;
inline constexpr int kQrMinPixels = 220;
// The smallest whole module size s (at least 1) with s × (n + 8) ≥ 220.
int qr_module_pixels(int modules_per_side);
std::string qr_picture_svg(const QrModules& code);

}  // namespace pw::printing
