#include "vexa/trade_server/trade_desk.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "login_guard.h"
#include "market_hours.h"
#include "printable_text.h"
#include "quote_pulse.h"
#include "vexa/base/civil_date.h"
#include "vexa/base/time.h"
#include "vexa/commands/subscribe_commands.h"
#include "vexa/engine/lkapi.h"
#include "vexa/engine/lkapi_options.h"
#include "vexa/identity/orbel_id.h"
#include "vexa/market/product_table.h"
#include "vexa/market/tick_round.h"
#include "vexa/market/trading_calendar.h"
#include "vexa/records/md.h"
#include "vexa/remote/remote_messages.h"
#include "vexa/simulator/sim_messages.h"
#include "vexa/trading/sim_restore.h"
#include "vexa/trading/sim_trade_service.h"
#include "vexa/trading/trading_time.h"

namespace vexa::trade_server {
namespace {

constexpr int32_t kRefused = 1;
constexpr const char* kCallbackId = "trade-desk";
constexpr const char* kSecuritiesSuffix = "-sim-securities";

// Joins the broker id and the user name in the key of a counter account; no
// login name may hold it (see HasControlCharacter), so no identity account
// can take a counter account's key.
constexpr char kCounterKeySeparator = '\x1f';

// The account a user may log in to on a market.
std::string AccountOfUser(const std::string& user_id, remote::Market market) {
  return market == remote::Market::kSecurities ? user_id + kSecuritiesSuffix : user_id;
}

// The C0 control characters and DEL.
bool HasControlCharacter(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) == 0x7f;
  });
}

// The key of the account a valid login opens.
std::string AccountKey(const remote::TradeMessage& login) {
  if (login.login_kind != remote::kCounterLogin) return login.account;
  return login.broker_id + kCounterKeySeparator + login.account;
}

// The longest order id a client may give: far beyond any client's ids, and
// no record key of unbounded size in the journal.
constexpr size_t kMaxOrderIdBytes = 128;

// Why a client's order id cannot key its order in the journal; empty when
// it can.
std::string OrderIdFault(const std::string& order_id) {
  if (order_id.size() > kMaxOrderIdBytes || HasControlCharacter(order_id)) {
    return remote::msg::kBadOrderId + std::to_string(kMaxOrderIdBytes);
  }
  return {};
}

// The only force-close code a client's futures order may carry: not a
// forced close (the server closes no position by force).
constexpr uint8_t kNotForceClose = 1;

// The simulator's refusal of a futures order whose record the journal
// could not read back (a direction or offset beyond its table, a negative
// volume): refused before the simulator makes that record, with the
// simulator's own text. Null when every field fits a record.
const char* UnrecordableField(const future::InsertOrder& order) {
  if (!remote::RecordHolds(order.direction)) return simulator::msg::kBadDirection;
  if (!remote::RecordHolds(order.offset)) return simulator::msg::kBadOffset;
  if (order.volume < 0) return simulator::msg::kBadVolume;
  return nullptr;
}

// The instruments each book trades, by product class: the simulator trades
// futures and options, a stock book stocks, funds and bonds.
constexpr md::ProductClass kFuturesClasses[] = {md::ProductClass::kFuture,
                                                md::ProductClass::kOption};
constexpr md::ProductClass kSecuritiesClasses[] = {
    md::ProductClass::kStock, md::ProductClass::kFund, md::ProductClass::kBond};

bool BookTrades(remote::Market market, md::ProductClass product_class) {
  const std::span<const md::ProductClass> classes =
      market == remote::Market::kFutures ? std::span<const md::ProductClass>(kFuturesClasses)
                                         : std::span<const md::ProductClass>(kSecuritiesClasses);
  return std::find(classes.begin(), classes.end(), product_class) != classes.end();
}

// The symbol of an option's underlying; empty for any other instrument.
std::string UnderlyingOf(const md::Instrument& ins) {
  if (ins.ProductClass() != md::ProductClass::kOption) return {};
  return ins.Info().underlying_symbol;
}

// Sets the account fields of every record of `batch` to `name`.
void Rename(remote::RecordBatch& batch, const std::string& name) {
  batch.ForEachRecordList([&name](auto& list) {
    for (auto& record : list) {
      record.user_key = name;
      if constexpr (requires { record.user_id; }) record.user_id = name;
    }
  });
}

// The margin rate of an instrument, of price x volume multiple: the
// catalogue's, else the one its per-lot margin at the previous settlement
// (or the last price) implies; NaN when neither is known.
double MarginRatioOf(const md::Instrument& ins) {
  if (ins.Info().margin_ratio > 0) return ins.Info().margin_ratio;
  double price = ins.pre_settlement;
  if (!(price > 0) || !std::isfinite(price)) price = ins.last_price;
  const double value = price * ins.VolumeMultiple();
  const double per_lot = ins.MarginPerLot();
  if (!(value > 0) || !std::isfinite(per_lot) || !(per_lot > 0)) return kNaN;
  return per_lot / value;
}

// The stock book's view of an instrument's quote; a limit that is not a
// positive price is not known. Orders trade at its prices, taken to the tick
// as the futures simulator takes them. The close before today is the
// quote's previous close when the quote is of today's trading day, else its
// last price (the quote is then the last of an earlier day).
StockQuote StockQuoteOf(const md::Instrument& ins, bool trading, bool of_today) {
  auto limit = [](double price) { return std::isfinite(price) && price > 0 ? price : kNaN; };
  auto on_tick = [&ins](double price) {
    return market::RoundToTick(price, ins.PriceTick(), ins.PriceDecs());
  };
  return {.bid = on_tick(ins.bid_price[0]),
          .ask = on_tick(ins.ask_price[0]),
          .last = on_tick(ins.last_price),
          .close_before_today = on_tick(of_today ? ins.pre_close : ins.last_price),
          .lower_limit = limit(ins.lower_limit),
          .upper_limit = limit(ins.upper_limit),
          .price_tick = ins.PriceTick(),
          .trading = trading};
}

}  // namespace

