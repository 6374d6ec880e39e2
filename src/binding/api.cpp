/*
 * Defines the Python LkAuth and LkApi classes. The LkApi constructor turns its loosely typed
 * Python arguments into a SetupArgs of callbacks, creates the API, and maps set-up failures to
 * RuntimeError. The methods forward to LkPythonApi after converting the account, price, order id
 * and trading unit arguments through the ArgOf helpers. The SetupArgs callbacks capture the
 * constructor's Python objects by reference, so they are valid only while Create runs. Same-named
 * methods are overloads that pybind11 tries in registration order, and registration is interleaved
 * with binders from other files.
 */
#include "binding/api.h"
#include "binding/securities_aliases.h"
#include "binding/web_gui_hooks_binding.h"
// Before pybind11/stl.h: the record maps stay opaque.
#include "binding/map_binding.h"

#include <pybind11/stl.h>

#include "account/counter_accounts.h"
#include "account/lk_account.h"
#include "account/lk_auth.h"
#include "account/lk_base_account.h"
#include "account/lk_rizo.h"
#include "account/lk_sim.h"
#include "api/api_impl.h"
#include "backtest/backtest.h"
#include "binding/api_args_binding.h"
#include "binding/api_trading_doc.h"
#include "binding/change_binding.h"
#include "binding/engine_guard.h"
#include "binding/query_binding.h"
#include "binding/series_binding.h"
#include "binding/volume_arg.h"
#include "binding/wait_update_binding.h"
#include "common/logger.h"
#include "task/trading_status_record.h"

namespace py = pybind11;

namespace Lumak2 {
namespace {

constexpr const char* kLkAuthInitDoc =
    R"doc(用户认证类, 使用Orbel账户进行认证授权, 账户的注册、登录与管理请访问 Orbel 账户中心.

        Args:
            user_name (str): [必填] Orbel 账户的用户名

            password (str): [必填] Orbel 账户的密码

        Returns:
            LkAuth: 已登录的用户认证对象, 作为 LkApi 的 auth 参数使用

        Example::

            from lumak2 import LkApi, LkAuth

            auth = LkAuth("Orbel用户名", "Orbel密码")
            api = LkApi(auth=auth)
    )doc";

constexpr const char* kInitDoc = R"doc(创建Lumak2 接口实例.

        Args:
            account (None/LkSim/list): [可选] 交易账户:
                * None: 默认为本地模拟账户 LkSim

                * LkSim: 本地模拟账户

                * list: 多个账户组成的列表

            auth (LkAuth/str): [必填] 用户认证, LkAuth 对象或 "用户名,密码" 形式的字符串

            backtest (LkBacktest): [可选] 回测区间, 不填时为实时模式

            web_gui (bool/str): [可选] 是否启用网页界面, 或网页界面的地址

            debug (bool/str): [可选] 日志文件: False 不写日志, True 写入临时目录下的 lumak2/logs, 或日志文件的路径

            disable_print (bool): [可选] 为 True 时不打印通知信息

        Returns:
            LkApi: 接口实例

        Example1::

            from lumak2 import LkApi, LkAuth, LkSim

            api = LkApi(account=LkSim(), auth=LkAuth("Orbel用户名", "Orbel密码"))
            # 主连合约总对应一个未到期的合约, 交易时段内行情持续更新
            quote = api.get_quote("MAIN@SHFE.cu")
            while True:
                api.wait_update()
                print(quote.last_price)
    )doc";

constexpr const char* kCloseDoc = R"doc(关闭Lumak接口实例并释放相应资源

        Example::

            api = LkApi(auth=LkAuth("Orbel用户名", "Orbel密码"))
            ...
            api.close()
    )doc";

constexpr const char* kIsChangingDoc = R"doc(判定 obj 最近是否有更新

        当业务数据更新导致 wait_update 返回后可以使用该函数判断本次业务数据更新是否包含特定obj或其中某个字段.

        Args:
            obj (any): [必填] 任意业务对象, 包括 get_quote 返回的 Quote, get_kline_serial 返回的 K 线序列, get_tick_serial 返回的 tick 序列及其中的一行, get_account 返回的 Account, get_position 返回的 Position 或 Positions, get_order 返回的 Order 或 Orders, get_trade 返回的 Trades

            key (str/list of str): [可选] 需要判断的字段, 不指定时判断 obj 中任意字段是否有变化, 为 list 时其中任一字段有变化即为 True

        Returns:
            bool: 如果本次业务数据更新包含了待判定的数据则返回 True, 否则返回 False.

        Example::

            from lumak2 import LkApi, LkAuth

            api = LkApi(auth=LkAuth("Orbel用户名", "Orbel密码"))
            quote = api.get_quote("MAIN@SHFE.cu")
            while True:
                api.wait_update()
                if api.is_changing(quote, "last_price"):
                    print("最新价变化", quote.last_price)
    )doc";

