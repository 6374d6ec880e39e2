/*
 * Builds lazy readers for LkApi request arguments. Each one gives an empty reader for None.
 * Otherwise it returns a lambda that keeps the Python object and converts it only when the request
 * reads it, so a cast error surfaces at that read.
 */
#include "binding/api_args_binding.h"

#include "common/user_text.h"

namespace py = pybind11;

namespace Lumak2 {

AccountArg AccountArgOf(const py::object& account) {
  if (account.is_none()) return {};
  return [account] { return account.attr("_account_key").cast<std::string>(); };
}

PriceArg PriceArgOf(const py::object& limit_price) {
  if (limit_price.is_none()) return {};
  return [limit_price] { return limit_price.cast<double>(); };
}

ArgReader<std::string> TextArgOf(const py::object& value) {
  if (value.is_none()) return {};
  return [value] { return std::string(py::str(value)); };
}

OrderIdArg OrderIdArgOf(const py::object& order_or_order_id, const char* order_class) {
  if (order_or_order_id.is_none()) return {};
  return [order_or_order_id, order_class] {
    const std::string class_name = py::str(order_or_order_id.attr("__class__").attr("__name__"));
    // The class is matched by name only. Any other object must cast to text, and RequireNoNul then
    // checks that text.
    if (class_name == order_class) return order_or_order_id.attr("order_id").cast<std::string>();
    auto order_id = order_or_order_id.cast<std::string>();
    RequireNoNul(order_id);
    return order_id;
  };
}

UnitArg UnitArgOf(const py::object& trading_unit) {
  // Unlike the others, this reader is never empty; for example, "ALL" reads 0 and 5 reads 5.
  return [trading_unit] {
    if (py::isinstance<py::str>(trading_unit) && trading_unit.cast<std::string>() == "ALL") {
      return 0;
    }
    return trading_unit.cast<int>();
  };
}

}  // namespace Lumak2
