#pragma once
// generate_test_data: a large, deterministic set of made-up sales in the demo
// account, stored through the same order import as real orders.
#include <vector>

#include "app/command.h"
#include "ebay/order_fetch.h"

namespace pw::commands {

CommandResult generate_test_data(App& app, const Args& args);

// The sales for `customers` buyers (1 to 1000) and `sales` sales (1 to
// 10000), spread over the three hours before `now`, one sale every
// 10800 / sales seconds. The same arguments always give the same sales.
std::vector<ebay::RemoteOrder> make_test_orders(int64_t customers, int64_t sales, ebay::TimePoint now);

}  // namespace pw::commands
