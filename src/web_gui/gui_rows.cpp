// Rows of the GUI account's orders and trades.
#include "web_gui/gui_rows.h"

#include <utility>

#include "web_gui/row_log.h"
#include "web_gui/web_trade_json.h"

namespace Lumak2::web {
namespace {

constexpr const char* kCallbackId = "web_gui_rows";

}  // namespace

GuiRows::GuiRows(vexa::NodeDb& store, const std::string& account_key) {
  // Captures a copy of the key, so the filter does not refer to the caller's string; both views
  // keep only this account's records.
  const auto mine = [key = account_key](const auto& record) { return record->user_key == key; };
  orders_ = store.CreateView<vexa::future::Order>(mine, nullptr);
  trades_ = store.CreateView<vexa::future::Trade>(mine, nullptr);
  // Seeding both sets with the views' present contents makes the first TakeChanges return every
  // row the account already has.
  for (const auto& [key, node] : orders_->GetContents()) changed_orders_.emplace(node.get(), node);
  for (const auto& [key, node] : trades_->GetContents()) changed_trades_.emplace(node.get(), node);
  // Each report adds the node under its address, so a node changed several times between calls
  // gives one row, built from its latest record.
  orders_->AddUpdateCallback(kCallbackId,
                             [this](const vexa::NodePtr<vexa::future::Order>& node, bool) {
                               changed_orders_.emplace(node.get(), node);
                             });
  trades_->AddUpdateCallback(kCallbackId,
                             [this](const vexa::NodePtr<vexa::future::Trade>& node, bool) {
                               changed_trades_.emplace(node.get(), node);
                             });
}

std::vector<GuiRowChange> GuiRows::TakeChanges() {
  std::vector<GuiRowChange> changes;
  changes.reserve(changed_orders_.size() + changed_trades_.size());
  for (const auto& [address, node] : changed_orders_) {
    const std::shared_ptr<const vexa::future::Order> order = node->latest;
    // A node with no latest record gives no row, yet the clear below still drops it.
    if (!order) continue;
    changes.push_back({GuiTable::kOrders, order->order_id, RowTextOf(*order, WriteOrder)});
  }
  for (const auto& [address, node] : changed_trades_) {
    const std::shared_ptr<const vexa::future::Trade> trade = node->latest;
    if (!trade) continue;
    changes.push_back({GuiTable::kTrades, trade->FullTradeId(), RowTextOf(*trade, WriteTrade)});
  }
  // Cleared only after both loops, so each change is returned once; a later report adds the node
  // again.
  changed_orders_.clear();
  changed_trades_.clear();
  return changes;
}

}  // namespace Lumak2::web