TradeDesk::TradeDesk(std::shared_ptr<TradeJournal> journal, TokenCheck check, Send send)
    : journal_(std::move(journal)),
      check_(std::move(check)),
      send_(std::move(send)),
      guard_(std::make_unique<LoginGuard>()) {}

TradeDesk::~TradeDesk() = default;

// Collects the futures records of the accounts the desk opened that changed
// since the last flush, in the order they first changed, and at the flush
// takes the state each one ended in (a record may change several times in
// one step: an insert and its cancel, two fills of one position), with the
// ids made by the simulator turned unique across runs.
template <typename R>
class TradeDesk::Capture {
 public:
  static void Watch(TradeDesk& desk, std::vector<R> remote::RecordBatch::*list) {
    auto view = desk.context_->Store().CreateView<R>([&desk](const auto& record) {
      return desk.futures_open_.count(static_cast<std::string>(record->user_key)) > 0;
    });
    auto nodes = std::make_shared<std::vector<std::shared_ptr<ContentNode<R>>>>();
    auto add = [&desk, nodes](const std::shared_ptr<ContentNode<R>>& node) {
      // A node is reported at each of its changes, and as inserted and updated.
      if (desk.captured_.insert(node.get()).second) nodes->push_back(node);
    };
    view->AddInsertCallback(kCallbackId, add);
    view->AddUpdateCallback(kCallbackId, [add](auto node, bool) { add(node); });
    desk.views_.push_back(view);
    desk.collect_.push_back([&desk, nodes, list] {
      for (const auto& node : *nodes) {
        if (!node->latest) continue;
        R copy = *node->latest;
        desk.Rekey(copy);
        (desk.changed_[static_cast<std::string>(copy.user_key)].*list).push_back(std::move(copy));
      }
      nodes->clear();
    });
  }
};

void TradeDesk::Start(EngineContext& context) {
  context_ = &context;
  // The exchange calendar of the package data, as the simulator's.
  const std::string run_path = RunPathOf(context.Options());
  calendar_ = std::make_shared<const market::TradingCalendar>(
      run_path.empty() ? market::TradingCalendar()
                       : market::TradingCalendar(market::LoadProductTable(run_path)));
  hours_ = std::make_unique<MarketHours>(calendar_);
  boot_ = journal_->NextBoot();
  day_ = TradingDayNumber();
  day_end_ = hours_->TradingDayEnd(NowAsEpochNano());
  futures_day_ = trading::SimTradeService::TradingDayOf(NowAsEpochNano(), *calendar_);
  Capture<future::Account>::Watch(*this, &remote::RecordBatch::futures_accounts);
  Capture<future::Position>::Watch(*this, &remote::RecordBatch::futures_positions);
  Capture<future::Order>::Watch(*this, &remote::RecordBatch::futures_orders);
  Capture<future::Trade>::Watch(*this, &remote::RecordBatch::futures_trades);
  Capture<future::Notice>::Watch(*this, &remote::RecordBatch::futures_notices);
}

void TradeDesk::Stop() {
  views_.clear();
  collect_.clear();
  context_ = nullptr;
}

void TradeDesk::Rekey(future::Trade& t) const {
  t.exchange_trade_id = BootPrefix() + t.exchange_trade_id;
}

void TradeDesk::Rekey(future::Notice& n) const {
  n.notice_id = BootPrefix() + n.notice_id;
}

void TradeDesk::Rekey(future::Position& p) const {
  p.unit_id = 0;
}

std::string TradeDesk::BootPrefix() const {
  return "b" + std::to_string(boot_) + "-";
}

std::string TradeDesk::NextOrderId() {
  return BootPrefix() + std::to_string(next_order_++);
}

bool TradeDesk::IsServerOrderId(const std::string& order_id) {
  if (order_id.size() < 3 || order_id[0] != 'b') return false;
  size_t i = 1;
  while (i < order_id.size() && std::isdigit(static_cast<unsigned char>(order_id[i]))) ++i;
  return i > 1 && i < order_id.size() && order_id[i] == '-';
}

int64_t TradeDesk::TradingDayNumber() const {
  return hours_->TradingDayOf(NowAsEpochNano());
}

bool TradeDesk::OfToday(const md::Instrument& ins) const {
  return hours_->TradingDayOf(ins.datetime) == TradingDayNumber();
}

std::string TradeDesk::TradingDay(remote::Market market) const {
  if (market != remote::Market::kFutures) {
    return CompactDate(static_cast<int32_t>(TradingDayNumber()));
  }
  const int64_t midnight = trading::SimTradeService::TradingDayOf(NowAsEpochNano(), *calendar_);
  return CompactDate(LocalDayOf(midnight));
}

void TradeDesk::OnMessage(uint64_t session, std::string text) {
  inbox_.emplace_back(session, std::move(text));
}

void TradeDesk::OnClose(uint64_t session) {
  // Requests of a gone session that no step took yet are not served: a login
  // would read the whole account for no one.
  std::erase_if(inbox_, [session](const auto& queued) { return queued.first == session; });
  held_requests_.erase(session);
  guard_->Forget(session);
  open_.erase(open_.lower_bound({session, std::numeric_limits<int64_t>::min()}),
              open_.upper_bound({session, std::numeric_limits<int64_t>::max()}));
  sessions_.erase(session);
  std::erase_if(snapshots_, [session](const Snapshot& s) { return s.session == session; });
  for (auto& [key, logins] : restoring_) {
    std::erase_if(logins, [session](const auto& login) { return login.first == session; });
  }
}

