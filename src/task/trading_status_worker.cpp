/*
 * Connects to the trading-status websocket, or to an embedded loopback service it starts itself,
 * and queues raw messages on its own I/O thread. On the Python thread, those messages are parsed
 * into the per-symbol records. In engine-clock mode it skips the network and derives each phase
 * from the clock instead. Every client callback carries a generation number, so callbacks from a
 * closed or replaced client are ignored. SubInstruments may run before or after ConnectServer,
 * because OnOpen sends the stored frame.
 */
#include "task/trading_status_worker.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <limits>
#include <stdexcept>

#include "task/trading_status_texts.h"
#include "vexa/base/json_parse.h"
#include "vexa/base/rapidjson.h"
#include "vexa/base/time.h"
#include "vexa/engine/lkapi.h"
#include "vexa/net/websocket_client.h"
#include "vexa/status_feed/trading_status_service.h"

namespace {

namespace text = Lumak2::trading_status_text;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr const char* kAgent = "lumak2";
// How often a waiting ConnectServer looks up from its wait.
constexpr auto kWaitSlice = std::chrono::milliseconds(100);

// The statuses the service sends that are stored as they are.
constexpr std::string_view kKeptWords[] = {"AUCTIONORDERING", "CONTINOUS"};
constexpr const char* kBeforeTrading = "BEFORETRADING";
constexpr const char* kAuctionOrdering = "AUCTIONORDERING";
constexpr const char* kNoTrading = "NOTRADING";

}  // namespace

TradingStatusWorker::TradingStatusWorker(std::shared_ptr<vexa::LkApi> engine,
                                         const plexo::Logger& logger, TradingStatusOptions options,
                                         TradingStatusCatalogue catalogue)
    : engine_(std::move(engine)),
      logger_(logger),
      options_(std::move(options)),
      catalogue_(std::move(catalogue)),
      url_(options_.url),
      next_retry_(options_.first_retry) {
  // clock_calendar_ is set only on the engine clock, the one mode whose ApplyEngineClock reads it.
  if (options_.engine_clock) clock_calendar_ = vexa::status_feed::PhaseCalendar(options_.calendar);
}

TradingStatusWorker::~TradingStatusWorker() {
  if (io_thread_.joinable()) {
    // Shutdown runs on the I/O thread itself, so stopping_, the timer, the client and the service
    // are touched only there; stopping_ makes later timer and close callbacks return early.
    boost::asio::post(io_, [this] {
      stopping_ = true;
      retry_timer_.cancel();
      if (client_) client_->Close();
      if (service_) service_->Stop();
      io_.stop();
    });
    // Dropping the work guard lets io_.run return, and the thread is joined before the members it
    // uses are destroyed.
    work_.reset();
    io_thread_.join();
  }
  // Also covers the case where no I/O thread was ever started.
  if (client_) client_->Close();
  client_.reset();
  service_.reset();
}

std::string TradingStatusWorker::SubscriptionFrame(const std::string& list) {
  return R"({"aid":"subscribe_trading_status", "ins_list":")" + list + R"("})";
}

std::string TradingStatusWorker::Url() const {
  std::lock_guard lock(mutex_);
  return url_;
}

std::shared_ptr<TradingStatusWorker> TradingStatusWorker::ConnectServer(
    const std::function<void()>& between_waits) {
  // connected_ stays true after a later loss, because reconnecting is left to ScheduleReconnect.
  if (connected_ || options_.engine_clock) return shared_from_this();
  if (!io_thread_.joinable()) {
    // With an empty url, the embedded service starts before the thread, and its address replaces
    // url_ under the lock because the I/O thread reads it through Url().
    if (options_.url.empty()) {
      service_ = std::make_unique<vexa::status_feed::TradingStatusService>(
          io_, options_.service_tick, options_.calendar);
      service_->Start();
      std::lock_guard lock(mutex_);
      url_ = service_->Url();
    }
    // The work guard keeps io_.run from returning while nothing is queued.
    work_.emplace(io_.get_executor());
    io_thread_ = std::thread([this] { io_.run(); });
  }
  std::unique_lock lock(mutex_);
  // A caller arriving while an attempt is in flight waits on that attempt instead of posting
  // another OpenClient.
  if (attempt_ != Attempt::kConnecting) {
    attempt_ = Attempt::kConnecting;
    boost::asio::post(io_, [this] { OpenClient(); });
  }
  // The client's own time-out ends the attempt; the margin covers its report.
  const auto deadline =
      std::chrono::steady_clock::now() + options_.connect_timeout + std::chrono::seconds(1);
  const auto done = [this] { return attempt_ != Attempt::kConnecting; };
  // Example: a connect_timeout of 60000 ms gives a 61 s deadline, checked after every 100 ms
  // slice; the predicate is tested on each wake, so a notify between slices is not missed.
  while (!attempt_done_.wait_for(lock, kWaitSlice, done) &&
         std::chrono::steady_clock::now() < deadline) {
    if (between_waits) {
      // The lock is released around between_waits so that I/O-thread handlers setting attempt_ do
      // not block on it; anything between_waits throws leaves the function.
      lock.unlock();
      between_waits();
      lock.lock();
    }
  }
  // A failed attempt lets a later call post a fresh one, while an attempt still at kConnecting is
  // simply waited on again.
  if (attempt_ != Attempt::kOpen) throw std::runtime_error(text::kTimeout);
  return shared_from_this();
}

