// The relay-server and counter accounts for Python tests: their login
// requests, a login against an engine of this module (which serves no
// counter) and the CTP margin-rate query, plus the broker lookup with a
// file service and CA file of the test's own.
#include <pybind11/stl.h>

#include <unistd.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "account/counter_accounts.h"
#include "account/lk_base_account.h"
#include "account/lk_http_client.h"
#include "account/store_access.h"
#include "testing/registry.h"
#include "vexa/commands/margin_rate_commands.h"
#include "vexa/engine/engine_diagnostics.h"
#include "vexa/engine/lkapi.h"
#include "vexa/services/builtin_services.h"

namespace py = pybind11;

namespace {

using Lumak2::LkBaseAccount;

// An engine with the built-in services and no market-data address; closed
// when the holder goes.
struct ScratchEngine {
  ScratchEngine() {
    vexa::LkApiOptions options;
    options.client_app_id = "lumak2-testing";
    api = vexa::services::CreateLkApi(options, nullptr);
  }
  ~ScratchEngine() { api->Close(); }
  ScratchEngine(const ScratchEngine&) = delete;
  ScratchEngine& operator=(const ScratchEngine&) = delete;

  // The JSON texts of the logged commands with `command_id`.
  std::vector<std::string> Logged(int32_t command_id) const {
    std::vector<std::string> texts;
    auto& diagnostics = dynamic_cast<vexa::EngineDiagnostics&>(*api);
    for (const auto& entry : diagnostics.CommandLog()) {
      if (entry.command_id == command_id) texts.push_back(entry.json);
    }
    return texts;
  }