bool TradeDesk::UnderWay(uint64_t session) const {
  if (held_requests_.count(session) && !guard_->WaitsFromFailedAddress(session)) return true;
  auto open = open_.lower_bound({session, std::numeric_limits<int64_t>::min()});
  if (open != open_.end() && open->first.first == session) return true;
  return std::any_of(inbox_.begin(), inbox_.end(),
                     [session](const auto& queued) { return queued.first == session; });
}

bool TradeDesk::Poll(EngineContext& /*context*/) {
  bool worked = pulse_ && pulse_->Expire();
  // A snapshot with pages to send, or a journal being read, keeps the
  // engine from waiting for input.
  worked = std::any_of(snapshots_.begin(), snapshots_.end(),
                       [this](const Snapshot& s) { return Ready(s); }) ||
           worked;
  worked = ReadJournals() || worked;
  worked = ReleaseHeld() || worked;
  if (!closing_calls_.empty()) {
    const size_t calls = closing_calls_.size();
    MatchClosingCalls(NowAsEpochNano());
    worked = closing_calls_.size() != calls || worked;
  }
  if (const int64_t now = NowAsEpochNano(); now >= day_end_) {
    for (auto& [key, book] : books_) book->EndDayOrders(day_end_);
    day_end_ = hours_->TradingDayEnd(now);
    DrainBooks();
    worked = true;
  }
  if (const int64_t day = trading::SimTradeService::TradingDayOf(NowAsEpochNano(), *calendar_);
      day != futures_day_) {
    futures_day_ = day;
    futures_day_moved_ = true;
    worked = true;
  }
  if (const int64_t day = TradingDayNumber(); day != day_) {
    day_ = day;
    for (auto& [key, book] : books_) book->RollDay();
    DrainBooks();
    worked = true;
  }
  while (!inbox_.empty()) {
    auto [session, text] = std::move(inbox_.front());
    inbox_.pop_front();
    Handle(session, text);
    worked = true;
  }
  return worked;
}

void TradeDesk::Handle(uint64_t session, const std::string& text, bool paused) {
  // A session waiting for a login's pause keeps its requests in order.
  if (auto held = held_requests_.find(session); held != held_requests_.end()) {
    held->second.push_back(text);
    return;
  }
  std::string error;
  remote::TradeMessage unread;  // answers a malformed request under its id, when readable
  auto message = remote::DecodeMessage(text, &error, &unread.req);
  if (!message) {
    Answer(session, unread, kRefused, std::string(remote::msg::kBadMessage) + " " + error);
    return;
  }
  remote::TradeMessage& m = *message;
  if (m.type == remote::kLoginType && !paused && HoldCounterLogin(session, m, text)) return;
  open_[{session, m.req}].push_back(m);
  if (m.type == remote::kLoginType) return Login(session, m);
  // A request names the market and the account of one of the session's
  // logins: a securities request on a futures login is not logged in.
  const std::string* login = KeyOf(session, m);
  if (login == nullptr) return Answer(session, m, kRefused, remote::msg::kNotLoggedIn);
  const std::string key = *login;
  if (m.type == remote::kInsertType) return Insert(session, m, key);
  if (m.type == remote::kCancelType) return Cancel(session, m, key);
  if (m.type == remote::kMarginRateType) return MarginRate(session, m);
  Answer(session, m, kRefused, remote::msg::kBadMessage);
}

void TradeDesk::Close(uint64_t session, const remote::TradeMessage& request) {
  auto open = open_.find({session, request.req});
  if (open == open_.end()) return;
  open->second.pop_front();
  if (open->second.empty()) open_.erase(open);
}

void TradeDesk::Answer(uint64_t session, const remote::TradeMessage& request, int32_t error_code,
                       const std::string& error_text, const std::string& order_id) {
  Close(session, request);
  replies_.push_back(Answered(session, request, error_code, error_text, order_id));
}

TradeDesk::Reply TradeDesk::Answered(uint64_t session, const remote::TradeMessage& request,
                                     int32_t error_code, const std::string& error_text,
                                     const std::string& order_id) const {
  Reply reply{session, {}, error_code == 0};
  reply.message.type = remote::kReplyType;
  reply.message.req = request.req;
  reply.message.market = request.market;
  reply.message.account = request.account;
  reply.message.error_code = error_code;
  reply.message.error_text = error_text;
  reply.message.order_id = order_id;
  if (request.type == remote::kLoginType && error_code == 0)
    reply.message.trading_day = TradingDay(request.market);
  return reply;
}

bool TradeDesk::HoldCounterLogin(uint64_t session, const remote::TradeMessage& m,
                                 const std::string& text) {
  if (m.login_kind != remote::kCounterLogin || !counter_check_) return false;
  const std::string account = AccountKey(m);
  if (!guard_->MustWait(session, account, std::chrono::steady_clock::now())) return false;
  guard_->Wait(session, account, SessionAddress(session));
  held_requests_[session] = {text};
  if (held_) held_(session, true);
  return true;
}

bool TradeDesk::ReleaseHeld() {
  if (!guard_->Waiting()) return false;
  bool worked = false;
  for (const uint64_t session : guard_->Due(std::chrono::steady_clock::now())) {
    auto held = held_requests_.extract(session);
    if (held.empty()) continue;
    std::deque<std::string> texts = std::move(held.mapped());
    worked = true;
    // The login first, its turn come; then the requests that waited behind
    // it, until one is held again (the rest then wait behind that).
    for (bool first = true; !texts.empty(); first = false) {
      const std::string text = std::move(texts.front());
      texts.pop_front();
      Handle(session, text, first);
      if (auto again = held_requests_.find(session); again != held_requests_.end()) {
        for (std::string& rest : texts) again->second.push_back(std::move(rest));
        texts.clear();
      }
    }
    if (!held_requests_.count(session) && held_) held_(session, false);
  }
  return worked;
}