constexpr const char* kGetQuoteDoc = R"doc(获取指定合约的盘口行情

        Args:
            symbol (str): [必填] 合约代码, 格式为 交易所代码.合约代码, 交易所代码:
                * CFFEX: 中金所

                * SHFE: 上期所

                * DCE: 大商所

                * CZCE: 郑商所

                * INE: 能源交易所

                * GFEX: 广期所

                * SSE: 上交所

                * SZSE: 深交所

                * MAIN: 主连合约, 如 MAIN@SHFE.cu

                * INDEX: 指数合约, 如 INDEX@SHFE.cu

        Returns:
            Quote: 盘口行情对象, 每次 wait_update 之后自动更新为最新值
    )doc";

constexpr const char* kGetQuoteListDoc = R"doc(获取指定合约列表的盘口行情.

        Args:
            symbols (list of str): [必填] 合约代码列表

        Returns:
            list of Quote: 与合约代码一一对应的盘口行情对象
    )doc";

// Printed at the start of each LkApi construction, before any argument is checked.
constexpr const char* kDisclaimer =
    "在使用Lumak量化之前，默认您已经知晓并同意以下免责条款，如果不同意请立即停止使用："
    "https://www.lumak.example.com/disclaimer.html";

// Prints a notice under the interpreter lock. A notice that cannot be
// printed (stdout closed, a broken pipe) must not turn the request or the
// step that made it into a failure: it goes to the log. KeyboardInterrupt
// and the other non-Exception errors leave.
void PrintNotice(const std::string& time, const std::string& message) {
  // gil_scoped_acquire works whether or not the caller already holds the lock, so the same
  // callback serves any thread.
  py::gil_scoped_acquire gil;
  try {
    py::print(time, "-", message);
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
    // The message goes to the log with the Python error text, so the notice is not lost.
    logger.Error("通知打印失败: " + message + ", " + error.what());
  }
}

// Given to the set-up as a callback. It returns the interpreter version and the platform string
// from Python's platform module.
HostInfo ReadHostInfo() {
  py::module_ platform = py::module_::import("platform");
  return {py::str(platform.attr("python_version")()), py::str(platform.attr("platform")())};
}

// The account classes Python can hand over, in the order they are tested;
// the first match gives the Python object's own account.
using AccountMatch = std::shared_ptr<LkBaseAccount> (*)(py::handle);

template <typename A>
std::shared_ptr<LkBaseAccount> MatchAccount(py::handle object) {
  // isinstance also matches Python subclasses, so an object ends at the first listed class it is
  // an instance of.
  if (!py::isinstance<A>(object)) return nullptr;
  // Casting to the holder type shares ownership with the Python object and does not copy the
  // account.
  return py::cast<std::shared_ptr<A>>(object);
}

constexpr AccountMatch kAccountClasses[] = {
    MatchAccount<LkSim>,  MatchAccount<LkAccount>, MatchAccount<LkRizo>,
    MatchAccount<LkCtp>,  MatchAccount<LkRohon>,   MatchAccount<LkJees>,
    MatchAccount<LkYida>, MatchAccount<LkCtpMini>, MatchAccount<LkRizoStock>,
};

// One account of the account argument: null for None.
std::shared_ptr<LkBaseAccount> AccountOfObject(py::handle account) {
  // None gives a null entry; how null is handled is left to the set-up.
  if (account.is_none()) return nullptr;
  for (AccountMatch match : kAccountClasses) {
    if (auto matched = match(account)) return matched;
  }
  // Any object not in the table ends here, a string or a dict for instance.
  throw std::invalid_argument("账户类型填写错误, 请检查参数是否输入正确.");
}

