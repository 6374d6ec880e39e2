// A seeded fuzz run of the trade protocol's reader: frames of every kind,
// mutated a few edits at a time, nested deep, or plain noise, must be
// refused with a reason or read into a message that writes and reads back to
// the same text. Run under the sanitizers it also catches reads out of
// bounds, overflows and leaks on the way.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/frame_mutator.h"
#include "vexa/remote/trade_protocol.h"

namespace vexa::remote {
namespace {

constexpr uint32_t kSeed = 20261215;
constexpr int kRounds = 5000;

// One valid frame of each kind the server and the clients read.
std::vector<std::string> SeedFrames() {
  std::vector<std::string> frames;
  TradeMessage login;
  login.type = kLoginType;
  login.req = 1;
  login.account = "u1";
  login.user_id = "u1";
  login.token = "t.o.k";
  frames.push_back(EncodeMessage(login));
  login.login_kind = kCounterLogin;
  login.broker_id = "9999";
  login.password = "pw,1";
  frames.push_back(EncodeMessage(login));

  TradeMessage insert;
  insert.type = kInsertType;
  insert.req = 2;
  insert.account = "u1";
  future::InsertOrder c("u1");
  c.exchange_id = "SHFE";
  c.instrument_id = "cu2508";
  c.limit_price = 80000;
  c.volume = 2;
  insert.futures_order.push_back(c);
  frames.push_back(EncodeMessage(insert));
  insert.futures_order.clear();
  insert.market = Market::kSecurities;
  security::InsertOrder stock("u1-sim-securities");
  stock.exchange_id = "SSE";
  stock.instrument_id = "510050";
  stock.volume = 100;
  insert.securities_order.push_back(stock);
  frames.push_back(EncodeMessage(insert));

  TradeMessage records;
  records.type = kRecordsType;
  records.account = "u1";
  future::Order o;
  o.user_key = "u1";
  o.order_id = "b1-1";
  o.last_msg = "全部成交";
  records.records.futures_orders.push_back(o);
  future::Position p;
  p.user_key = "u1";
  p.exchange_id = "SHFE";
  p.instrument_id = "cu2508";
  p.volume_long_today = 3;
  records.records.futures_positions.push_back(p);
  security::Trade t;
  t.user_key = "u1";
  t.trade_id = "T1";
  records.records.securities_trades.push_back(t);
  frames.push_back(EncodeMessage(records));

  TradeMessage reply;
  reply.type = kReplyType;
  reply.req = 3;
  reply.error_code = 1;
  reply.error_text = "请求格式错误.";
  reply.long_margin_rate = 0.1;
  frames.push_back(EncodeMessage(reply));
  return frames;
}

TEST(TradeProtocolFuzz, MutatedFramesAreRefusedOrReadConsistently) {
  vexa::testing::FrameMutator frames(kSeed, SeedFrames());
  int refused = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::string frame = frames.Next();
    std::string error;
    const auto message = DecodeMessage(frame, &error);
    if (!message) {
      EXPECT_FALSE(error.empty()) << "round " << round;
      ++refused;
      continue;
    }
    // What was read writes out and reads back the same.
    const std::string written = EncodeMessage(*message);
    const auto again = DecodeMessage(written, &error);
    ASSERT_TRUE(again) << "round " << round << ": " << error << "\n" << written;
    EXPECT_EQ(EncodeMessage(*again), written) << "round " << round;
  }
  // The mutations reach both paths.
  EXPECT_GT(refused, kRounds / 10);
  EXPECT_LT(refused, kRounds);
}

}  // namespace
}  // namespace vexa::remote
