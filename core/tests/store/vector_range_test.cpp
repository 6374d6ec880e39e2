/*
 * Tests VectorRange, which hands out windows of rows as one pointer per column into clusters of
 * whole blocks, and counts readers and pins per block. When a window needs blocks spread over
 * several clusters or past a cluster's end, a new cluster is made, the used blocks are copied in,
 * and the old columns wait in `pending` until the SeriesGC runs its queued task. That task frees
 * the columns or keeps them as spares for later clusters, and calls each registered reader's
 * `on_move`. Each get is paired with a release, each pin with an unpin, and each add_reader with a
 * remove_reader, and each test ends by running the collector's tasks.
 */
#include "vexa/store/vector_range.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "vexa/store/series_columns.h"

namespace {

// A column tag that gives only the element type. A Window is a tuple holding one pointer per tag,
// in this order: an int32_t pointer, then a double pointer.
struct Row {
  using value_type = int32_t;
};
struct Price {
  using value_type = double;
};

using Range = vexa::sdb::VectorRange<vexa::sdb::SeriesGC, Row, Price>;
using Cluster = Range::VectorCluster;
using ColumnStorageId = const Range::ColumnStorage*;
using vexa::sdb::kBlockRows;

// The fixture's range uses the fixture's collector. Members are destroyed in reverse order, so the
// range goes before the collector it points to.
class VectorRangeTest : public ::testing::Test {
 protected:
  // Clusters made directly, as the writer does, with no readers or pins.
  void AddCluster(int32_t begin, int32_t end) { range.clusters.emplace_back(begin, end); }

  // Gives the block bounds of every cluster in order, so one expectation can check the whole
  // layout.
  std::vector<std::pair<int32_t, int32_t>> Bounds() const {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const auto& c : range.clusters) out.emplace_back(c.begin_block, c.end_block);
    return out;
  }

  // Gives the first-column pointer; index 0 is the window's first row.
  static int32_t* Rows(const Range::Window& w) { return std::get<0>(w); }

  vexa::sdb::SeriesGC collector;
  Range range{&collector};
};

using Bound = std::vector<std::pair<int32_t, int32_t>>;

TEST_F(VectorRangeTest, WindowInsideOneClusterCopiesNothing) {
  // This window covers blocks 0 and 1, so the range makes the cluster [0, 2).
  auto whole = range.get(0, 2 * kBlockRows, false);
  ASSERT_EQ(Bounds(), (Bound{{0, 2}}));
  auto inside = range.get(100, 200, false);
  EXPECT_EQ(Rows(inside), Rows(whole) + 100);
  // Block 0 is counted by both windows and block 1 only by the whole one: 2 + 1 gives a total of
  // 3.
  EXPECT_EQ(range.clusters[0].blocks[0].readers, 2);
  EXPECT_EQ(range.clusters[0].blocks[1].readers, 1);
  EXPECT_EQ(range.clusters[0].reader_total, 3);
  // With the flag true, the call returns the same rows but raises no count. That is why no release
  // follows and the total stays 3.
  auto again = range.get(100, 200, true);
  EXPECT_EQ(Rows(again), Rows(inside));
  EXPECT_EQ(range.clusters[0].reader_total, 3);
  // No cluster was moved, so nothing waits for the collector.
  EXPECT_TRUE(range.pending.empty());
  range.release(100, 200);
  range.release(0, 2 * kBlockRows);
  // Releasing the last reader of an unpinned cluster removes the cluster at once.
  EXPECT_TRUE(range.clusters.empty());
  collector.RunTasks();
}

TEST_F(VectorRangeTest, FirstWindowOnEmptyRangeWithNegativeRows) {
  auto w = range.get(-200, 0, false);
  ASSERT_EQ(Bounds(), (Bound{{-1, 0}}));
  // Rows -200..-1 lie in block -1, which starts at row -kBlockRows, so row -200 sits at index
  // kBlockRows - 200 of the column.
  EXPECT_EQ(Rows(w), std::get<0>(range.clusters[0].columns) + (kBlockRows - 200));
  // New storage is filled: 0 for integers, NaN for floats.
  EXPECT_EQ(Rows(w)[0], 0);
  EXPECT_TRUE(std::isnan(std::get<1>(w)[199]));
  // An empty window gives null and counts nothing, so it gets no release.
  EXPECT_EQ(std::get<0>(range.get(0, 0, false)), nullptr);
  range.release(-200, 0);
  collector.RunTasks();
}

