// The engine's trade commands for accounts of a remote trade server: one
// session per account over a TradeLink, speaking the trade protocol.
//
// The service wraps the local trade simulator: it starts it with a context
// that keeps the simulator's command handlers, registers its own handlers for
// the same command ids, and hands every command that is not for a remote
// account on to the simulator. Remote accounts are the futures logins of the
// relay backend (the trade server's address in the relay front address), the
// futures logins of the counter backends (the address: the first front
// address) and every securities login.
//
// A session of the simulated-trading service (a relay login without a client
// product id, and every securities login) logs in with the engine's access
// token. Every other futures login is a counter login: the session sends the
// broker id, user name and password to the server, which acts as the
// counter's gateway. Margin-rate queries of a remote account go to its
// server; the answer is filed as the account's rate record of the
// instrument. The session applies the records the
// server pushes through the engine's apply path (the snapshot after a login,
// then every change), and answers inserts and cancels with the server's
// replies. A login's snapshot comes in pages before its reply, as many as the
// account needs: every page starts the login command's time-out again, so
// the login times out only when its answer stops arriving for that long. When the connection drops
// after a login, the session shows a notice, fails its waiting commands, and reconnects with a
// growing delay (1 s doubling to 30 s), logging in again; a later notice tells it is back.
// Every login, first or again, carries the token the options' source gives at
// that moment. A login again that the server refuses ends the session's
// retries: a notice says so, the engine step that learns it raises it, and
// every later request of the account fails with it.
#pragma once

#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>

#include "vexa/engine/engine_service.h"
#include "vexa/remote/trade_link.h"
#include "vexa/remote/trade_protocol.h"

namespace vexa::remote {

class RemoteTradeService : public EngineService {
 public:
  // `local` serves the commands of every other account (may be null).
  RemoteTradeService(std::shared_ptr<EngineService> local, LinkFactory links);
  ~RemoteTradeService() override;

  const char* Name() const override { return "remote trade"; }
  void Start(EngineContext& context) override;
  bool Poll(EngineContext& context) override;
  void AfterApply(EngineContext& context) override;
  void Stop() override;
  history::AccountHisService* AccountHistory() override;

  static constexpr std::chrono::milliseconds kFirstRetry{1000};
  static constexpr std::chrono::milliseconds kLastRetry{30000};

 private:
  class LocalContext;
  struct Session;

  void OnFuturesLogin(const std::shared_ptr<UserCommand>& command);
  void OnSecuritiesLogin(const std::shared_ptr<UserCommand>& command);
  void OnFuturesInsert(const std::shared_ptr<UserCommand>& command);
  void OnFuturesCancel(const std::shared_ptr<UserCommand>& command);
  void OnSecuritiesInsert(const std::shared_ptr<UserCommand>& command);
  void OnSecuritiesCancel(const std::shared_ptr<UserCommand>& command);
  void OnMarginRate(const std::shared_ptr<UserCommand>& command);
  // Sends a command of type C as the request `fill` writes, on the session of
  // its account; a command of an account without a session goes to the
  // simulator.
  template <typename C, typename Fill>
  void Forward(const std::shared_ptr<UserCommand>& command, Fill fill);
  // Hands the command to the simulator's handler of its id, or fails it.
  void Local(const std::shared_ptr<UserCommand>& command);

  // `counter`: the login message's counter fields (kind, broker, password);
  // empty for an identity login.
  void Open(const std::shared_ptr<UserCommand>& login, Market market, const std::string& account,
            const std::string& url, TradeMessage counter = {});
  void Connect(Session& session);
  // Sends a request of the session; the command is finished by the reply.
  void Request(Session& session, TradeMessage message, std::shared_ptr<UserCommand> command);
  void Receive(const std::string& account, uint64_t generation, const std::string& text);
  void Dropped(const std::string& account, uint64_t generation, const std::string& reason);
  void Handle(Session& session, TradeMessage& message);
  void ApplyRecords(RecordBatch& records);
  void ApplyLogin(const Session& session, const std::string& trading_day);
  void ApplyMarginRate(const std::string& account, const TradeMessage& reply);
  void Notice(const Session& session, const std::string& text);
  // The access token of an identity login now.
  std::string AccessToken() const;
  Session* Find(const std::string& account);

  std::shared_ptr<EngineService> local_;
  LinkFactory links_;
  std::unique_ptr<LocalContext> local_context_;
  EngineContext* context_ = nullptr;
  std::map<int32_t, CommandHandler> local_handlers_;
  std::map<std::string, std::unique_ptr<Session>> sessions_;
  // Messages from the links, handled in the engine's Poll.
  struct Inbound {
    std::string account;
    uint64_t generation;
    bool closed;
    std::string text;
  };
  std::deque<Inbound> inbox_;
  // Sessions refused at a login again, to raise from the next step.
  std::deque<std::string> lost_;
  int64_t next_req_ = 1;
  uint64_t next_notice_ = 1;
};

}  // namespace vexa::remote
