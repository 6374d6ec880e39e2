/*
 * Registers the account classes on the Python module with pybind11, each held by shared_ptr so
 * Python and the API can share ownership of one account. LkBaseAccount is registered first and
 * exposes only the account key; its class object then serves as the Python base of every other
 * account class. LkSim also gets margin and commission setters and getters and a lumak_stat
 * property built from a table of report fields. The counter account classes go through one
 * template that differs only in whether a default trading unit is accepted.
 */
#include "binding/account_binding.h"

#include <functional>
#include <memory>
#include <string>

#include "account/counter_accounts.h"
#include "account/lk_account.h"
#include "account/lk_base_account.h"
#include "account/lk_rizo.h"
#include "account/lk_sim.h"
#include "account/trading_unit.h"
#include "binding/counter_account_docs.h"
#include "binding/engine_guard.h"
#include "common/profit_report.h"

namespace py = pybind11;

namespace Lumak2 {
namespace {

// Docstrings passed to the Python constructors and methods; pybind11 shows their text as given.
constexpr const char* kLkSimInitDoc = R"doc(Lumak2模拟交易类.

        该类实现了一个本地的模拟账户，并且在内部完成撮合交易，在回测模式下，只能使用 LkSim 账户来交易。

        Args:
            init_balance (float): [可选] 初始资金, 默认为 10000000

            account_id (str): [可选] 账户 ID, 默认为空, 此时以 "LkSim#" 加进程内编号作为账户标识;
                指定的账户 ID 不能以 "LkSim#" 开头, 同一个 LkApi 中的账户 ID 不能重复

        Example::

            from lumak2 import LkApi, LkAuth, LkSim

            sim = LkSim(init_balance=1000000)
            api = LkApi(account=sim, auth=LkAuth("Orbel用户名", "Orbel密码"))
    )doc";

constexpr const char* kLkRizoInitDoc = R"doc(Lumak2 Rizo 模拟交易账户类 (期货).

        该账户为 Orbel 用户在 Rizo 模拟交易服务上的期货模拟账户, 与用户的 Orbel 账户对应,
        并与其他终端产品共享. 无需用户名和密码, 以 LkAuth 登录的用户身份登录.

        Args:
            default_trading_unit (int): [可选] 默认交易单元, 如果指定该参数, 后续下单查询等操作均视为对该交易单元的操作.

        Example::

            from lumak2 import LkApi, LkAuth, LkRizo

            api = LkApi(account=LkRizo(), auth=LkAuth("Orbel用户名", "Orbel密码"))
    )doc";

constexpr const char* kLkRizoStockInitDoc = R"doc(Lumak2 Rizo 模拟交易账户类 (股票).

        该账户为 Orbel 用户在 Rizo 模拟交易服务上的股票模拟账户, 与用户的 Orbel 账户对应.
        无需用户名和密码, 以 LkAuth 登录的用户身份登录. 以该账户为唯一账户时, LkApi 的
        insert_order, cancel_order, get_account, get_position, get_order, get_trade 使用股票形式.

        Args:
            default_trading_unit (int): [可选] 默认交易单元, 如果指定该参数, 后续下单查询等操作均视为对该交易单元的操作.

        Example::

            from lumak2 import LkApi, LkAuth, LkRizoStock

            api = LkApi(account=LkRizoStock(), auth=LkAuth("Orbel用户名", "Orbel密码"))
    )doc";

constexpr const char* kSetMarginDoc = R"doc(设置指定合约模拟交易的每手保证金.

        Args:
            symbol (str): [必填] 合约代码 (只支持期货合约)

            margin (float): [必填] 每手保证金

        Returns:
            float: 设置的每手保证金

        Example::

            sim = LkSim()
            api = LkApi(account=sim, auth=LkAuth("Orbel用户名", "Orbel密码"))
            sim.set_margin("SHFE.cu2601", 26000)
            print(sim.get_margin("SHFE.cu2601"))
    )doc";

constexpr const char* kGetMarginDoc = R"doc(获取指定合约模拟交易的每手保证金.

        未设置时为保证金率 x 昨结算价 x 合约乘数. 持仓占用的保证金: 当日新开仓按开仓价计算,
        当日结算后按结算价计算.

        Args:
            symbol (str): [必填] 合约代码

        Returns:
            float: 每手保证金
    )doc";