void TradeDesk::CountCounterLogin(uint64_t session, const remote::TradeMessage& m, bool valid) {
  const std::string key = AccountKey(m);
  const std::string address = SessionAddress(session);
  if (valid) return guard_->Succeeded(session, key, address);
  const LoginGuard::Streaks streaks =
      guard_->Failed(session, key, address, std::chrono::steady_clock::now());
  if (!log_) return;
  // The names as the client gave them, cut short, with the characters that
  // would turn the line around escaped (control characters are refused:
  // see LoginRefusal); the password never.
  constexpr size_t kLoggedNameBytes = 64;
  log_("counter login refused: broker " + Printable(m.broker_id.substr(0, kLoggedNameBytes)) +
       ", user " + Printable(m.account.substr(0, kLoggedNameBytes)) + ", connection " +
       std::to_string(session) + ", failures in a row: " + std::to_string(streaks.session) +
       " on the connection, " + std::to_string(streaks.account) + " on the account");
}

std::string TradeDesk::SessionAddress(uint64_t session) const {
  return address_of_ ? address_of_(session) : std::string();
}

const char* TradeDesk::LoginRefusal(const remote::TradeMessage& m) const {
  if (HasControlCharacter(m.account) || HasControlCharacter(m.user_id) ||
      HasControlCharacter(m.broker_id)) {
    return remote::msg::kBadMessage;
  }
  if (m.login_kind == remote::kCounterLogin) {
    if (m.market != remote::Market::kFutures) return remote::msg::kBadMessage;
    const bool valid = counter_check_ && counter_check_(m.broker_id, m.account, m.password);
    return valid ? nullptr : remote::msg::kBadCounterPassword;
  }
  if (!check_(m.token, m.user_id)) return remote::msg::kBadToken;
  if (m.account != AccountOfUser(m.user_id, m.market)) return remote::msg::kWrongAccount;
  return nullptr;
}

void TradeDesk::Login(uint64_t session, remote::TradeMessage& m) {
  const char* refusal = LoginRefusal(m);
  if (m.login_kind == remote::kCounterLogin && counter_check_ &&
      (refusal == nullptr || refusal == remote::msg::kBadCounterPassword)) {
    CountCounterLogin(session, m, refusal == nullptr);
  }
  if (refusal) return Answer(session, m, kRefused, refusal);
  const std::string key = AccountKey(m);
  if (AccountFull(key, session)) {
    return Answer(session, m, kRefused,
                  remote::msg::kTooManyAccountSessions + std::to_string(kMostSessionsPerAccount));
  }
  if (logged_in_) logged_in_(session);
  if (unreadable_.count(key)) return Answer(session, m, kRefused, remote::msg::kAccountUnreadable);
  const bool securities = m.market == remote::Market::kSecurities;
  // A login while the account is being restored waits for it: until then
  // the simulator or the book does not hold the account's positions.
  if (auto restoring = restoring_.find(key); restoring != restoring_.end()) {
    return restoring->second.push_back({session, m});
  }
  if (securities ? books_.count(key) > 0 : futures_open_.count(key) > 0) {
    return Attach(session, m, key);
  }
  // Open before the login runs, so that the views take its first records.
  if (!securities) futures_open_.insert(key);
  restoring_[key].push_back({session, m});
  Reading& reading = reading_[key];
  reading.cursor = journal_->Begin();
  if (securities) reading.book = std::make_unique<StockBook>(key);
}

void TradeDesk::Reading::Take(remote::RecordBatch& page, std::set<std::string>& order_ids) {
  read_any = read_any || !page.Empty();
  if (!page.futures_accounts.empty()) account = std::move(page.futures_accounts.back());
  for (future::Position& p : page.futures_positions) {
    symbols.insert(p.Symbol());
    positions.push_back(std::move(p));
  }
  for (future::Order& o : page.futures_orders) {
    order_ids.insert(o.order_id);
    if (o.status == future::OrderStatus::kAlive) alive.push_back(std::move(o));
  }
  for (future::Trade& t : page.futures_trades) {
    const bool opened_lot = t.offset == future::Offset::kOpen && symbols.count(t.Symbol()) > 0;
    if (!latest || t.trade_date_time >= latest->trade_date_time) {
      latest = t;
      latest_in_opening = opened_lot;
    }
    if (opened_lot) opening.push_back(std::move(t));
  }
}

bool TradeDesk::ReadJournals() {
  std::size_t read = 0;
  for (auto it = reading_.begin(); it != reading_.end() && read < kStepBytes;) {
    Reading& reading = it->second;
    while (!reading.cursor.done && read < kStepBytes) {
      remote::RecordBatch page = journal_->LoadPage(it->first, reading.cursor, kPageBytes, &read);
      if (reading.book) {
        reading.saved_account = reading.saved_account || !page.securities_accounts.empty();
        reading.read_any = reading.read_any || !page.Empty();
        reading.book->TakeSaved(page, static_cast<int32_t>(TradingDayNumber()));
      } else {
        reading.Take(page, earlier_orders_[it->first]);
      }
    }
    if (!reading.cursor.done) break;
    auto done = reading_.extract(it++);
    if (done.mapped().Whole()) {
      Restore(done.key(), std::move(done.mapped()));
    } else {
      RefuseUnreadable(done.key());
    }
  }
  return !reading_.empty() || read > 0;
}

bool TradeDesk::Reading::Whole() const {
  // Records without the account's own record: it was lost, not never made.
  const bool account_lost = read_any && (book ? !saved_account : !account);
  return cursor.unreadable == 0 && !account_lost;
}

void TradeDesk::RefuseUnreadable(const std::string& key) {
  unreadable_.insert(key);
  futures_open_.erase(key);
  earlier_orders_.erase(key);
  auto waiting = restoring_.extract(key);
  if (waiting.empty()) return;
  for (auto& [session, m] : waiting.mapped()) {
    Answer(session, m, kRefused, remote::msg::kAccountUnreadable);
  }
}

