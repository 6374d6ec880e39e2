/*
 * Tests quote changes through one filtered store view whose filter reads the shared symbol set, so
 * Follow and Unfollow change what the view admits without rebuilding it.
 */
#include "api/quote_change_view.h"

#include <algorithm>

namespace Lumak2 {

QuoteChangeView::QuoteChangeView(vexa::NodeDb& store)
    : symbols_(std::make_shared<std::unordered_set<std::string>>()),
      view_(store.CreateView<vexa::md::Instrument>(
          [symbols = symbols_](const std::shared_ptr<const vexa::md::Instrument>& record) {
            return symbols->contains(record->symbol);
          })) {}

bool QuoteChangeView::Changed(const std::string& symbol) const {
  // An unfollowed symbol returns false before the scan over the latest changes.
  if (!Follows(symbol)) return false;
  const auto& changed = view_->GetImpl()->LatestChanges().InAddedOrder();
  return std::any_of(changed.begin(), changed.end(),
                     [&symbol](const auto& node) { return node->key == symbol; });
}

}  // namespace Lumak2
