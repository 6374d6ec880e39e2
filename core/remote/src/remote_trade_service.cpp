/*
 * Routes an engine's trade commands either to a wrapped local simulator or, over one TradeLink per
 * account, to a remote trade server. Start lets the wrapped service register its handlers through
 * LocalContext, which records them in local_handlers_, and then registers this service's own
 * handlers for the login, insert, cancel and margin-rate commands. A login opens a Session keyed
 * by the account. Link callbacks only queue into inbox_, and Poll later hands each entry to
 * Receive or Dropped, which check the session's generation so that callbacks of an older link of
 * the same session are ignored. Replies finish the commands waiting under their request number.
 * Records, login states, rates and notices are applied to the engine context. A session whose
 * login again is refused queues a text in lost_, which AfterApply throws.
 */
#include "vexa/remote/remote_trade_service.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>

#include "vexa/base/time.h"
#include "vexa/commands/margin_rate_commands.h"
#include "vexa/engine/lkapi.h"
#include "vexa/records/md.h"
#include "vexa/remote/remote_messages.h"

namespace vexa::remote {
namespace {

// The error code of every failure this service decides on its own: no link factory, no handler, or
// a lost or missing link.
constexpr int32_t kRemoteError = 1;
// The ending of a securities account key: the user id followed by this text.
constexpr const char* kSecuritiesSuffix = "-sim-securities";
// The text a remote login fails with when the service was built without a link factory.
constexpr const char* kNoLinks = "登录失败, 当前版本不支持连接交易服务器.";

// The identity user id of an account key.
std::string UserOf(const std::string& account, Market market) {
  // Only a securities key strictly longer than the suffix and ending with it is trimmed:
  // "u1-sim-securities" gives "u1". A futures key, or the bare suffix, is returned as it is.
  const std::string suffix = kSecuritiesSuffix;
  if (market == Market::kSecurities && account.size() > suffix.size() &&
      account.compare(account.size() - suffix.size(), suffix.size(), suffix) == 0) {
    return account.substr(0, account.size() - suffix.size());
  }
  return account;
}

// The counter fields of a futures login's message; nullopt for an identity
// login of the simulated-trading service (relay, without a product id).
std::optional<TradeMessage> CounterFields(const future::ReqLogin& c) {
  // A relay login without a client product id logs in with the identity token. Any other login is
  // a counter login, whose broker id is relay_broker_id for a relay and broker_id otherwise.
  const bool relay = c.backend == future::kBackendRelay;
  if (relay && c.client_product_id.empty()) return std::nullopt;
  TradeMessage m;
  m.login_kind = kCounterLogin;
  m.broker_id = relay ? c.relay_broker_id : c.broker_id;
  m.password = c.password;
  return m;
}

// Queues a record on a context from outside the context's own class.
struct QueueAccess : EngineContext {
  // Taking the address of the protected QueueRecord inside a class derived from EngineContext is
  // allowed. The pointer to member can then be applied to another EngineContext object, the
  // engine's, which LocalContext could not call directly.
  static void Queue(EngineContext& context, std::string&& key, NodeDb::Content&& content) {
    (context.*(&QueueAccess::QueueRecord))(std::move(key), std::move(content));
  }
};

}  // namespace

// The context the wrapped simulator sees: the engine's, except that the
// command handlers it registers are kept for the commands of local accounts.
class RemoteTradeService::LocalContext : public EngineContext {
 public:
  // `handlers` is the service's local_handlers_, and it must outlive this context.
  LocalContext(EngineContext& engine, std::map<int32_t, CommandHandler>& handlers)
      : engine_(engine), handlers_(handlers) {}

