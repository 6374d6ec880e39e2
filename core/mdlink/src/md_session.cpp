#include "vexa/mdlink/md_session.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>

#include "plexo/logger.h"
#include "vexa/backtest/backtest_service.h"
#include "vexa/base/time.h"
#include "vexa/commands/subscribe_commands.h"
#include "vexa/market/day_schedule.h"
#include "vexa/mdlink/md_messages.h"
#include "vexa/net/websocket_client.h"
#include "vexa/net/websocket_url.h"

namespace vexa::mdlink {
namespace {

constexpr auto kFirstRetry = std::chrono::milliseconds(200);
constexpr auto kLongestRetry = std::chrono::milliseconds(5000);
// A backtest's attempt under way when it would give up on its server is
// waited for this much longer (one to a server that is back answers at
// once).
constexpr auto kLastAttemptGrace = std::chrono::seconds(2);
constexpr int32_t kRefusedByServer = kRefusedError;
// How far before a backtest's start its series are fetched, for the windows
// and the first quote.
constexpr int64_t kTickLookBack = 3 * kNanoPerDay;
constexpr int64_t kBarLookBack = 10 * kNanoPerDay;
constexpr int64_t kBarsPerWindow = 3;
// A backtest's page covers the time in which a series can have at most this
// many rows (half of what one answer holds: a tick every kTickNano, a
// K-line every duration); a page refused as too long is asked again half as
// long, which denser recorded ticks may need.
constexpr int64_t kPageTargetRows = kMaxRows / 2;
// A backtest keeps the rows of this much time behind its clock (beyond the
// windows' rows): the prices a step went through since the step before.
constexpr int64_t kBacktestKeptSpan = kNanoPerDay;

// Where a backtest's series of `duration` and `length` rows is fetched from
// for a clock at `now`: a look-back of its windows' rows, no earlier than
// the calendar (the server refuses earlier times; no rows lie there).
int64_t LookBackFrom(int64_t now, int64_t duration, int32_t length) {
  const int64_t reach = std::max<int64_t>(now - kEarliestTime, 0);
  int64_t look_back = kTickLookBack;
  if (duration > 0) {
    const int64_t rows = static_cast<int64_t>(std::max(length, 0)) * kBarsPerWindow;
    look_back = rows > reach / duration ? reach : std::max(kBarLookBack, duration * rows);
  }
  return std::max(now - std::min(look_back, reach), kEarliestTime);
}

// The time a backtest's page of a series of `duration` covers.
int64_t PageSpan(int64_t duration) {
  const int64_t step = duration > 0 ? duration : market::kTickNano;
  constexpr int64_t kLongest = std::numeric_limits<int64_t>::max() / kPageTargetRows;
  return std::min(step, kLongest) * kPageTargetRows;
}
// The fewest rows a live series keeps of those its clock has passed, beyond
// the longest window asked of it: a quote shows one, a window its length.
constexpr size_t kKeptRows = 64;
// The most rows a live series keeps in all: of a server whose clock runs
// far ahead, or that sends without end, the newest.
constexpr size_t kMostRows = 10000;

// The rows of `rows` worth keeping: every row the session's clock has not
// passed yet (a server whose clock runs ahead sent them early) and the
// newest `kept` of those it has passed, a row being passed once it lies at
// or before `passed_upto`; the newest `most` of them at most. Nullopt while
// the rows to drop are fewer than those kept, so that each row is copied
// about once more however long a server sends: a session of fixed
// subscriptions holds a bounded number of rows.
template <typename Row>
std::optional<std::vector<Row>> CutBack(const std::vector<Row>* rows, size_t kept, size_t most,
                                        int64_t passed_upto) {
  if (rows == nullptr) return std::nullopt;
  const auto ahead =
      std::upper_bound(rows->begin(), rows->end(), passed_upto,
                       [](int64_t upto, const Row& row) { return upto < row.datetime; });
  const size_t passed = static_cast<size_t>(ahead - rows->begin());
  size_t from = passed > kept ? passed - kept : 0;
  if (rows->size() - from > most) from = rows->size() - most;
  if (from <= rows->size() - from) return std::nullopt;
  return std::vector<Row>(rows->begin() + static_cast<std::ptrdiff_t>(from), rows->end());
}

}  // namespace

MdSession::MdSession(std::shared_ptr<exchange::MarketDataService> market,
                     std::shared_ptr<market::recorded::RecordedData> rows)
    : market_(std::move(market)), rows_(std::move(rows)) {}

MdSession::~MdSession() {
  Stop();
}

void MdSession::Start(EngineContext& context) {
  const LkApiOptions& options = context.Options();
  url_ = options.md_addresses.front().url;
  std::string error;
  if (!net::ParseWebsocketUrl(url_, &error)) throw std::runtime_error(msg::kBadAddress + error);
  if (options.backtest_service) {
    backtest_ = true;
    backtest_start_ = options.backtest_service->start_dt;
    // The rows of the whole last day: a date ends the period at its close.
    backtest_end_ = md::BackTestService::LastInstant(options.backtest_service->end_dt);
  }
  context_ = &context;
  retry_ = std::make_unique<boost::asio::steady_timer>(context.IoContext());
  for (const int32_t id :
       {md::SubscribeObjectInfo::kCommandId, md::SubscribeOptionsByUnderlyingSymbol::kCommandId,
        md::SubscribeQuote::kCommandId, md::SubscribeChartLatest::kCommandId}) {
    context.RegisterHandler(id, [this](const auto& command) { OnCommand(command); });
  }
  Connect();
}

void MdSession::Stop() {
  if (retry_) retry_->cancel();
  if (client_) client_->Close();
  client_.reset();
  outstanding_.clear();
  done_.clear();
  context_ = nullptr;
}

void MdSession::Connect() {
  net::WebsocketClientOptions options;
  options.url = url_;
  // No access token: it logs in to the trade server, and a market-data
  // server, whoever runs it, has no use for it.
  std::weak_ptr<MdSession> weak = weak_from_this();
  net::WebsocketClient::Callbacks callbacks;
  callbacks.on_open = [weak] {
    if (auto self = weak.lock()) self->OnOpen();
  };
  callbacks.on_message = [weak](std::string text) {
    if (auto self = weak.lock()) self->OnMessage(text);
  };
  callbacks.on_close = [weak](std::string reason) {
    if (auto self = weak.lock()) self->OnClose(reason);
  };
  client_ =
      net::WebsocketClient::Create(context_->IoContext(), std::move(options), std::move(callbacks));
  connecting_ = true;
  client_->Connect();
}

void MdSession::Notice(const std::string& text, const std::string& reason) {
  if (plexo::Logger* logger = context_ ? context_->Logger() : nullptr) {
    logger->Pair("level", "warning").Pair("msg", text);
    if (!reason.empty()) logger->Pair("reason", reason);
    logger->Emit(plexo::kWarning);
  }
}

void MdSession::OnOpen() {
  open_ = true;
  connecting_ = false;
  lost_since_.reset();
  if (context_) context_->SetMdSessionFailure({});
  backoff_ = std::chrono::milliseconds(0);
  if (was_open_) Notice(msg::kReconnected);
  was_open_ = true;
  // Every series answered before goes on from its last row; the requests
  // still waiting are asked again.
  // A backtest fetched its series whole: only the requests still waiting
  // are asked again.
  for (const Series& s : series_) {
    if (backtest_ || !s.duration) continue;
    Message m;
    m.op = Op::kSubscribe;
    m.id = std::to_string(++next_id_);
    m.symbol = s.symbol;
    m.duration = s.asked;  // a quote feed stays one
    m.length = s.length;
    m.after = rows_->LastTime(s.symbol, *s.duration);
    Send(m);
  }
  for (const auto& [id, outstanding] : outstanding_) Send(outstanding.message);
}

void MdSession::OnClose(const std::string& reason) {
  if (open_) Notice(msg::kDisconnected, reason);
  if (context_) context_->SetMdSessionFailure(reason);
  // The closed client is released when the next one replaces it, not inside
  // its own callback.
  open_ = false;
  connecting_ = false;
  const auto now = std::chrono::steady_clock::now();
  if (!lost_since_) lost_since_ = now;
  backoff_ = std::min(kLongestRetry, std::max(kFirstRetry, backoff_ * 2));
  // A backtest gives up on its server after kServerGoneAfter: its retries
  // come closer as that nears (at most half the time left apart), so that
  // a server back just before then is found.
  std::chrono::steady_clock::duration delay = backoff_;
  if (backtest_) {
    const auto left = *lost_since_ + kServerGoneAfter - now;
    delay = std::min(delay, std::max<std::chrono::steady_clock::duration>(kFirstRetry, left / 2));
  }
  retry_->expires_after(delay);
  retry_->async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (!ec && self && self->context_) self->Connect();
  });
}

