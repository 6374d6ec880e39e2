// Writing the GUI state document.
#include "web_gui/gui_state_document.h"

#include <algorithm>

#include "web_gui/json_builder.h"
#include "web_gui/web_trade_json.h"

namespace Lumak2::web {
namespace {

constexpr const char* kAccountCurrency = "CNY";
// Marks the snapshot of a settled backtest day.
constexpr const char* kSettledMember = "_lumak_settled";

using Allocator = rapidjson::Document::AllocatorType;

rapidjson::Value ActionValue(const GuiRun& run, Allocator& a) {
  rapidjson::Value descriptor(rapidjson::kObjectType);
  JsonBuilder(descriptor, a)
      .Bool("md_url_status", true)
      .Text("account_key", run.account_key)
      .Text("account_name", run.user_name)
      .Text("account_id", run.user_name)
      .Text("account_type", "FUTURE");
  rapidjson::Value accounts(rapidjson::kObjectType);
  JsonBuilder(accounts, a).Add(run.account_key, std::move(descriptor));
  rapidjson::Value action(rapidjson::kObjectType);
  JsonBuilder(action, a)
      .Add("accounts", std::move(accounts))
      .Text("mode", run.is_backtest ? "backtest" : "run")
      .Bool("md_url_status", true)
      .Text("user_name", run.user_name)
      .Text("file_path", run.file_path)
      .Text("file_name", run.file_name);
  return action;
}

// The account the document shows. After a finished backtest it is the
// account of the last settled day, as the last daily account line prints it:
// the store's record has moved past the final settlement into a new day
// whose close profit, position profit and commission start again from 0.
void WriteShownAccount(const GuiState& state, bool finished, rapidjson::Value& out, Allocator& a) {
  if (finished && !state.days.empty() && state.days.back().account) {
    WriteAccount(*state.days.back().account, out, a);
    return;
  }
  WriteNode(state.account, out, a);
}

// Whether the account object carries the backtest statistics.
enum class StatMember { kLeaveOut, kAdd };

// {"CNY": account} with, after a finished backtest, "_lumak_stat" added to
// the account object (which becomes an object when there is no record).
rapidjson::Value AccountsValue(const GuiState& state, bool finished, StatMember stat_member,
                               Allocator& a) {
  rapidjson::Value account;
  WriteShownAccount(state, finished, account, a);
  if (finished && stat_member == StatMember::kAdd) {
    rapidjson::Value stat;
    if (state.report) WriteProfitReport(*state.report, stat, a);
    if (!account.IsObject()) account.SetObject();
    JsonBuilder(account, a).Add("_lumak_stat", std::move(stat));
  }
  rapidjson::Value accounts(rapidjson::kObjectType);
  JsonBuilder(accounts, a).Add(kAccountCurrency, std::move(account));
  return accounts;
}

template <typename R>
void AddNodeMapUnlessEmpty(JsonBuilder& builder, std::string_view name,
                           const vexa::NodeMap<R>& nodes) {
  if (nodes.empty()) return;
  rapidjson::Value value;
  WriteNodeMap(nodes, value, builder.Allocator());
  builder.Add(name, std::move(value));
}

rapidjson::Value SubscriptionValue(const GuiSubscription& content, Allocator& a) {
  rapidjson::Value value(rapidjson::kObjectType);
  JsonBuilder builder(value, a);
  if (content.type == 0) {
    builder.Text("symbol", content.symbol);
    return value;
  }
  if (content.type == 2) {
    builder.Text("symbol", content.symbol).Int("dur_nano", content.dur_nano);
    return value;
  }
  rapidjson::Value symbols(rapidjson::kArrayType);
  symbols.PushBack(JsonText(content.symbol, a), a);
  builder.Add("symbol", std::move(symbols)).Int("dur_nano", content.dur_nano);
  return value;
}

}  // namespace

void WriteProfitReport(const ProfitReport& r, rapidjson::Value& out, Allocator& a) {
  out.SetObject();
  JsonBuilder(out, a)
      .Number("annual_yield", r.annual_yield)
      .Text("start_date", r.start_date)
      .Text("end_date", r.end_date)
      .Number("start_balance", r.start_balance)
      .Int("open_times", r.open_times)
      .Int("close_times", r.close_times)
      .Bool("finished", r.finished)
      .Number("balance", r.balance)
      .Number("commission", r.commission)
      .Number("init_balance", r.init_balance)
      .Number("loss_value", r.loss_value)
      .Number("loss_volumes", r.loss_volumes)
      .Number("max_drawdown", r.max_drawdown)
      .Number("profit_loss_ratio", r.profit_loss_ratio)
      .Number("profit_value", r.profit_value)
      .Number("profit_volumes", r.profit_volumes)
      .Number("ror", static_cast<double>(r.ror))
      .Number("sharpe_ratio", static_cast<double>(r.sharpe_ratio))
      .Number("sharpe_ratio1", static_cast<double>(r.sharpe_ratio))
      .Number("winning_rate", static_cast<double>(r.winning_rate))
      .Text("lumak_punchline", r.lumak_punchline);
}

void WriteGuiDocument(const GuiRun& run, const GuiState& state, rapidjson::Document& document) {
  document.SetObject();
  auto& a = document.GetAllocator();
  const bool finished = run.is_backtest && state.clock.finished;

  rapidjson::Value trade_block(rapidjson::kObjectType);
  {
    JsonBuilder builder(trade_block, a);
    builder.Add("accounts", AccountsValue(state, finished, StatMember::kAdd, a));
    AddNodeMapUnlessEmpty(builder, "positions", state.positions);
  }
  rapidjson::Value trade(rapidjson::kObjectType);
  JsonBuilder(trade, a).Add(run.account_key, std::move(trade_block));

  rapidjson::Value subscribed(rapidjson::kArrayType);
  for (const GuiSubscription& content : state.subscribed) {
    subscribed.PushBack(SubscriptionValue(content, a), a);
  }

  rapidjson::Value backtest(rapidjson::kObjectType);
  JsonBuilder(backtest, a)
      .Int("start_dt", state.clock.start_dt)
      .Int("end_dt", state.clock.end_dt)
      .Int("current_dt", state.clock.current_dt);

  // The page merges every snapshot it is sent, so it also keeps the
  // snapshots of the times it was refreshed at; the settled days are marked
  // "settled" for its equity curve, which draws one point per settled day.
  const auto settled_at = [&state](int64_t time) {
    return std::any_of(state.days.begin(), state.days.end(),
                       [time](const GuiDaySnapshot& day) { return day.time == time; });
  };
  rapidjson::Value snapshot(rapidjson::kObjectType);
  {
    JsonBuilder builder(snapshot, a);
    builder.Add("accounts", AccountsValue(state, finished, StatMember::kLeaveOut, a));
    AddNodeMapUnlessEmpty(builder, "positions", state.positions);
    if (settled_at(state.snapshot_time)) builder.Bool(kSettledMember, true);
  }
  // Every settled day of a backtest besides the current snapshot, so that a
  // page opened late still draws the whole equity curve; a day settled at
  // the current time is the current snapshot.
  rapidjson::Value snapshots(rapidjson::kObjectType);
  JsonBuilder snapshots_builder(snapshots, a);
  for (const GuiDaySnapshot& day : state.days) {
    if (day.time == state.snapshot_time || !day.account) continue;
    rapidjson::Value account;
    WriteAccount(*day.account, account, a);
    rapidjson::Value accounts(rapidjson::kObjectType);
    JsonBuilder(accounts, a).Add(kAccountCurrency, std::move(account));
    rapidjson::Value settled(rapidjson::kObjectType);
    JsonBuilder(settled, a).Add("accounts", std::move(accounts)).Bool(kSettledMember, true);
    snapshots_builder.Add(std::to_string(day.time), std::move(settled));
  }
  // The kept points of a live curve carry their balance alone, which is all
  // the curve reads; the current snapshot is whole.
  for (const GuiCurvePoint& point : state.curve) {
    if (point.time == state.snapshot_time) continue;
    rapidjson::Value account(rapidjson::kObjectType);
    JsonBuilder(account, a).Number("balance", point.balance);
    rapidjson::Value accounts(rapidjson::kObjectType);
    JsonBuilder(accounts, a).Add(kAccountCurrency, std::move(account));
    rapidjson::Value kept(rapidjson::kObjectType);
    JsonBuilder(kept, a).Add("accounts", std::move(accounts));
    snapshots_builder.Add(std::to_string(point.time), std::move(kept));
  }
  snapshots_builder.Add(std::to_string(state.snapshot_time), std::move(snapshot));

  JsonBuilder(document, a)
      .Add("action", ActionValue(run, a))
      .Add("trade", std::move(trade))
      .Add("subscribed", std::move(subscribed))
      .Add("_lumak_backtest", std::move(backtest))
      .Add("snapshots", std::move(snapshots));
}

GuiTradeViews::GuiTradeViews(vexa::NodeDb& store, std::string account_key)
    : account_key_(std::move(account_key)) {
  // One position per symbol: the account's own, of unit 0.
  positions_ = store.CreateView<vexa::future::Position>(
      [key = account_key_](const std::shared_ptr<const vexa::future::Position>& position) {
        return position->unit_id == 0 && position->user_key == key;
      },
      [](std::shared_ptr<const vexa::future::Position> position) { return position->Symbol(); });
}

void GuiTradeViews::CollectAccount(vexa::NodeDb& store, GuiState& state) const {
  auto& accounts = store.readers.front()->Nodes<vexa::future::Account>();
  const auto it =
      accounts.find(vexa::future::AccountBase::MakeKey(account_key_, 0, kAccountCurrency));
  state.account = it == accounts.end() ? nullptr : it->second;
  state.positions = positions_->GetContents();
}

}  // namespace Lumak2::web