  const LkApiOptions& Options() const override { return engine_.Options(); }
  plexo::Logger* Logger() const override { return engine_.Logger(); }
  boost::asio::io_context& IoContext() override { return engine_.IoContext(); }
  NodeDb& Store() override { return engine_.Store(); }
  LkApi& Api() override { return engine_.Api(); }
  // The copy kept here is what Local calls for commands no session takes. The service's own
  // registrations in Start come after these.
  void RegisterHandler(int32_t command_id, CommandHandler handler) override {
    handlers_[command_id] = handler;
    engine_.RegisterHandler(command_id, std::move(handler));
  }
  void FinishCommand(const UserCommand& command, int32_t error_code,
                     std::string error_text) override {
    engine_.FinishCommand(command, error_code, std::move(error_text));
  }
  void RestartCommandTimeout(const UserCommand& command) override {
    engine_.RestartCommandTimeout(command);
  }
  void SetMdSessionStatus(uint8_t status) override { engine_.SetMdSessionStatus(status); }
  void SetMdSessionFailure(std::string reason) override {
    engine_.SetMdSessionFailure(std::move(reason));
  }
  long StepArg() const override { return engine_.StepArg(); }

 protected:
  // Records the simulator queues go into the engine's own queue.
  void QueueRecord(std::string&& key, NodeDb::Content&& content) override {
    QueueAccess::Queue(engine_, std::move(key), std::move(content));
  }

