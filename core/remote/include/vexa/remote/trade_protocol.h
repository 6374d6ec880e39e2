// The JSON trade protocol between a remote trade session and a trade server.
//
// Every websocket text frame is one JSON object, a TradeMessage, whose "type"
// says what it is:
//
//   client -> server
//     "login"   {req, market, account, user_id, token}
//               market "futures" or "securities"; account is the account key
//               (the user id, or the user id and "-sim-securities"); token is
//               the identity access token, which must name user_id.
//               With login_kind "counter" the server acts as the gateway of
//               a trading counter instead: {req, market "futures", account,
//               login_kind, broker_id, password}; account is the counter's
//               user name, checked with the password against the gateway's
//               own accounts, and no token is needed.
//     "insert"  {req, market, account, futures_order | securities_order}
//               the order command with its fields; order_id may be empty.
//     "cancel"  {req, market, account, order_id}
//     "margin_rate" {req, market, account, exchange_id, instrument_id}
//               the long and short margin rates of one instrument.
//
//   server -> client
//     "reply"   {req, error_code, error_text, order_id, trading_day}
//               the answer to the request `req` of this connection;
//               error_code 0 is success. order_id: the id of an inserted
//               order; trading_day: the day of a login (yyyymmdd);
//               long_margin_rate, short_margin_rate: the rates of a
//               "margin_rate" request.
//     "records" {account, futures_*, securities_*}
//               record diffs of one account: every record in it replaces the
//               record of the same key at the client (whole records, not
//               field patches). A login is answered with every record the
//               server holds for the account, in as many "records" messages
//               as it takes (each of a bounded size), then with its "reply";
//               from the login on, each change goes out as it happens to
//               every connection logged in to that account (between those
//               pages too: a later message always holds the newer record).
//               With trading_day (yyyymmdd), and perhaps no record: the
//               server's trading day of the account moved on to that day
//               (its settlement's records come before).
//
// Records carry all their fields, named as in the core's records; enumeration
// codes are numbers. Times are nanoseconds since the Unix epoch.
//
// Liveness: a connection must log in within the server's login time-out
// (10 s by default) from its TCP accept, TLS and websocket handshakes
// included. A connection that for the idle time-out (120 s by default)
// neither sends anything (a request, or a websocket ping of its own;
// answering the server's pings does not count) nor takes anything the
// server sends it is closed. The package's client pings after 3 s of
// silence. When every place of the server is taken, a connection not logged
// in gives way to a new one; a refused upgrade is answered 503 with the cap
// it met.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "vexa/commands/security_trade_commands.h"
#include "vexa/commands/trade_commands.h"
#include "vexa/records/future.h"
#include "vexa/records/security.h"

namespace vexa::remote {

enum class Market : uint8_t { kFutures, kSecurities };
// A message's "market": one of these; a message naming none is of futures.
inline constexpr const char* kFuturesMarket = "futures";
inline constexpr const char* kSecuritiesMarket = "securities";

inline constexpr const char* kLoginType = "login";
inline constexpr const char* kInsertType = "insert";
inline constexpr const char* kCancelType = "cancel";
inline constexpr const char* kReplyType = "reply";
inline constexpr const char* kRecordsType = "records";
inline constexpr const char* kMarginRateType = "margin_rate";
// The login kind of a counter account at a gateway (empty: identity token).
inline constexpr const char* kCounterLogin = "counter";

// The records of one account that a "records" message carries.
struct RecordBatch {
  std::vector<future::Account> futures_accounts;
  std::vector<future::Position> futures_positions;
  std::vector<future::Order> futures_orders;
  std::vector<future::Trade> futures_trades;
  std::vector<future::Notice> futures_notices;
  std::vector<security::Account> securities_accounts;
  std::vector<security::Position> securities_positions;
  std::vector<security::Order> securities_orders;
  std::vector<security::Trade> securities_trades;

  bool Empty() const;
  // Appends every record of `other`.
  void Append(const RecordBatch& other);
  // Calls f(list) for the list of each kind of record.
  template <typename F>
  void ForEachRecordList(F&& f) {
    f(futures_accounts);
    f(futures_positions);
    f(futures_orders);
    f(futures_trades);
    f(futures_notices);
    f(securities_accounts);
    f(securities_positions);
    f(securities_orders);
    f(securities_trades);
  }
};

struct TradeMessage {
  std::string type;
  int64_t req = 0;
  Market market = Market::kFutures;
  std::string account;
  std::string user_id;
  std::string token;
  std::string order_id;
  int32_t error_code = 0;
  std::string error_text;
  std::string trading_day;
  std::string login_kind;
  std::string broker_id;
  std::string password;  // a counter login's; never logged
  std::string exchange_id;
  std::string instrument_id;
  double long_margin_rate = 0;
  double short_margin_rate = 0;
  std::vector<future::InsertOrder> futures_order;       // 0 or 1
  std::vector<security::InsertOrder> securities_order;  // 0 or 1
  RecordBatch records;
};

std::string EncodeMessage(const TradeMessage& message);
// Nullopt, with the reason in *error, for a text that is not a message.
// `req`, when given, receives the request id whenever the text is a JSON
// object with an integer "req", even when the rest of it is malformed, so
// that a refusal can name the request it answers (else it is left as is).
std::optional<TradeMessage> DecodeMessage(const std::string& text, std::string* error,
                                          int64_t* req = nullptr);

// The highest code a record's enumeration may hold: a side of the market
// (direction, offset) beyond its table makes no sense of the record, and a
// stored record holding one is not read back (DecodeStoredRecord). Other
// codes are read as they are (a price type an earlier run took and this one
// does not is still its order's).
template <typename E>
inline constexpr int kLastRecordCode = std::numeric_limits<int>::max();
template <>
inline constexpr int kLastRecordCode<future::Direction> =
    static_cast<int>(future::Direction::kSell);
template <>
inline constexpr int kLastRecordCode<future::Offset> =
    static_cast<int>(future::Offset::kCloseAndOpen);
template <>
inline constexpr int kLastRecordCode<security::Direction> =
    static_cast<int>(security::Direction::kSell);

// Whether a stored record holding `code` is read back.
template <typename E>
constexpr bool RecordHolds(E code) {
  const auto value = static_cast<int64_t>(code);
  return value >= 0 && value <= kLastRecordCode<E>;
}

// The JSON text of one record, and back (as in a "records" message).
template <typename R>
std::string EncodeRecord(const R& record);
// False, and never a throw, for a text that is not such a record.
template <typename R>
bool DecodeRecord(const std::string& text, R* record);
// As DecodeRecord, for a record the server stored under `key`: false also
// when the record's key is not `key`, or a field is not as the server
// writes it (missing, a price neither a number nor "-", a direction or
// offset beyond its enumeration, a negative volume).
template <typename R>
bool DecodeStoredRecord(const std::string& text, const std::string& key, R* record);

}  // namespace vexa::remote