TEST_F(VectorRangeTest, MergeOfUnusedNeighboursDropsOuterBlocksAndDefersFreeing) {
  AddCluster(0, 2);
  AddCluster(2, 4);
  Range::Reader reader;
  int moves = 0;
  reader.on_move = [&] { ++moves; };
  range.add_reader(&reader);
  // Row 2000 lies in block 1 of the cluster that starts at row 0.
  std::get<0>(range.clusters[0].columns)[2000] = 7;             // block 1
  // Row 2099 is the window's last row. It is stored at its offset from the first row of block 2,
  // where the second cluster begins.
  std::get<0>(range.clusters[1].columns)[2100 - 2048 - 1] = 9;  // block 2
  reader.window = range.get(2000, 2100, false);
  reader.first = 2000;
  reader.last = 2100;
  // Only blocks 1 and 2, which the window needs, go into the new cluster. The idle blocks 0 and 3
  // are dropped, not copied.
  EXPECT_EQ(Bounds(), (Bound{{1, 3}}));
  EXPECT_EQ(range.pending.size(), 2u);  // old columns still allocated
  // One queued task covers both retired storages.
  ASSERT_EQ(collector.tasks.size(), 1u);
  EXPECT_EQ(Rows(reader.window)[0], 7);
  EXPECT_EQ(Rows(reader.window)[99], 9);
  // The task frees the pending columns and calls the registered reader's `on_move` once.
  collector.RunTasks();
  EXPECT_TRUE(range.pending.empty());
  EXPECT_EQ(moves, 1);
  // The merged cluster begins at block 1, so row 2000 sits at 2000 - kBlockRows.
  EXPECT_EQ(Rows(reader.window), std::get<0>(range.clusters[0].columns) + (2000 - kBlockRows));
  range.release(2000, 2100);
  range.remove_reader(&reader);
  collector.RunTasks();
}

// Retired columns that nobody views after the collection come back, cleared,
// as the columns of the next cluster of their size; columns still viewed
// elsewhere (an array over an old window) never do.
TEST_F(VectorRangeTest, RetiredColumnsNobodyViewsAreReusedCleared) {
  for (const bool viewed_elsewhere : {false, true}) {
    SCOPED_TRACE(viewed_elsewhere);
    vexa::sdb::SeriesGC gc;
    Range walk(&gc);
    Range::Reader reader;
    walk.add_reader(&reader);
    // The fourth argument receives the cluster's shared storage. A copy kept elsewhere stops those
    // columns from being reused.
    reader.window = walk.get(1000, 1020, false, &reader.storage);
    reader.first = 1000;
    reader.last = 1020;
    Rows(reader.window)[0] = 7;
    std::get<1>(reader.window)[0] = 1.5;
    const Range::Storage held = viewed_elsewhere ? reader.storage : nullptr;
    // Kept only as an identity, to compare against the storage of later clusters.
    const ColumnStorageId retired = reader.storage.get();
    // Across the block boundary: a new two-block cluster, the old one retired.
    auto moved = walk.get(1010, 1030, false);
    walk.release(1000, 1020);
    reader.window = moved;
    reader.first = 1010;
    reader.last = 1030;
    gc.RunTasks();
    // Row 1010 was index 10 of the old window and was never written, so it shows the fill value.
    // Index -10 reaches row 1000, which was copied.
    EXPECT_EQ(Rows(reader.window)[0], 0);  // row 1010, never written
    EXPECT_EQ(Rows(reader.window)[-10], 7);
    // A one-block cluster elsewhere: the retired columns, as new, unless viewed.
    auto far = walk.pin(5 * kBlockRows, 5 * kBlockRows + 10);
    const bool reused = walk.clusters.back().storage.get() == retired;
    EXPECT_EQ(reused, !viewed_elsewhere);
    // Reused columns are cleared to the same fill as new ones: 0 for the integer column, NaN for
    // the double column.
    for (int32_t r = 0; r < kBlockRows; ++r) {
      ASSERT_EQ(std::get<0>(walk.clusters.back().columns)[r], 0) << r;
      ASSERT_TRUE(std::isnan(std::get<1>(walk.clusters.back().columns)[r])) << r;
    }
    if (held) {
      EXPECT_EQ(std::get<0>(held->columns)[1000], 7);  // the old view keeps its rows
    }
    // The pin starts at the first row of block 5, so its window begins at the column start.
    EXPECT_EQ(std::get<0>(far), std::get<0>(walk.clusters.back().columns));
    walk.unpin(5 * kBlockRows, 5 * kBlockRows + 10);
    walk.release(1010, 1030);
    walk.remove_reader(&reader);
    gc.RunTasks();
  }
}

