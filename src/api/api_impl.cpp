// The set-up chain and shut-down of the API object.
#include "api/api_impl.h"

#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <tuple>

#include "account/lk_auth.h"
#include "account/lk_base_account.h"
#include "account/lk_sim.h"
#include "api/api_data.h"
#include "api/engine_turn.h"
#include "api/gui_daily_history.h"
#include "common/common.h"
#include "common/logger.h"
#include "vexa/backtest/backtest_service.h"
#include "vexa/base/time.h"
#include "vexa/commands/subscribe_commands.h"
#include "vexa/engine/lkapi.h"
#include "vexa/identity/orbel_id.h"
#include "web_gui/web_gui.h"

namespace Lumak2 {
namespace {

constexpr const char* kVersion = "2.3.3";
// The market-data host named in the address built from _md_url.
constexpr const char* kMdHost = "md.lumak.example.com";
constexpr const char* kRunPathVariable = "LUMAK2_RUN_PATH";

constexpr double kDefaultInitBalance = 10'000'000.0;
constexpr const char* kDefaultAccountId = "LKSIM";

// The web console's name of each account: its display name, followed by its
// key in brackets when another account has the same display name (every
// LkSim is "LKSIM"), so that the rows of two accounts never look alike.
std::map<std::string, std::string> ConsoleAccountNames(
    const std::map<std::string, std::shared_ptr<LkBaseAccount>>& accounts) {
  std::map<std::string, std::string> names;
  std::map<std::string, int> uses;
  for (const auto& [key, account] : accounts) {
    names[key] = account->GetAccountName();
    ++uses[names[key]];
  }
  for (auto& [key, name] : names) {
    if (uses[name] > 1) name += "(" + key + ")";
  }
  return names;
}

}  // namespace

LkPythonApi::LkPythonApi(NoticeSink print, bool print_disabled, std::string md_address, int srandom)
    : print_notice(std::move(print)), disable_print(print_disabled), md_url(std::move(md_address)) {
  // A negative seed is sign-extended to 64 bits.
  uint64_t seed = static_cast<uint64_t>(static_cast<int64_t>(srandom));
  if (srandom == 0) seed = static_cast<uint64_t>(time(nullptr));
  request_ids.Seed(seed);
}

std::shared_ptr<LkPythonApi> LkPythonApi::Create(const SetupArgs& args, bool disable_print,
                                                 const std::string& md_url, int srandom,
                                                 int64_t mock_date_time) {
  std::shared_ptr<LkPythonApi> api(
      new LkPythonApi(args.print_notice, disable_print, md_url, srandom));
  try {
    api->RunSetupChain(args, mock_date_time);
  } catch (...) {
    api->Close();
    throw;
  }
  return api;
}

void LkPythonApi::RunSetupChain(const SetupArgs& args, int64_t mock_date_time) {
  if (mock_date_time != 0) vexa::MockDateTime(mock_date_time);
  SetupLogger(args.debug, args.host, plexo::kInfo);
  SetupAuth(args.auth());
  SetupAccount(args.accounts());
  SetupBackTest(args.backtest);
  SetupApi();
  SubscribeInstrumentsInfo();
  Login();
  SetupWebGui(args.web_gui(), args.web_gui_hooks);
  // The trading-status worker and the securities aliases join here with
  // their features.
}

void LkPythonApi::SetupAuth(const AuthValue& auth_value) {
  if (const auto* given = std::get_if<std::shared_ptr<LkAuth>>(&auth_value)) {
    // A session of the API object's own: its close wipes that one only.
    auth = std::make_shared<LkAuth>((*given)->ForkSession());
    return;
  }
  if (const auto* text = std::get_if<std::string>(&auth_value)) {
    const size_t comma = text->find(',');
    const std::string user_name = comma == std::string::npos ? *text : text->substr(0, comma);
    const std::string password = comma == std::string::npos ? *text : text->substr(comma + 1);
    auth = std::make_shared<LkAuth>(user_name, password, "");
    return;
  }
  throw std::invalid_argument("用户权限认证失败, 请输入正确的Orbel账户信息.");
}

void LkPythonApi::SetupAccount(const std::vector<std::shared_ptr<LkBaseAccount>>& given) {
  if (given.empty()) throw std::invalid_argument("账户列表为空, 请至少指定一个账户.");
  for (auto each : given) {
    if (!each) each = std::make_shared<LkSim>(kDefaultInitBalance, kDefaultAccountId);
    each->SetAuth(auth);
    const std::string key = each->GetAccountKey();
    // Two accounts under one key would show each other's records.
    if (!accounts.try_emplace(key, std::move(each)).second) {
      throw std::invalid_argument("账户 ID 重复: " + key +
                                  ", 同一个 LkApi 实例中的账户 ID 不能相同.");
    }
  }
}

void LkPythonApi::SetupApi() {
  const char* run_path = std::getenv(kRunPathVariable);
  if (run_path == nullptr || *run_path == '\0') {
    throw std::runtime_error("环境变量 LUMAK2_RUN_PATH 未设置, 请通过 import lumak2 加载本模块.");
  }
  // The unit book is the one file of every account that has units, whichever
  // account sorts first (an LkSim or LkRizo has none).
  for (const auto& [key, account] : accounts) {
    const std::string path = account->GetTradingUnit()->GetTradeUnitPath();
    if (path.empty()) continue;
    options.trading_unit_db_path = path;
    break;
  }
  for (const auto& [key, account] : accounts) {
    if (std::string broker = account->GetBrokerId(); !broker.empty()) {
      options.trading_unit_brokers[key] = std::move(broker);
    }
  }
  if (!md_url.empty()) {
    std::vector<std::string> services = {"md", "ins", "stock"};
    if (backtest) services.insert(services.begin(), "backtest");
    options.md_addresses = {vexa::md::MdAddress{md_url, kMdHost, std::move(services)}};
  }
  options.access_token = auth->GetIdentity()->GetAccessToken();
  // A login again (a reconnect a day later) needs a token valid then; weak:
  // the engine never keeps a closed API object's identity alive.
  options.access_token_source = [identity = std::weak_ptr<vexa::OrbelId>(auth->GetIdentity())] {
    const auto client = identity.lock();
    return client ? client->GetAccessToken() : std::string();
  };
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
  InstallWaitHooks(engine);
}

void LkPythonApi::SetupWebGui(const WebGuiValue& web_gui_arg, const web::WebGuiHooks& hooks) {
  subscriptions = std::make_shared<SubscribeSymbol>();
  std::string address;
  if (const bool* enabled = std::get_if<bool>(&web_gui_arg)) {
    if (!*enabled) return;
  } else if (const std::string* text = std::get_if<std::string>(&web_gui_arg)) {
    address = *text;
  } else {
    throw std::invalid_argument("web_gui 参数类型错误, 请检查参数是否输入正确.");
  }
  // The GUI shows the first account; it is built after the logins, and the
  // accounts then report their orders to its data monitor.
  const auto& [key, account] = *accounts.begin();
  web::GuiRun run;
  run.account_key = key;
  run.user_name = account->GetLoginUserName();
  run.account_name = account->GetAccountName();
  run.account_names = ConsoleAccountNames(accounts);
  std::tie(run.file_path, run.file_name) = hooks.script_path();
  run.is_backtest = backtest;
  web_gui_hooks = hooks;
  gui_days = std::make_shared<GuiDailyHistory>(key);
  web_gui =
      std::make_shared<web::WebGui>(engine->GetDataStore(), paused, std::move(run), address, hooks);
  for (const auto& [each_key, each] : accounts) each->SetApi(engine, GetWebConsoleDataMonitor());
  RefreshWebGui(true);
}

std::shared_ptr<vexa::extension::DataMonitor> LkPythonApi::GetWebConsoleDataMonitor() const {
  return web_gui ? web_gui->GetDataMonitor() : nullptr;
}

void LkPythonApi::RefreshWebGui(bool force) {
  web_gui->Refresh(
      [this](web::GuiState& state) {
        for (const SubscribedContent& content : subscriptions->GetContent()) {
          state.subscribed.push_back({content.type, content.symbol, content.dur_nano});
        }
        state.snapshot_time = vexa::NowAsEpochNano();
        if (const auto& service = options.backtest_service) {
          state.clock.start_dt = service->start_dt;
          state.clock.end_dt = service->end_dt;
          state.clock.current_dt = service->GetCurrentDateTime();
          state.clock.finished = service->GetStatus() == vexa::md::BackTestService::kFinished;
          state.snapshot_time = state.clock.current_dt;
          if (const auto* history = engine->GetAccountHisService()) {
            gui_days->Update(*history, *service);
            state.days = gui_days->Days();
          }
        }
      },
      force);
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
  // The GUI's threads stop before the engine whose store they show closes.
  web_gui.reset();
  // Joins the worker's I/O thread; Python keeps the records it holds.
  trading_status.reset();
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