void TradeDesk::RestoreBook(const std::string& key, Reading saved) {
  auto& book = books_[key];
  if (saved.saved_account) {
    saved.book->EndRestore();
    book = std::move(saved.book);
  } else {
    book = std::make_unique<StockBook>(key);
  }
  DrainBooks();
  // The held securities are valued at their quotes from the start, not at
  // the prices the journal kept: their quotes first, then the logins.
  WithQuotes(book->HeldSymbols(), [this, key] {
    const int64_t now = NowAsEpochNano();
    StockBook& restored = BookOf(key);
    for (const std::string& symbol : restored.HeldSymbols()) {
      if (const md::Instrument* ins = QuoteRecord(symbol)) {
        restored.OnQuote(symbol, BookQuote(symbol, *ins, now), now);
      }
    }
    DrainBooks();
    auto waiting = restoring_.extract(key);
    for (auto& [session, m] : waiting.mapped()) Attach(session, m, key);
  });
}

void TradeDesk::Restore(const std::string& key, Reading saved) {
  if (saved.book) return RestoreBook(key, std::move(saved));
  CloseStaleOrders(key, saved.alive);
  std::shared_ptr<future::ReqLogin> login;
  std::vector<std::string> held;  // symbols of the saved positions
  if (!saved.account) {
    login = std::make_shared<future::ReqLogin>(key);
  } else {
    auto restoring = std::make_shared<trading::RestoringLogin>(key);
    restoring->saved.account = std::move(*saved.account);
    restoring->saved.positions = std::move(saved.positions);
    // What the restore reads of the trades: the lots of the positions, and
    // the time of the last one.
    restoring->saved.trades = std::move(saved.opening);
    if (saved.latest && !saved.latest_in_opening) {
      restoring->saved.trades.push_back(std::move(*saved.latest));
    }
    for (const future::Position& p : restoring->saved.positions) {
      if (p.VolumeLong() + p.VolumeShort() > 0) held.push_back(p.Symbol());
    }
    login = std::move(restoring);
  }
  login->backend = future::kBackendLocalSim;
  login->user_name = key;
  // The saved positions are valued with their instruments: quotes first.
  WithQuotes(std::move(held), [this, key, login] {
    context_->Api().AsyncRequest<future::ReqLogin>(login, [this, key](auto done) {
      auto waiting = restoring_.extract(key);
      if (done->error_code != 0) futures_open_.erase(key);
      for (auto& [session, m] : waiting.mapped()) {
        if (done->error_code != 0) {
          Answer(session, m, done->error_code, done->error_text);
        } else {
          Attach(session, m, key);
        }
      }
    });
  });
}

void TradeDesk::CloseStaleOrders(const std::string& account,
                                 const std::vector<future::Order>& saved) {
  for (future::Order order : saved) {
    if (order.status != future::OrderStatus::kAlive) continue;
    order.status = future::OrderStatus::kFinished;
    order.last_msg = remote::msg::kClosedByRestart;
    changed_[account].futures_orders.push_back(std::move(order));
  }
}

void TradeDesk::Attach(uint64_t session, const remote::TradeMessage& request,
                       const std::string& key) {
  Close(session, request);
  sessions_[session].accounts[{request.market, request.account}] = key;
  names_[key] = request.account;
  Reply reply = Answered(session, request, 0, {});
  // A login again while the session's snapshot of the account is on its
  // way joins it: the records sent so far were pushed on as they changed.
  auto same = std::find_if(snapshots_.begin(), snapshots_.end(),
                           [&](const Snapshot& s) { return s.session == session && s.key == key; });
  if (same != snapshots_.end()) return same->replies.push_back(std::move(reply));
  snapshots_.push_back({session, key, journal_->Begin(), {}});
  snapshots_.back().replies.push_back(std::move(reply));
}

bool TradeDesk::Ready(const Snapshot& snapshot) const {
  return !queued_ || queued_(snapshot.session) < kQueueBytes;
}

void TradeDesk::SendSnapshots() {
  std::size_t built = 0;
  for (size_t turns = snapshots_.size(); turns > 0 && built < kStepBytes; --turns) {
    Snapshot snapshot = std::move(snapshots_.front());
    snapshots_.pop_front();
    if (!Ready(snapshot)) {
      snapshots_.push_back(std::move(snapshot));
      continue;
    }
    remote::TradeMessage page;
    page.type = remote::kRecordsType;
    page.account = names_.at(snapshot.key);
    page.records =
        Named(snapshot.key, journal_->LoadPage(snapshot.key, snapshot.cursor, kPageBytes));
    if (!page.records.Empty()) {
      const std::string text = remote::EncodeMessage(page);
      built += text.size();
      send_(snapshot.session, text);
    }
    if (!snapshot.cursor.done) {
      snapshots_.push_back(std::move(snapshot));
      continue;
    }
    if (snapshot.cursor.unreadable > 0) Unattach(snapshot);
    for (Reply& reply : snapshot.replies) replies_.push_back(std::move(reply));
  }
}

void TradeDesk::Unattach(Snapshot& snapshot) {
  auto session = sessions_.find(snapshot.session);
  if (session != sessions_.end()) {
    std::erase_if(session->second.accounts,
                  [&snapshot](const auto& login) { return login.second == snapshot.key; });
  }
  for (Reply& reply : snapshot.replies) {
    reply.message.error_code = kRefused;
    reply.message.error_text = remote::msg::kAccountUnreadable;
    reply.message.trading_day.clear();
    reply.acknowledges = false;
  }
}

remote::RecordBatch TradeDesk::Named(const std::string& key, remote::RecordBatch batch) const {
  auto name = names_.find(key);
  if (name != names_.end() && name->second != key) Rename(batch, name->second);
  return batch;
}

