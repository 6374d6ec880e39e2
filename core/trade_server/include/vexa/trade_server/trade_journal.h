// The trade server's durable state: the latest record of every key of every
// account, in one SQLite database (write-ahead log, synchronous commits).
// A batch is committed before the server acknowledges or pushes it, so a
// crash or a restart loses no acknowledged order or fill.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vexa/remote/trade_protocol.h"

struct sqlite3;

namespace vexa::trade_server {

// A commit that did not reach the disk (full, or failing): what() is
// "trade journal write failed: " and SQLite's reason; reason() the latter.
class JournalWriteError : public std::runtime_error {
 public:
  explicit JournalWriteError(const std::string& reason)
      : std::runtime_error("trade journal write failed: " + reason), reason_(reason) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

class TradeJournal {
 public:
  // Opens or creates the database at `path`; throws std::runtime_error with
  // SQLite's reason when it cannot, and with the row and the reason for a
  // journal whose values the server cannot read as they were written (a seq
  // that is not an integer, or one that repeats; see journal_check.h).
  explicit TradeJournal(const std::string& path);
  ~TradeJournal();
  TradeJournal(const TradeJournal&) = delete;
  TradeJournal& operator=(const TradeJournal&) = delete;

  // Where the journal reports what a read skipped; without one, nowhere.
  using Log = std::function<void(const std::string& line)>;
  void LogTo(Log log) { log_ = std::move(log); }

  // Stores every record of each account's batch under the account
  // (replacing the records of the same keys), all in one transaction: one
  // write to the disk for every account. Throws JournalWriteError when the
  // transaction did not commit: then none of it is stored.
  void Commit(const std::map<std::string, remote::RecordBatch>& batches);
  // Every record stored for `account`. A stored record that cannot be read
  // (written by another version, damaged) is left out, and each read
  // reports, once per kind, how many of that kind it left out:
  // "skipped <n> unreadable <kind> records of <account>".
  remote::RecordBatch Load(const std::string& account) const;

  // Where a paged read of an account's records stands: the kinds in the
  // order Load gives them, each in the order its records first arrived.
  struct Cursor {
    size_t kind = 0;                                          // the kind being read
    int64_t after_seq = std::numeric_limits<int64_t>::min();  // the last record read
    int64_t until_seq = 0;  // records that arrived later are not read
    bool done = false;
    size_t skipped = 0;     // unreadable records of the kind being read
    size_t unreadable = 0;  // unreadable records of every kind read so far
  };
  // A cursor at the start of the records stored so far.
  Cursor Begin() const;
  // The next records of `account` after `cursor`, until their stored text
  // reaches `max_bytes` (at least one record); moves the cursor on past them
  // and adds the bytes of that text to *read. Unreadable records are left
  // out and reported as by Load, once the read of their kind ends.
  remote::RecordBatch LoadPage(const std::string& account, Cursor& cursor, size_t max_bytes,
                               size_t* read = nullptr) const;

  // Counts this start of the server and returns its number (1 for the
  // first start of a new journal): after every start counted and every
  // boot that the ids of the records show.
  int64_t NextBoot();
  // The accounts that hold records.
  std::vector<std::string> Accounts() const;

 private:
  void Exec(const char* sql) const;
  // The highest boot of the boots table (0: none).
  int64_t LastBoot() const;
  void ReportSkipped(const std::string& account, const char* kind, size_t skipped) const;

  sqlite3* db_ = nullptr;
  Log log_;
  int64_t highest_boot_used_ = 0;
};

}  // namespace vexa::trade_server
