// A written option whose quote and underlying's quote move in one engine
// step: its margin takes the underlying's quote of that step, whatever order
// the two records come in, wherever their nodes lie and however their
// symbols sort.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "vexa/commands/trade_commands.h"
#include "vexa/engine/engine_service.h"
#include "vexa/engine/lkapi.h"
#include "vexa/records/future.h"
#include "vexa/records/md.h"
#include "vexa/trading/sim_trade_service.h"

namespace {

using namespace vexa;

// One contract of the test: its description and the quote it shows.
struct Contract {
  std::string exchange_id;
  std::string instrument_id;
  std::shared_ptr<md::InstrumentInfo> info;

  std::string Symbol() const { return exchange_id + "." + instrument_id; }
  // A record of the contract at `last`, one tick either side, with the
  // previous settlement and the day's settlement (NaN: none yet).
  std::shared_ptr<md::Instrument> Quote(double last, double pre_settlement,
                                        double settlement) const {
    auto ins = std::make_shared<md::Instrument>();
    ins->symbol = Symbol();
    ins->instrument_id = instrument_id;
    ins->info = info;
    ins->last_price = last;
    ins->bid_price[0] = last - info->price_tick;
    ins->ask_price[0] = last + info->price_tick;
    ins->bid_volume[0] = ins->ask_volume[0] = 10;
    ins->upper_limit = last * 2;
    ins->lower_limit = info->price_tick;
    ins->pre_settlement = pre_settlement;
    ins->settlement = settlement;
    return ins;
  }
};

std::shared_ptr<md::InstrumentInfo> Info(const std::string& exchange_id, md::ProductClass kind,
                                         double tick, double multiple, double margin_ratio) {
  auto info = std::make_shared<md::InstrumentInfo>();
  info->exchange_id = exchange_id;
  info->product_class = kind;
  info->price_tick = tick;
  info->volume_multiple = multiple;
  info->margin_ratio = margin_ratio;
  info->trading_time.day = {{"00:00:00", "24:00:00"}};
  return info;
}

Contract Put(const std::string& exchange_id, const std::string& instrument_id,
             const Contract& underlying, double strike, double tick, double margin_ratio) {
  Contract c{exchange_id, instrument_id,
             Info(exchange_id, md::ProductClass::kOption, tick, underlying.info->volume_multiple,
                  margin_ratio)};
  c.info->option_class = md::OptionClass::kPut;
  c.info->strike_price = strike;
  c.info->underlying_symbol = underlying.Symbol();
  return c;
}

// Applies the records handed to it at its next poll, in the order given:
// all of them in one engine step.
class StepFeed : public EngineService {
 public:
  const char* Name() const override { return "feed"; }
  void Start(EngineContext& context) override { context_ = &context; }
  bool Poll(EngineContext&) override {
    if (pending_.empty()) return false;
    for (auto& ins : pending_) context_->Apply(ins->symbol, ins);
    pending_.clear();
    return true;
  }
  void Publish(std::vector<std::shared_ptr<md::Instrument>> records) {
    pending_ = std::move(records);
  }

 private:
  EngineContext* context_ = nullptr;
  std::vector<std::shared_ptr<md::Instrument>> pending_;
};

class OptionStepTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    feed_ = std::make_shared<StepFeed>();
    api_ = CreateEngine(LkApiOptions{}, nullptr,
                        {feed_, std::make_shared<trading::SimTradeService>()});
  }
  void TearDown() override { api_->Close(); }

  void Step(std::vector<std::shared_ptr<md::Instrument>> records) {
    feed_->Publish(std::move(records));
    for (int i = 0; i < 3; ++i) api_->RunOnce(0);
  }
  void Run(const std::shared_ptr<UserCommand>& command) {
    api_->SubmitCommand(command);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (command->status != kCommandFinished && std::chrono::steady_clock::now() < end) {
      api_->RunOnce(1);
    }
    ASSERT_EQ(command->status, kCommandFinished);
    ASSERT_EQ(command->error_code, 0) << command->error_text;
  }
  void Login() {
    auto login = std::make_shared<future::ReqLogin>("acc");
    login->backend = future::kBackendLocalSim;
    Run(login);
  }
  void Write(const Contract& c, double price) {
    auto order = std::make_shared<future::InsertOrder>("acc");
    order->exchange_id = c.exchange_id;
    order->instrument_id = c.instrument_id;
    order->direction = future::Direction::kSell;
    order->offset = future::Offset::kOpen;
    order->limit_price = price;
    order->volume = 1;
    Run(order);
  }
  template <typename T>
  std::shared_ptr<ContentNode<T>> Node(const std::string& key) {
    auto& nodes = api_->GetDataStore()->readers.front()->template Nodes<T>();
    auto it = nodes.find(key);
    return it == nodes.end() ? nullptr : it->second;
  }

  std::shared_ptr<StepFeed> feed_;
  std::shared_ptr<LkApi> api_;
};