void TradeDesk::JudgeSessionsByQuotes(std::chrono::milliseconds patience) {
  pulse_ = std::make_unique<QuotePulse>(patience);
}

void TradeDesk::WhenTrading(remote::Market market, const std::string& symbol,
                            std::function<void()> then,
                            std::function<void(const std::string&)> failed) {
  if (!pulse_) return then();
  // Outside the instrument's sessions by the desk's own clock no quote
  // moves to show it trading, so none is waited for and the order is
  // answered at once: a securities book takes it (it rests a limit order
  // until the next session and refuses a market order, as without a
  // market-data server); a futures order is refused.
  const md::Instrument* ins = QuoteRecord(symbol);
  // An expired contract trades no more whatever the market shows: the book
  // refuses it with its own reason.
  if (ins != nullptr && ins->expired) return then();
  if (ins != nullptr && !hours_->Open(symbol, *ins, NowAsEpochNano())) {
    if (market == remote::Market::kSecurities) return then();
    return failed(remote::msg::kMarketNotTrading);
  }
  if (MarketClockShowsTrading(symbol)) return then();
  pulse_->WhenLive(
      symbol,
      [this, symbol, then, failed] {
        const md::Instrument* ins = QuoteRecord(symbol);
        if (ins == nullptr || !trading::InTradingTime(ins->TradingTime(), ins->datetime)) {
          return failed(remote::msg::kMarketNotTrading);
        }
        then();
      },
      [this, symbol, then, failed] {
        if (MarketClockShowsTrading(symbol)) return then();
        failed(remote::msg::kMarketNotTrading);
      });
}

bool TradeDesk::MarketClockShowsTrading(const std::string& symbol) {
  const std::optional<int64_t> market_now = context_->MdServerNow();
  const md::Instrument* ins = QuoteRecord(symbol);
  return market_now && ins != nullptr && hours_->Trades(symbol, *ins, *market_now);
}

StockQuote TradeDesk::BookQuote(const std::string& symbol, const md::Instrument& ins, int64_t now) {
  const std::optional<int64_t> call = hours_->ClosingCallEnd(symbol, ins, now);
  if (call) closing_calls_[symbol] = *call;
  return StockQuoteOf(ins, !call && hours_->Trades(symbol, ins, now), OfToday(ins));
}

void TradeDesk::MatchClosingCalls(int64_t now) {
  for (auto it = closing_calls_.begin(); it != closing_calls_.end();) {
    const auto [symbol, end] = *it;
    if (end > now) {
      ++it;
      continue;
    }
    it = closing_calls_.erase(it);
    const md::Instrument* ins = QuoteRecord(symbol);
    if (ins == nullptr) continue;
    // One price on both sides: every working order meets it.
    StockQuote call = StockQuoteOf(*ins, true, OfToday(*ins));
    call.bid = call.ask = call.last;
    for (auto& [key, book] : books_) book->OnQuote(symbol, call, end);
  }
  DrainBooks();
}

StockBook& TradeDesk::BookOf(const std::string& account) {
  return *books_.at(account);
}

void TradeDesk::DrainBooks() {
  for (auto& [key, book] : books_) {
    remote::RecordBatch changed = book->Drain();
    if (!changed.Empty()) changed_[key].Append(changed);
  }
}

const md::Instrument* TradeDesk::QuoteRecord(const std::string& symbol) const {
  auto& nodes = context_->Store().readers.front()->Nodes<md::Instrument>();
  auto it = nodes.find(symbol);
  return it == nodes.end() || !it->second->latest ? nullptr : it->second->latest.get();
}

void TradeDesk::WithQuote(const std::string& symbol, std::function<void()> then,
                          std::function<void(const std::string&)> failed) {
  if (quoted_.count(symbol) && QuoteRecord(symbol)) return then();
  auto info = std::make_shared<md::SubscribeObjectInfo>();
  info->request_id = "desk-info-" + std::to_string(next_order_);
  info->symbols = {symbol};
  context_->Api().AsyncRequest<md::SubscribeObjectInfo>(
      info, [this, symbol, then, failed](auto done) {
        // Closing, the engine answers its pending commands after the desk
        // stopped: nothing is left to do with them.
        if (context_ == nullptr) return;
        auto& nodes = context_->Store().readers.front()->Nodes<md::Instrument>();
        auto it = nodes.find(symbol);
        if (done->error_code != 0 || it == nodes.end())
          return failed(remote::msg::kUnknownSymbol + symbol);
        auto quote = std::make_shared<md::SubscribeQuote>();
        quote->request_id = "desk-quote-" + std::to_string(next_order_);
        quote->instruments.insert(it->second);
        context_->Api().AsyncRequest<md::SubscribeQuote>(
            quote, [this, symbol, then, failed](auto subscribed) {
              if (context_ == nullptr) return;
              if (subscribed->error_code != 0) {
                return failed(remote::msg::kQuoteFailed + subscribed->error_text);
              }
              quoted_.insert(symbol);
              const md::Instrument* ins = QuoteRecord(symbol);
              if (pulse_) pulse_->Subscribed(symbol, ins ? ins->datetime : 0);
              // An option is worth what its underlying's market price makes
              // it (its margin when written, its exercise at expiry): that
              // quote is in before the option is traded or restored, whoever
              // holds the underlying.
              const std::string underlying = ins != nullptr ? UnderlyingOf(*ins) : std::string();
              if (underlying.empty()) return then();
              WithQuote(underlying, then, [then](const std::string& /*reason*/) { then(); });
            });
      });
}

void TradeDesk::WithQuotes(std::vector<std::string> symbols, std::function<void()> then) {
  if (symbols.empty()) return then();
  const std::string symbol = symbols.back();
  symbols.pop_back();
  auto next = [this, symbols, then] { WithQuotes(symbols, then); };
  // A symbol without a quote does not hold the others up.
  WithQuote(symbol, next, [next](const std::string& /*reason*/) { next(); });
}

