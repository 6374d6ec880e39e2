// Reading the address that the user gives the web GUI.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "web_gui/gui_address.h"

namespace {

struct AddressCase {
  const char* address;
  const char* host;
  int port;
};

class GuiAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(GuiAddressTest, HostAndPort) {
  const AddressCase& c = GetParam();
  const Lumak2::web::GuiAddress address = Lumak2::web::ParseGuiAddress(c.address);
  EXPECT_EQ(address.host, c.host);
  EXPECT_EQ(address.port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GuiAddressTest,
    ::testing::Values(AddressCase{"", "127.0.0.1", 0},
                      // Without a colon: both defaults, whatever
                      // the text holds.
                      AddressCase{"8888", "127.0.0.1", 0}, AddressCase{"localhost", "127.0.0.1", 0},
                      AddressCase{"not an address", "127.0.0.1", 0},
                      AddressCase{"127.0.0.1", "127.0.0.1", 0},
                      AddressCase{"8888x", "127.0.0.1", 0}, AddressCase{":8888", "127.0.0.1", 8888},
                      AddressCase{"0.0.0.0:8888", "0.0.0.0", 8888}, AddressCase{"h:0", "h", 0},
                      AddressCase{"h:65535", "h", 65535},
                      // The int conversion takes leading blanks and a sign.
                      AddressCase{"h: 80", "h", 80}, AddressCase{"h:+80", "h", 80},
                      AddressCase{"h:-0", "h", 0}));

// A port text the int conversion cannot read whole fails with its own
// "stoi": no digit and text after the digits (which the conversion alone
// would have read as the number before it) as an invalid argument, a number
// beyond the int range as out of range.
TEST(GuiAddress, UnreadablePortTextsFailWithTheConversionsText) {
  struct Case {
    const char* address;
    bool out_of_range;
  };
  for (const Case c :
       {Case{"127.0.0.1:", false}, Case{"127.0.0.1:x:8888", false}, Case{"localhost:abc", false},
        Case{"127.0.0.1:29060x", false}, Case{"h:80 ", false}, Case{"h: ", false},
        Case{"h:+", false}, Case{"127.0.0.1:99999999999", true}, Case{"h:-2147483649", true}}) {
    try {
      Lumak2::web::ParseGuiAddress(c.address);
      ADD_FAILURE() << c.address;
    } catch (const std::out_of_range& error) {
      EXPECT_TRUE(c.out_of_range) << c.address;
      EXPECT_STREQ(error.what(), "stoi") << c.address;
    } catch (const std::invalid_argument& error) {
      EXPECT_FALSE(c.out_of_range) << c.address;
      EXPECT_STREQ(error.what(), "stoi") << c.address;
    }
  }
}

// An int that is no port is refused naming the argument.
TEST(GuiAddress, IntsThatAreNoPortAreRefusedNamingTheArgument) {
  for (const char* address : {"h:-1", "h:65536", "h:70000", "h:2147483647"}) {
    try {
      Lumak2::web::ParseGuiAddress(address);
      ADD_FAILURE() << address;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(),
                "web_gui 参数的端口须是 0 至 65535 之间的整数: \"" + std::string(address) + "\"");
    }
  }
}

TEST(GuiAddress, LoopbackHosts) {
  for (const char* host : {"127.0.0.1", "127.1.2.3", "localhost", "::1"}) {
    EXPECT_TRUE(Lumak2::web::IsLoopbackGuiHost(host)) << host;
  }
  for (const char* host : {"0.0.0.0", "192.168.1.2", "", "localhost.evil"}) {
    EXPECT_FALSE(Lumak2::web::IsLoopbackGuiHost(host)) << host;
  }
}

struct ServerHostCase {
  const char* host_header;
  bool names_the_server;
};

class GuiServerHost : public ::testing::TestWithParam<ServerHostCase> {};

TEST_P(GuiServerHost, OnlyLoopbackNamesWithTheServerPort) {
  EXPECT_EQ(Lumak2::web::NamesLoopbackServer(GetParam().host_header, 8123),
            GetParam().names_the_server);
}

INSTANTIATE_TEST_SUITE_P(Cases, GuiServerHost,
                         ::testing::Values(ServerHostCase{"127.0.0.1:8123", true},
                                           ServerHostCase{"localhost:8123", true},
                                           ServerHostCase{"LocalHost:8123", true},
                                           ServerHostCase{"evil.example:8123", false},
                                           ServerHostCase{"evil.example", false},
                                           ServerHostCase{"127.0.0.1", false},
                                           ServerHostCase{"127.0.0.1:81234", false},
                                           ServerHostCase{"127.0.0.1:812", false},
                                           ServerHostCase{"127.0.0.2:8123", false},
                                           ServerHostCase{"localhost.evil:8123", false},
                                           ServerHostCase{"", false}));

}  // namespace
