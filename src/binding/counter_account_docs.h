// The docstrings of the relay-server and counter account classes. The counter
// classes' texts are put together at compile time from the paragraphs they
// share.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace Lumak2::account_doc {

inline constexpr const char* kLkAccountInit = R"doc(Lumak2实盘类,  通过中继服务器接入券商柜台.

        Args:
            broker_id (str): [必填] 期货公司代码, 支持的期货公司列表请咨询期货公司

            account_id (str): [必填] 资金账号

            password (str): [必填] 资金账号密码

            default_trading_unit (int): [可选] 默认交易单元, 如果指定该参数, 后续下单查询等操作均视为对该交易单元的操作.

        Example::

            from lumak2 import LkApi, LkAuth, LkAccount

            account = LkAccount("期货公司代码", "资金账号", "资金账号密码")
            api = LkApi(account=account, auth=LkAuth("Orbel用户名", "Orbel密码"))
    )doc";

// A docstring put together at compile time, ending with a NUL.
class DocText {
 public:
  constexpr DocText& operator+=(std::string_view piece) {
    // Throwing stops the compilation when the text outgrows its room.
    if (size_ + piece.size() >= chars_.size()) throw "docstring too long";
    for (char c : piece) chars_[size_++] = c;
    return *this;
  }
  constexpr const char* Text() const { return chars_.data(); }

 private:
  std::array<char, 1024> chars_{};
  std::size_t size_ = 0;
};

inline constexpr std::string_view kCounterArgsHead = R"doc(

        Args:
            td_url (str): [必填] 交易前置地址, 如 "tcp://127.0.0.1:10001"

            broker_id (str): )doc";

inline constexpr std::string_view kCounterArgsTail = R"doc( 期货公司代码

            app_id (str): [必填] 客户端 AppID

            auth_code (str): [必填] 客户端认证码

            user_name (str): [必填] 资金账号

            password (str): [必填] 资金账号密码
)doc";

inline constexpr std::string_view kTradingUnitArg = R"doc(
            default_trading_unit (int): [可选] 默认交易单元, 如果指定该参数, 后续下单查询等操作均视为对该交易单元的操作.
)doc";

inline constexpr std::string_view kCounterExampleHead = R"doc(
        Example::

            from lumak2 import LkApi, LkAuth, )doc";

inline constexpr std::string_view kCounterExampleTail = R"doc(app_id="AppID",
                auth_code="认证码", user_name="资金账号", password="资金账号密码")
            api = LkApi(account=account, auth=LkAuth("Orbel用户名", "Orbel密码"))
    )doc";

enum class BrokerId { kRequired, kOptional };
enum class TradingUnit { kTaken, kNone };

// The docstring of a counter account class `name`: its title, the arguments
// (default_trading_unit when the class takes one) and an example that passes
// broker_id where it is required.
constexpr DocText CounterDoc(std::string_view title, std::string_view name, BrokerId broker_id,
                             TradingUnit trading_unit) {
  const bool broker_required = broker_id == BrokerId::kRequired;
  DocText doc;
  doc += title;
  doc += kCounterArgsHead;
  doc += broker_required ? "[必填]" : "[可选]";
  doc += kCounterArgsTail;
  if (trading_unit == TradingUnit::kTaken) doc += kTradingUnitArg;
  doc += kCounterExampleHead;
  doc += name;
  doc += "\n\n            account = ";
  doc += name;
  doc += "(td_url=\"tcp://127.0.0.1:10001\", ";
  if (broker_required) doc += "broker_id=\"期货公司代码\", ";
  doc += kCounterExampleTail;
  return doc;
}

inline constexpr DocText kLkCtpDoc =
    CounterDoc("Lumak2 实盘(直连 CTP )账户类.", "LkCtp", BrokerId::kRequired, TradingUnit::kTaken);
inline constexpr DocText kLkRohonDoc =
    CounterDoc("Lumak2 融航资管账户类.", "LkRohon", BrokerId::kRequired, TradingUnit::kTaken);
inline constexpr DocText kLkJeesDoc =
    CounterDoc("Lumak2 杰宜斯资管账户类.", "LkJees", BrokerId::kRequired, TradingUnit::kNone);
inline constexpr DocText kLkYidaDoc =
    CounterDoc("Lumak2 易达账户类.", "LkYida", BrokerId::kOptional, TradingUnit::kNone);
inline constexpr DocText kLkCtpMiniDoc =
    CounterDoc("Lumak2 CTP MINI 账户类.", "LkCtpMini", BrokerId::kRequired, TradingUnit::kNone);

inline constexpr const char* kLkCtpInit = kLkCtpDoc.Text();
inline constexpr const char* kLkRohonInit = kLkRohonDoc.Text();
inline constexpr const char* kLkJeesInit = kLkJeesDoc.Text();
inline constexpr const char* kLkYidaInit = kLkYidaDoc.Text();
inline constexpr const char* kLkCtpMiniInit = kLkCtpMiniDoc.Text();

}  // namespace Lumak2::account_doc
