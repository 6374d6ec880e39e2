// Column series store: one K-line or tick series kept column by column in
// clusters of 1,024-row blocks. Readers hold zero-copy windows (one pointer
// per column into one cluster); a window that no cluster holds whole makes
// the range copy the rows involved into one new cluster, and a later
// collection step re-points every registered reader at it.
//
// A cluster's column memory is reference-counted (ColumnStorage): the range
// drops its reference when it retires the cluster, and whoever still views
// the memory (a reader, or an array built over a window) keeps its own
// reference, so a view outlives the range's use of the rows and the range
// itself, showing the values its rows held when the cluster was retired.
// Retired memory that nobody views any more after a collection is kept as a
// spare (a few, the latest, for all the ranges of a collector together) and
// given, cleared, to the next cluster of its column set and size: a window
// walking along a series makes and retires clusters of the same sizes block
// after block, and fresh memory costs page faults.
//
// Reader side: get/release and the registered Reader list. Writer side (the
// engine): pin/unpin keep blocks alive for writing, and locate gives a row's
// element pointers in the cluster that holds it now.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace vexa::sdb {

inline constexpr int kBlockShift = 10;
inline constexpr int32_t kBlockRows = 1 << kBlockShift;
inline constexpr int32_t kMaskBytes = kBlockRows / 8;

// The block of a row: floor(row / 1024), also for negative rows.
constexpr int32_t BlockOf(int32_t row) {
  return row >> kBlockShift;
}
constexpr int64_t FirstRowOf(int32_t block) {
  return int64_t{block} * kBlockRows;
}

// The column bytes freed in this process since the engine last gave freed
// memory back to the system, which it does once they pass
// kReturnFreedColumnBytes: many series crossing a block boundary in the same
// step retire their clusters together, and the allocator would keep that
// peak resident for good. Process-wide, because column memory is freed
// wherever its last view goes (an array over a window outlives its range).
inline std::atomic<std::size_t>& FreedColumnBytes() {
  static std::atomic<std::size_t> bytes{0};
  return bytes;
}
inline constexpr std::size_t kReturnFreedColumnBytes = std::size_t{8} << 20;

// The collector: ranges queue their deferred collection here; the engine runs
// the tasks on the store's thread.
struct SeriesGC {
  std::vector<std::function<void()>> tasks;

  // Retired column memory that nobody views, kept for the next cluster of
  // the same column set and size. The ranges of one collector share these,
  // so that what is kept stays bounded however many series there are: a
  // window stepping over a block boundary retires clusters of two sizes,
  // and another series can take them at its own boundary.
  struct Spare {
    const std::type_info* column_set = nullptr;
    std::size_t rows = 0;
    std::shared_ptr<void> storage;
  };
  static constexpr std::size_t kSpareStorages = 4;
  std::vector<Spare> spares;  // oldest first

  // Keeps `spare`; the oldest spare goes when there are too many.
  void KeepSpare(Spare spare) {
    if (spares.size() == kSpareStorages) spares.erase(spares.begin());
    spares.push_back(std::move(spare));
  }

  // A kept spare of this column set and size, taken out; null when none.
  std::shared_ptr<void> TakeSpare(const std::type_info& column_set, std::size_t rows) {
    for (auto it = spares.begin(); it != spares.end(); ++it) {
      if (*it->column_set != column_set || it->rows != rows) continue;
      std::shared_ptr<void> storage = std::move(it->storage);
      spares.erase(it);
      return storage;
    }
    return nullptr;
  }

  // Runs the queued tasks, including tasks queued while they run.
  void RunTasks() {
    while (!tasks.empty()) {
      std::vector<std::function<void()>> batch;
      batch.swap(tasks);
      for (auto& task : batch) task();
    }
  }
};

struct BlockCount {
  int32_t pins = 0;     // kept by the writer side
  int32_t readers = 0;  // windows covering the block
};

template <typename GC, typename... Columns>
class VectorRange {
 public:
  // One pointer per column, in column order.
  using Window = std::tuple<typename Columns::value_type*...>;
  static constexpr std::size_t kColumnCount = sizeof...(Columns);