 private:
  EngineContext& engine_;
  std::map<int32_t, CommandHandler>& handlers_;
};

// The state of one account's remote login, kept in sessions_ under the account key.
struct RemoteTradeService::Session {
  Market market = Market::kFutures;
  std::string account;
  std::string url;
  std::shared_ptr<TradeLink> link;
  TradeMessage counter;  // the counter fields of the login message, if any
  // Counts the links of the session; callbacks of an older link are ignored.
  uint64_t generation = 0;
  bool logged_in = false;  // the first login succeeded
  bool open = false;       // the current link is up and logged in
  // The account's notices last said its link dropped: a session of an
  // earlier login of the account was reconnecting when this one replaced it.
  bool said_dropped = false;
  // Set when a login again was refused: the session ends its link, retries
  // no more, and fails every request with this text.
  std::string refused;
  // Reset once the login finishes, whether it succeeds or fails. While it is set, each records
  // page restarts its time-out.
  std::shared_ptr<UserCommand> login;  // the login command while it waits
  // Set by on_open to the number of the login request, and back to 0 when its reply comes. Every
  // other reply is looked up in `waiting`.
  int64_t login_req = 0;
  std::map<int64_t, std::shared_ptr<UserCommand>> waiting;  // by request number
  // Doubles after each drop up to kLastRetry, and goes back to kFirstRetry on a successful login.
  std::chrono::milliseconds retry = kFirstRetry;
  std::unique_ptr<boost::asio::steady_timer> timer;
};

// With no `links`, every remote login fails with kNoLinks. With no `local`, local_handlers_ stays
// empty, so a command without a session fails with kNotLoggedIn.
RemoteTradeService::RemoteTradeService(std::shared_ptr<EngineService> local, LinkFactory links)
    : local_(std::move(local)), links_(std::move(links)) {}

RemoteTradeService::~RemoteTradeService() = default;

void RemoteTradeService::Start(EngineContext& context) {
  context_ = &context;
  // The wrapped service starts first, so its handlers are recorded before this service registers
  // its own for the same command ids.
  local_context_ = std::make_unique<LocalContext>(context, local_handlers_);
  if (local_) local_->Start(*local_context_);
  // Wraps a member function in a CommandHandler that calls it on this service.
  auto bind = [this](void (RemoteTradeService::*handler)(const std::shared_ptr<UserCommand>&)) {
    return [this, handler](const std::shared_ptr<UserCommand>& c) { (this->*handler)(c); };
  };
  context.RegisterHandler(future::kReqLoginId, bind(&RemoteTradeService::OnFuturesLogin));
  context.RegisterHandler(future::kInsertOrderId, bind(&RemoteTradeService::OnFuturesInsert));
  context.RegisterHandler(future::kCancelOrderId, bind(&RemoteTradeService::OnFuturesCancel));
  context.RegisterHandler(security::kReqLoginId, bind(&RemoteTradeService::OnSecuritiesLogin));
  context.RegisterHandler(security::kInsertOrderId, bind(&RemoteTradeService::OnSecuritiesInsert));
  context.RegisterHandler(security::kCancelOrderId, bind(&RemoteTradeService::OnSecuritiesCancel));
  context.RegisterHandler(future::kQueryMarginRateId, bind(&RemoteTradeService::OnMarginRate));
}

history::AccountHisService* RemoteTradeService::AccountHistory() {
  return local_ ? local_->AccountHistory() : nullptr;
}

void RemoteTradeService::Stop() {
  for (auto& [account, session] : sessions_) {
    // Cancelling makes each pending timer handler see an error and return. Closing a link means
    // its on_close is not called.
    if (session->timer) session->timer->cancel();
    if (session->link) session->link->Close();
  }
  sessions_.clear();
  inbox_.clear();
  lost_.clear();
  if (local_) local_->Stop();
  // A null context_ stops Poll's draining and any timer handler that still runs.
  context_ = nullptr;
}

void RemoteTradeService::AfterApply(EngineContext& /*context*/) {
  if (local_) local_->AfterApply(*local_context_);
  // A session lost for good is an error of the step that learns it: the
  // strategy's next call raises it rather than finding its orders failing.
  if (!lost_.empty()) {
    // Only one lost text is thrown per step; any others stay queued for the steps that follow.
    std::string text = std::move(lost_.front());
    lost_.pop_front();
    throw std::runtime_error(text);
  }
}

// Handles link events in their arrival order during the engine's poll, not inside the link's
// callbacks. Returns true when either the wrapped service or an event did work.
bool RemoteTradeService::Poll(EngineContext& /*context*/) {
  bool worked = local_ ? local_->Poll(*local_context_) : false;
  while (!inbox_.empty() && context_) {
    Inbound in = std::move(inbox_.front());
    inbox_.pop_front();
    if (in.closed) {
      Dropped(in.account, in.generation, in.text);
    } else {
      Receive(in.account, in.generation, in.text);
    }
    worked = true;
  }
  return worked;
}

// Handles a command with the wrapped simulator's handler for its id, if it registered one.
void RemoteTradeService::Local(const std::shared_ptr<UserCommand>& command) {
  auto it = local_handlers_.find(command->command_id);
  if (it == local_handlers_.end()) {
    context_->FinishCommand(*command, kRemoteError, msg::kNotLoggedIn);
    return;
  }
  it->second(command);
}

RemoteTradeService::Session* RemoteTradeService::Find(const std::string& account) {
  auto it = sessions_.find(account);
  return it == sessions_.end() ? nullptr : it->second.get();
}

void RemoteTradeService::OnFuturesLogin(const std::shared_ptr<UserCommand>& command) {
  auto& c = static_cast<future::ReqLogin&>(*command);
  // The local simulator backend never opens a session.
  if (c.backend == future::kBackendLocalSim) return Local(command);
  auto counter = CounterFields(c);
  // An identity login goes to the relay front address. A counter login goes to the relay front for
  // a relay backend, and otherwise to the first front address, or an empty one when none is given.
  if (!counter) return Open(command, Market::kFutures, c.user_key, c.relay_front_address);
  const std::string url = c.backend == future::kBackendRelay ? c.relay_front_address
                          : c.front_addresses.empty()        ? std::string()
                                                             : c.front_addresses.front();
  Open(command, Market::kFutures, c.user_key, url, std::move(*counter));
}

void RemoteTradeService::OnSecuritiesLogin(const std::shared_ptr<UserCommand>& command) {
  auto& c = static_cast<security::ReqLogin&>(*command);
  Open(command, Market::kSecurities, c.user_key, c.front_address);
}

void RemoteTradeService::Open(const std::shared_ptr<UserCommand>& login, Market market,
                              const std::string& account, const std::string& url,
                              TradeMessage counter) {
  if (!links_) return context_->FinishCommand(*login, kRemoteError, kNoLinks);
  auto& slot = sessions_[account];
  // A login replaces any session of the same account: the old link is closed and the old Session
  // is destroyed.
  if (slot && slot->link) slot->link->Close();
  // Carries over whether the account was told its link dropped: the old session carried the flag,
  // or it had logged in and was reconnecting (not open, not refused). A successful login of the
  // new session then posts kReconnected.
  const bool said_dropped =
      slot && (slot->said_dropped || (slot->logged_in && !slot->open && slot->refused.empty()));
  slot = std::make_unique<Session>();
  slot->said_dropped = said_dropped;
  slot->market = market;
  slot->account = account;
  slot->url = url;
  slot->counter = std::move(counter);
  slot->login = login;
  Connect(*slot);
}

void RemoteTradeService::Connect(Session& session) {
  // Each link gets a new number. Every callback captures it, so events of a link this session has
  // since replaced find a different generation and are dropped.
  const uint64_t generation = ++session.generation;
  const std::string account = session.account;
  TradeLink::Callbacks callbacks;
  callbacks.on_open = [this, account, generation] {
    Session* s = Find(account);
    if (!s || s->generation != generation) return;
    // Starts from the counter fields when the login has them. An identity login adds the user id
    // and a token read at each connect, so a reconnect sends a current token.
    TradeMessage login = s->counter;
    login.type = kLoginType;
    login.market = s->market;
    login.account = s->account;
    if (login.login_kind.empty()) {
      login.user_id = UserOf(s->account, s->market);
      login.token = AccessToken();
    }
    login.req = s->login_req = next_req_++;
    s->link->Send(EncodeMessage(login));
  };
  callbacks.on_message = [this, account, generation](std::string text) {
    // Only queued; Poll handles it on the engine's own step.
    inbox_.push_back({account, generation, false, std::move(text)});
  };
  callbacks.on_close = [this, account, generation](std::string reason) {
    inbox_.push_back({account, generation, true, std::move(reason)});
  };
  std::string error;
  session.link = links_(context_->IoContext(), session.url, std::move(callbacks), &error);
  if (!session.link) {
    // A refused address counts as a close of this link: the first login fails, or a retry is
    // scheduled.
    inbox_.push_back({account, generation, true, msg::kBadUrl + error});
    return;
  }
  session.link->Connect();
}

std::string RemoteTradeService::AccessToken() const {
  const LkApiOptions& options = context_->Options();
  // The token source, when set, is called anew at each login in preference to the fixed token.
  return options.access_token_source ? options.access_token_source() : options.access_token;
}

void RemoteTradeService::Request(Session& session, TradeMessage message,
                                 std::shared_ptr<UserCommand> command) {
  // Checked before `open`, because a refused session is also not open; its requests get the
  // refusal text rather than kDisconnected.
  if (!session.refused.empty()) {
    context_->FinishCommand(*command, kRemoteError, session.refused);
    return;
  }
  if (!session.open) {
    context_->FinishCommand(*command, kRemoteError, msg::kDisconnected);
    return;
  }
  // Request numbers come from one counter shared by every session.
  message.req = next_req_++;
  message.market = session.market;
  message.account = session.account;
  // The command waits here until a reply with its number arrives, or a drop fails it.
  session.waiting[message.req] = std::move(command);
  session.link->Send(EncodeMessage(message));
}

template <typename C, typename Fill>
void RemoteTradeService::Forward(const std::shared_ptr<UserCommand>& command, Fill fill) {
  const auto& c = static_cast<const C&>(*command);
  Session* session = Find(c.user_key);
  // Only an account with a session goes remote; any other account goes to the wrapped simulator.
  if (!session) return Local(command);
  TradeMessage m;
  fill(c, m);
  Request(*session, std::move(m), command);
}

void RemoteTradeService::OnFuturesInsert(const std::shared_ptr<UserCommand>& command) {
  Forward<future::InsertOrder>(command, [](const future::InsertOrder& c, TradeMessage& m) {
    m.type = kInsertType;
    m.futures_order.push_back(c);
  });
}

void RemoteTradeService::OnFuturesCancel(const std::shared_ptr<UserCommand>& command) {
  Forward<future::CancelOrder>(command, [](const future::CancelOrder& c, TradeMessage& m) {
    m.type = kCancelType;
    m.order_id = c.order_id;
  });
}

void RemoteTradeService::OnSecuritiesInsert(const std::shared_ptr<UserCommand>& command) {
  Forward<security::InsertOrder>(command, [](const security::InsertOrder& c, TradeMessage& m) {
    m.type = kInsertType;
    m.securities_order.push_back(c);
  });
}

void RemoteTradeService::OnSecuritiesCancel(const std::shared_ptr<UserCommand>& command) {
  Forward<security::CancelOrder>(command, [](const security::CancelOrder& c, TradeMessage& m) {
    m.type = kCancelType;
    m.order_id = c.order_id;
  });
}

void RemoteTradeService::OnMarginRate(const std::shared_ptr<UserCommand>& command) {
  auto& c = static_cast<future::QueryMarginRate&>(*command);
  Session* session = Find(c.user_key);
  // Margin rates are asked of the server only for a futures session.
  if (!session || session->market != Market::kFutures) return Local(command);
  TradeMessage m;
  m.type = kMarginRateType;
  m.exchange_id = c.exchange_id;
  m.instrument_id = c.instrument_id;
  Request(*session, std::move(m), command);
}

void RemoteTradeService::Receive(const std::string& account, uint64_t generation,
                                 const std::string& text) {
  Session* session = Find(account);
  if (!session || session->generation != generation) return;
  // Text that does not decode as a message is ignored.
  auto message = DecodeMessage(text, nullptr);
  if (message) Handle(*session, *message);
}

void RemoteTradeService::Handle(Session& session, TradeMessage& m) {
  if (m.type == kRecordsType) {
    // The pages of a login's answer come before its reply: each one shows
    // the login is moving, so its time-out starts again.
    if (session.login) context_->RestartCommandTimeout(*session.login);
    ApplyRecords(m.records);
    // The server's trading day moved on: the account's books age with it.
    if (!m.trading_day.empty() && session.open) ApplyLogin(session, m.trading_day);
    return;
  }
  if (m.type != kReplyType) return;
  if (m.req == session.login_req) {
    session.login_req = 0;
    if (m.error_code != 0) {
      if (session.login) context_->FinishCommand(*session.login, m.error_code, m.error_text);
      session.login.reset();
      // A refused login is final: no reconnection.
      session.link->Close();
      if (session.logged_in) {
        // A login again after a drop: the account was trading. The session
        // stays to say so at each request; the link's callbacks are done.
        ++session.generation;
        session.open = false;
        session.refused = msg::ReloginRefusal(session.account, m.error_text);
        Notice(session, msg::kReloginRefused + m.error_text);
        // AfterApply throws this text from the next step.
        lost_.push_back(session.refused);
        return;
      }
      // A copy, because erasing destroys the session whose account field `account` would otherwise
      // refer to.
      const std::string account = session.account;
      sessions_.erase(account);
      return;
    }
    session.open = true;
    session.retry = kFirstRetry;
    ApplyLogin(session, m.trading_day);
    // The account's link is back, whether this session's own link dropped or
    // that of the session this login replaced.
    if (session.logged_in || session.said_dropped) Notice(session, msg::kReconnected);
    session.said_dropped = false;
    session.logged_in = true;
    if (session.login) context_->FinishCommand(*session.login);
    session.login.reset();
    return;
  }
  auto it = session.waiting.find(m.req);
  if (it == session.waiting.end()) return;
  std::shared_ptr<UserCommand> command = std::move(it->second);
  session.waiting.erase(it);
  // An insert's order id is copied to the command whatever the error code, so it may be empty.
  if (command->command_id == future::kInsertOrderId) {
    static_cast<future::InsertOrder&>(*command).order_id = m.order_id;
  } else if (command->command_id == security::kInsertOrderId) {
    static_cast<security::InsertOrder&>(*command).order_id = m.order_id;
  } else if (command->command_id == future::kQueryMarginRateId && m.error_code == 0) {
    // The rates are applied only when the request succeeded.
    ApplyMarginRate(session.account, m);
  }
  context_->FinishCommand(*command, m.error_code, m.error_text);
}

void RemoteTradeService::Dropped(const std::string& account, uint64_t generation,
                                 const std::string& reason) {
  Session* session = Find(account);
  if (!session || session->generation != generation) return;
  session->open = false;
  // Every request in flight fails; the server's answers to them cannot come over a new link.
  for (auto& [req, command] : session->waiting) {
    context_->FinishCommand(*command, kRemoteError, msg::kDisconnected);
  }
  session->waiting.clear();
  // A login that never succeeded ends its session, so the account's later commands go to the
  // wrapped simulator.
  if (!session->logged_in) {
    // The first login never succeeded: it fails, without retries.
    if (session->login) {
      context_->FinishCommand(*session->login, kRemoteError,
                              std::string(msg::kDisconnected) + " " + reason);
    }
    sessions_.erase(account);
    return;
  }
  Notice(*session, msg::kReconnecting + reason);
  // Each drop waits `retry` and then doubles it: delays d, 2d, 4d and so on, up to kLastRetry.
  const std::chrono::milliseconds delay = session->retry;
  session->retry = std::min(session->retry * 2, kLastRetry);
  session->timer = std::make_unique<boost::asio::steady_timer>(context_->IoContext(), delay);
  // The handler returns on an error, such as a cancel at Stop or the timer being replaced at the
  // next drop, or once the service has stopped. It reconnects only if the same session is still
  // current.
  session->timer->async_wait([this, account, generation](const boost::system::error_code& ec) {
    if (ec || !context_) return;
    Session* s = Find(account);
    if (s && s->generation == generation) Connect(*s);
  });
}

// Writes the account's login record as logged in and data ready, with the account key as user id
// and the server's trading day.
void RemoteTradeService::ApplyLogin(const Session& session, const std::string& trading_day) {
  if (session.market == Market::kSecurities) {
    auto login = std::make_shared<security::LoginContent>();
    login->user_key = session.account;
    login->user_id = session.account;
    login->logged_in = login->data_ready = true;
    login->trading_day = trading_day;
    context_->Apply(login->GetKey(), login);
    return;
  }
  auto login = std::make_shared<future::LoginContent>();
  login->user_key = session.account;
  login->user_id = session.account;
  login->logged_in = login->data_ready = true;
  login->trading_day = trading_day;
  context_->Apply(login->GetKey(), login);
}

void RemoteTradeService::ApplyMarginRate(const std::string& account, const TradeMessage& reply) {
  auto rate = std::make_shared<future::Rate>();
  rate->user_key = account;
  rate->exchange_id = reply.exchange_id;
  rate->instrument_id = reply.instrument_id;
  rate->long_margin_rate = reply.long_margin_rate;
  rate->short_margin_rate = reply.short_margin_rate;
  // The reply carries only the two rates, so margin is set to NaN.
  rate->margin = kNaN;
  context_->Apply(rate->GetKey(), rate);
}

// Always writes a futures notice, even for a securities account. Ids run "remote0", "remote1", and
// so on within one service.
void RemoteTradeService::Notice(const Session& session, const std::string& text) {
  auto notice = std::make_shared<future::Notice>();
  notice->user_key = session.account;
  notice->notice_id = "remote" + std::to_string(next_notice_++);
  notice->datetime = NowAsEpochNano();
  notice->content = text;
  context_->Apply(notice->GetKey(), notice);
}

void RemoteTradeService::ApplyRecords(RecordBatch& records) {
  // Needs at least one reader in the store. Futures positions, orders and trades are linked to the
  // instrument found under their symbol; if none is found, their instrument stays as it came.
  auto& instruments = context_->Store().readers.front()->Nodes<md::Instrument>();
  auto link = [&instruments](auto& record) {
    auto it = instruments.find(record.Symbol());
    if (it != instruments.end()) record.instrument = it->second;
  };
  auto apply = [this](auto& list, auto&& prepare) {
    for (auto& record : list) {
      prepare(record);
      using R = std::remove_reference_t<decltype(record)>;
      // The record is moved out of the batch, so the batch's records are left moved-from after
      // this call.
      auto shared = std::make_shared<R>(std::move(record));
      std::string key = shared->GetKey();
      context_->Apply(std::move(key), std::move(shared));
    }
  };
  auto none = [](auto&) {};
  apply(records.futures_accounts, none);
  apply(records.futures_positions, link);
  apply(records.futures_orders, link);
  apply(records.futures_trades, link);
  apply(records.futures_notices, none);
  apply(records.securities_accounts, none);
  apply(records.securities_positions, none);
  apply(records.securities_orders, none);
  apply(records.securities_trades, none);
}

}  // namespace vexa::remote
