/*
 * Keeps a fixed-length window of a K-line or tick series in step with the store. The base wrapper
 * registers a reader on the range, and the reader's on_move refreshes the shown arrays whenever
 * rows relocate. Each derived wrapper first takes its window from the view's current record. It
 * then registers a view callback that moves the window to end just past the newest row.
 * KlineWrapper also keeps the newest bar from the previous and the latest update, so field_changed
 * can compare against the older one. Destructors retire the callback while the view is still held.
 */
#include "api/series_wrapper.h"

#include <cmath>
#include <cstdio>

#include "common/common.h"
#include "vexa/base/time.h"
#include "vexa/commands/request_id.h"

namespace Lumak2 {
namespace {

// Floating columns go through DoubleEqual, so values the header counts as equal (both NaN, or very
// close) are not reported as changed; other column types compare exactly.
template <typename Value>
bool Differs(Value now, Value before) {
  if constexpr (std::is_floating_point_v<Value>) {
    return !DoubleEqual(now, before);
  } else {
    return now != before;
  }
}

}  // namespace

template <typename Range>
SeriesWrapper<Range>::SeriesWrapper(Range& range, int32_t data_length) : length(data_length) {
  // An empty window (first == last) marks that nothing is held yet, so the destructor and
  // move_window have nothing to release.
  reader.first = 0;
  reader.last = 0;
  reader.on_move = [this] { refresh(); };
  range.add_reader(&reader);
}

template <typename Range>
SeriesWrapper<Range>::~SeriesWrapper() {
  // The arrays are dropped first, so nothing refreshes over a window that is being released.
  arrays.reset();
  if (reader.first != reader.last) reader.range->release(reader.first, reader.last);
  reader.range->remove_reader(&reader);
  reader.on_move = nullptr;
}

template <typename Range>
void SeriesWrapper<Range>::move_window(int32_t end) {
  // With length 200 and end 1000 the window is rows [800, 1000); with end 0 at start it is [-200,
  // 0).
  const int32_t first = end - length;
  // The same rows: the arrays already point at them (a relocation of the
  // rows re-points them through the reader's on_move).
  if (reader.first != reader.last && first == reader.first) return;
  typename Range::Window window = reader.range->get(first, end, false, &reader.storage);
  if (reader.first != reader.last) reader.range->release(reader.first, reader.last);
  reader.window = window;
  reader.first = first;
  reader.last = end;
  refresh();
}

template class SeriesWrapper<vexa::sdb::KlineRange>;
template class SeriesWrapper<vexa::sdb::TickRange>;

namespace {

// Marks the wrapper's view callback dead; the view drops it at its next pass.
template <typename View>
void RetireCallback(View& view, const std::string& id) {
  auto& table = view.impl->update_callbacks;
  if (auto it = table.find(id); it != table.end()) it->second.first = false;
  view.update_callback_ids.erase(id);
}

// The end row the view's record shows: one past its newest row, 0 when the
// view holds no record yet.
template <typename View>
int32_t InitialEnd(View& view) {
  // Only the first node of the view's contents is read, and its snap is preferred over latest.
  const auto& contents = view.GetContents();
  if (contents.empty()) return 0;
  const auto& node = contents.begin()->second;
  const auto& record = node->snap ? node->snap : node->latest;
  return record ? record->NewestId() + 1 : 0;
}

}  // namespace

KlineWrapper::KlineWrapper(vexa::sdb::KlineRange& range, std::shared_ptr<View> kline_view,
                           const std::string& symbol, int64_t duration, int32_t data_length)
    : SeriesWrapper(range, data_length),
      view(std::move(kline_view)),
      symbol_text(symbol),
      duration_ns(duration),
      callback_id(vexa::NextObjectId()) {
  // The window must be set before read_newest, which reads index length - 1 of it; last_bar stays
  // all zeros until the first update.
  move_window(InitialEnd(*view));
  newest_bar = read_newest();
  // Updates without a snap are ignored; a snap whose newest id is 999 moves the window to end at
  // 1000.
  view->AddUpdateCallback(callback_id, [this](const View::Impl::Node& node, bool) {
    if (node && node->snap) on_view_update(node->snap->NewestId() + 1, node->snap_window);
  });
}

KlineWrapper::~KlineWrapper() {
  // The callback captures this, so it is marked dead before the view reference is dropped.
  RetireCallback(*view, callback_id);
  view.reset();
}

template <typename... Columns>
KlineWrapper::BarValues<Columns...> KlineWrapper::MakeBar(ColumnList<Columns...>) {
  return {};
}

KlineWrapper::Bar KlineWrapper::read_newest() const {
  return [this]<typename... Columns>(ColumnList<Columns...>) {
    // The newest bar is the last index of the window, read once per bar column.
    return Bar{{At<Columns>(length - 1)...}};
  }(BarColumns{});
}

void KlineWrapper::on_view_update(int32_t end, uint64_t window) {
  // A later pass of the same change window keeps the bar the window found.
  if (window == 0 || window != bar_window) last_bar = newest_bar;
  bar_window = window;
  move_window(end);
  newest_bar = read_newest();
}

bool KlineWrapper::field_changed(const std::string& name, int32_t index) const {
  if (index < 0 || index >= length) return false;
  return [&]<typename... Columns>(ColumnList<Columns...>) {
    bool changed = false;
    auto test = [&]<typename Column>() {
      if (name != Column::kName) return false;
      constexpr std::size_t kAt = series_detail::IndexOf<Column, Columns...>();
      // kAt is the column's position in BarColumns, which is also its position in last_bar's
      // tuple.
      changed = Differs(At<Column>(index), std::get<kAt>(last_bar.values));
      return true;
    };
    (test.template operator()<Columns>() || ...);
    return changed;
  }(BarColumns{});
}

TickWrapper::TickWrapper(vexa::sdb::TickRange& range, std::shared_ptr<View> tick_view,
                         const std::string& symbol, int32_t data_length)
    : SeriesWrapper(range, data_length),
      view(std::move(tick_view)),
      symbol_text(symbol),
      callback_id(vexa::NextObjectId()) {
  move_window(InitialEnd(*view));
  // Ticks keep no bar history, so the callback only moves the window.
  view->AddUpdateCallback(callback_id, [this](const View::Impl::Node& node, bool) {
    if (node && node->snap) on_view_update(node->snap->NewestId() + 1);
  });
}

TickWrapper::~TickWrapper() {
  RetireCallback(*view, callback_id);
  view.reset();
}

}  // namespace Lumak2