  // The column memory of one cluster, freed with the last reference.
  struct ColumnStorage {
    explicit ColumnStorage(std::size_t rows) : row_count(rows) {
      try {
        std::apply([&](auto*&... column) { (AllocateColumn(column, rows), ...); }, columns);
      } catch (...) {
        FreeColumns(columns);
        throw;
      }
    }
    // Makes the memory read as new again (see AllocateColumn).
    void Clear() {
      std::apply([&](auto*... column) { (ClearColumn(column, row_count), ...); }, columns);
    }
    ~ColumnStorage() {
      FreeColumns(columns);
      FreedColumnBytes().fetch_add(row_count * kRowBytes, std::memory_order_relaxed);
    }
    static constexpr std::size_t kRowBytes = (sizeof(typename Columns::value_type) + ...);
    ColumnStorage(const ColumnStorage&) = delete;
    ColumnStorage& operator=(const ColumnStorage&) = delete;

    std::size_t row_count;
    Window columns{};
  };
  using Storage = std::shared_ptr<ColumnStorage>;

  // One contiguous piece of storage for blocks [begin_block, end_block). A
  // plain value: copying it copies the pointers; its mask and block counts
  // are freed only by reap_cluster, its columns with their last reference.
  struct VectorCluster {
    // Takes `spare` (cleared) as its columns when it has the cluster's size.
    VectorCluster(int32_t begin, int32_t end, Storage spare = nullptr)
        : begin_block(begin), end_block(end) {
      const std::size_t blocks_count = static_cast<std::size_t>(end - begin);
      const std::size_t rows = blocks_count * kBlockRows;
      try {
        mask = new uint8_t[blocks_count * kMaskBytes]();
        blocks = new BlockCount[blocks_count]();
        if (spare && spare->row_count == rows) {
          spare->Clear();
          storage = std::move(spare);
        } else {
          storage = std::make_shared<ColumnStorage>(rows);
        }
      } catch (...) {
        delete[] mask;
        delete[] blocks;
        throw;
      }
      columns = storage->columns;
    }

    BlockCount& block(int32_t b) { return blocks[b - begin_block]; }
    const BlockCount& block(int32_t b) const { return blocks[b - begin_block]; }
    bool unused(int32_t b) const { return block(b).readers == 0 && block(b).pins == 0; }
    bool holds(int32_t b) const { return begin_block <= b && b < end_block; }

    int32_t begin_block;
    int32_t end_block;
    int32_t reader_total = 0;
    int32_t pin_total = 0;
    uint8_t* mask = nullptr;
    BlockCount* blocks = nullptr;
    Storage storage;
    Window columns{};
  };

  // One holder of a window; owned by its user, listed by address. `storage`
  // is the memory `window` points into (null with the all-null window).
  struct Reader {
    VectorRange* range = nullptr;
    int32_t first = 0;
    int32_t last = 0;
    Window window{};
    Storage storage;
    std::function<void()> on_move;
  };

  explicit VectorRange(GC* gc) : collector(gc), token_(std::make_shared<VectorRange*>(this)) {}
  VectorRange(const VectorRange&) = delete;
  VectorRange& operator=(const VectorRange&) = delete;

  // Retires every cluster and frees all storage at once. Readers should have
  // unregistered; any still listed are left with an all-null window rather
  // than re-pointed into storage that would outlive the range. A collection
  // task still queued for this range does nothing when it runs.
  ~VectorRange() {
    token_.reset();
    for (VectorCluster& cluster : clusters) Free(cluster);
    clusters.clear();
    pending.clear();
    for (Reader* reader : readers) {
      reader->window = Window{};
      reader->storage.reset();
    }
  }

  // The window over rows [first, last); counts one reader on each of its
  // blocks unless `reattach`. first == last gives the all-null window. When
  // `storage` is given it is set to the memory the window points into.
  Window get(int32_t first, int32_t last, bool reattach, Storage* storage = nullptr) {
    if (first == last) {
      if (storage != nullptr) storage->reset();
      return Window{};
    }
    VectorCluster& home = hold(first, last);
    if (!reattach) count(home, first, last, &BlockCount::readers, &VectorCluster::reader_total, 1);
    if (storage != nullptr && *storage != home.storage) *storage = home.storage;
    return WindowAt(home, first);
  }

