#pragma once
// Fetching a bought label's file from Sendcloud by its parcel id: a PDF in A6
// at 72 dpi (the only resolution Sendcloud serves PDFs in), or a ZPL program
// for 203 dpi label printers.
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "shipping/sendcloud_client.h"

namespace pw::shipping {

enum class LabelFormat { Pdf, Zpl };
// "pdf" or "zpl": the stored format and the file's extension.
std::string_view label_format_text(LabelFormat format);

// Whether bytes are a label of the format: "%PDF-" at the start of a PDF,
// "^XA" among the first bytes of a ZPL program.
bool label_bytes_match(std::string_view bytes, LabelFormat format);

// At most two requests: the format's own parameters, and after an HTTP 400
// the same request without any. The bytes are never empty and always of the
// format asked for: anything else (an HTML page with status 200) is an error.
Result<std::string> download_sendcloud_label(const SendcloudClient& client, std::string_view parcel_id,
                                             LabelFormat format);

}  // namespace pw::shipping