void MdSession::Send(const Message& message) {
  if (open_ && client_) client_->Send(Encode(message));
}

std::optional<size_t> MdSession::KeptRows(const std::string& symbol, int64_t duration) const {
  std::optional<size_t> kept;
  for (const Series& s : series_) {
    const bool serves =
        s.duration ? *s.duration == duration : s.asked == duration || s.asked == kQuoteFeed;
    if (s.symbol != symbol || !serves) continue;
    size_t rows = std::max(kKeptRows, static_cast<size_t>(s.length));
    // A quote that follows K-lines shows the day so far from them: a whole
    // day of them is kept.
    if (s.asked == kQuoteFeed && duration > 0)
      rows = std::max(rows, static_cast<size_t>(RowsOfADay(duration)));
    kept = std::max(kept.value_or(0), rows);
  }
  return kept;
}

void MdSession::OnMessage(const std::string& text) {
  const auto message = Decode(text);
  if (!message) return;
  if (message->op == Op::kRows) {
    // Rows of a series not asked for are not kept, and a series keeps what
    // its quote and windows show and the rows still ahead of the clock: a
    // server that sends without end costs a bounded memory.
    const std::optional<size_t> kept = KeptRows(message->symbol, message->duration);
    if (!kept) return;
    KeepWaiting(&message->symbol);
    // A tick is passed once the clock reaches it, a K-line once it is
    // complete (at its last instant); a backtest keeps the rows of the last
    // stretch its clock went through as well.
    const int64_t now = NowAsEpochNano() - (backtest_ ? kBacktestKeptSpan : 0);
    // A backtest holds the pages ahead of its clock whole: their length
    // bounds them.
    const size_t most = backtest_ ? std::numeric_limits<size_t>::max() : std::max(kMostRows, *kept);
    if (message->duration == 0) {
      rows_->AppendTicks(message->symbol, message->ticks);
      if (auto newest = CutBack(rows_->Ticks(message->symbol), *kept, most, now))
        rows_->PutTicks(message->symbol, std::move(*newest));
    } else {
      rows_->AppendBars(message->symbol, message->duration, message->bars);
      const int64_t complete_upto = now - message->duration + 1;
      if (auto newest =
              CutBack(rows_->Bars(message->symbol, message->duration), *kept, most, complete_upto))
        rows_->PutBars(message->symbol, message->duration, std::move(*newest));
    }
    return;
  }
  if (message->op == Op::kQuote) {
    if (!KeptRows(message->symbol, message->duration)) return;
    if (message->at) {
      rows_->AddDayFields(message->symbol, *message->at, message->day);
    } else {
      rows_->PutDayFields(message->symbol, message->day);
    }
    return;
  }
  if (message->op != Op::kAck) return;
  uint64_t id = 0;
  const char* end = message->id.data() + message->id.size();
  if (std::from_chars(message->id.data(), end, id).ptr != end) return;
  auto it = outstanding_.find(id);
  if (it == outstanding_.end()) return;
  Outstanding outstanding = std::move(it->second);
  outstanding_.erase(it);
  KeepWaiting(nullptr);
  if (message->error == 0 && message->forming) {
    rows_->FormFromTicks(series_[outstanding.series].symbol);
    AskMinutesAlong(outstanding);
  }
  if (message->error == 0 && !message->underlyings.empty())
    rows_->PutUnderlying(series_[outstanding.series].symbol, message->underlyings);
  if (backtest_ && PageAnswered(*message, outstanding)) return;
  if (message->at && context_ && !backtest_) {
    context_->SetMdServerClockOffset(*message->at - NowAsEpochNano());
    const Series& asked = series_[outstanding.series];
    if (message->error == 0 && asked.asked == kQuoteFeed)
      context_->SetMdQuoteFeed(asked.symbol, message->duration);
  }
  Series& series = series_[outstanding.series];
  // A backtest's pages reached the end of the period without a row of a
  // quote feed: it has no quote to wait for, which its first answer says.
  // Asked again (the quote subscription is asked whole), the quote shows no
  // prices. A K-line or tick series without a row is refused alike: the
  // series would stay empty for the whole run. (The quote feed a K-line
  // series asks along refuses only quote subscriptions.)
  std::string nothing;
  if (message->error == 0) {
    series.duration = message->duration;
    if (series.asked == kQuoteFeed) MarkAnswered(series.symbol, outstanding.message.at);
    if (backtest_ && !rows_->LastTime(series.symbol, message->duration)) {
      nothing = msg::NoRows(series.symbol, backtest_start_, backtest_end_);
    }
  }
  const bool refuses_all = series.asked != kQuoteFeed;
  for (const auto& request : outstanding.requests) {
    if (message->error != 0) {
      request->error = message->error;
      request->text = msg::kRefused + message->text;
    } else if (!nothing.empty() && (request->quote || refuses_all) &&
               std::find(request->listing_later.begin(), request->listing_later.end(),
                         series.symbol) == request->listing_later.end()) {
      request->error = kRefusedByServer;
      request->text = nothing;
    }
    if (--request->pending == 0) done_.push_back(request);
  }
}

