// The writer side of the column series: rows are written by row id into
// the range's clusters. The writer keeps pinned the blocks of the newest
// rows that a window may ask for (the longest window requested); older
// blocks stay only while a window or an array still uses them, so a long
// replay holds bounded memory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pinned_blocks.h"
#include "vexa/market/market_model.h"
#include "vexa/store/series_columns.h"

namespace vexa::exchange {

// Makes sure every block of rows [first, last) is pinned, extending the
// pinned span so that it stays contiguous.
template <typename Range>
void PinRows(Range& range, PinnedBlocks& pinned, int32_t first, int32_t last) {
  const int32_t b0 = sdb::BlockOf(first);
  const int32_t b1 = sdb::BlockOf(last - 1) + 1;
  auto pin = [&](int32_t from, int32_t to) {
    if (from < to) range.pin(from * sdb::kBlockRows, to * sdb::kBlockRows);
  };
  if (!pinned.any) {
    pin(b0, b1);
    pinned = {true, b0, b1};
    return;
  }
  pin(b0, pinned.begin);
  pin(pinned.end, b1);
  pinned.begin = std::min(pinned.begin, b0);
  pinned.end = std::max(pinned.end, b1);
}

// Unpins the blocks below the one that holds row `keep_from`.
template <typename Range>
void UnpinBefore(Range& range, PinnedBlocks& pinned, int32_t keep_from) {
  if (!pinned.any) return;
  const int32_t block = std::min(sdb::BlockOf(keep_from), pinned.end);
  if (block <= pinned.begin) return;
  range.unpin(pinned.begin * sdb::kBlockRows, block * sdb::kBlockRows);
  pinned.begin = block;
  pinned.any = pinned.begin < pinned.end;
}

// The first row the writer still holds, or `fallback` when it pins none.
inline int32_t FirstPinnedRow(const PinnedBlocks& pinned, int32_t fallback) {
  return pinned.any ? pinned.begin * sdb::kBlockRows : fallback;
}

// Writes rows first, first + 1, ... from `rows`; `put(window, i, row)`
// stores one row at element i of a window.
template <typename Range, typename Row, typename Put>
void WriteRows(Range& range, PinnedBlocks& pinned, int32_t first, const std::vector<Row>& rows,
               Put put) {
  if (rows.empty()) return;
  const int32_t last = first + static_cast<int32_t>(rows.size());
  PinRows(range, pinned, first, last);
  int32_t row = first;
  while (row < last) {
    const int32_t block_end = std::min<int32_t>(last, (sdb::BlockOf(row) + 1) * sdb::kBlockRows);
    auto window = range.locate(row);
    for (int32_t r = row; r < block_end; ++r) put(window, r - row, rows[r - first], r);
    row = block_end;
  }
}

inline void PutKline(sdb::KlineRange::Window& w, int32_t i, const market::Bar& b, int32_t id) {
  auto cell = [&]<typename Column>(Column) -> auto& {
    return sdb::CellOf<Column, sdb::KlineRange>(w, i);
  };
  cell(md::id{}) = id;
  cell(md::datetime{}) = b.datetime;
  cell(md::open{}) = b.open;
  cell(md::high{}) = b.high;
  cell(md::low{}) = b.low;
  cell(md::close{}) = b.close;
  cell(md::volume{}) = b.volume;
  cell(md::open_oi{}) = static_cast<int32_t>(b.open_oi);
  cell(md::close_oi{}) = static_cast<int32_t>(b.close_oi);
}

inline void PutTick(sdb::TickRange::Window& w, int32_t i, const market::Tick& t, int32_t id) {
  auto cell = [&]<typename Column>(Column) -> auto& {
    return sdb::CellOf<Column, sdb::TickRange>(w, i);
  };
  cell(md::id{}) = id;
  cell(md::datetime{}) = t.datetime;
  cell(md::last_price{}) = t.last_price;
  cell(md::average{}) = t.average;
  cell(md::highest{}) = t.highest;
  cell(md::lowest{}) = t.lowest;
  cell(md::volume{}) = t.volume;
  cell(md::open_interest{}) = static_cast<int32_t>(t.open_interest);
  cell(md::amount{}) = t.amount;
  cell(md::ask_price1{}) = t.ask_price[0];
  cell(md::ask_volume1{}) = t.ask_volume[0];
  cell(md::ask_price2{}) = t.ask_price[1];
  cell(md::ask_volume2{}) = t.ask_volume[1];
  cell(md::ask_price3{}) = t.ask_price[2];
  cell(md::ask_volume3{}) = t.ask_volume[2];
  cell(md::ask_price4{}) = t.ask_price[3];
  cell(md::ask_volume4{}) = t.ask_volume[3];
  cell(md::ask_price5{}) = t.ask_price[4];
  cell(md::ask_volume5{}) = t.ask_volume[4];
  cell(md::bid_price1{}) = t.bid_price[0];
  cell(md::bid_volume1{}) = t.bid_volume[0];
  cell(md::bid_price2{}) = t.bid_price[1];
  cell(md::bid_volume2{}) = t.bid_volume[1];
  cell(md::bid_price3{}) = t.bid_price[2];
  cell(md::bid_volume3{}) = t.bid_volume[2];
  cell(md::bid_price4{}) = t.bid_price[3];
  cell(md::bid_volume4{}) = t.bid_volume[3];
  cell(md::bid_price5{}) = t.bid_price[4];
  cell(md::bid_volume5{}) = t.bid_volume[4];
}

}  // namespace vexa::exchange