void TradeDesk::Insert(uint64_t session, remote::TradeMessage& m, const std::string& key) {
  auto fail = [this, session, m](const std::string& reason) {
    Answer(session, m, kRefused, reason);
  };
  if (m.market == remote::Market::kFutures && m.futures_order.size() == 1) {
    auto order = std::make_shared<future::InsertOrder>(m.futures_order.front());
    order->user_key = key;
    if (const std::string fault = OrderIdFault(order->order_id); !fault.empty()) return fail(fault);
    if (IsServerOrderId(order->order_id)) return fail(remote::msg::kReservedOrderId);
    // The simulator knows the orders of this run only: an id of an earlier
    // run would replace that order in the journal.
    if (earlier_orders_[key].count(order->order_id)) return fail(simulator::msg::kDuplicateOrderId);
    if (order->force_close != kNotForceClose) return fail(remote::msg::kBadForceClose);
    // Not the totals of the units (kTotalsUnit), nor beyond the last unit.
    if (order->unit_id < 0 || order->unit_id > TradingUnitService::kLastUnit) {
      return fail(remote::msg::kBadUnit + std::to_string(TradingUnitService::kLastUnit));
    }
    if (const char* fault = UnrecordableField(*order)) return fail(fault);
    if (order->order_id.empty()) order->order_id = NextOrderId();
    const std::string symbol = order->exchange_id + "." + order->instrument_id;
    auto place = [this, session, m, key, order] {
      inserting_[{key, order->order_id}] = {session, m};
      context_->Api().AsyncRequest<future::InsertOrder>(order, [this, session, m, key](auto done) {
        auto inserting = inserting_.extract({key, done->order_id});
        Answer(session, m, done->error_code, done->error_text, done->order_id);
        replies_.back().journaled = !inserting.empty() && inserting.mapped().journaled;
      });
    };
    WithQuote(symbol, InBook(remote::Market::kFutures, symbol, place, fail), fail);
    return;
  }
  if (m.market == remote::Market::kSecurities && m.securities_order.size() == 1) {
    auto order = std::make_shared<security::InsertOrder>(m.securities_order.front());
    order->user_key = key;
    if (const std::string fault = OrderIdFault(order->order_id); !fault.empty()) return fail(fault);
    if (IsServerOrderId(order->order_id)) return fail(remote::msg::kReservedOrderId);
    if (order->order_id.empty()) order->order_id = NextOrderId();
    const std::string symbol = order->exchange_id + "." + order->instrument_id;
    auto place = [this, session, m, key, order, symbol] {
      const md::Instrument* ins = QuoteRecord(symbol);
      const int64_t now = NowAsEpochNano();
      const StockQuote quote = BookQuote(symbol, *ins, now);
      const char* error = BookOf(key).Insert(*order, &quote, now);
      DrainBooks();
      Answer(session, m, error ? kRefused : 0, error ? error : "", order->order_id);
    };
    WithQuote(symbol, InBook(remote::Market::kSecurities, symbol, place, fail), fail);
    return;
  }
  fail(remote::msg::kBadMessage);
}

std::function<void()> TradeDesk::InBook(remote::Market market, const std::string& symbol,
                                        std::function<void()> place,
                                        std::function<void(const std::string&)> fail) {
  return [this, market, symbol, place = std::move(place), fail = std::move(fail)] {
    const md::Instrument* ins = QuoteRecord(symbol);
    if (ins == nullptr || !BookTrades(market, ins->ProductClass())) {
      return fail((market == remote::Market::kFutures ? simulator::msg::kNotFuturesInstrument
                                                      : remote::msg::kNotSecuritiesInstrument) +
                  symbol);
    }
    WhenTrading(market, symbol, place, fail);
  };
}

void TradeDesk::Cancel(uint64_t session, remote::TradeMessage& m, const std::string& key) {
  if (m.market == remote::Market::kSecurities) {
    const char* error = BookOf(key).Cancel(m.order_id, NowAsEpochNano());
    DrainBooks();
    return Answer(session, m, error ? kRefused : 0, error ? error : "", m.order_id);
  }
  auto cancel = std::make_shared<future::CancelOrder>(key);
  cancel->order_id = m.order_id;
  context_->Api().AsyncRequest<future::CancelOrder>(cancel, [this, session, m](auto done) {
    Answer(session, m, done->error_code, done->error_text, m.order_id);
  });
}

void TradeDesk::MarginRate(uint64_t session, remote::TradeMessage& m) {
  const std::string symbol = m.exchange_id + "." + m.instrument_id;
  WithQuote(
      symbol,
      [this, session, m, symbol] {
        const md::Instrument* ins = QuoteRecord(symbol);
        const double rate = ins ? MarginRatioOf(*ins) : kNaN;
        if (!std::isfinite(rate) || rate <= 0) {
          return Answer(session, m, kRefused, remote::msg::kNoMarginRate + symbol);
        }
        Close(session, m);
        Reply reply{session, {}, false};
        reply.message.type = remote::kReplyType;
        reply.message.req = m.req;
        reply.message.market = m.market;
        reply.message.account = m.account;
        reply.message.exchange_id = m.exchange_id;
        reply.message.instrument_id = m.instrument_id;
        reply.message.long_margin_rate = reply.message.short_margin_rate = rate;
        replies_.push_back(std::move(reply));
      },
      [this, session, m](const std::string& reason) { Answer(session, m, kRefused, reason); });
}

