// The trade server's engine service: serves the trade protocol for the
// websocket sessions of the server on the engine that runs the local
// simulator. Futures accounts trade on the engine's trade simulator,
// securities accounts on a StockBook each. Every change of an account's
// records is committed to the journal, then pushed to every session logged
// in to the account, and only then are the step's replies sent: a client
// never hears of an order or fill that a crash could lose. A record changed
// more than once between two flushes is committed and pushed in the state it
// ended in.
//
// An account is known by its key: the account name of an identity login (the
// user id, or the user id and "-sim-securities"), and the broker id with the
// user name of a counter login, so that two brokers' users of one name are
// two accounts. Records go out under the name the client logged in with.
//
// The server numbers the orders that come without an id ("b<boot>-<n>"); a
// client's own order id may not take that form, nor name an order the
// account already has, in this run or an earlier one.
//
// The first login of an account in a run restores it from the journal,
// read a bounded amount per step; logins to it wait until then.
// A login is answered with every record the journal holds for the account,
// in pages of a bounded size, and then with its reply. However large the
// account, no frame exceeds a page, each flush builds a bounded amount of
// pages for all logins together (so other accounts' requests wait at most
// that long), and a connection gets its next page only once it has taken
// the earlier ones (its queue below a bound).
//
// Everything runs on the engine's thread: the websocket server's callbacks
// (on the engine's io_context) only queue messages, the engine step handles
// them, and Flush, called after each step, sends.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vexa/engine/engine_service.h"
#include "vexa/market/trading_calendar.h"
#include "vexa/remote/trade_protocol.h"
#include "vexa/store/data_store.h"
#include "vexa/trade_server/stock_book.h"
#include "vexa/trade_server/trade_journal.h"

namespace vexa::trade_server {

class LoginGuard;
class MarketHours;
class QuotePulse;

class TradeDesk : public EngineService {
 public:
  using Send = std::function<void(uint64_t session, const std::string& text)>;
  // True when `token` is a valid access token naming `user_id`.
  using TokenCheck = std::function<bool(const std::string& token, const std::string& user_id)>;
  // True when the gateway has the counter account `user_name` of
  // `broker_id` with this password.
  using CounterCheck = std::function<bool(
      const std::string& broker_id, const std::string& user_name, const std::string& password)>;

  // The bytes sent to a session that it has not taken yet.
  using Queued = std::function<std::size_t(uint64_t session)>;

  // The bounds of reading an account's journal, to restore the account or
  // to answer a login: the stored text of the records of one page; the
  // text read in one step for all restores together, and again for all
  // logins' pages together; the bytes a session may hold unsent before it
  // gets another page.
  static constexpr std::size_t kPageBytes = 256 << 10;
  static constexpr std::size_t kStepBytes = 512 << 10;
  static constexpr std::size_t kQueueBytes = 2 << 20;
  // The connections one account may be logged in on at once: room for the
  // several strategies of an account (its trading units), and a small part
  // of the server's connection table (256 places by default), so that one
  // account cannot take it whole.
  static constexpr std::size_t kMostSessionsPerAccount = 32;

  TradeDesk(std::shared_ptr<TradeJournal> journal, TokenCheck check, Send send);
  ~TradeDesk() override;

  const char* Name() const override { return "trade desk"; }
  void Start(EngineContext& context) override;
  bool Poll(EngineContext& context) override;
  void AfterApply(EngineContext& context) override;
  void Stop() override;

  // Lets the desk act as a counter gateway: counter logins are checked by
  // `check`. Without one, every counter login is refused.
  void SetCounterCheck(CounterCheck check) { counter_check_ = std::move(check); }
  // Paces the login snapshots by what each session has not taken yet.
  // Without it every session is taken to read at once.
  void PaceBy(Queued queued) { queued_ = std::move(queued); }
  // The IP address a session comes from, which ranks the turns of counter
  // logins waiting for their account's pause. Without it every session is
  // taken to come from one address.
  using AddressSource = std::function<std::string(uint64_t session)>;
  void AddressBy(AddressSource address_of) { address_of_ = std::move(address_of); }
  // Where the desk reports failed counter logins (never their password);
  // without one, nowhere.
  using Log = std::function<void(const std::string& line)>;
  void LogTo(Log log) { log_ = std::move(log); }
  // Told when a session's requests wait (true) for the pause of a counter
  // login that failed too often, and when they are taken again (false): the
  // server stops reading the session meanwhile.
  void OnHeld(std::function<void(uint64_t session, bool held)> held) { held_ = std::move(held); }
  // Told of each session whose login passed its check (the server lifts
  // the session's login deadline).
  void OnLoggedIn(std::function<void(uint64_t session)> logged_in) {
    logged_in_ = std::move(logged_in);
  }
  // The market comes from a market-data server, whose clock may not be the
  // desk's: an order is refused unless that market shows the instrument
  // trading. When that server's clock stands in one of the instrument's
  // sessions and the quote the desk holds is of that session, the order
  // meets that quote at once (a first order waits only for the quote's
  // subscription). Otherwise the quote must move (within `patience`) inside
  // one of its trading sessions: an order waits for it, at most `patience`.
  // Outside the instrument's sessions
  // by the desk's own clock nothing is waited for: a futures order is
  // refused at once, a securities order goes to its book, which rests a
  // limit order until the next session and refuses a market order.
  void JudgeSessionsByQuotes(std::chrono::milliseconds patience);