void TradingStatusWorker::OpenClient() {
  if (stopping_) return;
  if (client_) client_->Close();
  // Incrementing generation_ makes every callback of an earlier client fail the check in OnOpen,
  // OnMessage and OnClose.
  const uint64_t generation = ++generation_;
  vexa::net::WebsocketClientOptions client_options;
  client_options.url = Url();
  // The token is fetched at each attempt, so a reconnect uses whatever the source returns at that
  // moment.
  const std::string token =
      options_.access_token_source ? options_.access_token_source() : options_.access_token;
  client_options.headers = {{"Authorization", "Bearer " + token}, {"Agent", kAgent}};
  client_options.tls = options_.tls;
  client_options.connect_timeout = options_.connect_timeout;
  client_ = vexa::net::WebsocketClient::Create(
      io_, std::move(client_options),
      {[this, generation] { OnOpen(generation); },
       [this, generation](std::string message) { OnMessage(generation, std::move(message)); },
       [this, generation](std::string reason) { OnClose(generation, reason); }});
  client_->Connect();
}

void TradingStatusWorker::OnOpen(uint64_t generation) {
  if (generation != generation_ || stopping_) return;
  // exchange returns the previous value, so only a second or later open is logged as a reconnect.
  const bool reconnected = connected_.exchange(true);
  // The back-off restarts from first_retry after each successful open.
  next_retry_ = options_.first_retry;
  if (reconnected) Log(plexo::kInfo, text::kLogReconnected, "");
  // Before the waiting ConnectServer returns: a symbol it subscribes next
  // sends the list itself, and is not sent twice.
  SendSubscription();
  {
    std::lock_guard lock(mutex_);
    attempt_ = Attempt::kOpen;
  }
  attempt_done_.notify_all();
}

void TradingStatusWorker::OnMessage(uint64_t generation, std::string message) {
  if (generation != generation_) return;
  // A full ring drops the message; the service is acknowledged either way.
  queue_.push(std::move(message));
  client_->Send(kPeekMessage);
  // Wakes a run loop that waits for input: a status is a change of its own.
  boost::asio::post(engine_->GetIoContext(), [] {});
}

void TradingStatusWorker::OnClose(uint64_t generation, const std::string& reason) {
  if (generation != generation_ || stopping_) return;
  // A close before any open marks the attempt failed and wakes ConnectServer without scheduling a
  // retry; retries follow only the loss of a connection that had been open.
  client_.reset();
  if (!connected_) {
    Log(plexo::kError, text::kLogConnectFailed, reason);
    {
      std::lock_guard lock(mutex_);
      attempt_ = Attempt::kFailed;
    }
    attempt_done_.notify_all();
    return;
  }
  Log(plexo::kWarning, text::kLogConnectionLost, reason);
  // Read through TakeConnectionLost on the Python thread; the empty handler posted next wakes the
  // engine's loop so the loss is noticed.
  connection_lost_ = true;
  boost::asio::post(engine_->GetIoContext(), [] {});
  ScheduleReconnect();
}

void TradingStatusWorker::ScheduleReconnect() {
  retry_timer_.expires_after(next_retry_);
  // Example: with first_retry 1000 ms and longest_retry 30000 ms the waits are 1, 2, 4, 8, 16,
  // then 30 s from then on, because the doubled value is capped.
  next_retry_ = std::min(next_retry_ * 2, options_.longest_retry);
  retry_timer_.async_wait([this](boost::system::error_code ec) {
    // Cancelling the timer in the destructor delivers an error code, so no client is opened.
    if (!ec && !stopping_) OpenClient();
  });
}

void TradingStatusWorker::SendSubscription() {
  std::string frame;
  {
    std::lock_guard lock(mutex_);
    frame = subscription_;
  }
  // Skipped until a client is open; OnOpen then sends the latest frame, so a subscription made
  // while disconnected is not lost.
  if (client_ && client_->IsOpen() && !frame.empty()) client_->Send(std::move(frame));
}

void TradingStatusWorker::Log(plexo::LogLevel level, const char* message,
                              const std::string& detail) {
  logger_
      .Pair("level", level == plexo::kError     ? "error"
                     : level == plexo::kWarning ? "warning"
                                                : "info")
      .Pair("msg", message)
      .Pair("url", Url())
      .Pair("reason", detail)
      .Emit(level);
}