void MdSession::AskMinutesAlong(const Outstanding& outstanding) {
  const Series& series = series_[outstanding.series];
  const int64_t duration = series.asked;
  if (duration <= kNanoPerMinute || duration % kNanoPerDay == 0) return;
  // The minutes of a bar and the one before it.
  const auto length =
      static_cast<int32_t>(std::min<int64_t>(duration / kNanoPerMinute + 2, kMaxRows));
  const std::string symbol = series.symbol;
  for (const auto& request : outstanding.requests) Ask(request, symbol, kNanoPerMinute, length);
}

void MdSession::KeepWaiting(const std::string* rows_of) {
  if (outstanding_.empty() || !context_) return;
  const Outstanding& answering = outstanding_.begin()->second;
  // Rows of another symbol are a feed's pushes, not this answer.
  if (rows_of && series_[answering.series].symbol != *rows_of) return;
  for (const auto& request : answering.requests) context_->RestartCommandTimeout(*request->command);
}

void MdSession::MarkAnswered(const std::string& symbol, std::optional<int64_t> at) {
  // A backtest's answer holds every row of its period, and so does a live
  // answer asked at this session's clock: the rows up to that clock (none
  // when the server has none) and every later one. An answer without it
  // (a reconnect) holds the newest rows up to the server's clock, and every
  // later row follows: without a row the prices start later; with rows that
  // lie ahead of this clock (the server's runs ahead), the quote waits for
  // this clock to reach them.
  const std::optional<int64_t> first =
      backtest_ || at ? std::nullopt : rows_->FirstQuoteTime(symbol);
  rows_->MarkAnswered(symbol, first.value_or(std::numeric_limits<int64_t>::min()));
}