constexpr const char* kSetCommissionDoc = R"doc(设置指定合约模拟交易的每手手续费.

        Args:
            symbol (str): [必填] 合约代码

            commission (float): [必填] 每手手续费

            type (str): [可选] 手续费类型, 未设置的类型使用默认手续费:
                * "ALL": 开仓与平仓手续费相同 (默认)

                * "OPEN": 开仓手续费

                * "CLOSE": 平仓手续费 (上期所合约为平昨手续费)

                * "CLOSETODAY": 平今手续费, 只支持上期所合约, 其他合约报错

        Returns:
            float: 设置的每手手续费

        Example::

            sim = LkSim()
            api = LkApi(account=sim, auth=LkAuth("Orbel用户名", "Orbel密码"))
            sim.set_commission("SHFE.cu2601", 50)
            print(sim.get_commission("SHFE.cu2601", "OPEN"))  # 50.0, 开仓按 50 收取
            print(sim.get_commission("SHFE.cu2601"))  # "ALL": 合约的系统默认手续费, 不是 50
    )doc";

constexpr const char* kGetCommissionDoc = R"doc(获取指定合约模拟交易的每手手续费.

        Args:
            symbol (str): [必填] 合约代码

            type (str): [可选] 手续费类型 "ALL" / "OPEN" / "CLOSE" / "CLOSETODAY";
                "ALL" (默认) 返回合约的系统默认手续费, 不受 set_commission 影响;
                "OPEN" / "CLOSE" / "CLOSETODAY" 返回成交实际收取的该类手续费 (set_commission
                设置的值, 未设置时为系统默认手续费); 非上期所合约的 CLOSETODAY 报错

        Returns:
            float: 每手手续费
    )doc";

constexpr const char* kLumakStatDoc = R"doc(回测时间内账户交易信息统计结果，其中包含以下字段:
            * init_balance (float): 起始资金

            * balance (float): 结束资金

            * max_drawdown (float): 最大回撤

            * profit_loss_ratio (float): 盈亏额比例

            * winning_rate (float): 胜率

            * ror (float): 收益率

            * annual_yield (float): 年化收益率

            * sharpe_ratio (float): 年化夏普率

            * lumak_punchline (str): Lumak点评

        注意：该字段在回测前也能获取到，不过都是初始值，只有在回测结束后才能获取到真实的回测结果，回测过程中该字段不会实时更新
    )doc";

// The entries of lumak_stat, in insertion order.
struct StatEntry {
  // The dict key under which the entry appears in lumak_stat.
  const char* key;
  // Reads the entry's value from a report and wraps it as a Python object.
  std::function<py::object(const ProfitReport&)> read;
};

// Field is a pointer to a member of ProfitReport. Its value is cast to double before wrapping, so
// any numeric field type becomes a Python float.
template <auto Field>
py::object AsFloat(const ProfitReport& report) {
  return py::float_(static_cast<double>(report.*Field));
}

// The table order is the insertion order of the lumak_stat dict. lumak_punchline is the one entry
// that becomes a str and not a float.
const StatEntry kStatEntries[] = {
    {"init_balance", AsFloat<&ProfitReport::init_balance>},
    {"balance", AsFloat<&ProfitReport::balance>},
    {"max_drawdown", AsFloat<&ProfitReport::max_drawdown>},
    {"profit_loss_ratio", AsFloat<&ProfitReport::profit_loss_ratio>},
    {"winning_rate", AsFloat<&ProfitReport::winning_rate>},
    {"ror", AsFloat<&ProfitReport::ror>},
    {"annual_yield", AsFloat<&ProfitReport::annual_yield>},
    {"sharpe_ratio", AsFloat<&ProfitReport::sharpe_ratio>},
    {"lumak_punchline",
     [](const ProfitReport& report) -> py::object { return py::str(report.lumak_punchline); }},
};

