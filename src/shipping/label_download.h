#pragma once
// Fetching a bought label's file from Sendcloud by its parcel id: a PDF in A6
// at 300 dpi, or a ZPL program for 203 dpi label printers.
#include <string>
#include <string_view>

#include "core/app_error.h"
#include "shipping/sendcloud_client.h"

namespace pw::shipping {

enum class LabelFormat { Pdf, Zpl };
// "pdf" or "zpl": the stored format and the file's extension.
std::string_view label_format_text(LabelFormat format);

// At most two requests: the format's own parameters, and after an HTTP 400
// the same request without any. The bytes are never empty.
Result<std::string> download_sendcloud_label(const SendcloudClient& client, std::string_view parcel_id,
                                             LabelFormat format);

}  // namespace pw::shipping