void MdSession::Ask(const std::shared_ptr<Request>& request, const std::string& symbol,
                    int64_t duration, int32_t length) {
  size_t index = 0;
  while (index < series_.size() &&
         (series_[index].symbol != symbol || series_[index].asked != duration)) {
    ++index;
  }
  if (index < series_.size()) {
    // Asked before: only a longer window of a live series needs older rows.
    // Otherwise the request waits for the answers still due for the series.
    Series& known = series_[index];
    if (backtest_ || length <= known.length) {
      for (auto& [id, outstanding] : outstanding_) {
        if (outstanding.series != index) continue;
        ++request->pending;
        outstanding.requests.push_back(request);
      }
      return;
    }
    known.length = length;
  } else {
    const int64_t grid = backtest_ ? ReplayGrid() : 0;
    series_.push_back(Series{symbol, duration, std::nullopt, length});
    if (backtest_) RefetchOnFinerGrid(grid, request);
  }
  Message m;
  const uint64_t id = ++next_id_;
  m.id = std::to_string(id);
  m.symbol = symbol;
  m.duration = duration;
  if (backtest_) {
    // From a look-back before the clock (the windows and the first quote),
    // a page at a time.
    Series& s = series_[index];
    s.needed = NowAsEpochNano();
    s.next_from = LookBackFrom(s.needed, duration, length);
    s.fetched_to = s.next_from - 1;
    s.span = PageSpan(duration == kQuoteFeed ? 0 : duration);
    ++request->pending;
    return FetchPage(index, {request});
  } else {
    m.op = Op::kSubscribe;
    m.length = length;
    // The rows up to this session's clock, wherever the server's stands.
    m.at = NowAsEpochNano();
  }
  ++request->pending;
  outstanding_[id] = Outstanding{{request}, m, index};
  Send(m);
}