  // Drops the reader counts that get took for [first, last) and retires the
  // clusters from the window's first block up that nobody reads or pins.
  void release(int32_t first, int32_t last) {
    if (first == last) return;
    drop(first, last, &BlockCount::readers, &VectorCluster::reader_total);
  }

  // Writer side: keeps the blocks of [first, last) in storage and returns
  // the window; pinned blocks survive when no reader covers them.
  Window pin(int32_t first, int32_t last) {
    if (first == last) return Window{};
    VectorCluster& home = hold(first, last);
    count(home, first, last, &BlockCount::pins, &VectorCluster::pin_total, 1);
    return WindowAt(home, first);
  }

  void unpin(int32_t first, int32_t last) {
    if (first == last) return;
    drop(first, last, &BlockCount::pins, &VectorCluster::pin_total);
  }

  // Writer side: the element pointers of `row` in the cluster that holds it
  // now, or all-null when no cluster does. Valid until the next get or pin.
  Window locate(int32_t row) {
    const int32_t b = BlockOf(row);
    auto it = std::partition_point(clusters.begin(), clusters.end(),
                                   [&](const VectorCluster& c) { return c.end_block <= b; });
    if (it == clusters.end() || !it->holds(b)) return Window{};
    return WindowAt(*it, row);
  }

  // Retires a cluster: its mask and counts go at once; the range keeps its
  // columns until the next collection step has re-pointed the readers. The
  // caller overwrites or erases the element.
  auto reap_cluster(typename std::vector<VectorCluster>::iterator it) {
    delete[] it->mask;
    delete[] it->blocks;
    it->mask = nullptr;
    it->blocks = nullptr;
    if (pending.empty() && collector != nullptr) {
      std::weak_ptr<VectorRange*> token = token_;
      collector->tasks.emplace_back([token] {
        if (auto self = token.lock()) (*self)->gc();
      });
    }
    pending.push_back(std::move(it->storage));
    return it;
  }

  // Copies blocks [b0, b1), held by both clusters, from source to target.
  static void copy_cluster(VectorCluster& target, const VectorCluster& source, int32_t b0,
                           int32_t b1) {
    const std::size_t n = static_cast<std::size_t>(b1 - b0);
    const std::size_t to_row = static_cast<std::size_t>(b0 - target.begin_block) * kBlockRows;
    const std::size_t from_row = static_cast<std::size_t>(b0 - source.begin_block) * kBlockRows;
    CopyColumns(target.columns, source.columns, to_row, from_row, n * kBlockRows,
                std::index_sequence_for<Columns...>{});
    std::memcpy(target.mask + static_cast<std::size_t>(b0 - target.begin_block) * kMaskBytes,
                source.mask + static_cast<std::size_t>(b0 - source.begin_block) * kMaskBytes,
                n * kMaskBytes);
    for (int32_t b = b0; b < b1; ++b) {
      const BlockCount& counts = source.block(b);
      target.block(b) = counts;
      target.pin_total += counts.pins;
      target.reader_total += counts.readers;
    }
  }

  // Collection: re-points every registered reader at the cluster that now
  // holds its rows and tells it, then drops the retired columns; those that
  // nobody views any more become spares.
  void gc() {
    for (std::size_t i = 0; i < readers.size(); ++i) {
      Reader* reader = readers[i];
      reader->window = get(reader->first, reader->last, true, &reader->storage);
      if (reader->on_move) reader->on_move();
    }
    for (Storage& retired : pending) {
      if (retired.use_count() != 1 || collector == nullptr) continue;
      const std::size_t rows = retired->row_count;
      collector->KeepSpare({&typeid(ColumnStorage), rows, std::move(retired)});
    }
    pending.clear();
  }

  void add_reader(Reader* reader) {
    reader->range = this;
    readers.push_back(reader);
  }

