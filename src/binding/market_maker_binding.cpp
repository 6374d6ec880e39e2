// The Python class LkMarketMaker.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "account/lk_base_account.h"
#include "api/api_impl.h"
#include "binding/engine_guard.h"
#include "binding/task_binding.h"
#include "task/market_maker.h"
#include "vexa/agents/market_maker_strategy.h"

namespace py = pybind11;

namespace Lumak2 {
namespace {

using vexa::extension::MarketMakerStrategy;
using vexa::extension::RequiredSetting;

// Raised as std::invalid_argument, which Python sees as ValueError, when time_range is not a list
// or one of its elements is not a pair.
constexpr const char* kBadTimeRangeText = "做市时间段格式错误.";

constexpr const char* kInitDoc = R"doc(
        期货做市策略模板, 创建一个做市策略实例.

        Args:
            api (LkApi): [必填] 做市策略所依赖的 api 实例

            symbol (str): [必填] 做市的合约代码
        )doc";

constexpr const char* kStatusDoc = R"doc(
        做市策略的运行状态:
            * NOT_RUNNING: 未运行
            * RUNNING: 运行中
            * PAUSE: 暂停, 暂停条件不再满足后策略自动恢复报价

        暂停的原因包括: 尚未设置必填的做市参数 (quote_spread, quote_volume, time_range),
        报价成交后等待 N 秒, 单边市, 买卖价差超过阈值, 买卖价接近涨跌停板,
        净持仓超过阈值, 平仓亏损超过阈值, 不在做市时间段内, 报单被拒绝 (等待后重试).
        具体原因见 status_msg.
        )doc";

constexpr const char* kStatusMsgDoc = "获取当前做市策略的运行状态信息.";

constexpr const char* kCancelDoc = R"doc(
        停止做市策略, 并撤销策略的报价.

        Args:
            reason (str): [可选] 停止的原因
        )doc";

constexpr const char* kSetDoc = R"doc(
        动态设置做市报价参数, 策略在下一次 wait_update 时使用新的参数.

        Args:
            quote_spread (int): [必填] 报价价差, 单位为最小变动价位

            quote_volume (int): [必填] 买卖两边各自保持的报价手数

            quote_spread_2 (int): [可选] 第二组报价的价差, 默认为 0

            quote_volume_2 (int): [可选] 第二组报价的手数, 默认为 0

            min_position_volume (int): [可选] 最小持仓手数, 默认为 0

            bid_min_volume (int): [可选] 买一量小于该值时, 买报价后退一档, 0 表示不启用, 默认为 0

            ask_min_volume (int): [可选] 卖一量小于该值时, 卖报价后退一档, 0 表示不启用, 默认为 0

            use_quote_command (bool): [可选] 是否使用交易所的做市报价指令, 默认为 False

            spread_limit (int): [可选] 盘口买卖价差超过该跳数时暂停报价, 默认为 100

            price_limit (int): [可选] 买价或卖价距涨跌停板小于该跳数时暂停报价, 默认为 1

            time_range (list): [必填] 做市时间段, 如 [("091000", "101000"), ("210000", "250000")],
                               凌晨的夜盘时间写为超过 24 点, 如 "250000" 表示 01:00:00

            net_position_limit (int): [可选] 合约净持仓超过该手数时暂停报价, 默认为 100

            close_profit_limit (float): [可选] 当日累计平仓亏损超过该金额时暂停报价, 默认为 10000

            pause_seconds_when_trade (float): [可选] 报价成交后撤销全部报价并等待的秒数, 0 表示保持报价, 默认为 0

            run_hedge (bool): [可选] 报价成交后是否发出对冲单, 默认为 False

            hedge_instrument_id (str): [可选] 对冲合约, 不设置时为做市合约

            hedge_order_max_price_adjust (int): [可选] 对冲单价格的最大调整跳数: 0 为成交价, 正数向易成交方向调整, 负数反之;
                                                对冲合约不是做市合约时, 以对冲合约的对手价 (卖出为买一价, 买入为卖一价) 代替成交价

        Example::

            # 合约最小变动价位 0.2, 买报价在 3020.0 成交:
            # hedge_order_max_price_adjust=0: 以 3020.0 卖出对冲
            # hedge_order_max_price_adjust=1: 以 3019.8 卖出对冲
            # hedge_order_max_price_adjust=-3: 以 3020.6 卖出对冲
        )doc";