// The spares belong to the collector: a cluster retired by one series is
// reused by another of the same columns, and however many series retire
// clusters, no more than kSpareStorages stay; the bytes of those freed
// are counted toward giving memory back.
TEST(SeriesCollectorSpares, SharedByTheRangesOfOneCollectorAndBounded) {
  using OtherColumns = vexa::sdb::VectorRange<vexa::sdb::SeriesGC, Row>;
  // The counter is shared by the whole process, so only its growth during this test is checked.
  const std::size_t freed_before = vexa::sdb::FreedColumnBytes().load();
  vexa::sdb::SeriesGC gc;
  std::vector<std::unique_ptr<Range>> series;
  std::vector<ColumnStorageId> retired;
  // Six ranges each retire one one-block cluster into the same collector.
  for (int i = 0; i < 6; ++i) {
    series.push_back(std::make_unique<Range>(&gc));
    series.back()->get(0, 10, false);
    retired.push_back(series.back()->clusters[0].storage.get());
    series.back()->release(0, 10);
  }
  gc.RunTasks();
  // Six were retired and two freed, as the byte count below checks. The two dropped are the
  // oldest, so the next range gets the third series' storage.
  ASSERT_EQ(gc.spares.size(), vexa::sdb::SeriesGC::kSpareStorages);
  // Two one-block clusters of an int32 and a double column were dropped.
  EXPECT_EQ(vexa::sdb::FreedColumnBytes().load() - freed_before,
            2u * kBlockRows * (sizeof(int32_t) + sizeof(double)));
  // Columns of another kind leave the spares alone.
  OtherColumns other(&gc);
  // These columns have only the Row column, so no spare of the two-column shape fits them.
  other.pin(0, 10);
  EXPECT_EQ(gc.spares.size(), vexa::sdb::SeriesGC::kSpareStorages);
  // A new series takes the oldest spare kept: that of the third series.
  Range next(&gc);
  next.pin(0, 10);
  // Spares are handed out oldest first.
  EXPECT_EQ(next.clusters[0].storage.get(), retired[2]);
  EXPECT_EQ(gc.spares.size(), vexa::sdb::SeriesGC::kSpareStorages - 1);
  next.unpin(0, 10);
  other.unpin(0, 10);
  gc.RunTasks();
}

TEST_F(VectorRangeTest, PartlyReachedClusterKeepsItsUsedPartAsARest) {
  AddCluster(0, 4);
  range.get(0, 100, false);              // block 0 read
  // These pins are set by hand, without pin(), so no unpin follows and the cluster outlives the
  // test body.
  range.clusters[0].blocks[3].pins = 1;  // block 3 pinned by the writer
  range.clusters[0].pin_total = 1;
  // The window lies inside [0, 4), so the layout is unchanged.
  range.get(2 * kBlockRows, 2 * kBlockRows + 10, false);  // hit: block 2 inside [0, 4)
  range.release(2 * kBlockRows, 2 * kBlockRows + 10);
  // Blocks 2..4: reaches past the cluster's end; block 1 is unused and goes.
  range.get(2 * kBlockRows + 5, 5 * kBlockRows - 1, false);
  EXPECT_EQ(Bounds(), (Bound{{0, 1}, {2, 5}}));
  EXPECT_EQ(range.clusters[0].reader_total, 1);
  // Counts follow their blocks by absolute block number into the new cluster.
  EXPECT_EQ(range.clusters[1].pin_total, 1);
  EXPECT_EQ(range.clusters[1].block(3).pins, 1);
  range.release(0, 100);
  range.release(2 * kBlockRows + 5, 5 * kBlockRows - 1);
  EXPECT_EQ(Bounds(), (Bound{{2, 5}}));  // the pinned cluster stays
  collector.RunTasks();
}

