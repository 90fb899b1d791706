#pragma once
// The A4 layout of a packing list: each customer group on a page of its own
// with the buyer, the pieces and the money total in the head, one row per
// item with a box to tick by hand, continuation pages that repeat the head,
// a summary per group, and on every page the walking-order note and the page
// number.
#include <chrono>
#include <string_view>
#include <vector>

#include "core/app_error.h"
#include "documents/packing_list.h"
#include "documents/page_layout.h"

namespace pw::documents {

// Every page's head shows `made_at` in local time. "Keine Positionen für die
// Packliste — …" without groups; a failure of the PDF writer is its "PDF
// konnte nicht erzeugt werden …" message.
Result<RenderedPdf> render_packing_list_pdf(std::string_view list_title, const std::vector<PackingGroup>& groups,
                                            std::chrono::system_clock::time_point made_at);

}  // namespace pw::documents
