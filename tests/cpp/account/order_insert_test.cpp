// Order insertion and cancellation through an account: outcomes, the
// locally made finished orders and the notices.
#include <string>

#include "account/lk_sim.h"
#include "account_fixture.h"
#include "common/profit_report.h"

namespace account_test {
namespace {

// The engine has no services, so commands finish only through the faults Answer registers.
class OrderInsertTest : public EngineTest {
 protected:
  void SetUp() override {
    StartEngine();
    account = MakeAccount("A");
  }

  // The engine finishes every later command of `command`'s kind with `code`
  // and `text` (code 0: success) without handing it to a service.
  void Answer(const vexa::UserCommand& command, int32_t code, const std::string& text) {
    vexa::CommandFault fault;
    fault.kind = vexa::CommandFault::Kind::kFail;
    fault.error_code = code;
    fault.error_text = text;
    diagnostics->SetCommandFault(command.command_id, fault);
  }

  // Every field gets a distinct value so the refused-order test can check that each is copied into
  // the locally made order.
  static std::shared_ptr<vexa::future::InsertOrder> MakeInsert(const std::string& order_id) {
    auto command = std::make_shared<vexa::future::InsertOrder>("A");
    command->order_id = order_id;
    command->exchange_id = "DCE";
    command->instrument_id = "m2605";
    command->direction = vexa::future::Direction::kSell;
    command->offset = vexa::future::Offset::kClose;
    command->price_type = vexa::future::PriceType::kLimit;
    command->limit_price = 3100;
    command->volume_condition = vexa::future::OrderVolumeCondition::kAny;
    command->time_condition = vexa::future::OrderTimeCondition::kGfd;
    command->volume = 4;
    command->unit_id = 6;
    return command;
  }

  std::shared_ptr<PlainAccount> account;
  NoticeRecorder printer;
};

// Per case: whether the order record is already stored, the command outcome, and the notices
// expected; only a refusal that has a stored record prints a notice.
TEST_F(OrderInsertTest, OutcomeTable) {
  const struct {
    const char* what;
    bool stored;  // the store holds the order when the command finishes
    int32_t code;
    const char* text;
    std::vector<std::string> notices;
  } cases[] = {
      {"accepted with record", true, 0, "", {}},
      {"accepted, record still to come", false, 0, "", {}},
      {"refused with record",
       true,
       5,
       "资金不足",
       {"通知: 账户:A 下单失败, 委托单编号:O-refused with record, 资金不足"}},
  };
  for (const auto& c : cases) {
    const std::string order_id = std::string("O-") + c.what;
    vexa::NodePtr<vexa::future::Order> stored;
    // Apply stores the record and runs one engine step; InsertOrder must return that same node, or
    // null when no record was stored.
    if (c.stored) stored = Apply(MakeOrder("A", order_id));
    auto command = MakeInsert(order_id);
    Answer(*command, c.code, c.text);
    // Both recorders are cleared so each case sees only its own notices and registrations.
    printer.lines.clear();
    monitor->orders.clear();
    auto node = account->InsertOrder(command, printer.Notify());
    EXPECT_EQ(node, stored) << c.what;
    EXPECT_EQ(printer.lines, c.notices) << c.what;
    // The order is registered with the monitor in every case, refused ones included.
    EXPECT_EQ(monitor->orders, (std::vector<std::pair<std::string, std::string>>{{order_id, "A"}}))
        << c.what;
  }
}

TEST_F(OrderInsertTest, RefusedBeforeTheStoreHoldsItGivesAFinishedOrderPerFailure) {
  auto first_command = MakeInsert("O1");
  // The fault stays in place for every later insert, so O2 is refused with the same text.
  Answer(*first_command, 7, "不在交易时段");
  auto first = account->InsertOrder(first_command, printer.Notify());
  auto second = account->InsertOrder(MakeInsert("O2"), printer.Notify());
  // A refusal with no stored record prints no notice but yields a finished order made by the
  // account.
  EXPECT_TRUE(printer.lines.empty());
  ASSERT_TRUE(first && first->latest && second && second->latest);
  EXPECT_NE(first, second);

  const auto& order = *first->latest;
  // Locally made order ids start with "lumak2|", the account number and "|", and differ between
  // failures.
  const std::string prefix = "lumak2|" + account->GetAccountNumber() + "|";
  EXPECT_EQ(order.order_id.rfind(prefix, 0), 0u) << order.order_id;
  EXPECT_NE(order.order_id, second->latest->order_id);
  // The node key is the account key, a bar and the order id, e.g. "A|lumak2|…".
  EXPECT_EQ(first->key, "A|" + order.order_id);
  EXPECT_EQ(order.user_key, "A");
  EXPECT_EQ(order.status, vexa::future::OrderStatus::kFinished);
  EXPECT_EQ(order.last_msg, "不在交易时段");
  EXPECT_EQ(order.exchange_id, "DCE");
  EXPECT_EQ(order.instrument_id, "m2605");
  EXPECT_EQ(order.direction, vexa::future::Direction::kSell);
  EXPECT_EQ(order.offset, vexa::future::Offset::kClose);
  EXPECT_EQ(order.price_type, vexa::future::PriceType::kLimit);
  EXPECT_EQ(order.limit_price, 3100);
  EXPECT_EQ(order.volume_condition, vexa::future::OrderVolumeCondition::kAny);
  EXPECT_EQ(order.time_condition, vexa::future::OrderTimeCondition::kGfd);
  // Nothing was traded, so the volume left equals the command's full volume of 4.
  EXPECT_EQ(order.volume_orign, 4);
  EXPECT_EQ(order.volume_left, 4);
  EXPECT_EQ(order.unit_id, 6);
  EXPECT_EQ(monitor->orders, (std::vector<std::pair<std::string, std::string>>{
                                 {order.order_id, "A"}, {second->latest->order_id, "A"}}));
  // The account's order map shows the failed orders too.
  EXPECT_EQ(account->GetOrders(0).size(), 2u);
}

// A futures cancel is sent without running an engine step and prints nothing, even with no answer
// registered.
TEST_F(OrderInsertTest, FuturesCancellationDoesNotWait) {
  diagnostics->ClearLogs();
  account->CancelOrder("O1", printer.Notify());
  EXPECT_TRUE(diagnostics->StepLog().empty());
  const auto log = diagnostics->CommandLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].command_id, vexa::future::CancelOrder("A").command_id);
  EXPECT_TRUE(printer.lines.empty());
}