TEST_F(VectorRangeTest, MergeGrowsOverReadNeighbourBlocks) {
  AddCluster(0, 2);
  AddCluster(2, 6);
  // These rows are blocks 2 and 3 of the second cluster, as the count below shows.
  range.get(2048, 4096, false);
  // Blocks 0..2 span both clusters. The merge also takes block 3, still read, giving [0, 4), and
  // drops the idle blocks 4 and 5.
  range.get(1000, 2100, false);
  EXPECT_EQ(Bounds(), (Bound{{0, 4}}));
  EXPECT_EQ(range.clusters[0].reader_total, 5);  // blocks 0,1,2 once, 2,3 once
  EXPECT_EQ(range.clusters[0].block(2).readers, 2);
  range.release(2048, 4096);
  range.release(1000, 2100);
  EXPECT_TRUE(range.clusters.empty());
  collector.RunTasks();
}

TEST_F(VectorRangeTest, ReleaseRetiresUnusedClustersAboveTheWindow) {
  range.get(0, 10, false);
  AddCluster(5, 6);
  // Built by hand with a pin, so the release leaves it.
  Cluster pinned(8, 9);
  pinned.blocks[0].pins = 1;
  pinned.pin_total = 1;
  range.clusters.push_back(pinned);
  // Releasing [0, 10) also retires the idle cluster [5, 6) above it.
  range.release(0, 10);
  EXPECT_EQ(Bounds(), (Bound{{8, 9}}));
  collector.RunTasks();
}

TEST_F(VectorRangeTest, OneCollectionTaskPerBatch) {
  range.get(0, 10, false);
  range.get(5000, 5010, false);
  range.release(0, 10);
  range.release(5000, 5010);
  // A second retirement before the task runs queues no second task. After the run, a new batch
  // queues a fresh one.
  EXPECT_EQ(collector.tasks.size(), 1u);
  EXPECT_EQ(range.pending.size(), 2u);
  collector.RunTasks();
  range.get(0, 10, false);
  range.release(0, 10);
  EXPECT_EQ(collector.tasks.size(), 1u);
  collector.RunTasks();
}

TEST_F(VectorRangeTest, WindowMovedByOneRowKeepsItsCluster) {
  Range::Reader reader;
  range.add_reader(&reader);
  // Takes the new window before releasing the old one, so the shared block never drops to zero
  // readers and the cluster is not retired.
  auto move_to = [&](int32_t first, int32_t last) {
    auto window = range.get(first, last, false);
    // Skips the release on the first move, while the reader holds no rows.
    if (reader.first != reader.last) range.release(reader.first, reader.last);
    reader.window = window;
    reader.first = first;
    reader.last = last;
  };
  move_to(0, 100);
  Rows(reader.window)[99] = 42;
  move_to(1, 101);
  EXPECT_TRUE(range.pending.empty());
  // After a shift of one row, row 99 is now index 98 of the same storage.
  EXPECT_EQ(Rows(reader.window)[98], 42);
  EXPECT_EQ(range.clusters[0].reader_total, 1);
  range.release(reader.first, reader.last);
  range.remove_reader(&reader);
  collector.RunTasks();
}

TEST_F(VectorRangeTest, RemovedReaderIsReplacedByTheLast) {
  std::vector<std::string> order;
  Range::Reader a, b, c;
  for (auto [reader, name] : {std::pair{&a, "a"}, {&b, "b"}, {&c, "c"}}) {
    reader->on_move = [&order, name] { order.push_back(name); };
    range.add_reader(reader);
  }
  range.remove_reader(&a);
  // Removal moves the last reader into the freed slot: [a, b, c] becomes [c, b].
  EXPECT_EQ(range.readers, (std::vector<Range::Reader*>{&c, &b}));
  // gc() calls `on_move` in the order of `readers`.
  range.gc();
  EXPECT_EQ(order, (std::vector<std::string>{"c", "b"}));
  range.remove_reader(&b);
  range.remove_reader(&c);
}