  // Queue a session's message / its end for the next step.
  void OnMessage(uint64_t session, std::string text);
  void OnClose(uint64_t session);
  // After each engine step: commit, push, reply. When the journal cannot
  // commit the step, nothing is pushed and every request taken is answered:
  // an order the journal already holds (committed by an earlier step) is
  // accepted, every other request refused with the journal's reason; then
  // the JournalWriteError is rethrown: the records held in memory are ahead
  // of the journal, so the server must end (a restart starts from the
  // journal).
  void Flush();
  // Whether a request of `session` is taken and not answered yet (waiting
  // for its step, its turn or its answer). A counter login waiting for its
  // turn from an address with failures on the account is not: a guesser
  // waiting for an account's pause holds no place in the connection table,
  // and gives way to a newcomer when it is full.
  bool UnderWay(uint64_t session) const;
  // After the journal failed: a request that came later is refused with
  // the journal's reason at once.
  void RefuseLate(uint64_t session, const std::string& text);

 private:
  // The accounts a session logged in to: the market and the account name
  // it gave, and the key of that account.
  struct Session {
    std::map<std::pair<remote::Market, std::string>, std::string> accounts;
  };
  struct Reply {
    uint64_t session;
    remote::TradeMessage message;
    // An accepted login, order or cancel: true only once the step's records
    // are in the journal.
    bool acknowledges = false;
    // An accepted order that an earlier step's commit put in the journal:
    // it stands whatever becomes of this step's.
    bool journaled = false;
  };
  // A futures order on its way to the simulator: its request, and whether
  // a commit put its record in the journal yet.
  struct Inserting {
    uint64_t session;
    remote::TradeMessage request;
    bool journaled = false;
  };
  // The records of an account on their way to a session that logged in to
  // it, and the answers to its logins, sent after the last page.
  struct Snapshot {
    uint64_t session;
    std::string key;
    TradeJournal::Cursor cursor;
    std::vector<Reply> replies;
  };
  template <typename R>
  class Capture;