TEST_F(OrderInsertTest, SecuritiesInsertionAndCancellation) {
  auto make = [](const std::string& order_id) {
    auto command = std::make_shared<vexa::security::InsertOrder>("A");
    command->order_id = order_id;
    command->exchange_id = "SSE";
    command->instrument_id = "600000";
    command->direction = vexa::security::Direction::kSell;
    command->volume = 300;
    command->limit_price = 8.5;
    return command;
  };
  // This refusal has no stored record, so the account makes a finished order and, unlike futures,
  // prints a notice naming its generated id.
  auto refused = make("S1");
  Answer(*refused, 3, "可用数量不足");
  auto node = account->InsertStockOrder(refused, printer.Notify());
  ASSERT_TRUE(node && node->latest);
  const auto& order = *node->latest;
  EXPECT_EQ(printer.lines, (std::vector<std::string>{"通知: 下单失败, 委托单ID:" + order.order_id +
                                                     ", 可用数量不足"}));
  EXPECT_EQ(order.status, vexa::security::OrderStatus::kFinished);
  EXPECT_EQ(order.status_msg, "可用数量不足");
  EXPECT_EQ(order.volume_orign, 300);
  EXPECT_EQ(order.volume_left, 300);
  EXPECT_EQ(order.direction, vexa::security::Direction::kSell);
  EXPECT_EQ(account->GetStockOrders().size(), 1u);

  // Refused with a record, or accepted without one: no notice.
  auto stored = std::make_shared<vexa::security::Order>();
  stored->user_key = "A";
  stored->order_id = "S2";
  // S2 is stored before insertion; the earlier refusal fault is still active, yet having the
  // record means no notice and the stored node is returned.
  auto stored_node = Apply(stored);
  printer.lines.clear();
  EXPECT_EQ(account->InsertStockOrder(make("S2"), printer.Notify()), stored_node);
  // Code 0 now makes the insert succeed; with no stored record the result is null.
  Answer(*refused, 0, "");
  EXPECT_EQ(account->InsertStockOrder(make("S3"), printer.Notify()), nullptr);
  EXPECT_TRUE(printer.lines.empty());

  // A refused securities cancel prints a notice with the order id and the fault text.
  auto cancel = vexa::security::CancelOrder("A");
  Answer(cancel, 4, "委托单不存在");
  account->CancelStockOrder("S9", printer.Notify());
  EXPECT_EQ(printer.lines, (std::vector<std::string>{"通知: 撤单失败, 委托单号:S9, 委托单不存在"}));
}

TEST_F(OrderInsertTest, LocalSimulatorRefusesTradingUnits) {
  Lumak2::LkSim sim(10'000'000, "SIM");
  for (bool units_on : {false, true}) {
    // The second pass enables trading units first; a unit id is refused either way.
    if (units_on) sim.EnableTradingUnit(5);
    try {
      sim.GetCurrentUnitID(3);
      ADD_FAILURE() << "unit accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "本地模拟账户 LkSim 暂不支持交易单元功能.");
    }
  }
  EXPECT_EQ(sim.GetAccountName(), "LKSIM");
  Lumak2::LkSim unnamed(10'000'000, "");
  // Without an id the key is "LkSim#" and the account number, which differs between instances,
  // while the name stays "LKSIM".
  EXPECT_EQ(unnamed.GetAccountKey(), "LkSim#" + unnamed.GetAccountNumber());
  EXPECT_NE(unnamed.GetAccountKey(), Lumak2::LkSim(1, "").GetAccountKey());
  EXPECT_EQ(unnamed.GetAccountName(), "LKSIM");
  EXPECT_FALSE(unnamed.GetLumakStat()->finished);
}

}  // namespace
}  // namespace account_test
