/*
 * Keeps the account history as an in-memory list in append order. Listing and visiting filter that
 * list by an inclusive stamp range. Grouping and selecting run a caller's predicate over any list
 * passed in, through the shared Walk helper, which pairs each entry with its predecessor or with
 * itself.
 */
#include "vexa/history/account_his_service.h"

#include <stdexcept>
#include <utility>

namespace vexa::history {
namespace {

// Calls `visit(entry, holds)` for every entry, with the predicate's verdict.
template <class Visit>
void Walk(const std::vector<future::AccountHisRecord>& records, int window,
          const AccountHisService::Predicate& pred, Visit visit) {
  // The window is checked before the loop, so a bad window throws even for an empty list.
  if (window != 1 && window != 2) {
    throw std::invalid_argument("account history window must be 1 or 2");
  }
  // A default-constructed entry is the first entry's predecessor when the window is 2.
  const future::AccountHisRecord empty;
  const future::AccountHisRecord* prev = &empty;
  for (const future::AccountHisRecord& r : records) {
    visit(r, pred(window == 2 ? *prev : r, r));
    prev = &r;
  }
}

}  // namespace

void AccountHisService::Append(future::AccountHisRecord record) {
  records_.push_back(std::move(record));
}

std::vector<future::AccountHisRecord> AccountHisService::ListRecords(int64_t start,
                                                                     int64_t end) const {
  std::vector<future::AccountHisRecord> out;
  VisitRecords(start, end, [&](const future::AccountHisRecord& r) {
    out.push_back(r);
    // Only the copy gets the text; a stored trade entry without text stays bare, which is why
    // VisitRecords hands it out without one.
    if (r.trade && r.content.empty()) out.back().content = TradeEntryText(*r.trade, r.seqno);
  });
  return out;
}

void AccountHisService::VisitRecords(
    int64_t start, int64_t end,
    const std::function<void(const future::AccountHisRecord&)>& visit) const {
  // Swapping makes the order of the bounds irrelevant: (10, 5) lists the same entries as (5, 10).
  if (start > end) std::swap(start, end);
  for (const future::AccountHisRecord& r : records_) {
    if (r.stamp >= start && r.stamp <= end) visit(r);
  }
}

std::vector<AccountHisGroup> AccountHisService::GroupRecords(
    std::vector<future::AccountHisRecord> records, int window, const Predicate& pred) const {
  std::vector<AccountHisGroup> groups;
  bool open = false;
  Walk(records, window, pred, [&](const future::AccountHisRecord& r, bool holds) {
    // A failing entry closes the current run, so verdicts T, T, F, T give two groups, one of two
    // entries and one of one.
    if (!holds) {
      open = false;
      return;
    }
    if (!open) {
      groups.push_back(AccountHisGroup{r.stamp, r.stamp, {}});
      open = true;
    }
    groups.back().records.push_back(r);
    groups.back().end = r.stamp;
  });
  return groups;
}

std::vector<future::AccountHisRecord> AccountHisService::SelectRecords(
    std::vector<future::AccountHisRecord> records, int window, const Predicate& pred) const {
  std::vector<future::AccountHisRecord> out;
  Walk(records, window, pred, [&](const future::AccountHisRecord& r, bool holds) {
    if (holds) out.push_back(r);
  });
  return out;
}

}  // namespace vexa::history
