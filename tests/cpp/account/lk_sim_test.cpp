// The local simulator account against the engine's own simulated exchange
// and trade simulator.
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "account/lk_sim.h"
#include "account_fixture.h"
#include "vexa/commands/subscribe_commands.h"
#include "vexa/services/builtin_services.h"

namespace account_test {
namespace {

// Runs against a full engine with its built-in services, unlike EngineTest's bare engine;
// LUMAK2_RUN_PATH must name the run folder, otherwise SetUp stops the test.
class LkSimTest : public EngineTest {
 protected:
  void SetUp() override {
    vexa::LkApiOptions options;
    const char* run_path = std::getenv("LUMAK2_RUN_PATH");
    ASSERT_NE(run_path, nullptr);
    options.run_path = run_path;
    api = vexa::services::CreateLkApi(options, nullptr);
    diagnostics = dynamic_cast<vexa::EngineDiagnostics*>(api.get());
    ASSERT_NE(diagnostics, nullptr);
    store = api->GetDataStore();
  }

  // Gives the simulator no data monitor, then logs in, which funds the account as the first test
  // shows.
  std::shared_ptr<Lumak2::LkSim> LoggedIn(double init_balance, const std::string& id = "SIM") {
    auto sim = std::make_shared<Lumak2::LkSim>(init_balance, id);
    sim->SetApi(api, nullptr);
    sim->Login();
    return sim;
  }

  // Registers a fault for every later command with this id; SetUp leaves the fault kind at its
  // default.
  void Fail(int32_t command_id, int32_t code, const std::string& text) {
    vexa::CommandFault fault;
    fault.error_code = code;
    fault.error_text = text;
    diagnostics->SetCommandFault(command_id, fault);
  }

  // Reads one field through a pointer to member, e.g. &InstrumentInfo::margin; -1 means the
  // instrument has no node or no latest record yet.
  double InstrumentField(const std::string& symbol, double vexa::md::InstrumentInfo::*field) {
    auto node = Lumak2::FindNode<vexa::md::Instrument>(*store, symbol);
    return node && node->latest ? node->latest->Info().*field : -1;
  }

