// The account history of the simulated accounts: every trade (type 3) and
// one account snapshot per settled trading day (type 8), kept in the order
// they happened, read by the end-of-backtest report.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vexa/records/future.h"

namespace vexa::history {

inline constexpr int kHisTrade = future::AccountHisRecord::kTrade;
inline constexpr int kHisAccountSnapshot = future::AccountHisRecord::kAccount;

struct AccountHisGroup {
  int64_t start = 0;  // stamp of the group's first entry
  int64_t end = 0;    // stamp of its last entry
  std::vector<future::AccountHisRecord> records;
};

class AccountHisService {
 public:
  // The predicate compares an entry with its neighbour: with a window of 2 it
  // is called with (previous entry, entry), the first entry's previous being
  // an empty entry of type 0; with a window of 1 with (entry, entry).
  using Predicate =
      std::function<bool(const future::AccountHisRecord&, const future::AccountHisRecord&)>;

  void Append(future::AccountHisRecord record);
  size_t size() const { return records_.size(); }
  // Entries whose stamp lies between the two bounds (inclusive, in either
  // order), in the order they were written, each with its text.
  std::vector<future::AccountHisRecord> ListRecords(int64_t start, int64_t end) const;
  // The same entries handed to `visit` in place, without a copy: a trade
  // entry kept as its record has no text there.
  void VisitRecords(int64_t start, int64_t end,
                    const std::function<void(const future::AccountHisRecord&)>& visit) const;

  // Runs of consecutive entries for which the predicate holds, one group per
  // run. A window other than 1 or 2 throws std::invalid_argument.
  std::vector<AccountHisGroup> GroupRecords(std::vector<future::AccountHisRecord> records,
                                            int window, const Predicate& pred) const;

  // Every entry for which the predicate holds, in order.
  std::vector<future::AccountHisRecord> SelectRecords(std::vector<future::AccountHisRecord> records,
                                                      int window, const Predicate& pred) const;

 private:
  std::vector<future::AccountHisRecord> records_;
};

// The text of a trade entry: {"trade": {...}}, direction as "kBuy"/"kSell",
// offset as "kOpen", "kClose" or "kCloseToday", `seqno` the trade's number.
std::string TradeEntryText(const future::Trade& trade, int seqno);

}  // namespace vexa::history
