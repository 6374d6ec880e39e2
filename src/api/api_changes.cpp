// Change tests (is_changing): did an object, or one of its fields, change in
// the latest update that applied records? The answers come from what the
// store already keeps: each view's nodes of the latest end-of-step pass, the
// two snapshot slots of each node and, for series, the wrappers' windows.
// Nothing here keeps state or steps the engine.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "account/lk_base_account.h"
#include "api/api_impl.h"
#include "api/record_change.h"
#include "api/series_wrapper.h"
#include "common/common.h"

namespace Lumak2 {
namespace {

// The bar columns a K-line test without field names compares, in order.
constexpr const auto& kBarFields = vexa::sdb::KlineValueColumns::kNames;

// What the object test needs to know of each kind.
struct KindInfo {
  RecordKind kind;
  // KeyError texts for an account key that names none of the API object's
  // accounts: in the object test, and in the field test (null where the
  // field test does not look up the account).
  const char* object_missing;
  const char* field_missing;
};

constexpr KindInfo kKinds[] = {
    {RecordKind::kQuote, nullptr, nullptr},
    {RecordKind::kAccount, "账户对象异常: 属性 user_key 缺失或错误", "账户对象异常: 账户信息缺失"},
    {RecordKind::kOrder, "委托单对象异常, 属性 user_key 缺失或错误",
     "委托单对象异常, 委托单账户信息缺失."},
    {RecordKind::kOrders, "委托单对象异常, 属性 user_key 缺失或错误", nullptr},
    {RecordKind::kTrades, "成交对象异常, 属性 user_key 缺失或错误", nullptr},
    {RecordKind::kPosition, "持仓对象异常, 属性 user_key 缺失或错误", "持仓对象异常: 账户信息缺失"},
    {RecordKind::kPositions, "持仓对象异常, 属性 user_key 缺失或错误", nullptr},
};

const KindInfo& InfoOf(RecordKind kind) {
  for (const KindInfo& info : kKinds) {
    if (info.kind == kind) return info;
  }
  throw std::logic_error("unknown record kind");
}

// A view changed when its latest end-of-step pass served any node; a view
// that is not there did not.
template <typename R>
bool ViewChanged(const vexa::NodeDbView<R>* view) {
  return view != nullptr && !view->GetImpl()->LatestChanges().empty();
}

// The trading unit a change test of `record` looks at: the record's own
// when the account has a default unit, else unit 0.
int UnitOf(const LkBaseAccount& account, const RecordRef& record) {
  return account.IsEnableTradeUnit() ? record.unit : 0;
}

// True when an order of `account` with that unit and order id changed in the
// latest update. The order-tracking view holds the orders of every account,
// so the account key is matched too: two accounts may use the same order id.
// A deleted order has no current record to match and is skipped.
bool OrderChanged(const LkBaseAccount& account, int unit, const std::string& order_id) {
  const auto* view = account.GetOrderTrackingView();
  if (view == nullptr) return false;
  const std::string& account_key = account.GetAccountKey();
  for (const auto& node : view->GetImpl()->LatestChanges()) {
    const auto& record = node->latest;
    if (record && record->unit_id == unit && record->order_id == order_id &&
        UserKey(*record) == account_key) {
      return true;
    }
  }
  return false;
}

// True when any order of `account` changed in the latest update.
bool AnyOrderChanged(const LkBaseAccount& account) {
  const auto* view = account.GetOrderTrackingView();
  if (view == nullptr) return false;
  const std::string& account_key = account.GetAccountKey();
  for (const auto& node : view->GetImpl()->LatestChanges()) {
    const auto& record = node->latest;
    if (record && UserKey(*record) == account_key) return true;
  }
  return false;
}

// The newest row ids of a series, from the chart record its view holds:
// as of the latest update and, once there is one, of the update before.
struct NewestIds {
  int32_t current = 0;
  std::optional<int32_t> previous;
};

// The ids when the series' view changed in the latest update, else none
// (no record yet, or nothing new for this series).
template <typename Info>
std::optional<NewestIds> LatestNewestIds(const vexa::NodeDbView<Info>& view) {
  const auto& contents = view.GetContents();
  if (contents.empty()) return std::nullopt;
  const auto& node = contents.begin()->second;
  if (!node->snap || view.GetImpl()->LatestChanges().empty()) return std::nullopt;
  NewestIds ids{node->snap->NewestId(), std::nullopt};
  if (node->prev_snap) ids.previous = node->prev_snap->NewestId();
  return ids;
}

}  // namespace

std::shared_ptr<LkBaseAccount> LkPythonApi::AccountOfUserKey(const std::string& user_key,
                                                             const char* missing_text) const {
  auto it = accounts.find(user_key);
  if (it == accounts.end()) throw UnknownAccountError(missing_text);
  return it->second;
}

bool LkPythonApi::IsRecordChanging(const RecordRef& record, ChangeTest test) const {
  const KindInfo& info = InfoOf(record.kind);
  const char* missing = test == ChangeTest::kField ? info.field_missing : info.object_missing;
  switch (record.kind) {
    case RecordKind::kQuote: {
      return quote_changes && quote_changes->Changed(record.key);
    }
    case RecordKind::kAccount:
      return ViewChanged(AccountOfUserKey(record.user_key, missing)->FindAccountView(record.key));
    case RecordKind::kOrder: {
      auto account = AccountOfUserKey(record.user_key, missing);
      return OrderChanged(*account, UnitOf(*account, record), record.order_id);
    }
    case RecordKind::kPosition:
      return AccountOfUserKey(record.user_key, missing)->PositionChanged(record.key);
    case RecordKind::kOrders:
    case RecordKind::kTrades:
    case RecordKind::kPositions:
      break;
  }
  // The maps: an empty map names no account.
  if (record.user_key.empty()) return false;
  auto account = AccountOfUserKey(record.user_key, missing);
  if (record.kind == RecordKind::kOrders) return AnyOrderChanged(*account);
  const std::string key =
      LkBaseAccount::UnitKey(account->GetAccountKey(), UnitOf(*account, record));
  if (record.kind == RecordKind::kTrades) return ViewChanged(account->FindTradeView(key));
  return ViewChanged(account->FindPositionView(key));
}

bool LkPythonApi::IsTickChanging(const vexa::md::TickInfo& chart, std::optional<int> id) const {
  const TickWrapper* wrapper = FindTickWrapper(chart.symbol);
  if (wrapper == nullptr) return false;
  const auto ids = LatestNewestIds(*wrapper->GetView());
  if (!ids) return false;
  if (!ids->previous) return !id || *id <= ids->current;
  // A row is new when it arrived in the latest update.
  if (!id) return *ids->previous != ids->current;
  return *id > *ids->previous && *id <= ids->current;
}

bool LkPythonApi::IsKlineChanging(const vexa::md::KlineInfo& chart, std::optional<int> id,
                                  const BarFieldNames& fields) const {
  const KlineWrapper* wrapper = FindKlineWrapper(chart.symbol, chart.duration);
  if (wrapper == nullptr) return false;
  const auto ids = LatestNewestIds(*wrapper->GetView());
  if (!ids) return false;
  if (!ids->previous) return !id || *id <= ids->current;
  const int32_t previous = *ids->previous;
  if (id) {
    // Bars before the previous newest one are final; later ones are new.
    if (*id < previous) return false;
    if (*id > previous) return *id <= ids->current;
  } else if (previous != ids->current) {
    return true;
  }
  // The bar that was newest before this update: did its values change?
  if (previous < wrapper->first()) return true;
  const int32_t index = previous - wrapper->first();
  if (fields) {
    for (const std::string& name : fields()) {
      if (wrapper->field_changed(name, index)) return true;
    }
    return false;
  }
  for (const char* name : kBarFields) {
    if (wrapper->field_changed(name, index)) return true;
  }
  return false;
}

}  // namespace Lumak2
