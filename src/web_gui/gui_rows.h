// The GUI account's orders and trades as rows of the state document, kept
// up to date from the changes the store's views report, so that the work of
// a refresh follows what changed rather than how many orders the run made.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vexa/records/future.h"
#include "vexa/store/data_store.h"
#include "vexa/store/node_db_view.h"

namespace Lumak2::web {

// Which long table of the state document a row belongs to.
enum class GuiTable { kOrders, kTrades };

struct GuiRowChange {
  GuiTable table;
  std::string key;   // order id; "<exchange trade id>|<order id>" for a trade
  std::string text;  // the row's JSON text
};

class GuiRows {
 public:
  // Every order and trade the account has now counts as changed.
  GuiRows(vexa::NodeDb& store, const std::string& account_key);
  GuiRows(const GuiRows&) = delete;
  GuiRows& operator=(const GuiRows&) = delete;

  // The rows of the records changed since the last call. On the thread that
  // owns the store.
  std::vector<GuiRowChange> TakeChanges();

 private:
  std::shared_ptr<vexa::NodeDbView<vexa::future::Order>> orders_;
  std::shared_ptr<vexa::NodeDbView<vexa::future::Trade>> trades_;
  // The nodes changed since the last call, each once.
  std::map<const void*, vexa::NodePtr<vexa::future::Order>> changed_orders_;
  std::map<const void*, vexa::NodePtr<vexa::future::Trade>> changed_trades_;
};

}  // namespace Lumak2::web
