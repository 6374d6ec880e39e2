// The securities forms of the LkApi requests: an API object whose only
// account is the securities simulated-trading account trades and queries
// through the underscored securities methods under the public names.
#pragma once

#include <pybind11/pybind11.h>

namespace Lumak2 {

class LkPythonApi;

// When `api` holds exactly one account and it is an LkRizoStock, rebinds
// get_account, get_order, get_trade, get_position, insert_order and
// cancel_order of the LkApi class object the module registered to their
// securities forms. The class changes for the whole process.
void AliasFuncWhenSecurities(const LkPythonApi& api);

}  // namespace Lumak2