  void remove_reader(Reader* reader) {
    auto it = std::find(readers.begin(), readers.end(), reader);
    if (it == readers.end()) return;
    *it = readers.back();
    readers.pop_back();
  }

  std::vector<VectorCluster> clusters;  // ordered by block, disjoint
  std::vector<Storage> pending;         // retired columns awaiting collection
  std::vector<Reader*> readers;
  GC* const collector;

 private:
  // A spare of the collector for `blocks` blocks of these columns; null
  // when it keeps none.
  Storage TakeSpare(int32_t blocks) {
    if (collector == nullptr) return nullptr;
    const std::size_t rows = static_cast<std::size_t>(blocks) * kBlockRows;
    return std::static_pointer_cast<ColumnStorage>(
        collector->TakeSpare(typeid(ColumnStorage), rows));
  }

  static Window WindowAt(VectorCluster& home, int32_t first) {
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(first - FirstRowOf(home.begin_block));
    return std::apply([&](auto*... column) { return Window{column + offset...}; }, home.columns);
  }

  template <typename V>
  static void AllocateColumn(V*& column, std::size_t rows) {
    column = new V[rows];
    ClearColumn(column, rows);
  }

  template <typename V>
  static void ClearColumn(V* column, std::size_t rows) {
    // New storage never shows uninitialised memory: NaN for floats, 0 else.
    if constexpr (std::is_floating_point_v<V>) {
      std::fill_n(column, rows, std::numeric_limits<V>::quiet_NaN());
    } else {
      std::fill_n(column, rows, V{});
    }
  }

  static void FreeColumns(Window& columns) {
    std::apply([](auto*&... column) { ((delete[] column, column = nullptr), ...); }, columns);
  }

  template <std::size_t... I>
  static void CopyColumns(Window& to, const Window& from, std::size_t to_row, std::size_t from_row,
                          std::size_t rows, std::index_sequence<I...>) {
    (std::copy_n(std::get<I>(from) + from_row, rows, std::get<I>(to) + to_row), ...);
  }

  static void count(VectorCluster& home, int32_t first, int32_t last, int32_t BlockCount::*field,
                    int32_t VectorCluster::*total, int32_t delta) {
    const int32_t b0 = BlockOf(first);
    const int32_t b1 = BlockOf(last - 1) + 1;
    for (int32_t b = b0; b < b1; ++b) home.block(b).*field += delta;
    home.*total += delta * (b1 - b0);
  }

  void drop(int32_t first, int32_t last, int32_t BlockCount::*field,
            int32_t VectorCluster::*total) {
    const int32_t b0 = BlockOf(first);
    const int32_t b1 = BlockOf(last - 1) + 1;
    for (std::size_t i = clusters.size(); i > 0 && clusters[i - 1].end_block > b0;) {
      --i;
      VectorCluster& c = clusters[i];
      const int32_t lo = std::max(b0, c.begin_block);
      const int32_t hi = std::min(b1, c.end_block);
      for (int32_t b = lo; b < hi; ++b) c.block(b).*field -= 1;
      if (hi > lo) c.*total -= hi - lo;
      if (c.reader_total == 0 && c.pin_total == 0) {
        auto it = clusters.begin() + static_cast<std::ptrdiff_t>(i);
        reap_cluster(it);
        clusters.erase(it);
      }
    }
  }

