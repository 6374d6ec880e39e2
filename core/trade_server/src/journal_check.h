// The trade journal's check at start: every value the server reads from the
// journal has the type and the range it reads it as, so that no read ends
// the server, narrows what it reads, or numbers a new record or a new run
// as an earlier one. A journal that fails it is refused, with the row and
// the reason.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>

namespace vexa::trade_server {

// The largest |seq| the journal takes: numbering on from it (MAX + 1)
// stays an integer, and a read from the lowest integer on meets it.
inline constexpr int64_t kMaxJournalSeq = int64_t{1} << 62;
// The largest boot number: far beyond any count of starts, and numbering
// on from it stays an integer.
inline constexpr int64_t kMaxBoot = int64_t{1} << 53;
// The records a run may add at most: a journal whose highest seq leaves less
// room below kMaxJournalSeq is refused at start, so that the server never
// writes a seq that its own check at the next start refuses.
inline constexpr int64_t kJournalSeqRoom = int64_t{1} << 40;

// Throws std::runtime_error (remote::msg::kJournalUntrusted, the row, the
// reason) for the first row of the records table whose account, kind, key
// or body is not text, whose kind is none of `kinds`, whose seq is not an
// integer within kMaxJournalSeq, or whose seq repeats another row's (each
// record is numbered after every other: a paged read would pass over one of
// them); for a
// boots table numbered beyond kMaxBoot; and (kJournalNoRoom) for a journal
// whose highest seq leaves less than kJournalSeqRoom below kMaxJournalSeq.
void CheckJournal(sqlite3* db, std::span<const char* const> kinds);

// The highest boot number in the ids that the server made ("b<boot>-...")
// of the journal's orders, trades and notices (0: none), so that a run
// never numbers its ids as an earlier one, whatever the boots table holds.
// Throws as CheckJournal for an id numbered beyond kMaxBoot.
int64_t HighestBootInRecords(sqlite3* db);

// What a start found at the journal's path.
enum class JournalFile { kCreated, kExisting };
// Creates the journal's file, readable and writable by its owner only (it
// holds every account's orders; SQLite gives its -wal and -shm files the
// same mode), when there is none; throws std::runtime_error
// (remote::msg::kJournalUntrusted and why) for a file of no bytes whose
// write-ahead log holds none either: a journal that lost everything, which
// would start every account afresh without a word.
JournalFile PrepareJournalFile(const std::string& path);
// Throws std::runtime_error (remote::msg::kJournalUntrusted, `path`, why)
// when the journal at `path` has no records table.
void CheckRecordsTable(sqlite3* db, const std::string& path);

// Throws std::runtime_error (remote::msg::kJournalNoRoom) when `boot`, the
// number the next start takes, is beyond what the start's check accepts.
void CheckNextBoot(int64_t boot);

}  // namespace vexa::trade_server
