#pragma once
// The sale label as a ZPL II program for thermal printers with 8 dots per
// millimetre, sent to the printer unchanged. The program text is a wire
// format: every command, number and separator matters.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "printing/label.h"

namespace pw::printing {

// Millimetres → printer dots: the fraction is dropped, not a number gives 0,
// values beyond the 32-bit range stop at its bounds.
int32_t zpl_dots(float mm);

// Replaces every "\", "^" and "~" with a blank, so record texts stay field
// data and can never start a ZPL command. A character the printer's font has
// no glyph for (✓, ❤, emoji) becomes "?", and the marks that only steer an
// emoji are left out; every other character stays as it is.
std::string zpl_sanitize(std::string_view text);

// The complete program for one label; cannot fail.
std::string build_label_zpl(const LabelRecord& record, float width_mm, float height_mm);

// One field of a ZPL program as a person reads the label: its data, and
// whether a barcode command draws it.
struct ZplField {
  std::string text;
  bool barcode = false;
};

// The fields a ZPL program prints (^FD … ^FS), in program order, with the
// hexadecimal escapes of ^FH decoded and ill-formed text repaired; empty
// fields are left out. Nothing is drawn: a label in ZPL cannot be shown as a
// picture here, but its texts can.
std::vector<ZplField> zpl_field_texts(std::string_view program);

}  // namespace pw::printing