  // `paused`: the text is a counter login whose pause was served.
  void Handle(uint64_t session, const std::string& text, bool paused = false);
  void Login(uint64_t session, remote::TradeMessage& m);
  // A counter login that must wait for its turn (a pause, or other logins
  // to the account waiting): it and the session's later requests wait, in
  // order. True when held.
  bool HoldCounterLogin(uint64_t session, const remote::TradeMessage& m, const std::string& text);
  // Takes the held requests whose login's turn came.
  bool ReleaseHeld();
  void CountCounterLogin(uint64_t session, const remote::TradeMessage& m, bool valid);
  void Insert(uint64_t session, remote::TradeMessage& m, const std::string& key);
  void Cancel(uint64_t session, remote::TradeMessage& m, const std::string& key);
  void MarginRate(uint64_t session, remote::TradeMessage& m);
  // The IP address of `session` (see AddressBy).
  std::string SessionAddress(uint64_t session) const;
  // The refusal text of a login, or null when it may go on.
  const char* LoginRefusal(const remote::TradeMessage& m) const;
  // Runs `then` when the market shows the instrument trading, else `failed`
  // with the reason (at once without JudgeSessionsByQuotes). Outside the
  // instrument's sessions by the desk's clock it answers at once: `then`
  // for a securities order (its book knows the market closed), `failed`
  // for a futures one.
  void WhenTrading(remote::Market market, const std::string& symbol, std::function<void()> then,
                   std::function<void(const std::string&)> failed);
  // Whether the clock of the market-data server stands in one of the
  // sessions of `symbol` and the quote the desk holds is of that session:
  // then it is live, whether it follows ticks or K-lines.
  bool MarketClockShowsTrading(const std::string& symbol);
  // The step's replies, and the refusals of its acknowledgements when the
  // journal failed to keep it.
  void SendReplies(const JournalWriteError* failed);
  void Answer(uint64_t session, const remote::TradeMessage& request, int32_t error_code,
              const std::string& error_text, const std::string& order_id = {});
  // The request is answered: no longer open.
  void Close(uint64_t session, const remote::TradeMessage& request);
  // The journal failed: every request taken and not answered yet is
  // answered (see Flush), as are those waiting to be taken.
  void AnswerTheRest(const std::string& reason);
  // A refusal of the request `text` (or of a text that is no request).
  Reply Refusal(uint64_t session, const std::string& text, const std::string& reason) const;
  Reply Answered(uint64_t session, const remote::TradeMessage& request, int32_t error_code,
                 const std::string& error_text, const std::string& order_id = {}) const;
  void Attach(uint64_t session, const remote::TradeMessage& request, const std::string& key);
  // An account's journal being read to restore it: what the restore needs
  // of it. A securities account's records go straight into its book.
  struct Reading {
    TradeJournal::Cursor cursor;
    std::optional<future::Account> account;
    std::vector<future::Position> positions;
    std::set<std::string> symbols;  // of the positions
    std::vector<future::Order> alive;
    // The opening trades of the positions' instruments, and the last trade.
    std::vector<future::Trade> opening;
    std::optional<future::Trade> latest;
    bool latest_in_opening = false;
    // A securities account: its book, and whether the journal holds its
    // account record (else the account opens anew).
    std::unique_ptr<StockBook> book;
    bool saved_account = false;
    bool read_any = false;  // any record of the account
    // True when every record of the account was read, its own among them
    // (or none at all: a new account).
    bool Whole() const;
    // Keeps what the restore needs of a page; the ids of its orders go to
    // `order_ids`.
    void Take(remote::RecordBatch& page, std::set<std::string>& order_ids);
  };
  // Reads the next pages of the journals being read (a bounded amount) and
  // restores the accounts read whole; true while there is work.
  bool ReadJournals();
  void Restore(const std::string& key, Reading saved);
  // The account's records cannot all be read: its waiting logins and every
  // later one in this run are refused, rather than the account being
  // rebuilt without them (new records would then replace the unread ones).
  void RefuseUnreadable(const std::string& key);
  void RestoreBook(const std::string& key, Reading saved);
  // True when a snapshot may send a page to its session now.
  bool Ready(const Snapshot& snapshot) const;
  // Sends the pages of this flush, and the replies of the snapshots done.
  void SendSnapshots();
  // A snapshot that met records it could not read: its logins are refused
  // and the session is no longer logged in to the account.
  void Unattach(Snapshot& snapshot);
  // The key of the account the session logged in to under the request's
  // market and account name; null when it did not.
  const std::string* KeyOf(uint64_t session, const remote::TradeMessage& m) const;
  static bool Sees(const Session& session, const std::string& key);
  // Whether the account `key` is logged in on kMostSessionsPerAccount
  // connections other than `session` (its logins being restored counted).
  bool AccountFull(const std::string& key, uint64_t session) const;
  // The records of `batch` under the account name the clients gave.
  remote::RecordBatch Named(const std::string& key, remote::RecordBatch batch) const;
  // The simulator of a new run starts the futures account again from the
  // journal's account, positions and trades, without its orders: orders that
  // the journal still shows alive end, with the reason.
  void CloseStaleOrders(const std::string& account, const std::vector<future::Order>& saved);
  // Runs `then` once the symbol's quote is in the store (subscribing its
  // information and its quote first when needed); `failed` with the reason.
  void WithQuote(const std::string& symbol, std::function<void()> then,
                 std::function<void(const std::string&)> failed);
  // What runs once the quote of an order's instrument is in: `fail` unless
  // the book of `market` trades that instrument, else `place` once the
  // market trades it (WhenTrading).
  std::function<void()> InBook(remote::Market market, const std::string& symbol,
                               std::function<void()> place,
                               std::function<void(const std::string&)> fail);
  // WithQuote for each symbol in turn, then `then` (also after failures).
  void WithQuotes(std::vector<std::string> symbols, std::function<void()> then);
  const md::Instrument* QuoteRecord(const std::string& symbol) const;
  // The securities books' view of the quote `ins` of `symbol` at `now`
  // (the desk's clock, as for the simulator's resting orders): trading when
  // MarketHours says so, outside a closing call; one at `now` is kept until
  // it matches (MatchClosingCalls).
  StockQuote BookQuote(const std::string& symbol, const md::Instrument& ins, int64_t now);
  // The closing calls that have ended by `now` match, each at its end and
  // its one price: the last price the quote shows.
  void MatchClosingCalls(int64_t now);
  // The book of a securities account a session logged in to.
  StockBook& BookOf(const std::string& account);
  void DrainBooks();
  std::string NextOrderId();
  std::string BootPrefix() const;
  // True for an id of the form the server gives orders.
  static bool IsServerOrderId(const std::string& order_id);
  // Ids that the simulator numbers from 1 in every run get the boot prefix.
  void Rekey(future::Trade& trade) const;
  void Rekey(future::Notice& notice) const;
  // A position is the account's whole position, as a counter reports it:
  // trading units are the books of the client, which attributes its orders'
  // trades (the simulator labels a position with its first order's unit).
  void Rekey(future::Position& position) const;
  template <typename R>
  void Rekey(R& /*record*/) const {}
  // The securities books' trading day: they roll at the day's end (15:30),
  // so that an order placed after it is the next trading day's.
  int64_t TradingDayNumber() const;
  // Whether the quote is of the securities books' trading day.
  bool OfToday(const md::Instrument& ins) const;
  // The trading day a login of `market` is told (yyyymmdd): for futures the
  // simulator's, which counts an evening as the next trading day's night
  // session, so that a client ages its own books as the account's are.
  std::string TradingDay(remote::Market market) const;
  // Tells every session logged in to a futures account the trading day the
  // simulator moved on to, after the records of its settlement.
  void TellTradingDay();

