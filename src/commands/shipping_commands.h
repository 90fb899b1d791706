#pragma once
// The shipping view's commands.
#include <string_view>

#include "app/command.h"

namespace pw::commands {

CommandResult list_shipments(App& app, const Args& args);

// Goods value of a shipment from its "price*quantity,..." list, as decimal
// text with two places. A missing or unreadable quantity counts 1.
std::string goods_value_text(std::string_view goods);

}  // namespace pw::commands