  // Returns the exception text, or an empty string when f throws nothing, so a missing error shows
  // up as a failed comparison.
  template <typename F>
  static std::string ErrorOf(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(LkSimTest, LoginFundsTheAccountToItsInitialBalance) {
  for (double init : {10'000'000.0, 12'000'000.0, 8'000'000.0}) {
    // Each balance gets its own id, e.g. 10'000'000.0 gives "SIM10000000", so every login makes a
    // fresh account.
    auto sim = LoggedIn(init, "SIM" + std::to_string(static_cast<long>(init)));
    auto account = sim->GetAccount(0);
    ASSERT_TRUE(account && account->latest);
    EXPECT_DOUBLE_EQ(account->latest->balance, init);
    EXPECT_DOUBLE_EQ(account->latest->available, init);
  }
}

TEST_F(LkSimTest, LoginFailuresAreReported) {
  // The login fault text is shown after a fixed prefix; the faults are cleared afterwards so the
  // next login itself succeeds.
  Fail(vexa::future::ReqLogin("X").command_id, 2, "账户已禁用");
  auto refused = std::make_shared<Lumak2::LkSim>(10'000'000.0, "X");
  refused->SetApi(api, nullptr);
  EXPECT_EQ(ErrorOf([&] { refused->Login(); }), "用户登录失败, 账户已禁用");
  diagnostics->ClearCommandFaults();

  // Only the funding transfer fails here, and its fault text comes back unchanged, without the
  // login prefix.
  Fail(vexa::future::TransferMoney("X").command_id, 3, "转账失败");
  EXPECT_EQ(ErrorOf([&] { LoggedIn(9'000'000.0, "Y"); }), "转账失败");
}

// This simulator never had SetApi called, so all four operations give the same not-initialised
// text.
TEST_F(LkSimTest, OperationsNeedTheEngine) {
  Lumak2::LkSim sim(10'000'000.0, "Z");
  const std::string message = "LkApi 实例未正确初始化.";
  EXPECT_EQ(ErrorOf([&] { sim.GetMargin("SHFE.cu2601"); }), message);
  EXPECT_EQ(ErrorOf([&] { sim.SetMargin("SHFE.cu2601", 1); }), message);
  EXPECT_EQ(ErrorOf([&] { sim.GetCommission("SHFE.cu2601", "ALL"); }), message);
  EXPECT_EQ(ErrorOf([&] { sim.SetCommission("SHFE.cu2601", 1, "ALL"); }), message);
}

TEST_F(LkSimTest, MarginIsSetAndReadBack) {
  auto sim = LoggedIn(10'000'000.0);
  const std::string symbol = "SHFE.cu2601";
  const double own = sim->GetMargin(symbol);  // subscribes the instrument first
  EXPECT_GT(own, 0);
  EXPECT_DOUBLE_EQ(own, InstrumentField(symbol, &vexa::md::InstrumentInfo::margin));
  EXPECT_DOUBLE_EQ(sim->SetMargin(symbol, 26000), 26000);
  EXPECT_DOUBLE_EQ(sim->GetMargin(symbol), 26000);
  // Read the margin first: it subscribes the instrument that the field reads.
  const double other = sim->GetMargin("DCE.m2605");
  EXPECT_DOUBLE_EQ(other, InstrumentField("DCE.m2605", &vexa::md::InstrumentInfo::margin));
}

TEST_F(LkSimTest, CommissionIsSetAndReadBackPerType) {
  auto sim = LoggedIn(10'000'000.0);
  const std::string shfe = "SHFE.cu2601";
  const std::string dce = "DCE.m2605";
  // After setting ALL to 50, reading ALL returns the instrument's own commission field, while
  // OPEN, CLOSE and CLOSETODAY each read 50.
  EXPECT_DOUBLE_EQ(sim->SetCommission(shfe, 50, "ALL"), 50);
  const double own = InstrumentField(shfe, &vexa::md::InstrumentInfo::commission);
  const struct {
    const char* type;
    double expected;
  } after_all[] = {{"ALL", own}, {"OPEN", 50}, {"CLOSE", 50}, {"CLOSETODAY", 50}};
  for (const auto& c : after_all) {
    EXPECT_DOUBLE_EQ(sim->GetCommission(shfe, c.type), c.expected) << c.type;
  }
  // Setting one type changes only that type: CLOSETODAY becomes 7 while OPEN stays 50.
  sim->SetCommission(shfe, 7, "CLOSETODAY");
  EXPECT_DOUBLE_EQ(sim->GetCommission(shfe, "CLOSETODAY"), 7);
  EXPECT_DOUBLE_EQ(sim->GetCommission(shfe, "OPEN"), 50);
  sim->SetCommission(dce, 3, "OPEN");
  EXPECT_DOUBLE_EQ(sim->GetCommission(dce, "OPEN"), 3);

  // Refused before any command is sent.
  diagnostics->ClearLogs();
  const std::string not_shfe = "非上期所合约不支持平今 CLOSETODAY.";
  EXPECT_EQ(ErrorOf([&] { sim->SetCommission(dce, 1, "CLOSETODAY"); }), not_shfe);
  // A symbol without an exchange prefix is refused like a DCE one, since CLOSETODAY is accepted
  // only for SHFE.
  EXPECT_EQ(ErrorOf([&] { sim->SetCommission("cu2601", 1, "CLOSETODAY"); }), not_shfe);
  EXPECT_EQ(ErrorOf([&] { sim->SetCommission(shfe, 1, "OPENTODAY"); }),
            "手续费类型错误, 仅支持 ALL, OPEN, CLOSE, CLOSETODAY.");
  // The command log stays empty, proving the checks run before any command is sent.
  EXPECT_TRUE(diagnostics->CommandLog().empty());
}

TEST_F(LkSimTest, SubscriptionsUseConsecutiveRequestIdsAndReportFailures) {
  auto sim = LoggedIn(10'000'000.0);
  // Clears the log so only the two subscriptions below are counted.
  diagnostics->ClearLogs();
  sim->SubInstrumentInfo("SHFE.cu2601");
  sim->SubInstrumentInfo("SHFE.cu2602");
  std::vector<uint64_t> ids;
  for (const auto& entry : diagnostics->CommandLog()) {
    if (entry.command_id == vexa::md::SubscribeObjectInfo::kCommandId) {
      ids.push_back(std::stoull(entry.request_id));
    }
  }
  ASSERT_EQ(ids.size(), 2u);
  // Each request id is the previous one times 16807 modulo 2147483647; e.g. a first id of 2 must
  // be followed by 33614.
  EXPECT_EQ(ids[1], ids[0] * 16807 % 2147483647);

  // Code 0 with no text lets the subscription finish without an error, yet no instrument arrives,
  // so reading the margin reports the instrument as not found.
  Fail(vexa::md::SubscribeObjectInfo::kCommandId, 0, "");
  EXPECT_EQ(ErrorOf([&] { sim->GetMargin("SHFE.cu9901"); }), "未找到合约 SHFE.cu9901 的合约信息.");
  // A non-zero code turns into a subscription failure that carries the fault text.
  Fail(vexa::md::SubscribeObjectInfo::kCommandId, 6, "超时");
  EXPECT_EQ(ErrorOf([&] { sim->SubInstrumentInfo("SHFE.cu2601"); }), "合约订阅信息订阅失败:超时");
}

}  // namespace
}  // namespace account_test
