/*
 * Registers TradingStatus as a Python class held by a shared_ptr, with two read-only properties,
 * symbol and trade_status, that carry the help texts above.
 */
#include "binding/trading_status_view.h"

#include <memory>
#include <string>

#include "task/trading_status_record.h"

namespace py = pybind11;

namespace Lumak2 {
namespace {

constexpr const char* kSymbolDoc = "合约代码";

constexpr const char* kTradeStatusDoc =
    "交易状态, 对于每个在交易所交易的品种，它在任意时刻都处于以下三种状态之一.\n"
    "\n"
    "      * AUCTIONORDERING : 集合竞价报单, 允许用户报单, 报单不会立即成交, "
    "而是等到集合竞价撮合阶段成交\n"
    "\n"
    "      * CONTINOUS : 连续交易. 主要的交易时段\n"
    "\n"
    "      * NOTRADING : 非交易时段, 例如午休时间、收盘时间、集合竞价撮合. 不允许用户报单\n"
    "\n"
    " ";

}  // namespace

void BindTradingStatus(py::module_& module) {
  py::class_<TradingStatus, std::shared_ptr<TradingStatus>> cls(module, "TradingStatus");
  // Each property reads its field from the record at the moment of access, so a later change to
  // the record shows on the next read.
  cls.def_property_readonly(
      "symbol", [](const TradingStatus& status) { return status.symbol; }, kSymbolDoc);
  cls.def_property_readonly(
      "trade_status", [](const TradingStatus& status) { return status.trade_status; },
      kTradeStatusDoc);
}

}  // namespace Lumak2