TEST_F(VectorRangeTest, WriterPinsAndLocatesRows) {
  auto pinned = range.pin(0, 3000);
  Rows(pinned)[2999] = 5;
  // locate gives pointers to a single row inside a cluster.
  auto row = range.locate(2999);
  EXPECT_EQ(*Rows(row), 5);
  // No cluster holds row 5000, so locate gives null.
  EXPECT_EQ(Rows(range.locate(5000)), nullptr);
  range.get(2900, 3000, false);
  range.release(2900, 3000);
  // A release that leaves no readers keeps the cluster while a pin holds it.
  EXPECT_EQ(Bounds(), (Bound{{0, 3}}));  // still pinned
  range.unpin(0, 3000);
  EXPECT_TRUE(range.clusters.empty());
  collector.RunTasks();
}

TEST(VectorRangeLifetime, QueuedCollectionOfADestroyedRangeDoesNothing) {
  vexa::sdb::SeriesGC collector;
  {
    Range range(&collector);
    range.get(0, 10, false);
    range.release(0, 10);
    // The range is destroyed while its collection task is still queued.
    EXPECT_EQ(collector.tasks.size(), 1u);
  }
  collector.RunTasks();  // ASan would flag a use of the dead range
}

TEST(SeriesTables, EntriesAreMadeOnceFromTheCollector) {
  vexa::sdb::SeriesGC collector;
  vexa::sdb::KlineSeriesTable klines(&collector);
  vexa::sdb::TickSeriesTable ticks(&collector);
  // The first Get makes the entry, and later calls with the same arguments return that same
  // reference.
  auto& minute = klines.Get("SHFE.cu2601", 60'000'000'000);
  EXPECT_EQ(&klines.Get("SHFE.cu2601", 60'000'000'000), &minute);
  // A different second argument makes a separate entry.
  EXPECT_NE(&klines.Get("SHFE.cu2601", 0), &minute);
  EXPECT_EQ(minute.collector, &collector);
  auto& tick = ticks.Get("SHFE.cu2601");
  EXPECT_EQ(&ticks.Get("SHFE.cu2601"), &tick);
  auto window = tick.get(0, 10, false);
  // A tick window has 29 columns and a kline window 9.
  static_assert(std::tuple_size_v<decltype(window)> == 29);
  static_assert(std::tuple_size_v<vexa::sdb::KlineRange::Window> == 9);
  // A new floating-point column reads NaN.
  EXPECT_TRUE(std::isnan(std::get<2>(window)[0]));
  tick.release(0, 10);
  collector.RunTasks();
}

// Random get/release/pin/gc sequences against a model of the windows held.
TEST(VectorRangeRandom, InvariantsHold) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    vexa::sdb::SeriesGC collector;
    Range range(&collector);
    std::vector<std::unique_ptr<Range::Reader>> readers;
    std::vector<std::pair<int32_t, int32_t>> pins;
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    auto random_bounds = [&] {
      // Starts run from three blocks below zero to eight above, and lengths from one row to three
      // blocks, so windows cross blocks and reach negative rows.
      const int32_t first = pick(-3 * kBlockRows, 8 * kBlockRows);
      return std::pair<int32_t, int32_t>(first, first + pick(1, 3 * kBlockRows));
    };
    // Writes each row's own number and half of it. Overlapping windows therefore write equal
    // values, and any copy made by a merge can be checked row by row.
    auto fill = [](const Range::Window& w, int32_t first, int32_t last) {
      for (int32_t r = first; r < last; ++r) {
        std::get<0>(w)[r - first] = r;
        std::get<1>(w)[r - first] = r * 0.5;
      }
    };
    auto check = [&] {
      std::map<int32_t, int32_t> expected_readers;
      std::map<int32_t, int32_t> expected_pins;
      for (const auto& reader : readers) {
        // Each reader counts once for every block its window touches.
        for (int32_t b = vexa::sdb::BlockOf(reader->first);
             b <= vexa::sdb::BlockOf(reader->last - 1); ++b) {
          ++expected_readers[b];
        }
      }
      for (auto [first, last] : pins) {
        for (int32_t b = vexa::sdb::BlockOf(first); b <= vexa::sdb::BlockOf(last - 1); ++b) {
          ++expected_pins[b];
        }
      }
      std::map<int32_t, int32_t> seen_readers, seen_pins;
      for (std::size_t i = 0; i < range.clusters.size(); ++i) {
        const Cluster& c = range.clusters[i];
        // Clusters are non-empty, sorted and non-overlapping, though they may touch.
        ASSERT_LT(c.begin_block, c.end_block);
        if (i > 0) {
          ASSERT_LE(range.clusters[i - 1].end_block, c.begin_block);
        }
        int32_t readers_sum = 0, pins_sum = 0;
        for (int32_t b = c.begin_block; b < c.end_block; ++b) {
          readers_sum += c.block(b).readers;
          pins_sum += c.block(b).pins;
          if (c.block(b).readers) seen_readers[b] = c.block(b).readers;
          if (c.block(b).pins) seen_pins[b] = c.block(b).pins;
        }
        ASSERT_EQ(readers_sum, c.reader_total);
        ASSERT_EQ(pins_sum, c.pin_total);
        // No cluster is kept with neither readers nor pins.
        ASSERT_GT(c.reader_total + c.pin_total, 0) << "unused cluster kept";
      }
      ASSERT_EQ(seen_readers, expected_readers);
      ASSERT_EQ(seen_pins, expected_pins);
      for (const auto& reader : readers) {
        // The window lies inside one cluster and still shows its rows.
        const int32_t b0 = vexa::sdb::BlockOf(reader->first);
        const int32_t b1 = vexa::sdb::BlockOf(reader->last - 1);
        bool inside = false;
        // Each window must lie inside one cluster, since its rows are addressed from a single
        // pointer.
        for (const Cluster& c : range.clusters) inside |= c.holds(b0) && c.holds(b1);
        ASSERT_TRUE(inside);
        for (int32_t r = reader->first; r < reader->last; ++r) {
          ASSERT_EQ(std::get<0>(reader->window)[r - reader->first], r);
          ASSERT_EQ(std::get<1>(reader->window)[r - reader->first], r * 0.5);
        }
      }
    };
    for (int step = 0; step < 200; ++step) {
      // Ops 0..3 add a reader, 4..5 move one, 6..7 remove one, 8 pins or unpins, and 9 runs the
      // collector. When a guard fails, the op falls through to the next branch.
      const int op = pick(0, 9);
      if (op <= 3 && readers.size() < 10) {  // a new reader
        auto [first, last] = random_bounds();
        auto reader = std::make_unique<Range::Reader>();
        range.add_reader(reader.get());
        reader->window = range.get(first, last, false);
        reader->first = first;
        reader->last = last;
        fill(reader->window, first, last);
        readers.push_back(std::move(reader));
      } else if (op <= 5 && !readers.empty()) {  // a reader moves, new window first
        auto& reader = readers[pick(0, static_cast<int>(readers.size()) - 1)];
        const int32_t shift = pick(-kBlockRows, 2 * kBlockRows);
        const int32_t first = reader->first + shift;
        const int32_t last = reader->last + shift;
        // The new window is taken before the old one is released, as in real moves.
        auto window = range.get(first, last, false);
        range.release(reader->first, reader->last);
        reader->window = window;
        reader->first = first;
        reader->last = last;
        fill(window, first, last);
      } else if (op <= 7 && !readers.empty()) {  // a reader goes
        const std::size_t i = pick(0, static_cast<int>(readers.size()) - 1);
        range.release(readers[i]->first, readers[i]->last);
        range.remove_reader(readers[i].get());
        readers.erase(readers.begin() + static_cast<std::ptrdiff_t>(i));
      } else if (op == 8) {
        if (pins.size() < 3 && pick(0, 1)) {
          auto bounds = random_bounds();
          range.pin(bounds.first, bounds.second);
          pins.push_back(bounds);
        } else if (!pins.empty()) {
          // Pins are released last first.
          range.unpin(pins.back().first, pins.back().second);
          pins.pop_back();
        }
      } else {
        collector.RunTasks();
      }
      check();
      // An ASSERT inside `check` returns only from the lambda, so the test stops here.
      if (HasFatalFailure()) return;
    }
    for (const auto& reader : readers) {
      range.release(reader->first, reader->last);
      range.remove_reader(reader.get());
    }
    for (auto [first, last] : pins) range.unpin(first, last);
    // Once every window and pin is released, no cluster remains.
    EXPECT_TRUE(range.clusters.empty());
    collector.RunTasks();
  }
}

}  // namespace
