// The subscription commands: defaults, JSON text and request ids.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>

#include "vexa/commands/request_id.h"
#include "vexa/commands/subscribe_commands.h"

namespace {

using namespace vexa::md;

// A node keyed by the symbol with no record; the quote command writes nodes by their key.
std::shared_ptr<vexa::ContentNode<Instrument>> InstrumentNode(const std::string& symbol) {
  return std::make_shared<vexa::ContentNode<Instrument>>(symbol);
}

TEST(SubscriptionCommand, MadeWithItsIdTheDefaultTimeoutAndNothingElse) {
  const std::vector<std::shared_ptr<vexa::UserCommand>> commands = {
      std::make_shared<SubscribeObjectInfo>(),
      std::make_shared<SubscribeOptionsByUnderlyingSymbol>(), std::make_shared<SubscribeQuote>(),
      std::make_shared<SubscribeChartLatest>()};
  // The four commands have consecutive ids 20001 to 20004 in the order listed.
  int32_t id = 20001;
  for (const auto& command : commands) {
    EXPECT_EQ(command->command_id, id++);
    EXPECT_EQ(command->timeout_ms, 10000);
    EXPECT_EQ(command->error_code, 0);
    EXPECT_EQ(command->status, vexa::kCommandMade);
    EXPECT_TRUE(command->error_text.empty());
  }
  SubscribeObjectInfo info;
  // Both filters default to 2, and ToJson writes them even when unset.
  EXPECT_EQ(info.expired, 2);
  EXPECT_EQ(info.has_night, 2);
}

struct JsonCase {
  const char* name;
  std::function<std::shared_ptr<vexa::UserCommand>()> make;
  std::string json;
  friend void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }
};

class CommandJsonTest : public ::testing::TestWithParam<JsonCase> {};

TEST_P(CommandJsonTest, WritesItsMembersCompactly) {
  auto command = GetParam().make();
  EXPECT_EQ(command->ToJson(), GetParam().json);
  // A second call must give the same text, so ToJson keeps no state between calls.
  EXPECT_EQ(command->ToJson(), GetParam().json);  // no state kept between calls
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, CommandJsonTest,
    ::testing::Values(
        JsonCase{"ObjectInfo",
                 [] {
                   auto c = std::make_shared<SubscribeObjectInfo>();
                   // The timeout is not part of the JSON body; only the request members are
                   // written.
                   c->timeout_ms = 30000;
                   c->request_id = "16807";
                   // Enum values are written as their integers, 1 and 6. The unset lists are
                   // written as empty arrays.
                   c->product_classes = {ProductClass::kFuture, ProductClass::kStock};
                   return c;
                 },
                 R"({"request_id":"16807","product_classes":[1,6],"symbols":[],)"
                 R"("exchange_ids":[],"product_ids":[],"expired":2,"has_night":2})"},
        JsonCase{"Options",
                 [] {
                   auto c = std::make_shared<SubscribeOptionsByUnderlyingSymbol>();
                   c->request_id = "282475249";
                   c->symbols = {"SSE.510050"};
                   return c;
                 },
                 R"({"request_id":"282475249","symbols":["SSE.510050"]})"},
        JsonCase{"QuoteSetsAsSortedSymbols",
                 [] {
                   auto c = std::make_shared<SubscribeQuote>();
                   c->request_id = "1";
                   auto option = InstrumentNode("SHFE.cu2601C80000");
                   auto underlying = InstrumentNode("SHFE.cu2601");
                   // Instruments and combinations are sets of nodes, written as symbol keys in
                   // sorted order. The duplicate underlying appears once, and "SHFE.cu2601" sorts
                   // before "SHFE.cu2601C80000" as its prefix.
                   c->instruments = {option, underlying, underlying};
                   c->combinations = {InstrumentNode("DCE.SP m2601&m2605")};
                   return c;
                 },
                 R"({"request_id":"1","instruments":["SHFE.cu2601","SHFE.cu2601C80000"],)"
                 R"("combinations":["DCE.SP m2601&m2605"]})"},
        JsonCase{"KlineChart",
                 [] {
                   auto c = std::make_shared<SubscribeChartLatest>();
                   c->timeout_ms = 60000;
                   c->request_id = "lumak2_sub_kline_3";
                   c->symbols = {"SHFE.cu2601", "SHFE.cu2605"};
                   // Written as an exact integer with no exponent or fraction.
                   c->duration = 60'000'000'000;
                   c->data_length = 200;
                   return c;
                 },
                 R"({"request_id":"lumak2_sub_kline_3","symbols":["SHFE.cu2601","SHFE.cu2605"],)"
                 R"("duration":60000000000,"data_length":200})"},
        JsonCase{"TextNeedingEscapes",
                 [] {
                   auto c = std::make_shared<SubscribeOptionsByUnderlyingSymbol>();
                   // The quote and the backslash must come out escaped as \" and \\.
                   c->request_id = "a\"b\\c";
                   return c;
                 },
                 R"({"request_id":"a\"b\\c","symbols":[]})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RequestId, ParkMillerSequence) {
  // Park–Miller: each value is state × 16807 mod 2147483647. From seed 1 this gives 16807, then
  // 16807 × 16807 = 282475249.
  vexa::RequestIdGenerator ids(1);
  EXPECT_EQ(ids.Next(), "16807");
  EXPECT_EQ(ids.Next(), "282475249");
  EXPECT_EQ(ids.Next(), "1622650073");
  EXPECT_EQ(ids.Next(), "984943658");
}

TEST(RequestId, SeedIsReducedAndNeverZero) {
  struct Case {
    uint64_t seed;
    uint64_t state;
  };
  // The seed is reduced mod 2147483647, and a result of 0 becomes 1, since state 0 would repeat
  // forever. So 0 and 2147483647 both give 1, and 2147483648 gives 1 as well.
  for (const Case& c : {Case{0, 1}, Case{2147483647, 1}, Case{2147483648ull, 1}, Case{5, 5},
                        Case{static_cast<uint64_t>(-1), 18446744073709551615ull % 2147483647}}) {
    EXPECT_EQ(vexa::RequestIdGenerator(c.seed).State(), c.state) << c.seed;
  }
  vexa::RequestIdGenerator from_modulus(2147483647);
  // A seed equal to the modulus behaves exactly like seed 1.
  EXPECT_EQ(from_modulus.Next(), "16807");
}

TEST(ObjectId, ProcessWideCounterNeverRepeats) {
  std::set<std::string> ids;
  // NextObjectId is a decimal counter shared by the whole process, so 1000 calls give 1000
  // distinct ids.
  for (int i = 0; i < 1000; ++i) ids.insert(vexa::NextObjectId());
  EXPECT_EQ(ids.size(), 1000u);
  const std::string a = vexa::NextObjectId();
  const std::string b = vexa::NextObjectId();
  // Consecutive calls differ by exactly 1.
  EXPECT_EQ(std::stoull(b), std::stoull(a) + 1);
}

}  // namespace