// Two written puts, one whose symbol sorts after its underlying's (a
// commodity option on its future), one before (an index option on its
// index); each put's record is made before its underlying's. At the step
// that brings the underlyings' settlements and new put prices, each put's
// margin is its price written at plus the larger of the underlying's margin
// less half the out-of-the-money amount, and half the underlying's margin,
// at the underlying's settlement of that step.
TEST_P(OptionStepTest, WrittenPutIsMarginedAtTheUnderlyingQuoteOfTheSameStep) {
  const bool underlyings_first = GetParam();
  const Contract cu{"SHFE", "cu2601", Info("SHFE", md::ProductClass::kFuture, 10, 5, 0.09)};
  const Contract cu_put = Put("SHFE", "cu2601P68000", cu, 68000, 1, 0.09);
  const Contract index{"SSE", "000300", Info("SSE", md::ProductClass::kIndex, 0.2, 100, 0.1)};
  const Contract index_put = Put("CFFEX", "IO2601-P-4000", index, 4000, 0.2, 0.1);
  Step({cu_put.Quote(101, 100, NAN), index_put.Quote(50.2, 50, NAN)});
  Step({cu.Quote(70000, 70000, NAN), index.Quote(4000, 4000, NAN)});
  Login();
  // Written at the bids: 100 and 50.
  Write(cu_put, 100);
  Write(index_put, 50);
  auto cu_margin = Node<future::Position>("acc|0|" + cu_put.Symbol());
  auto index_margin = Node<future::Position>("acc|0|" + index_put.Symbol());
  ASSERT_TRUE(cu_margin && cu_margin->latest && index_margin && index_margin->latest);
  // At the previous settlements: 500 + max(31,500 - 5,000, 15,750) and
  // 5,000 + max(40,000 - 0, 20,000).
  EXPECT_DOUBLE_EQ(cu_margin->latest->margin_short, 27000);
  EXPECT_DOUBLE_EQ(index_margin->latest->margin_short, 45000);

  std::vector<std::shared_ptr<md::Instrument>> underlyings = {cu.Quote(70480, 70000, 70500),
                                                              index.Quote(3890, 4000, 3900)};
  std::vector<std::shared_ptr<md::Instrument>> puts = {cu_put.Quote(90, 100, 91),
                                                       index_put.Quote(95, 50, 96)};
  auto& first = underlyings_first ? underlyings : puts;
  auto& second = underlyings_first ? puts : underlyings;
  first.insert(first.end(), second.begin(), second.end());
  Step(first);
  // cu at 70,500: 500 + max(31,725 - 6,250, 15,862.5); the index at 3,900,
  // the put in the money: 5,000 + max(39,000 - 0, 19,500).
  EXPECT_DOUBLE_EQ(cu_margin->latest->margin_short, 25975);
  EXPECT_DOUBLE_EQ(index_margin->latest->margin_short, 44000);
  auto account = Node<future::Account>("acc|0|CNY");
  EXPECT_DOUBLE_EQ(account->latest->margin, 25975 + 44000);
}

INSTANTIATE_TEST_SUITE_P(RecordOrder, OptionStepTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "UnderlyingsFirst" : "PutsFirst"; });

}  // namespace
