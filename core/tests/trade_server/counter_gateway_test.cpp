// The counter-gateway parts of the trade protocol: the gateway accounts file
// and the counter login and margin-rate fields on the wire.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "vexa/remote/trade_protocol.h"
#include "vexa/trade_server/gateway_accounts.h"

namespace vexa::trade_server {
namespace {

// The file is written in binary mode so a "\r\n" in `text` reaches Load unchanged. The process id
// in the name keeps test runs in parallel processes off each other's files. The stream is a
// temporary, so it is closed and flushed before the path is returned.
std::filesystem::path WriteFile(const std::string& name, const std::string& text) {
  const auto path =
      std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()) + ".txt");
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// The file mixes a comment line, a blank line, a CRLF line and a password that is a single comma.
// The cases show that only the first two commas split a line: alice's password is " a,b " whole,
// with its spaces and without the "\r". A right password under another broker fails, and so does
// an unknown user.
TEST(GatewayAccounts, ChecksBrokerUserAndWholePassword) {
  const auto path = WriteFile("gateway_accounts",
                              "# broker_id,user_name,password\n"
                              "\n"
                              "9999,alice, a,b \r\n"
                              "8888,bob,,\n");
  const GatewayAccounts accounts = GatewayAccounts::Load(path);
  // The checks below run after the file is gone, so Load must keep everything it read.
  std::filesystem::remove(path);
  struct Case {
    const char* broker;
    const char* user;
    const char* password;
    bool valid;
  };
  const Case cases[] = {
      {"9999", "alice", " a,b ", true},  {"9999", "alice", "a,b", false},
      {"8888", "alice", " a,b ", false}, {"9999", "carol", "", false},
      {"8888", "bob", ",", true},        {"8888", "bob", "", false},
      {"8888", "bob", "x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(accounts.Check(c.broker, c.user, c.password), c.valid)
        << c.broker << " " << c.user << " [" << c.password << "]";
    // AsCheck must give the same answer as Check in every case.
    EXPECT_EQ(accounts.AsCheck()(c.broker, c.user, c.password), c.valid);
  }
}

TEST(GatewayAccounts, BadLinesAndMissingFilesAreNamed) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"9999,alice,pw\nonly-two,fields\n", "line 2: expected broker_id,user_name,password"},
      // An empty password would open the account to its user name alone.
      {"9999,alice,pw\n# x\n8888,bob,\r\n", "line 3: the password is empty"},
  };
  // One file is reused, and each case rewrites it; the default open mode truncates what the last
  // case left.
  const auto path = WriteFile("gateway_bad", "");
  for (const Case& c : cases) {
    std::ofstream(path, std::ios::binary) << c.text;
    try {
      GatewayAccounts::Load(path);
      ADD_FAILURE() << "a bad line was taken: " << c.text;
    } catch (const std::runtime_error& e) {
      // The comment line is counted in the line numbers. The "\r" is stripped before the
      // empty-password test, so "8888,bob,\r" counts as empty.
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
      // The message must not echo "pw", the password on the file's good first line.
      EXPECT_EQ(std::string(e.what()).find("pw"), std::string::npos) << e.what();
    }
  }
  std::filesystem::remove(path);
  // The file was just removed, so this load covers a missing file.
  EXPECT_THROW(GatewayAccounts::Load(path), std::runtime_error);
}

TEST(TradeProtocol, CounterLoginAndMarginRateFieldsRoundTrip) {
  remote::TradeMessage login;
  login.type = remote::kLoginType;
  login.req = 3;
  login.account = "trader-7";
  login.login_kind = remote::kCounterLogin;
  login.broker_id = "9999";
  // The spaces and the comma must survive encoding exactly, since the password is compared whole.
  login.password = " pw, ";
  remote::TradeMessage rate;
  rate.type = remote::kReplyType;
  rate.req = 4;
  rate.exchange_id = "SHFE";
  rate.instrument_id = "cu2508";
  rate.long_margin_rate = 0.12;
  rate.short_margin_rate = 0.13;
  // Each message sets only some of the fields. The unset ones must come back equal to their
  // defaults.
  for (const remote::TradeMessage& sent : {login, rate}) {
    const auto got = remote::DecodeMessage(remote::EncodeMessage(sent), nullptr);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->login_kind, sent.login_kind);
    EXPECT_EQ(got->broker_id, sent.broker_id);
    EXPECT_EQ(got->password, sent.password);
    EXPECT_EQ(got->exchange_id, sent.exchange_id);
    EXPECT_EQ(got->instrument_id, sent.instrument_id);
    EXPECT_EQ(got->long_margin_rate, sent.long_margin_rate);
    EXPECT_EQ(got->short_margin_rate, sent.short_margin_rate);
  }
  // A message of a peer that knows none of these fields still decodes.
  const auto old = remote::DecodeMessage(
      R"({"type":"login","req":1,"market":"futures","account":"u","user_id":"u","token":"t"})",
      nullptr);
  ASSERT_TRUE(old);
  // A login without a login kind decodes with an empty one.
  EXPECT_TRUE(old->login_kind.empty());
  EXPECT_EQ(old->token, "t");
}

}  // namespace
}  // namespace vexa::trade_server