  std::shared_ptr<TradeJournal> journal_;
  TokenCheck check_;
  CounterCheck counter_check_;
  Send send_;
  std::unique_ptr<QuotePulse> pulse_;  // with JudgeSessionsByQuotes
  std::unique_ptr<MarketHours> hours_;
  std::shared_ptr<const market::TradingCalendar> calendar_;
  EngineContext* context_ = nullptr;
  // The boot number of this run: prefixes the ids made by this run, so that
  // they never repeat an id of an earlier run of the journal.
  int64_t boot_ = 0;
  uint64_t next_order_ = 1;

  std::deque<std::pair<uint64_t, std::string>> inbox_;
  // The requests taken and not answered yet, by session and req (a client
  // may give one req to several).
  std::map<std::pair<uint64_t, int64_t>, std::deque<remote::TradeMessage>> open_;
  // By account key and order id.
  std::map<std::pair<std::string, std::string>, Inserting> inserting_;
  std::string failed_;  // the journal's reason, once it failed
  // The requests of sessions waiting for a counter login's turn (see
  // LoginGuard), the login first, by session.
  std::map<uint64_t, std::deque<std::string>> held_requests_;
  std::unique_ptr<LoginGuard> guard_;
  Log log_;
  std::function<void(uint64_t session, bool held)> held_;
  AddressSource address_of_;
  std::map<uint64_t, Session> sessions_;
  std::map<std::string, std::string> names_;  // account key -> the name clients give
  std::set<std::string> futures_open_;
  // The logins of the futures accounts being restored, answered once the
  // account is open, by account key.
  std::map<std::string, std::vector<std::pair<uint64_t, remote::TradeMessage>>> restoring_;
  std::map<std::string, Reading> reading_;  // by account key
  std::set<std::string> unreadable_;        // accounts refused in this run
  // The order ids of the futures accounts' earlier runs, by account key.
  std::map<std::string, std::set<std::string>> earlier_orders_;
  std::map<std::string, std::unique_ptr<StockBook>> books_;
  std::set<std::string> quoted_;                  // symbols whose quotes the desk subscribed
  std::map<std::string, int64_t> closing_calls_;  // under way: symbol -> end
  int64_t day_ = 0;
  int64_t day_end_ = 0;      // of the trading day: the securities orders end
  int64_t futures_day_ = 0;  // the futures trading day last seen (its local midnight)
  bool futures_day_moved_ = false;

  std::map<std::string, remote::RecordBatch> changed_;  // by account key
  // Store nodes changed since the last Flush, and the calls that copy each
  // one's final state into changed_ (one per kind of record).
  std::set<const void*> captured_;
  std::vector<std::function<void()>> collect_;
  Queued queued_;
  std::function<void(uint64_t session)> logged_in_;
  std::deque<Snapshot> snapshots_;  // in turn: the next flush starts at the front
  std::vector<Reply> replies_;
  std::vector<std::shared_ptr<void>> views_;
};

// The check of the trade server: the token verifies against the signing key
// of the identity store in `store_folder` (empty: the configuration folder),
// has not expired, and names `user_id`.
TradeDesk::TokenCheck IdentityTokenCheck(std::filesystem::path store_folder);

}  // namespace vexa::trade_server