void TradingStatusWorker::SubInstruments(const std::string& symbol) {
  if (watched_.count(symbol) != 0) return;
  auto record = std::make_shared<TradingStatus>(TradingStatus{symbol, ""});
  watched_.emplace(symbol, record);
  // On the engine clock, the record joins clock_statuses_ with its hours (nullopt when unknown),
  // and no frame is built.
  if (options_.engine_clock) {
    clock_statuses_.push_back(
        {catalogue_.trading_time ? catalogue_.trading_time(symbol) : std::nullopt, record});
    return;
  }
  if (service_ && catalogue_.trading_time) {
    if (auto hours = catalogue_.trading_time(symbol)) {
      service_->SetTradingTime(symbol, std::move(*hours));
    } else {
      // The embedded service refuses a symbol without trading periods: such
      // a symbol never trades.
      UpdateStatus(symbol, kNoTrading);
    }
  }
  std::string list;
  for (const auto& [name, record] : watched_) list += name + ",";
  // watched_ holds at least the symbol just added, so the list always ends in a comma that
  // pop_back removes; for example, watching "DCE.m2205" and "SHFE.cu2201" gives
  // "DCE.m2205,SHFE.cu2201" in map order.
  list.pop_back();
  {
    std::lock_guard lock(mutex_);
    subscription_ = SubscriptionFrame(list);
  }
  // Before the thread exists the frame is only stored; OnOpen sends it once a connection opens.
  if (io_thread_.joinable()) {
    boost::asio::post(io_, [this] { SendSubscription(); });
  }
}

int TradingStatusWorker::RunOnce() {
  if (options_.engine_clock) return ApplyEngineClock();
  int applied = 0;
  std::string message;
  while (queue_.pop(message)) applied += ProcessMsg(message);
  return applied;
}

int TradingStatusWorker::ApplyEngineClock() {
  const int64_t now = vexa::NowAsEpochNano();
  int changed = 0;
  for (ClockedStatus& clocked : clock_statuses_) {
    // A phase is worked out again only once the clock leaves its span.
    if (now >= clocked.phase_from && now < clocked.phase_until) continue;
    // Example: a symbol whose next boundary is at T keeps its word for every clock in [now, T)
    // without calling PhaseAt; a clock that moves back below phase_from recomputes. The first pass
    // always recomputes, because both bounds start at 0.
    clocked.phase_from = now;
    clocked.phase_until = clocked.hours ? vexa::status_feed::NextPhaseChange(*clocked.hours, now)
                                        : std::numeric_limits<int64_t>::max();
    const auto phase = clocked.hours
                           ? vexa::status_feed::PhaseAt(*clocked.hours, *clock_calendar_, now)
                           : vexa::status_feed::TradePhase::kNoTrading;
    std::string& status = clocked.record->trade_status;
    const std::string_view word = vexa::status_feed::PhaseWord(phase);
    // Only a change of word counts, so the return value is the number of records that changed.
    if (status == word) continue;
    status = word;
    ++changed;
  }
  return changed;
}

int TradingStatusWorker::ProcessMsg(const std::string& message) {
  std::string_view json(message);
  // A leading kByteOrderMark is skipped before parsing.
  if (json.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    json.remove_prefix(kByteOrderMark.size());
  }
  rapidjson::Document document;
  // Unparsable input, and input that is not an object or lacks a data array, counts 0 and is
  // dropped.
  if (!vexa::ParseJson(document, json).Ok() || !document.IsObject()) return 0;
  auto data = document.FindMember("data");
  if (data == document.MemberEnd() || !data->value.IsArray()) return 0;
  int applied = 0;
  // Expected shape: {"data":[{"trading_status":{"SHFE.cu2201":{"trade_status":"CONTINOUS"}}}]};
  // malformed packets and entries are skipped one by one.
  for (const auto& packet : data->value.GetArray()) {
    if (!packet.IsObject()) continue;
    auto statuses = packet.FindMember("trading_status");
    if (statuses == packet.MemberEnd() || !statuses->value.IsObject()) continue;
    for (const auto& entry : statuses->value.GetObject()) {
      std::string symbol(entry.name.GetString(), entry.name.GetStringLength());
      if (!entry.value.IsObject() || watched_.count(symbol) == 0) continue;
      auto word = entry.value.FindMember("trade_status");
      if (word == entry.value.MemberEnd() || !word->value.IsString()) continue;
      UpdateStatus(symbol, std::string(word->value.GetString(), word->value.GetStringLength()));
      // Counts each entry written, even when the word equals the stored one.
      ++applied;
    }
  }
  return applied;
}

void TradingStatusWorker::UpdateStatus(const std::string& symbol, const std::string& word) {
  auto found = watched_.find(symbol);
  if (found == watched_.end()) return;
  std::string& status = found->second->trade_status;
  // Example: "CONTINOUS" is stored as is; "BEFORETRADING" becomes "AUCTIONORDERING" only when
  // has_previous_snapshot is set and returns true for the symbol; any other word becomes
  // "NOTRADING".
  if (std::find(std::begin(kKeptWords), std::end(kKeptWords), word) != std::end(kKeptWords)) {
    status = word;
  } else if (word == kBeforeTrading && catalogue_.has_previous_snapshot &&
             catalogue_.has_previous_snapshot(symbol)) {
    status = kAuctionOrdering;
  } else {
    status = kNoTrading;
  }
}