// A number as strtol reads it in base 10, cut to 32 bits.
int TimeOfDayKey(const std::string& text) {
  // Base 10 keeps a leading zero from being read as octal: "091000" gives 91000 and the night end
  // "250000" gives 250000. Parsing stops at the first non-digit, and text without leading digits
  // gives 0.
  return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// Stores each (start, end) pair in the strategy's time_range map, the start as true and the end as
// false: ("091000", "101000") writes 91000 true and 101000 false. The map is not cleared, so pairs
// from an earlier call stay, and a malformed element throws after the pairs before it are stored.
void SetTimeRange(LkMarketMaker& maker, py::handle value) {
  MarketMakerStrategy& strategy = maker.Strategy();
  if (!py::isinstance<py::list>(value)) throw std::invalid_argument(kBadTimeRangeText);
  for (py::handle element : value) {
    // py::tuple converts any sequence, so a two-element list also counts as a pair; an element
    // that is no sequence raises TypeError.
    const py::tuple pair = py::tuple(py::reinterpret_borrow<py::object>(element));
    if (pair.size() != 2) throw std::invalid_argument(kBadTimeRangeText);
    // The end is written after the start, so a pair whose two times are equal leaves that key
    // false; a non-str entry fails its cast before its key is inserted.
    strategy.time_range[TimeOfDayKey(pair[0].cast<std::string>())] = true;
    strategy.time_range[TimeOfDayKey(pair[1].cast<std::string>())] = false;
  }
}

// The field's type comes from the member pointer and the Python value is cast to it; the
// assignment runs only after the cast, so a value that fails to convert raises cast_error and
// leaves the field as it was.
template <auto Field>
void SetField(LkMarketMaker& maker, py::handle value) {
  MarketMakerStrategy& strategy = maker.Strategy();
  using T = std::remove_reference_t<decltype(strategy.*Field)>;
  strategy.*Field = value.cast<T>();
}

// The hedge contract: its quote is subscribed, since a hedge on it is priced
// from that quote (an unknown symbol raises and the setting is not written).
void SetHedgeInstrument(LkMarketMaker& maker, py::handle value) {
  // An empty string skips the subscription yet is still stored, clearing any earlier hedge
  // contract.
  const auto symbol = value.cast<std::string>();
  if (!symbol.empty()) maker.WatchQuote(symbol);
  maker.Strategy().hedge_instrument_id = symbol;
}

// One keyword of set_market_maker: the function that writes it into the strategy and, for a
// mandatory setting, which RequiredSetting to mark once it is written.
struct Setting {
  const char* keyword;
  void (*set)(LkMarketMaker&, py::handle);
  // Set for the settings the strategy waits for before it quotes.
  std::optional<RequiredSetting> required = std::nullopt;
};

// In the order they are applied.
constexpr Setting kSettings[] = {
    {"quote_spread", SetField<&MarketMakerStrategy::quote_spread>, RequiredSetting::kQuoteSpread},
    {"quote_volume", SetField<&MarketMakerStrategy::quote_volume>, RequiredSetting::kQuoteVolume},
    {"quote_spread_2", SetField<&MarketMakerStrategy::quote_spread_2>},
    {"quote_volume_2", SetField<&MarketMakerStrategy::quote_volume_2>},
    {"min_position_volume", SetField<&MarketMakerStrategy::min_position_volume>},
    {"bid_min_volume", SetField<&MarketMakerStrategy::bid_min_volume>},
    {"ask_min_volume", SetField<&MarketMakerStrategy::ask_min_volume>},
    {"use_quote_command", SetField<&MarketMakerStrategy::use_quote_command>},
    {"spread_limit", SetField<&MarketMakerStrategy::spread_limit>},
    {"price_limit", SetField<&MarketMakerStrategy::price_limit>},
    {"time_range", SetTimeRange, RequiredSetting::kTimeRange},
    {"net_position_limit", SetField<&MarketMakerStrategy::net_position_limit>},
    {"close_profit_limit", SetField<&MarketMakerStrategy::close_profit_limit>},
    {"move_speed_limit", SetField<&MarketMakerStrategy::move_speed_limit>},
    {"pause_seconds_when_trade", SetField<&MarketMakerStrategy::pause_seconds_when_trade>},
    {"run_hedge", SetField<&MarketMakerStrategy::run_hedge>},
    {"hedge_instrument_id", SetHedgeInstrument},
    {"hedge_order_max_price_adjust", SetField<&MarketMakerStrategy::hedge_order_max_price_adjust>},
};

// Walks kSettings in table order, not in the order the keywords were passed, and applies each one
// present; keywords outside the table are never read. A setter that raises ends the walk, with the
// settings before it applied and the rest untouched.
void SetMarketMakerConfig(LkMarketMaker& maker, const py::args& args, const py::kwargs& kwargs) {
  if (!args.empty()) throw py::type_error("set_market_maker() 只接受关键字参数.");
  for (const Setting& setting : kSettings) {
    if (kwargs.contains(setting.keyword)) {
      setting.set(maker, kwargs[setting.keyword]);
      // Marked only after the setter has returned, so a refused value never counts as given.
      if (setting.required) maker.Strategy().MarkGiven(*setting.required);
    }
  }
}

std::unique_ptr<LkMarketMaker> MakeMarketMaker(const py::object& api, const std::string& symbol) {
  auto owner = api.cast<std::shared_ptr<LkPythonApi>>();
  // None casts to an empty holder instead of raising, so it is refused here with the text of a
  // failed pybind11 cast.
  if (!owner) throw py::cast_error("Unable to cast Python instance to C++ type 'LkApi'");
  owner->RequireReady();
  if (owner->GetAccounts().size() > 1) {
    throw std::invalid_argument("做市模块暂不支持多账户模式");
  }
  // A securities account is refused as every futures request is.
  const std::string account_key = owner->GetAccountPtrFromPythonObject({})->GetAccountKey();
  auto strategy = MarketMakerStrategy::Create(owner->GetEngine());
  // An unknown symbol raises here, before anything starts; the shared
  // engine stays open. So does a contract the account refuses every order
  // of (a continuous contract, a stock).
  strategy->instrument = owner->GetQuote(symbol);
  if (!strategy->instrument) {
    throw std::invalid_argument("合约代码 " + symbol + " 不存在, 请检查合约代码是否填写正确.");
  }
  owner->RequireTaskContract(symbol, strategy->instrument);
  auto maker = std::make_unique<LkMarketMaker>(owner->GetEngine(), account_key, strategy);
  // The watch callback keeps only a weak reference, so the maker does not keep the API alive; once
  // the API is gone the callback does nothing, and until then it calls GetQuote only for the
  // subscription and drops the result.
  std::weak_ptr<LkPythonApi> weak_owner = owner;
  maker->SetQuoteWatch([weak_owner](const std::string& hedge_symbol) {
    if (auto api = weak_owner.lock()) api->GetQuote(hedge_symbol);
  });
  // Handed to the API last, so any check above that throws leaves the API without this strategy.
  owner->AddMarketMakerStrategy(strategy);
  return maker;
}

}  // namespace

// The constructor, cancel and set_market_maker carry DrivesEngine; the two status properties are
// bound without it.
void BindingLkMarketMaker(py::module_& module) {
  py::class_<LkMarketMaker>(module, "LkMarketMaker")
      .def(py::init(&MakeMarketMaker), DrivesEngine(), kInitDoc, py::arg("api"), py::arg("symbol"))
      .def_property_readonly("status", &LkMarketMaker::GetStatus, kStatusDoc)
      .def_property_readonly("status_msg", &LkMarketMaker::GetStatusMsg, kStatusMsgDoc)
      .def("cancel", &LkMarketMaker::Stop, DrivesEngine(), kCancelDoc, py::arg("reason") = "")
      .def("set_market_maker", &SetMarketMakerConfig, DrivesEngine(), kSetDoc);
}

}  // namespace Lumak2
