// The set-up chain and shut-down of the API object.
#include "api/api_impl.h"

#include <pybind11/stl.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>

#include "account/lk_auth.h"
#include "account/lk_base_account.h"
#include "account/lk_sim.h"
#include "api/api_data.h"
#include "api/engine_turn.h"
#include "common/common.h"
#include "common/logger.h"
#include "vexa/commands/subscribe_commands.h"
#include "vexa/lkapi.h"
#include "vexa/orbel_id.h"
#include "vexa/time.h"

namespace py = pybind11;

namespace Lumak2 {
namespace {

constexpr const char* kVersion = "2.3.3";
// The market-data host named in the address built from _md_url.
constexpr const char* kMdHost = "md.lumak.example.com";
constexpr const char* kRunPathVariable = "LUMAK2_RUN_PATH";

constexpr double kDefaultInitBalance = 10'000'000.0;
constexpr const char* kDefaultAccountId = "LKSIM";

// The account classes Python can hand over, in the order they are tested;
// the first match gives the Python object's own account.
using AccountMatch = std::shared_ptr<LkBaseAccount> (*)(py::handle);

template <typename A>
std::shared_ptr<LkBaseAccount> MatchAccount(py::handle object) {
  if (!py::isinstance<A>(object)) return nullptr;
  return py::cast<std::shared_ptr<A>>(object);
}

constexpr AccountMatch kAccountClasses[] = {
    MatchAccount<LkSim>,
};

}  // namespace

LkPythonApi::LkPythonApi(NoticeSink print, bool print_disabled, std::string md_address, int srandom)
    : print_notice(std::move(print)), disable_print(print_disabled), md_url(std::move(md_address)) {
  // A negative seed is sign-extended to 64 bits.
  uint64_t seed = static_cast<uint64_t>(static_cast<int64_t>(srandom));
  if (srandom == 0) seed = static_cast<uint64_t>(time(nullptr));
  request_ids.Seed(seed);
}

std::shared_ptr<LkPythonApi> LkPythonApi::Create(
    NoticeSink print, py::object account, py::object auth, const BacktestArg& backtest,
    py::object web_gui, const ArgReader<std::string>& debug, const ArgReader<HostInfo>& host,
    bool disable_print, const std::string& md_url, int srandom, int64_t mock_date_time) {
  std::shared_ptr<LkPythonApi> api(
      new LkPythonApi(std::move(print), disable_print, md_url, srandom));
  try {
    api->RunSetupChain(std::move(account), std::move(auth), backtest, std::move(web_gui), debug,
                       host, mock_date_time);
  } catch (const py::builtin_exception&) {
    // A refusal of the caller's arguments keeps its Python type.
    api->Close();
    throw;
  } catch (py::error_already_set&) {
    // A Python error (KeyboardInterrupt during a sign-in wait) leaves as itself.
    api->Close();
    throw;
  } catch (const std::exception& error) {
    api->Close();
    throw std::runtime_error(error.what());
  }
  return api;
}

void LkPythonApi::RunSetupChain(py::object account, py::object auth_object,
                                const BacktestArg& backtest, py::object web_gui,
                                const ArgReader<std::string>& debug,
                                const ArgReader<HostInfo>& host, int64_t mock_date_time) {
  if (mock_date_time != 0) vexa::MockDateTime(mock_date_time);
  SetupLogger(debug, host, plexo::kInfo);
  SetupAuth(std::move(auth_object));
  SetupAccount(std::move(account));
  SetupBackTest(backtest);
  SetupApi();
  SubscribeInstrumentsInfo();
  Login();
  SetupWebGui(std::move(web_gui));
  // The trading-status worker and the securities aliases join here with
  // their features.
}

void LkPythonApi::SetupAuth(py::object auth_object) {
  if (py::isinstance<LkAuth>(auth_object)) {
    auth = std::make_shared<LkAuth>(auth_object.cast<const LkAuth&>());
    return;
  }
  if (py::isinstance<py::str>(auth_object)) {
    const std::string text = auth_object.cast<std::string>();
    const size_t comma = text.find(',');
    const std::string user_name = comma == std::string::npos ? text : text.substr(0, comma);
    const std::string password = comma == std::string::npos ? text : text.substr(comma + 1);
    auth = std::make_shared<LkAuth>(user_name, password, "");
    return;
  }
  throw std::invalid_argument("用户权限认证失败, 请输入正确的Orbel账户信息.");
}

std::shared_ptr<LkBaseAccount> LkPythonApi::PyObjectToAccount(py::handle account) {
  if (account.is_none()) return std::make_shared<LkSim>(kDefaultInitBalance, kDefaultAccountId);
  for (AccountMatch match : kAccountClasses) {
    if (auto matched = match(account)) return matched;
  }
  throw std::invalid_argument("账户类型填写错误, 请检查参数是否输入正确.");
}

void LkPythonApi::SetupAccount(py::object account) {
  std::vector<std::shared_ptr<LkBaseAccount>> given;
  if (py::isinstance<py::list>(account)) {
    for (py::handle element : account) given.push_back(PyObjectToAccount(element));
  } else {
    given.push_back(PyObjectToAccount(account));
  }
  if (given.empty()) throw std::invalid_argument("账户列表为空, 请至少指定一个账户.");
  for (auto& each : given) {
    each->SetAuth(auth);
    const std::string key = each->GetAccountKey();
    // Two accounts under one key would show each other's records.
    if (!accounts.try_emplace(key, std::move(each)).second) {
      throw py::value_error("账户 ID 重复: " + key + ", 同一个 LkApi 实例中的账户 ID 不能相同.");
    }
  }
}

void LkPythonApi::SetupApi() {
  const char* run_path = std::getenv(kRunPathVariable);
  if (run_path == nullptr || *run_path == '\0') {
    throw std::runtime_error("环境变量 LUMAK2_RUN_PATH 未设置, 请通过 import lumak2 加载本模块.");
  }
  options.trading_unit_db_path = accounts.begin()->second->GetTradingUnit()->GetTradeUnitPath();
  if (!md_url.empty()) {
    std::vector<std::string> services = {"md", "ins", "stock"};
    if (backtest) services.insert(services.begin(), "backtest");
    options.md_addresses = {vexa::md::MdAddress{md_url, kMdHost, std::move(services)}};
  }
  options.access_token = auth->GetIdentity()->GetAccessToken();
  options.client_app_id = std::string("lumak2-") + kVersion;
  options.log_folder = log_dir.string();
  options.config_folder = GetVexaConfigsPath();
  options.run_path = run_path;
  options.enable_market_data = 1;
  options.enable_trade = 1;
  options.enable_trading_units = 1;
  options.enable_account_history = 1;

  // A backtest runs its own engine on the simulated clock; an engine that
  // another API object still holds runs on the wall clock and would never
  // finish the period.
  if (backtest && LkApiData::GetLkApi()) {
    throw std::runtime_error("回测模式需要独立的引擎, 请先关闭其他 LkApi 实例.");
  }
  LkApiData::GetInstance(options, &logger);
  engine = LkApiData::GetLkApi();
  InstallWaitHooks(*engine);
}

void LkPythonApi::SetupWebGui(py::object web_gui) {
  subscriptions = std::make_shared<SubscribeSymbol>();
  if (PyBool_Check(web_gui.ptr())) {
    if (!web_gui.cast<bool>()) return;
  } else if (!py::isinstance<py::str>(web_gui)) {
    throw std::invalid_argument("web_gui 参数类型错误, 请检查参数是否输入正确.");
  }
  // True or an address: served by the web GUI once it is part of the module.
  throw std::runtime_error("当前版本不支持 web_gui 网页界面.");
}

std::shared_ptr<vexa::extension::DataMonitor> LkPythonApi::GetWebConsoleDataMonitor() const {
  return nullptr;  // no web GUI, no web console
}

bool LkPythonApi::IsReady() const {
  return LkApiData::IsOpen(engine);
}

void LkPythonApi::RequireReady() const {
  if (!IsReady()) throw std::runtime_error(kNotReadyText);
}

void LkPythonApi::Close() {
  // Closing the open engine while another thread drives it: that thread is
  // stopped (its call raises kNotReadyText) before anything here is touched.
  std::optional<EngineTurn> turn;
  if (IsReady()) turn.emplace(EngineTurn::StopHolder{});
  // The wrappers read the engine's series storage: they go first, handing
  // their arrays a copy of the last window.
  ReleaseSeries();
  if (auth) {
    auth->GetIdentity()->Stop();
    auth.reset();
  }
  if (engine) {
    LkApiData::CloseEngine(engine);
    engine.reset();
  }
  ShutDownLog();
}

LkPythonApi::~LkPythonApi() {
  Close();
}

}  // namespace Lumak2