void MdSession::FetchPage(size_t index, std::vector<std::shared_ptr<Request>> requests) {
  Series& s = series_[index];
  Message m;
  const uint64_t id = ++next_id_;
  m.op = Op::kFetch;
  m.id = std::to_string(id);
  m.symbol = s.symbol;
  m.duration = s.asked;
  m.from = s.next_from;
  m.to = s.next_from > backtest_end_ - s.span ? backtest_end_ : s.next_from + s.span - 1;
  if (s.asked == kQuoteFeed) m.grid = ReplayGrid();
  s.asking = true;
  outstanding_[id] = Outstanding{std::move(requests), m, index, s.round};
  Send(m);
}

bool MdSession::PageAnswered(const Message& ack, Outstanding& outstanding) {
  Series& s = series_[outstanding.series];
  s.asking = false;
  // Asked before the series was asked again from its look-back: its rows
  // stay, the pages go on from there.
  if (outstanding.round != s.round) {
    FetchPage(outstanding.series, std::move(outstanding.requests));
    return true;
  }
  if (ack.error == kTooManyRowsError && s.span > 1) {
    s.span /= 2;
    FetchPage(outstanding.series, std::move(outstanding.requests));
    return true;
  }
  if (ack.error != 0) {
    s.failed = true;
    return false;
  }
  if (ack.at && *ack.at < outstanding.message.to)
    server_clock_cut_ = std::min(server_clock_cut_.value_or(*ack.at), *ack.at);
  const bool first = !s.duration;
  s.duration = ack.duration;
  if (first && ack.duration > 0 && s.asked == kQuoteFeed) s.span = PageSpan(ack.duration);
  // Every K-line complete at the page's end came with it; one that ends
  // later starts the next page.
  s.fetched_to = outstanding.message.to;
  s.next_from = s.fetched_to + 1 - std::max<int64_t>(ack.duration - 1, 0);
  if (first && s.asked == kQuoteFeed) MarkAnswered(s.symbol, outstanding.message.at);
  // The commands wait until the clock they were asked at is covered, and
  // until the series' first row or the end of the period (a symbol whose
  // rows start inside the period, on its first recorded or listed day).
  const bool ended = s.fetched_to >= backtest_end_;
  const bool short_of_clock = s.fetched_to < s.needed;
  const bool no_row_yet = !rows_->LastTime(s.symbol, ack.duration);
  if (!outstanding.requests.empty() && !ended && (short_of_clock || no_row_yet)) {
    FetchPage(outstanding.series, std::move(outstanding.requests));
    return true;
  }
  return false;
}

void MdSession::FetchAhead() {
  const int64_t now = NowAsEpochNano();
  for (size_t index = 0; index < series_.size(); ++index) {
    const Series& s = series_[index];
    if (s.asking || s.failed || !s.duration || s.fetched_to >= backtest_end_) continue;
    // Half a page ahead of the clock, the next page comes while this one is
    // replayed; the clock waiting beyond the rows (a gap of closed days)
    // asks for them at once.
    if (s.fetched_to - now < s.span / 2 || s.fetched_to < wanted_) FetchPage(index, {});
  }
}

int64_t MdSession::ReplayGrid() const {
  int64_t grid = exchange::MarketDataService::kBarStep;
  for (const Series& s : series_) {
    if (s.asked == 0) return 0;
    if (s.asked > 0) grid = exchange::MarketDataService::BarGrid(grid, s.asked);
  }
  return grid;
}

