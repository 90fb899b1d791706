/*
 * Turns a text into a grid of QR modules with libqrencode and draws that grid as an SVG string.
 * encode_qr copies the result out of the library's memory, so rendering works on a plain value.
 * qr_picture_svg picks the module size for the program's own pictures and hands over to
 * render_qr_svg.
 */
#include "printing/qr_svg.h"

#include <fmt/format.h>
#include <qrencode.h>

#include <cerrno>
#include <system_error>

namespace pw::printing {

Result<QrModules> encode_qr(std::string_view text) {
  // The library wants a null-terminated string, which a string_view does not guarantee.
  const std::string data(text);
  // Cleared so that an older errno is not taken for the encoder's reason.
  errno = 0;
  QRcode* code = QRcode_encodeString(data.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  if (!code) {
    const int err = errno != 0 ? errno : EINVAL;
    // libqrencode reports a text beyond version 40 as ERANGE.
    const std::string why = err == ERANGE ? "data too long" : std::error_code(err, std::generic_category()).message();
    return fail(AppError::other(why));
  }
  QrModules out;
  out.size = code->width;
  out.dark.resize(size_t(code->width) * size_t(code->width));
  // Only the lowest bit of a libqrencode module byte is its colour; the others describe its role
  // in the symbol.
  for (size_t i = 0; i < out.dark.size(); ++i) out.dark[i] = (code->data[i] & 1) != 0;
  QRcode_free(code);
  return out;
}

std::string render_qr_svg(const QrModules& code, const QrSvgStyle& style) {
  const int quiet = style.draw_quiet_zone ? style.quiet_zone : 0;
  const int w = (code.size + 2 * quiet) * style.module_width;
  const int h = (code.size + 2 * quiet) * style.module_height;
  std::string svg = fmt::format(
      "<?xml version=\"1.0\" standalone=\"yes\"?>"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"{0}\" height=\"{1}\" "
      "viewBox=\"0 0 {0} {1}\" shape-rendering=\"crispEdges\">"
      "<rect x=\"0\" y=\"0\" width=\"{0}\" height=\"{1}\" fill=\"{2}\"/>"
      "<path fill=\"{3}\" d=\"",
      w, h, style.light, style.dark);
  // With 10-pixel modules and a quiet zone of 4, the module at row 2, column 3 becomes "M70
  // 60h10v10h-10z".
  for (int r = 0; r < code.size; ++r)
    for (int c = 0; c < code.size; ++c)
      if (code.is_dark(r, c))
        svg += fmt::format("M{} {}h{}v{}h-{}z", (c + quiet) * style.module_width, (r + quiet) * style.module_height,
                           style.module_width, style.module_height, style.module_width);
  svg += "\"/></svg>";
  return svg;
}

int qr_module_pixels(int modules_per_side) {
  const int side = modules_per_side + 2 * kQrQuietZone;
  if (side <= 0) return 1;
  // Division rounded up: 21 modules give a side of 29, and (220 + 28) / 29 is 8, a picture of 232
  // pixels; 7 would give only 203.
  const int s = (kQrMinPixels + side - 1) / side;
  return s < 1 ? 1 : s;
}

std::string qr_picture_svg(const QrModules& code) {
  const int s = qr_module_pixels(code.size);
  return render_qr_svg(code, {.module_width = s,
                              .module_height = s,
                              .quiet_zone = kQrQuietZone,
                              .draw_quiet_zone = true,
                              .dark = "#0b0d10",
                              .light = "#ffffff"});
}

}  // namespace pw::printing