SetupArgs SetupArgsOf(const py::object& account, const py::object& auth, const py::object& backtest,
                      const py::object& web_gui, const py::object& debug) {
  SetupArgs args;
  args.print_notice = PrintNotice;
  // debug becomes text: a path string stays as given, while True gives "True" and False gives
  // "False" through str().
  args.debug = [&debug] {
    return py::isinstance<py::str>(debug) ? debug.cast<std::string>()
                                          : py::str(debug).cast<std::string>();
  };
  args.host = ReadHostInfo;
  // An LkAuth shares ownership and a string passes as is. Anything else, None included, gives a
  // default AuthValue.
  args.auth = [&auth]() -> AuthValue {
    if (py::isinstance<LkAuth>(auth)) return auth.cast<std::shared_ptr<LkAuth>>();
    if (py::isinstance<py::str>(auth)) return auth.cast<std::string>();
    return {};
  };
  args.accounts = [&account] {
    std::vector<std::shared_ptr<LkBaseAccount>> given;
    // Only a real list is iterated. A tuple goes to AccountOfObject as one object, is in no table
    // entry, and so is rejected.
    if (py::isinstance<py::list>(account)) {
      // A None element gives a null entry in the list too.
      for (py::handle element : account) given.push_back(AccountOfObject(element));
    } else {
      given.push_back(AccountOfObject(account));
    }
    return given;
  };
  args.backtest = [&backtest]() -> const BackTest* {
    if (backtest.is_none()) return nullptr;
    if (!py::isinstance<BackTest>(backtest)) {
      throw std::invalid_argument("backtest 参数类型错误, 请传入 LkBacktest 对象.");
    }
    // The pointer refers to the C++ object held inside the Python LkBacktest and is valid while
    // that object lives.
    return &backtest.cast<const BackTest&>();
  };
  args.web_gui = [&web_gui]() -> WebGuiValue {
    // Only a real bool is taken as a bool. An int such as 1, or None, falls through to the default
    // WebGuiValue.
    if (PyBool_Check(web_gui.ptr())) return web_gui.cast<bool>();
    if (py::isinstance<py::str>(web_gui)) return web_gui.cast<std::string>();
    return {};
  };
  args.web_gui_hooks = PythonWebGuiHooks();
  return args;
}

// The text of a Python error: its own, or its class name when it has none
// or cannot give it.
std::string ErrorText(const py::error_already_set& error) {
  std::string text;
  try {
    text = py::str(error.value());
  } catch (py::error_already_set&) {
  }
  // For example, ValueError() raised with no message gives the text "ValueError".
  return text.empty() ? std::string(py::str(error.type().attr("__name__"))) : text;
}

// Raises the set-up failure that a Python error stands for: RuntimeError
// with the error's text, chained from it.
[[noreturn]] void RaiseSetupFailure(py::error_already_set& error) {
  const std::string text = ErrorText(error);
  // raise_from makes RuntimeError the pending Python error with the original as its cause;
  // throwing error_already_set then hands that pending error to pybind11.
  py::raise_from(error, PyExc_RuntimeError, text.c_str());
  throw py::error_already_set();
}

// The constructor of LkApi: the disclaimer line is printed first, always.
// Every failure of the set-up closes the object and leaves as RuntimeError
// with the failure's text, whether the set-up raised it or Python did (an
// address the reverse proxy cannot listen on, an account list whose
// iteration fails). Only the exits that are no failure (KeyboardInterrupt
// during a sign-in wait, SystemExit) leave as themselves.
std::shared_ptr<LkPythonApi> CreateApi(const py::object& account, const py::object& auth,
                                       const py::object& backtest, const py::object& web_gui,
                                       const py::object& debug, bool disable_print,
                                       const std::string& md_url, int srandom,
                                       int64_t mock_date_time) {
  py::print(kDisclaimer);
  try {
    auto api = LkPythonApi::Create(SetupArgsOf(account, auth, backtest, web_gui, debug),
                                   disable_print, md_url, srandom, mock_date_time);
    try {
      // If aliasing fails after the API exists, it is closed before the error leaves, so a failed
      // construction does not leave it open.
      AliasFuncWhenSecurities(*api);
    } catch (...) {
      api->Close();
      throw;
    }
    return api;
  } catch (py::error_already_set& error) {
    if (!error.matches(PyExc_Exception)) throw;
    RaiseSetupFailure(error);
  } catch (const std::exception& error) {
    // C++ failures, such as the invalid_argument from AccountOfObject that pybind11 would raise as
    // ValueError, are rethrown as runtime_error so Python sees RuntimeError.
    throw std::runtime_error(error.what());
  }
}

}  // namespace