void MdSession::RefetchOnFinerGrid(int64_t before, const std::shared_ptr<Request>& request) {
  const int64_t grid = ReplayGrid();
  if (grid == before) return;
  const int64_t now = NowAsEpochNano();
  for (size_t index = 0; index < series_.size(); ++index) {
    Series& s = series_[index];
    // A quote feed of K-lines (a symbol recorded without ticks) has no grid;
    // one not answered yet was asked on the old grid all the same.
    if (s.asked != kQuoteFeed || s.failed || (s.duration && *s.duration != 0)) continue;
    ++s.round;
    s.needed = now;
    s.next_from = now - kTickLookBack;
    s.fetched_to = s.next_from - 1;
    if (!s.asking) {
      ++request->pending;
      FetchPage(index, {request});
      continue;
    }
    // The page on its way is asked again once answered, for the request.
    for (auto& [id, outstanding] : outstanding_) {
      if (outstanding.series != index) continue;
      ++request->pending;
      outstanding.requests.push_back(request);
    }
  }
}

bool MdSession::ReadyFor(int64_t t) {
  if (server_clock_cut_ && t > *server_clock_cut_)
    throw std::runtime_error(msg::ServerClockInside(url_, *server_clock_cut_, backtest_end_));
  bool ready = true;
  for (const Series& s : series_) {
    if (!s.failed && s.fetched_to < std::min(t, backtest_end_)) ready = false;
  }
  if (ready) return true;
  wanted_ = std::max(wanted_, t);
  // An attempt under way at the limit is given a moment to succeed.
  const auto lost_for =
      std::chrono::steady_clock::now() - lost_since_.value_or(std::chrono::steady_clock::now());
  if (lost_since_ && lost_for >= kServerGoneAfter &&
      (!connecting_ || lost_for >= kServerGoneAfter + kLastAttemptGrace)) {
    throw std::runtime_error(msg::ServerGone(url_, kServerGoneAfter.count()));
  }
  return false;
}

void MdSession::OnCommand(const std::shared_ptr<UserCommand>& command) {
  auto request = std::make_shared<Request>();
  request->command = command;
  if (auto* quotes = dynamic_cast<md::SubscribeQuote*>(command.get())) {
    request->quote = true;
    for (const auto* set : {&quotes->instruments, &quotes->combinations}) {
      for (const auto& node : *set) {
        if (!node) continue;
        if (backtest_ && node->latest && node->latest->Info().list_datetime > backtest_end_)
          request->listing_later.push_back(node->key);
        Ask(request, node->key, kQuoteFeed, 1);
      }
    }
  } else if (auto* chart = dynamic_cast<md::SubscribeChartLatest*>(command.get())) {
    if (!chart->symbols.empty() && chart->duration >= 0) {
      const std::string& symbol = chart->symbols.front();
      Ask(request, symbol, chart->duration, chart->data_length);
      // The bar forming of generated prices is made of the symbol's ticks
      // since it opened, the day forming of its quote (see
      // RecordedData::FormFromTicks): its quote feed comes along, live with
      // the ticks of a whole intraday bar and one before, or the last one.
      if (chart->duration > 0) {
        const int64_t ticks =
            chart->duration % kNanoPerDay != 0 ? chart->duration / market::kTickNano + 2 : 1;
        Ask(request, symbol, kQuoteFeed, static_cast<int32_t>(std::min<int64_t>(ticks, kMaxRows)));
      }
    }
  }
  // Instrument information, and series asked before, are served at once.
  if (request->pending == 0) done_.push_back(request);
}

bool MdSession::Poll(EngineContext& context) {
  bool acted = false;
  if (backtest_ && open_) FetchAhead();
  if (published_ != open_) {
    published_ = open_;
    context.SetMdSessionStatus(open_ ? 1 : 0);
    acted = true;
  }
  std::vector<std::shared_ptr<Request>> done;
  done.swap(done_);
  for (const auto& request : done) {
    if (request->error != 0) {
      context.FinishCommand(*request->command, kRefusedByServer, request->text);
    } else {
      market_->Handle(request->command);
    }
    acted = true;
  }
  return acted;
}

}  // namespace vexa::mdlink
