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
  std::get<0>(w)[i] = id;
  std::get<1>(w)[i] = b.datetime;
  std::get<2>(w)[i] = b.open;
  std::get<3>(w)[i] = b.high;
  std::get<4>(w)[i] = b.low;
  std::get<5>(w)[i] = b.close;
  std::get<6>(w)[i] = b.volume;
  std::get<7>(w)[i] = static_cast<int32_t>(b.open_oi);
  std::get<8>(w)[i] = static_cast<int32_t>(b.close_oi);
}

inline void PutTick(sdb::TickRange::Window& w, int32_t i, const market::Tick& t, int32_t id) {
  std::get<0>(w)[i] = id;
  std::get<1>(w)[i] = t.datetime;
  std::get<2>(w)[i] = t.last_price;
  std::get<3>(w)[i] = t.average;
  std::get<4>(w)[i] = t.highest;
  std::get<5>(w)[i] = t.lowest;
  std::get<6>(w)[i] = t.volume;
  std::get<7>(w)[i] = static_cast<int32_t>(t.open_interest);
  std::get<8>(w)[i] = t.amount;
  // Bid and ask prices alternate by level, then the volumes.
  std::get<9>(w)[i] = t.bid_price[0];
  std::get<10>(w)[i] = t.ask_price[0];
  std::get<11>(w)[i] = t.bid_price[1];
  std::get<12>(w)[i] = t.ask_price[1];
  std::get<13>(w)[i] = t.bid_price[2];
  std::get<14>(w)[i] = t.ask_price[2];
  std::get<15>(w)[i] = t.bid_price[3];
  std::get<16>(w)[i] = t.ask_price[3];
  std::get<17>(w)[i] = t.bid_price[4];
  std::get<18>(w)[i] = t.ask_price[4];
  std::get<19>(w)[i] = t.bid_volume[0];
  std::get<20>(w)[i] = t.ask_volume[0];
  std::get<21>(w)[i] = t.bid_volume[1];
  std::get<22>(w)[i] = t.ask_volume[1];
  std::get<23>(w)[i] = t.bid_volume[2];
  std::get<24>(w)[i] = t.ask_volume[2];
  std::get<25>(w)[i] = t.bid_volume[3];
  std::get<26>(w)[i] = t.ask_volume[3];
  std::get<27>(w)[i] = t.bid_volume[4];
  std::get<28>(w)[i] = t.ask_volume[4];
}

}  // namespace vexa::exchange