void TradeDesk::AfterApply(EngineContext& context) {
  if (books_.empty() && !pulse_) return;
  auto& touched = context.Store().readers.front()->Touched<md::Instrument>();
  if (touched.empty()) return;
  const int64_t now = NowAsEpochNano();
  for (const auto& node : touched) {
    if (!node->latest || !quoted_.count(node->key)) continue;
    const md::Instrument& ins = *node->latest;
    if (pulse_) pulse_->OnQuote(node->key, ins.datetime);
    if (books_.empty()) continue;
    const StockQuote quote = BookQuote(node->key, ins, now);
    for (auto& [key, book] : books_) book->OnQuote(node->key, quote, now);
  }
  DrainBooks();
}

const std::string* TradeDesk::KeyOf(uint64_t session, const remote::TradeMessage& m) const {
  auto open = sessions_.find(session);
  if (open == sessions_.end()) return nullptr;
  auto login = open->second.accounts.find({m.market, m.account});
  return login == open->second.accounts.end() ? nullptr : &login->second;
}

// True when one of the session's logins is to the account `key`.
bool TradeDesk::Sees(const Session& session, const std::string& key) {
  return std::any_of(session.accounts.begin(), session.accounts.end(),
                     [&key](const auto& login) { return login.second == key; });
}

bool TradeDesk::AccountFull(const std::string& key, uint64_t session) const {
  std::set<uint64_t> on;
  for (const auto& [serial, state] : sessions_) {
    if (serial != session && Sees(state, key)) on.insert(serial);
  }
  if (auto restoring = restoring_.find(key); restoring != restoring_.end()) {
    for (const auto& [serial, login] : restoring->second) {
      if (serial != session) on.insert(serial);
    }
  }
  return on.size() >= kMostSessionsPerAccount;
}

void TradeDesk::Flush() {
  for (const auto& collect : collect_) collect();
  captured_.clear();
  try {
    journal_->Commit(changed_);
  } catch (const JournalWriteError& failed) {
    changed_.clear();
    failed_ = failed.reason();
    AnswerTheRest(failed.reason());
    SendReplies(&failed);
    throw;
  }
  // The futures orders on their way that the journal holds from now on.
  for (const auto& [key, batch] : changed_) {
    for (const future::Order& o : batch.futures_orders) {
      if (auto it = inserting_.find({key, o.order_id}); it != inserting_.end()) {
        it->second.journaled = true;
      }
    }
  }
  for (auto& [key, batch] : changed_) {
    remote::TradeMessage push;
    push.type = remote::kRecordsType;
    push.account = names_.count(key) ? names_.at(key) : key;
    push.records = Named(key, std::move(batch));
    const std::string text = remote::EncodeMessage(push);
    for (const auto& [session, state] : sessions_) {
      if (Sees(state, key)) send_(session, text);
    }
  }
  changed_.clear();
  if (std::exchange(futures_day_moved_, false)) TellTradingDay();
  SendSnapshots();
  SendReplies(nullptr);
}

void TradeDesk::TellTradingDay() {
  const std::string trading_day = CompactDate(LocalDayOf(futures_day_));
  for (const auto& [session, state] : sessions_) {
    for (const auto& [login, key] : state.accounts) {
      if (login.first != remote::Market::kFutures) continue;
      remote::TradeMessage day;
      day.type = remote::kRecordsType;
      day.account = login.second;
      day.trading_day = trading_day;
      send_(session, remote::EncodeMessage(day));
    }
  }
}

void TradeDesk::AnswerTheRest(const std::string& reason) {
  const std::string refusal = remote::msg::kJournalWriteFailed + reason;
  // The logins whose records were on their way: refused.
  for (Snapshot& snapshot : snapshots_) {
    for (Reply& reply : snapshot.replies) replies_.push_back(std::move(reply));
  }
  snapshots_.clear();
  // Futures orders with no answer yet: accepted when the journal holds them.
  for (auto& [order, inserting] : inserting_) {
    const bool journaled = inserting.journaled;
    Answer(inserting.session, inserting.request, journaled ? 0 : kRefused, journaled ? "" : refusal,
           order.second);
    replies_.back().journaled = journaled;
  }
  inserting_.clear();
  // Every other request taken, and those not taken yet.
  for (auto& [request, messages] : open_) {
    for (const remote::TradeMessage& m : messages) {
      replies_.push_back(Answered(request.first, m, kRefused, refusal));
    }
  }
  open_.clear();
  for (const auto& [session, text] : inbox_) replies_.push_back(Refusal(session, text, refusal));
  inbox_.clear();
  for (const auto& [session, held] : held_requests_) {
    for (const std::string& text : held) {
      replies_.push_back(Refusal(session, text, refusal));
    }
  }
  held_requests_.clear();
}

TradeDesk::Reply TradeDesk::Refusal(uint64_t session, const std::string& text,
                                    const std::string& reason) const {
  std::string error;
  remote::TradeMessage unread;
  auto message = remote::DecodeMessage(text, &error, &unread.req);
  if (!message) {
    return Answered(session, unread, kRefused, std::string(remote::msg::kBadMessage) + " " + error);
  }
  return Answered(session, *message, kRefused, reason);
}

void TradeDesk::RefuseLate(uint64_t session, const std::string& text) {
  send_(session, remote::EncodeMessage(
                     Refusal(session, text, remote::msg::kJournalWriteFailed + failed_).message));
}

void TradeDesk::SendReplies(const JournalWriteError* failed) {
  for (Reply& reply : replies_) {
    if (failed && reply.acknowledges && !reply.journaled) {
      reply.message.error_code = kRefused;
      reply.message.error_text = remote::msg::kJournalWriteFailed + failed->reason();
      reply.message.trading_day.clear();
    }
    send_(reply.session, remote::EncodeMessage(reply.message));
  }
  replies_.clear();
}

TradeDesk::TokenCheck IdentityTokenCheck(std::filesystem::path store_folder) {
  return [folder = std::move(store_folder)](const std::string& token, const std::string& user_id) {
    std::string named;
    return VerifyAccessToken(token, &named, folder) && named == user_id;
  };
}

}  // namespace vexa::trade_server