// A counter account class: six texts, each empty by default, and for the
// classes that take one the default trading unit.
template <typename A, bool kTakesUnit>
void BindCounter(py::module_& module, const char* name, const py::object& base, const char* doc) {
  // Held by shared_ptr like the other accounts, so LkApi can cast a passed object to shared_ptr
  // and share the account.
  py::class_<A, std::shared_ptr<A>> cls(module, name, base);
  // Chosen at compile time because the seven-argument py::init only compiles for classes whose
  // constructor takes the trailing int.
  if constexpr (kTakesUnit) {
    cls.def(py::init<const std::string&, const std::string&, const std::string&, const std::string&,
                     const std::string&, const std::string&, int>(),
            py::arg("td_url") = "", py::arg("broker_id") = "", py::arg("app_id") = "",
            py::arg("auth_code") = "", py::arg("user_name") = "", py::arg("password") = "",
            py::arg("default_trading_unit") = ktrading_unit_unset, doc);
  } else {
    cls.def(py::init<const std::string&, const std::string&, const std::string&, const std::string&,
                     const std::string&, const std::string&>(),
            py::arg("td_url") = "", py::arg("broker_id") = "", py::arg("app_id") = "",
            py::arg("auth_code") = "", py::arg("user_name") = "", py::arg("password") = "", doc);
  }
}

// Builds a new dict on each property read. GetLumakStat is called once per entry, so a read taken
// mid-backtest gives whatever the report holds at that moment.
py::dict LumakStat(const std::shared_ptr<LkSim>& sim) {
  py::dict stat;
  for (const StatEntry& entry : kStatEntries) stat[entry.key] = entry.read(*sim->GetLumakStat());
  return stat;
}

}  // namespace

void BindingLkAccount(py::module_& module) {
  // No constructor is bound, so Python cannot create an LkBaseAccount itself; the class exists as
  // the shared base.
  py::class_<LkBaseAccount>(module, "LkBaseAccount")
      .def_property_readonly(
          "_account_key", [](const LkBaseAccount& account) { return account.GetAccountKey(); },
          py::return_value_policy::reference_internal, "账户 user_key");
  // The registered class object is fetched back so that each account class below can name it as
  // its Python base.
  py::object base = module.attr("LkBaseAccount");

  // The account classes, in the module's order.
  py::class_<LkAccount, std::shared_ptr<LkAccount>>(module, "LkAccount", base)
      .def(py::init<const std::string&, const std::string&, const std::string&, int,
                    const std::string&>(),
           py::arg("broker_id"), py::arg("account_id"), py::arg("password"),
           py::arg("default_trading_unit") = ktrading_unit_unset, py::arg("_td_url") = "",
           account_doc::kLkAccountInit);
  py::class_<LkRizo, std::shared_ptr<LkRizo>>(module, "LkRizo", base)
      .def(py::init<int, const std::string&>(), py::arg("default_trading_unit") = 0,
           py::arg("_td_url") = "", kLkRizoInitDoc);
  py::class_<LkSim, std::shared_ptr<LkSim>>(module, "LkSim", base)
      .def(py::init<double, const std::string&>(), py::arg("init_balance") = 10000000.0,
           py::arg("account_id") = "", kLkSimInitDoc)
      .def("set_margin", &LkSim::SetMargin, DrivesEngine(), py::arg("symbol"), py::arg("margin"),
           kSetMarginDoc)
      .def("get_margin", &LkSim::GetMargin, DrivesEngine(), py::arg("symbol"), kGetMarginDoc)
      .def("set_commission", &LkSim::SetCommission, DrivesEngine(), py::arg("symbol"),
           py::arg("commission"), py::arg("type") = "ALL", kSetCommissionDoc)
      .def("get_commission", &LkSim::GetCommission, DrivesEngine(), py::arg("symbol"),
           py::arg("type") = "ALL", kGetCommissionDoc)
      .def_property_readonly("lumak_stat", &LumakStat, py::return_value_policy::reference_internal,
                             kLumakStatDoc);
  // LkCtp and LkRohon accept a default trading unit; LkJees, LkYida and LkCtpMini take only the
  // six texts.
  BindCounter<LkCtp, true>(module, "LkCtp", base, account_doc::kLkCtpInit);
  BindCounter<LkRohon, true>(module, "LkRohon", base, account_doc::kLkRohonInit);
  BindCounter<LkJees, false>(module, "LkJees", base, account_doc::kLkJeesInit);
  BindCounter<LkYida, false>(module, "LkYida", base, account_doc::kLkYidaInit);
  BindCounter<LkCtpMini, false>(module, "LkCtpMini", base, account_doc::kLkCtpMiniInit);
  py::class_<LkRizoStock, std::shared_ptr<LkRizoStock>>(module, "LkRizoStock", base)
      .def(py::init<int, const std::string&>(), py::arg("default_trading_unit") = 0,
           py::arg("_td_url") = "", kLkRizoStockInitDoc);
}

}  // namespace Lumak2