  std::shared_ptr<vexa::LkApi> api;
};

// A counter account made here, for the classes that Python does not offer.
struct CounterAccount {
  std::shared_ptr<LkBaseAccount> account;
};

template <typename A>
std::shared_ptr<LkBaseAccount> MakeCounter(const Lumak2::CounterLogin& t) {
  return std::make_shared<A>(t.td_url, t.broker_id, t.app_id, t.auth_code, t.user_name, t.password);
}

using CounterFactory = std::shared_ptr<LkBaseAccount> (*)(const Lumak2::CounterLogin&);

const std::map<std::string, CounterFactory> kCounterFactories = {
    {"LkCtpSpot", MakeCounter<Lumak2::LkCtpSpot>}, {"LkXOne", MakeCounter<Lumak2::LkXOne>},
    {"LkX1", MakeCounter<Lumak2::LkX1>},           {"LkUFX", MakeCounter<Lumak2::LkUFX>},
    {"LkFemas", MakeCounter<Lumak2::LkFemas>},     {"LkFemas2", MakeCounter<Lumak2::LkFemas2>},
    {"LkDstar", MakeCounter<Lumak2::LkDstar>},     {"LkTap", MakeCounter<Lumak2::LkTap>},
    {"LkXuntou", MakeCounter<Lumak2::LkXuntou>},   {"LkDtp", MakeCounter<Lumak2::LkDtp>},
};

// An account of the lumak2 module or a CounterAccount.
LkBaseAccount& AccountOf(const py::object& account) {
  if (py::isinstance<CounterAccount>(account)) return *account.cast<CounterAccount&>().account;
  return *account.cast<LkBaseAccount*>();
}

py::dict LoginRequest(const py::object& object) {
  const LkBaseAccount& account = AccountOf(object);
  const auto& request = account.GetLoginRequest();
  if (!request) throw std::invalid_argument("the account has no futures login request");
  py::dict d;
  d["account_type"] = static_cast<int>(account.GetAccountType());
  d["user_key"] = request->user_key;
  d["backend"] = request->backend;
  d["user_name"] = request->user_name;
  d["password"] = request->password;
  d["broker_id"] = request->broker_id;
  d["front_addresses"] = request->front_addresses;
  d["product_info"] = request->product_info;
  d["app_id"] = request->app_id;
  d["auth_code"] = request->auth_code;
  d["relay_broker_id"] = request->relay_broker_id;
  d["relay_front_address"] = request->relay_front_address;
  d["client_product_id"] = request->client_product_id;
  d["client_mac_address"] = request->client_mac_address;
  d["trading_unit"] = account.GetTradingUnit()->GetDefaultUnitID();
  return d;
}

py::dict StockLoginRequest(const py::object& object) {
  const auto& request = AccountOf(object).GetStockLoginRequest();
  if (!request) throw std::invalid_argument("the account has no securities login request");
  py::dict d;
  d["user_key"] = request->user_key;
  d["backend"] = request->backend;
  d["user_name"] = request->user_name;
  d["password"] = request->password;
  d["front_address"] = request->front_address;
  d["broker_id"] = request->broker_id;
  return d;
}

// Logs the account in on a scratch engine, without the interpreter lock (the
// accounts' logins call no Python). Returns the error text of the
// failed login (None when it succeeded) and the JSON texts of the login
// commands the engine took.
py::tuple LogIn(const py::object& object) {
  LkBaseAccount& account = AccountOf(object);
  ScratchEngine engine;
  account.SetApi(engine.api, nullptr);
  std::optional<std::string> error;
  {
    // A file service of the test may run on a Python thread.
    py::gil_scoped_release unlocked;
    try {
      account.Login();
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  return py::make_tuple(error, engine.Logged(vexa::future::kReqLoginId));
}

// The CTP account's margin rates of `symbol` on a scratch engine. `stored`
// (long, short) is put into the store first as the account's rate record;
// `fail_text` makes the engine fail the query with that text. Returns the
// rates (None on failure), the error text (None on success) and the JSON
// texts of the queries the engine took.
py::tuple MarginRates(const py::object& object, const std::string& symbol,
                      std::optional<std::pair<double, double>> stored,
                      std::optional<std::string> fail_text) {
  auto& account = dynamic_cast<Lumak2::LkCtp&>(AccountOf(object));
  ScratchEngine engine;
  if (stored) {
    auto rate = std::make_shared<vexa::future::Rate>();
    rate->user_key = account.GetAccountKey();
    const size_t dot = symbol.find('.');
    rate->instrument_id = dot == std::string::npos ? symbol : symbol.substr(dot + 1);
    rate->long_margin_rate = stored->first;
    rate->short_margin_rate = stored->second;
    engine.api->GetDataStore()->ReplaceRecord(std::move(rate));
  }
  if (fail_text) {
    dynamic_cast<vexa::EngineDiagnostics&>(*engine.api)
        .SetCommandFault(vexa::future::kQueryMarginRateId,
                         {vexa::CommandFault::Kind::kFail, 1, *fail_text, 0});
  }
  py::object rates = py::none();
  py::object error = py::none();
  try {
    rates = py::cast(account.GetMarginRate(engine.api, symbol));
  } catch (const std::runtime_error& e) {
    error = py::str(e.what());
  }
  return py::make_tuple(rates, error, engine.Logged(vexa::future::kQueryMarginRateId));
}

// The wait check of LateCtpLoginAnswer: gives the wait up at its first step.
void GiveUpWaiting() {
  throw std::runtime_error("wait given up");
}

// An LkCtp (made here) whose login answer comes only after its wait gave
// up. Returns the error that ended Login and what the engine steps that
// deliver the late, failed answer raise (None when nothing).
py::tuple LateCtpLoginAnswer(int delay_ms) {
  ScratchEngine engine;
  auto& diagnostics = dynamic_cast<vexa::EngineDiagnostics&>(*engine.api);
  diagnostics.SetCommandFault(vexa::future::kReqLoginId,
                              {vexa::CommandFault::Kind::kDelay, 0, "", delay_ms});
  Lumak2::LkCtp account("tcp://127.0.0.1:1", "9999", "app", "code", "late-user", "pw", 0);
  account.SetApi(engine.api, nullptr);
  std::string login_error;
  engine.api->SetWaitCheck(GiveUpWaiting);
  try {
    account.Login();
  } catch (const std::exception& e) {
    login_error = e.what();
  }
  engine.api->SetWaitCheck(nullptr);
  py::object late_error = py::none();
  const auto logged = engine.Logged(vexa::future::kReqLoginId).size();
  try {
    // Long enough for the delayed answer and the step that finishes it.
    for (int i = 0; i < 4 * delay_ms / 10 + 20; ++i) {
      engine.api->RunOnce(0);
      usleep(10'000);
    }
  } catch (const std::exception& e) {
    late_error = py::str(e.what());
  }
  return py::make_tuple(login_error, late_error, logged);
}

lumak2_testing::TestingStep step("counter_accounts", [](py::module_& m) {
  py::class_<CounterAccount>(m, "CounterAccount", py::module_local());
  m.def(
      "make_counter_account",
      [](const std::string& name, const std::string& td_url, const std::string& broker_id,
         const std::string& app_id, const std::string& auth_code, const std::string& user_name,
         const std::string& password) {
        return CounterAccount{kCounterFactories.at(name)(
            {td_url, broker_id, app_id, auth_code, user_name, password})};
      },
      py::arg("name"), py::arg("td_url") = "", py::arg("broker_id") = "", py::arg("app_id") = "",
      py::arg("auth_code") = "", py::arg("user_name") = "", py::arg("password") = "");
  m.def("login_request", &LoginRequest);
  m.def("stock_login_request", &StockLoginRequest);
  m.def("late_ctp_login_answer", &LateCtpLoginAnswer, py::arg("delay_ms") = 100);
  m.def("log_in", &LogIn);
  m.def("margin_rates", &MarginRates, py::arg("account"), py::arg("symbol"),
        py::arg("stored") = py::none(), py::arg("fail_text") = py::none());
  m.def(
      "broker_trade_url",
      [](const std::string& broker_id, const std::string& base_url, const std::string& ca_file,
         long timeout_ms) {
        Lumak2::FileServiceOptions options{base_url, ca_file, timeout_ms};
        return Lumak2::LkHttpClient(nullptr, options).GetTradeUrl(broker_id);
      },
      py::call_guard<py::gil_scoped_release>(), py::arg("broker_id"), py::arg("base_url"),
      py::arg("ca_file"), py::arg("timeout_ms") = 3000);
  m.def("file_service_options", [] {
    auto options = Lumak2::FileServiceOptions::FromSettings();
    return py::make_tuple(options.base_url, options.ca_file, options.timeout_ms);
  });
});

}  // namespace
