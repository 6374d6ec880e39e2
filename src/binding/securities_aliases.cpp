/*
 * Rebinds six public request names of the Python API class to their underscored securities
 * methods, but only when the API holds a single account and that account is a stock account.
 * setattr acts on the class object, so every instance sees the new names.
 */
#include "binding/securities_aliases.h"

#include "account/lk_base_account.h"
#include "api/api_impl.h"

namespace py = pybind11;

namespace Lumak2 {
namespace {

struct Alias {
  const char* name;
  const char* securities_form;
};

constexpr Alias kSecuritiesAliases[] = {
    {"get_account", "_get_stock_account"},   {"get_order", "_get_stock_order"},
    {"get_trade", "_get_stock_trade"},       {"get_position", "_get_stock_position"},
    {"insert_order", "_insert_stock_order"}, {"cancel_order", "_cancel_stock_order"},
};

}  // namespace

void AliasFuncWhenSecurities(const LkPythonApi& api) {
  const auto& accounts = api.GetAccounts();
  // Zero accounts or several accounts leave the class as it is.
  if (accounts.size() != 1) return;
  if (accounts.begin()->second->GetAccountType() != AccountType::kRizoStock) return;
  py::object api_class = py::type::of<LkPythonApi>();
  for (const Alias& alias : kSecuritiesAliases) {
    py::setattr(api_class, alias.name, api_class.attr(alias.securities_form));
  }
}

}  // namespace Lumak2
