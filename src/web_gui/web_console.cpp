// Web console sessions and the monitor's view callbacks.
#include "web_gui/web_console.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "vexa/base/json_parse.h"
#include "vexa/base/time.h"

namespace Lumak2::web {
namespace {

constexpr std::string_view kPeekMessage = "peek_message";
constexpr std::string_view kSetStatus = "set_stg_status";
// Every view registers its callback under this one id.
constexpr const char* kCallbackId = "web_console";

// The status a "set_stg_status" request names; invalid for anything else.
StrategyStatus RequestedStatus(const rapidjson::Document& request) {
  // A missing or non-string "status" gives kInvalid, which leaves the pause flag unchanged.
  const auto it = request.FindMember("status");
  if (it == request.MemberEnd() || !it->value.IsString()) return StrategyStatus::kInvalid;
  const std::string_view name(it->value.GetString(), it->value.GetStringLength());
  if (name == "RUNNING") return StrategyStatus::kRunning;
  if (name == "PAUSED") return StrategyStatus::kPaused;
  return StrategyStatus::kInvalid;
}

// The members of the console document, in its order; a diff keeps it.
constexpr std::string_view kDocumentMembers[] = {"strategy", "orders", "trades", "positions"};

// Puts the members of `diff` in the document's order, other members after
// (a name not in the document ranks past its end).
void InDocumentOrder(rapidjson::Document& diff) {
  // A null diff (nothing changed) or any other non-object is left as it is.
  if (!diff.IsObject()) return;
  // The rank is the name's index in kDocumentMembers, or 4 when it is absent. For example,
  // "strategy" is 0, "positions" is 3, and any other name is 4.
  const auto rank = [](const rapidjson::Value& name) {
    const std::string_view text(name.GetString(), name.GetStringLength());
    return static_cast<size_t>(
        std::find(std::begin(kDocumentMembers), std::end(kDocumentMembers), text) -
        std::begin(kDocumentMembers));
  };
  // The members are ranked before any is moved: a moved member's name is
  // left null in the diff.
  std::vector<std::pair<size_t, rapidjson::Value::MemberIterator>> members;
  for (auto it = diff.MemberBegin(); it != diff.MemberEnd(); ++it) {
    members.emplace_back(rank(it->name), it);
  }
  // The sort is stable, so members of equal rank, such as several unknown names, keep their order
  // in the diff.
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  auto& a = diff.GetAllocator();
  rapidjson::Value ordered(rapidjson::kObjectType);
  for (auto& member : members) {
    ordered.AddMember(member.second->name, member.second->value, a);  // moves them
  }
  // The members of `ordered` were allocated from the diff's allocator, so they stay valid once
  // swapped into the diff. The nulled leftovers go to `ordered` and are dropped with it.
  static_cast<rapidjson::Value&>(diff).Swap(ordered);
}

// Gives null both for a null node and for a node that has no snapshot yet.
template <typename R>
const R* SnapOf(const std::shared_ptr<vexa::ContentNode<R>>& node) {
  return node && node->snap ? node->snap.get() : nullptr;
}

}  // namespace

WebConsole::WebConsole(std::atomic<bool>& paused, std::string account_name,
                       std::map<std::string, std::string> account_names)
    : paused_(paused),
      account_name_(std::move(account_name)),
      account_names_(std::move(account_names)) {
  // The status is set from the pause flag at once, so a document written before the first refresh
  // already shows it.
  data_.strategy.status = paused_ ? StrategyStatus::kPaused : StrategyStatus::kRunning;
}

void WebConsole::Watch(vexa::MonitorStore& monitor_store,
                       std::shared_ptr<vexa::NodeDb> engine_store) {
  using namespace vexa::extension;
  engine_store_ = std::move(engine_store);
  monitor_view_ = monitor_store.CreateView<MonitorData>(nullptr);
  // The callback's bool is ignored. A node without a snapshot is skipped.
  monitor_view_->AddUpdateCallback(kCallbackId, [this](auto node, bool) {
    if (const auto* data = SnapOf(node)) OnMonitor(*data);
  });
  position_view_ = monitor_store.CreateView<PositionData>(nullptr);
  position_view_->AddUpdateCallback(kCallbackId, [this](auto node, bool) {
    if (const auto* data = SnapOf(node)) OnPosition(*data);
  });
  profit_view_ = monitor_store.CreateView<PositionProfitData>(nullptr);
  profit_view_->AddUpdateCallback(kCallbackId, [this](auto node, bool) {
    if (const auto* data = SnapOf(node)) OnProfit(*data);
  });
  sum_view_ = monitor_store.CreateView<SumProfitData>(nullptr);
  sum_view_->AddUpdateCallback(kCallbackId, [this](auto node, bool) {
    const auto* data = SnapOf(node);
    if (data == nullptr) return;
    std::lock_guard lock(mutex_);
    // The total is the float profit plus the close profit. For example, 120.5 + (-20) gives 100.5.
    data_.strategy.total_profit = data->float_profit + data->close_profit;
    dirty_ = true;
  });
}

const vexa::md::Instrument* WebConsole::EngineInstrument(const std::string& symbol) const {
  if (!engine_store_) return nullptr;
  // Reads only the first reader of the engine store, which must have at least one reader.
  auto& instruments = engine_store_->readers.front()->Nodes<vexa::md::Instrument>();
  const auto it = instruments.find(symbol);
  if (it == instruments.end() || !it->second) return nullptr;
  // Prefers the snapshot and falls back to the latest record.
  if (const auto* snap = SnapOf(it->second)) return snap;
  return it->second->latest.get();
}

int32_t WebConsole::PriceDecs(const vexa::md::Instrument* instrument) const {
  // An unknown instrument gives 0 decimals.
  return instrument != nullptr ? instrument->PriceDecs() : 0;
}

// The linked instrument of an order or trade as the monitor copied it may
// carry no contract data; the engine's record of the symbol does.
template <typename R>
int32_t WebConsole::RecordPriceDecs(const R& record) const {
  // The engine's record is used only when it carries info. Otherwise the decimals come from the
  // instrument linked to the record itself, or 0 when that has no snapshot.
  if (const auto* engine = EngineInstrument(record.Symbol()); engine != nullptr && engine->info) {
    return engine->PriceDecs();
  }
  return PriceDecs(SnapOf(record.instrument));
}

const std::string& WebConsole::AccountNameOf(std::string_view account_key) const {
  // The map's comparator is not transparent, so the key is copied into a std::string for the
  // lookup. An unlisted key falls back to the default account name.
  const auto it = account_names_.find(std::string(account_key));
  return it == account_names_.end() ? account_name_ : it->second;
}

void WebConsole::OnMonitor(const vexa::extension::MonitorData& r) {
  std::lock_guard lock(mutex_);
  WebConsoleStrategy& s = data_.strategy;
  // The counters are overwritten from each monitor record, not accumulated.
  s.order_count = r.order_count;
  s.trade_count = r.trade_count;
  s.order_volume_all = r.order_volume_all;
  s.order_volume_cancel = r.order_volume_cancel;
  s.order_volume_error = r.order_volume_error;
  s.trade_volume = r.trade_volume;
  s.position_volume_long = r.position_volume_long;
  s.position_volume_short = r.position_volume_short;
  s.last_order_datetime = r.last_order_datetime;
  // The count of instruments is the size of the record's instrument collection.
  s.order_ins_count = static_cast<int32_t>(r.instruments.size());
  // The monitor hands the orders and trades changed since its previous
  // record: only their rows are written again.
  for (const auto& node : r.changed_orders) {
    const std::shared_ptr<const vexa::future::Order> o = node ? node->snap : nullptr;
    if (!o) continue;
    // The monitor's key of an order is "<account key>|<order id>", the row's.
    auto [it, inserted] = data_.orders.try_emplace(node->key);
    // The rows are compared by pointer: the same shared record means the row is unchanged, so its
    // row-log entry is not rewritten.
    if (!inserted && it->second.order == o) continue;
    it->second = WebConsoleOrder{AccountNameOf(o->user_key.view()), o, RecordPriceDecs(*o)};
    // Sessions receive this text through the row log. The map keeps the record itself for
    // Snapshot.
    row_logs_.orders.Set(it->first, ConsoleRowText(it->second));
  }
  for (const auto& node : r.changed_trades) {
    const std::shared_ptr<const vexa::future::Trade> t = node ? node->snap : nullptr;
    if (!t) continue;
    // For example, account "A", exchange "X" and trade "7" give "A|X|7".
    const std::string row_key = std::string(t->user_key.view()) + "|" +
                                std::string(t->exchange_id.view()) + "|" + t->exchange_trade_id;
    // A new key inserts an empty row whose trade is null, so a new trade never equals it and is
    // always written.
    WebConsoleTrade& row = data_.trades[row_key];
    if (row.trade == t) continue;
    row = WebConsoleTrade{AccountNameOf(t->user_key.view()), t, RecordPriceDecs(*t)};
    row_logs_.trades.Set(row_key, ConsoleRowText(row));
  }
  // The record is marked changed even when no row changed, because the counters above may have
  // changed.
  dirty_ = true;
}

WebConsolePosition& WebConsole::PositionRowLocked(const std::string& account_key,
                                                  const std::string& symbol) {
  // The row is created on first sight. The position and profit callbacks fill the same row by the
  // same key.
  WebConsolePosition& row =
      data_.positions[vexa::extension::PositionData::MakeKey(account_key, symbol)];
  row.account_name = AccountNameOf(account_key);
  const vexa::md::Instrument* instrument = EngineInstrument(symbol);
  // When the engine does not know the symbol, the earlier ids are kept, but the decimals below
  // fall back to 0.
  if (instrument != nullptr) {
    row.instrument_id = instrument->InstrumentID();
    row.exchange_id = instrument->ExchangeID();
  }
  row.price_decs = PriceDecs(instrument);
  return row;
}

void WebConsole::OnPosition(const vexa::extension::PositionData& r) {
  std::lock_guard lock(mutex_);
  WebConsolePosition& row = PositionRowLocked(r.user_key, r.symbol);
  row.volume_long = r.VolumeLong();
  row.volume_short = r.VolumeShort();
  dirty_ = true;
}

void WebConsole::OnProfit(const vexa::extension::PositionProfitData& r) {
  std::lock_guard lock(mutex_);
  WebConsolePosition& row = PositionRowLocked(r.user_key, r.symbol);
  row.profit_long = r.profit_long;
  row.profit_short = r.profit_short;
  dirty_ = true;
}

void WebConsole::Open(uint64_t serial, Sender send) {
  // A reused serial replaces the old session. peek_pending starts false until the first peek finds
  // nothing to send.
  auto session = std::make_shared<Session>();
  session->send = std::move(send);
  std::lock_guard lock(mutex_);
  sessions_[serial] = std::move(session);
}

void WebConsole::Close(uint64_t serial) {
  std::lock_guard lock(mutex_);
  sessions_.erase(serial);
}

std::string WebConsole::DiffLocked(Session& session) {
  // The whole document is rebuilt for each call. Each session's tracker holds what that session
  // was last sent.
  rapidjson::Document document;
  WriteConsoleDocument(data_, document);
  rapidjson::Document diff;
  session.tracker.Diff(document, diff);
  // Adds the rows changed since `rows_seen` and moves `rows_seen` forward.
  row_logs_.AddTo(diff, session.rows_seen, diff.GetAllocator());
  InDocumentOrder(diff);
  // An empty string means there was nothing to send.
  return diff.IsNull() ? std::string() : RtnDataMessage(diff);
}

void WebConsole::Receive(uint64_t serial, const std::string& text) {
  rapidjson::Document request;
  std::string_view body(text);
  // A leading UTF-8 byte-order mark is removed before parsing.
  if (body.size() >= 3 && body.compare(0, 3, "\xEF\xBB\xBF") == 0) body.remove_prefix(3);
  // Text that is not JSON is ignored without a reply. NaN and Infinity literals are accepted.
  if (!vexa::ParseJson<rapidjson::kParseNanAndInfFlag>(request, body).Ok()) return;
  if (!request.IsObject()) return;
  const auto aid = request.FindMember("aid");
  if (aid == request.MemberEnd() || !aid->value.IsString()) return;
  const std::string_view name(aid->value.GetString(), aid->value.GetStringLength());

  std::lock_guard lock(mutex_);
  auto it = sessions_.find(serial);
  // A message from a serial that has no open session is dropped.
  if (it == sessions_.end()) return;
  if (name == kSetStatus) {
    const StrategyStatus status = RequestedStatus(request);
    if (status == StrategyStatus::kRunning) paused_ = false;
    if (status == StrategyStatus::kPaused) paused_ = true;
    // The new status reaches data_.strategy only in RefreshLocked, so marking the record changed
    // forces that refresh on the next RunOnce.
    if (status != data_.strategy.status) dirty_ = true;
    return;
  }
  if (name != kPeekMessage) return;
  Session& session = *it->second;
  std::string message = DiffLocked(session);
  // An empty answer leaves the peek pending, so the next RefreshLocked answers it.
  session.peek_pending = message.empty();
  if (!message.empty()) session.send(std::move(message));
}

void WebConsole::RefreshLocked() {
  // The timer restarts at every refresh, so the 30-second interval counts from the last refresh of
  // any kind.
  timer_.Reset(kRefreshInterval);
  data_.strategy.status = paused_ ? StrategyStatus::kPaused : StrategyStatus::kRunning;
  // This value changes on every refresh, so a pending session's diff normally holds at least this
  // member.
  data_.strategy.last_wait_update_datetime = vexa::NowAsEpochNano();
  for (auto& [serial, session] : sessions_) {
    if (!session->peek_pending) continue;
    // A waiting console is answered even when nothing differs.
    session->send(DiffLocked(*session));
    session->peek_pending = false;
  }
}

void WebConsole::RunOnce() {
  // The flag is cleared before the refresh, so a change that arrives during the refresh sets it
  // again for the next turn.
  if (dirty_.exchange(false)) {
    std::lock_guard lock(mutex_);
    RefreshLocked();
    return;
  }
  std::lock_guard lock(mutex_);
  // The timed refresh happens only while a console is connected.
  if (!sessions_.empty() && timer_.IsExpired()) RefreshLocked();
}

WebConsoleData WebConsole::Snapshot() const {
  std::lock_guard lock(mutex_);
  // Returns a copy. The order and trade records inside stay shared through their pointers.
  return data_;
}

}  // namespace Lumak2::web