void BindLkAuth(py::module_& module) {
  py::class_<LkAuth, std::shared_ptr<LkAuth>>(module, "LkAuth")
      .def(py::init([](const std::string& user_name, const std::string& password) {
             // The third constructor argument is always empty from Python; only the user name and
             // password come from the caller.
             return std::make_shared<LkAuth>(user_name, password, "");
           }),
           py::arg("user_name"), py::arg("password"), kLkAuthInitDoc);
}

void BindLkApi(py::module_& module) {
  LkApiClass api_class(module, "LkApi");
  api_class
      .def(py::init(&CreateApi), DrivesEngine(), py::arg("account") = py::none(),
           py::arg("auth") = py::none(), py::arg("backtest") = py::none(),
           py::arg("web_gui") = false, py::arg("debug") = false, py::arg("disable_print") = false,
           py::arg("_md_url") = "", py::arg("_srandom") = 0, py::arg("_mock_date_time") = 0,
           kInitDoc)
      .def("close", &LkPythonApi::Close, kCloseDoc);
  BindWaitUpdate(api_class);
  api_class
      // is_changing takes its arguments by position only.
      .def("is_changing", py::overload_cast<LkPythonApi&, py::object, py::str>(&IsChanging))
      .def("is_changing", py::overload_cast<LkPythonApi&, py::object>(&IsChanging))
      .def("is_changing", py::overload_cast<LkPythonApi&, py::object, py::list>(&IsChanging),
           kIsChangingDoc)
      .def("get_quote", &LkPythonApi::GetQuote, DrivesEngine(), py::arg("symbol"), kGetQuoteDoc)
      .def("get_quote_list", &LkPythonApi::GetQuoteList, DrivesEngine(), py::arg("symbols"),
           kGetQuoteListDoc);
  BindSeriesRequests(api_class);
  api_class
      .def(
          "insert_order",
          [](LkPythonApi& api, const std::string& symbol, const std::string& direction,
             const std::string& offset, VolumeArg volume, const py::object& limit_price,
             const py::object& account, const py::object& advanced, int trading_unit) {
            // VolumeArg carries the converted volume. limit_price, account and advanced default to
            // None and reach InsertOrder through their ArgOf conversions.
            return api.InsertOrder(symbol, direction, offset, volume.value, PriceArgOf(limit_price),
                                   AccountArgOf(account), TextArgOf(advanced), trading_unit);
          },
          DrivesEngine(), py::arg("symbol") = "", py::arg("direction") = "", py::arg("offset") = "",
          py::arg("volume") = 0, py::arg("limit_price") = py::none(),
          py::arg("account") = py::none(), py::arg("advanced") = py::none(),
          py::arg("trading_unit") = 0, trading_doc::kInsertOrder)
      .def(
          "cancel_order",
          [](LkPythonApi& api, const py::object& order_or_order_id, const py::object& account) {
            // OrderIdArgOf takes an order object or an id. Its second argument is the record type
            // name for this call; the stock variant passes SecuritiesOrder.
            api.CancelOrder(OrderIdArgOf(order_or_order_id, "Order"), AccountArgOf(account));
          },
          DrivesEngine(), py::arg("order_or_order_id") = py::none(),
          py::arg("account") = py::none(), trading_doc::kCancelOrder)
      .def(
          "get_account",
          [](LkPythonApi& api, const py::object& account, int trading_unit) {
            return api.GetAccount(AccountArgOf(account), trading_unit);
          },
          py::arg("account") = py::none(), py::arg("trading_unit") = 0, trading_doc::kGetAccount)
      .def(
          "get_position",
          [](LkPythonApi& api, const std::string& symbol, const py::object& account,
             int trading_unit) {
            return api.GetPosition(symbol, AccountArgOf(account), trading_unit);
          },
          py::arg("symbol"), py::arg("account") = py::none(), py::arg("trading_unit") = 0,
          py::return_value_policy::reference_internal)
      .def(
          "get_position",
          [](LkPythonApi& api, const py::object& account,
             int trading_unit) -> vexa::NodeMap<vexa::future::Position>& {
            return api.GetPositions(AccountArgOf(account), trading_unit);
          },
          py::arg("account") = py::none(), py::arg("trading_unit") = 0,
          py::return_value_policy::reference_internal, trading_doc::kGetPositions)
      .def(
          "get_order",
          [](LkPythonApi& api, const std::string& order_id, const py::object& account,
             int trading_unit) {
            return api.GetOrder(order_id, AccountArgOf(account), trading_unit);
          },
          py::arg("order_id"), py::arg("account") = py::none(), py::arg("trading_unit") = 0,
          py::return_value_policy::reference_internal)
      .def(
          "get_order",
          [](LkPythonApi& api, const py::object& account,
             int trading_unit) -> vexa::NodeMap<vexa::future::Order>& {
            return api.GetOrders(AccountArgOf(account), trading_unit);
          },
          py::arg("account") = py::none(), py::arg("trading_unit") = 0,
          py::return_value_policy::reference_internal, trading_doc::kGetOrders)
      .def(
          "get_trade",
          [](LkPythonApi& api, const std::string& trade_id, const py::object& account,
             int trading_unit) {
            return api.GetTrade(trade_id, AccountArgOf(account), trading_unit);
          },
          py::arg("trade_id"), py::arg("account") = py::none(), py::arg("trading_unit") = 0,
          py::return_value_policy::reference_internal)
      .def(
          "get_trade",
          [](LkPythonApi& api, const py::object& account,
             int trading_unit) -> vexa::NodeMap<vexa::future::Trade>& {
            return api.GetTrades(AccountArgOf(account), trading_unit);
          },
          py::arg("account") = py::none(), py::arg("trading_unit") = 0,
          py::return_value_policy::reference_internal, trading_doc::kGetTrades)
      .def("get_trading_unit", &LkPythonApi::GetTradingUnits, trading_doc::kGetTradingUnits)
      .def(
          "_delete_trading_unit",
          [](LkPythonApi& api, const py::object& trading_unit) {
            // UnitArgOf converts the Python trading_unit argument, which defaults to 0.
            api.DeleteTradingUnits(UnitArgOf(trading_unit));
          },
          DrivesEngine(), py::arg("trading_unit") = 0, trading_doc::kDeleteTradingUnits);
  BindQueryRequests(api_class);
  api_class
      .def("get_trading_status", &LkPythonApi::GetTradingStatus, DrivesEngine(), py::arg("symbol"),
           trading_doc::kGetTradingStatus)
      .def(
          "get_margin_rates",
          [](LkPythonApi& api, const std::string& symbol, const py::object& account) {
            return api.GetMarginRates(symbol, AccountArgOf(account));
          },
          DrivesEngine(), py::arg("symbol"), py::arg("account") = py::none(),
          trading_doc::kGetMarginRates)
      .def(
          "_insert_stock_order",
          [](LkPythonApi& api, const std::string& symbol, const std::string& direction,
             VolumeArg volume, const py::object& limit_price) {
            // The stock order takes no offset, account or trading unit, unlike insert_order.
            return api.InsertStockOrder(symbol, direction, volume.value, PriceArgOf(limit_price));
          },
          DrivesEngine(), py::arg("symbol") = "", py::arg("direction") = "", py::arg("volume") = 0,
          py::arg("limit_price") = py::none(), trading_doc::kInsertStockOrder)
      .def(
          "_cancel_stock_order",
          [](LkPythonApi& api, const py::object& order_or_order_id) {
            api.CancelStockOrder(OrderIdArgOf(order_or_order_id, "SecuritiesOrder"));
          },
          DrivesEngine(), py::arg("order_or_order_id") = py::none())
      .def("_get_stock_account", &LkPythonApi::GetStockAccount,
           py::return_value_policy::reference_internal)
      .def("_get_stock_position", &LkPythonApi::GetStockPosition, py::arg("symbol"),
           py::return_value_policy::reference_internal)
      .def("_get_stock_position", &LkPythonApi::GetStockPositions,
           py::return_value_policy::reference_internal)
      .def("_get_stock_order", &LkPythonApi::GetStockOrder, py::arg("order_id"),
           py::return_value_policy::reference_internal)
      .def("_get_stock_order", &LkPythonApi::GetStockOrders,
           py::return_value_policy::reference_internal)
      .def("_get_stock_trade", &LkPythonApi::GetStockTrade, py::arg("trade_id"),
           py::return_value_policy::reference_internal)
      .def("_get_stock_trade", &LkPythonApi::GetStockTrades,
           py::return_value_policy::reference_internal);
  // Later LkApi methods are registered here, in their order, as their
  // features join the module.
}

}  // namespace Lumak2
