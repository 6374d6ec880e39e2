// The LkApi methods that look instruments up: symbol information as a
// DataFrame, symbol lists, and option lists split by moneyness. Python
// arguments (symbol-or-list, None-or-truth flags, nearbys) become plain
// values here before the API object sees them.
#pragma once

#include "binding/series_binding.h"

namespace Lumak2 {

// Registers query_symbol_info, query_quotes, query_cont_quotes,
// query_options, query_all_level_options and query_all_level_finance_options.
void BindQueryRequests(LkApiClass& api_class);

}  // namespace Lumak2
