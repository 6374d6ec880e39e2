// The change test of quotes (is_changing of a Quote): one store view of the
// instrument records of every symbol whose quote the strategy asked for.
// One view for all of them, not one per symbol: every applied instrument
// record is offered to every view of its type, so a view per quote made a
// step cost the number of quotes ever asked for times the records applied.
#pragma once

#include <memory>
#include <string>
#include <unordered_set>

#include "vexa/records/md.h"
#include "vexa/store/node_db_view.h"
#include "vexa/store/record_store.h"

namespace Lumak2 {

class QuoteChangeView {
 public:
  explicit QuoteChangeView(vexa::NodeDb& store);

  // Starts following the quote of `symbol` (a later record of it counts as
  // a change); Unfollow stops it.
  void Follow(const std::string& symbol) { symbols_->insert(symbol); }
  void Unfollow(const std::string& symbol) { symbols_->erase(symbol); }
  bool Follows(const std::string& symbol) const { return symbols_->contains(symbol); }

  // Whether the quote of a followed `symbol` changed in the latest update
  // that applied records.
  bool Changed(const std::string& symbol) const;

 private:
  // Shared with the view's filter.
  std::shared_ptr<std::unordered_set<std::string>> symbols_;
  std::shared_ptr<vexa::NodeDbView<vexa::md::Instrument>> view_;
};

}  // namespace Lumak2