  // The cluster that holds rows [first, last) whole, merging and splitting
  // clusters when none does.
  VectorCluster& hold(int32_t first, int32_t last) {
    const int32_t b0 = BlockOf(first);
    const int32_t b1 = BlockOf(last - 1) + 1;
    const std::size_t n = clusters.size();
    // L: lowest cluster with end_block > b0; R: lowest with end_block >= b1.
    std::size_t l = n;
    std::size_t r = n;
    for (std::size_t i = n; i > 0 && clusters[i - 1].end_block > b0; --i) {
      l = i - 1;
      if (clusters[i - 1].end_block >= b1) r = i - 1;
    }
    const bool has_l = l < n;
    const bool has_r = r < n;
    if (has_l && l == r && clusters[l].begin_block <= b0) return clusters[l];

    // Start of the new cluster and the used lower part of L kept beside it.
    int32_t ns = b0;
    int32_t ls = 0;
    int32_t le = 0;
    if (has_l && b0 > clusters[l].begin_block) {
      const VectorCluster& lc = clusters[l];
      while (ns > lc.begin_block && lc.block(ns - 1).readers > 0) --ns;
      le = ns;
      while (le > lc.begin_block && lc.unused(le - 1)) --le;
      ls = lc.begin_block;
      while (ls < le && lc.unused(ls)) ++ls;
    }
    const bool left_rest = ls < le;

    // End of the new cluster and the used upper part of R kept beside it.
    int32_t ne = b1;
    int32_t rs = 0;
    int32_t re = 0;
    bool reached = false;
    if (has_r && clusters[r].begin_block < b1) {
      const VectorCluster& rc = clusters[r];
      reached = true;
      if (b1 != rc.end_block) {
        while (ne < rc.end_block && rc.block(ne).readers > 0) ++ne;
        re = rc.end_block;
        while (re > ne && rc.unused(re - 1)) --re;
        rs = ne;
        while (rs < re && rc.unused(rs)) ++rs;
      }
    }
    const bool right_rest = rs < re;

    // Allocate everything before changing anything.
    VectorCluster made(ns, ne, TakeSpare(ne - ns));
    if (!has_l) {
      clusters.push_back(made);
      return clusters.back();
    }
    std::vector<VectorCluster> rests;
    try {
      if (left_rest) rests.emplace_back(ls, le);
      if (right_rest) rests.emplace_back(rs, re);
      clusters.reserve(n + 1);
    } catch (...) {
      Free(made);
      for (auto& rest : rests) Free(rest);
      throw;
    }

    std::size_t first_retired = n;
    std::size_t last_retired = n;
    auto retire = [&](std::size_t p) {
      reap_cluster(clusters.begin() + static_cast<std::ptrdiff_t>(p));
      if (first_retired == n) first_retired = p;
      last_retired = p;
    };
    auto replace_by_rest = [&](std::size_t p, VectorCluster& rest) {
      copy_cluster(rest, clusters[p], rest.begin_block, rest.end_block);
      reap_cluster(clusters.begin() + static_cast<std::ptrdiff_t>(p));
      clusters[p] = rest;
    };
    for (std::size_t p = l; p < n; ++p) {
      const VectorCluster& pc = clusters[p];
      const int32_t ob = std::max(pc.begin_block, ns);
      const int32_t oe = std::min(pc.end_block, ne);
      if (ob < oe) copy_cluster(made, pc, ob, oe);
      if (p == l && left_rest) {
        replace_by_rest(p, rests.front());
      } else if (has_r && p == r) {
        if (right_rest) {
          replace_by_rest(p, rests.back());
        } else if (reached) {
          retire(p);
        }
        break;
      } else {
        retire(p);
      }
    }

    std::size_t home;
    if (first_retired != n) {
      home = first_retired;
      clusters[home] = made;
      clusters.erase(clusters.begin() + static_cast<std::ptrdiff_t>(first_retired + 1),
                     clusters.begin() + static_cast<std::ptrdiff_t>(last_retired + 1));
    } else if (has_r) {
      home = r;
      clusters.insert(clusters.begin() + static_cast<std::ptrdiff_t>(r), made);
    } else {
      home = clusters.size();
      clusters.push_back(made);
    }
    return clusters[home];
  }

  static void Free(VectorCluster& cluster) {
    delete[] cluster.mask;
    delete[] cluster.blocks;
    cluster.storage.reset();
    cluster.columns = Window{};
  }

  std::shared_ptr<VectorRange*> token_;  // lets a queued collection task outlive the range
};

// Ranges by partition key (a K-line symbol's ranges by duration).
template <typename Range, typename Key>
struct VectorPartition {
  explicit VectorPartition(SeriesGC* gc) : collector(gc) {}

  // The range of `key`, made from the collector when missing.
  Range& Get(const Key& key) { return ranges.try_emplace(key, collector).first->second; }

  std::map<Key, Range> ranges;
  SeriesGC* collector;
};

}  // namespace vexa::sdb
