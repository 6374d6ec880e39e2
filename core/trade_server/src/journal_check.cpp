#include "journal_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "printable_text.h"
#include "sqlite_statement.h"
#include "vexa/remote/remote_messages.h"

namespace vexa::trade_server {
namespace {

// The kinds of records whose ids the server numbers with its boot.
constexpr const char* kNumberedKinds =
    "('futures_order', 'futures_trade', 'futures_notice', 'securities_order')";

// Columns 0-3 of `row`: rowid, account, kind, key.
[[noreturn]] void Refuse(const Statement& row, const std::string& reason) {
  throw std::runtime_error(std::string(remote::msg::kJournalUntrusted) + "records rowid " +
                           row.Column(0) + " (account " + Printable(row.Column(1)) + ", kind " +
                           Printable(row.Column(2)) + ", key " + Printable(row.Column(3)) +
                           "): " + reason);
}

}  // namespace

void CheckJournal(sqlite3* db, std::span<const char* const> kinds) {
  std::string known;
  for (const char* kind : kinds) known += std::string(known.empty() ? "'" : ", '") + kind + "'";
  // One scan for the first row of a wrong type or out of range; quote()
  // shows a value as SQL writes it ('abc', 1.0e+30).
  const std::string sql =
      "SELECT rowid, quote(account), quote(kind), quote(key), typeof(account), typeof(kind),"
      " typeof(key), typeof(body), typeof(seq), quote(seq), kind IN (" +
      known +
      ") FROM records WHERE typeof(account) != 'text' OR typeof(kind) != 'text'"
      " OR typeof(key) != 'text' OR typeof(body) != 'text' OR typeof(seq) != 'integer'"
      " OR seq < ?1 OR seq > ?2 OR kind NOT IN (" +
      known + ") ORDER BY rowid LIMIT 1;";
  Statement wrong(db, sql.c_str());
  wrong.Bind(1, -kMaxJournalSeq);
  wrong.Bind(2, kMaxJournalSeq);
  if (wrong.Step()) {
    const char* columns[] = {"account", "kind", "key", "body"};
    for (int i = 0; i < 4; ++i) {
      if (wrong.Column(4 + i) != "text") {
        Refuse(wrong, std::string(columns[i]) + remote::msg::kJournalNotText);
      }
    }
    if (wrong.Column(8) != "integer")
      Refuse(wrong, remote::msg::kJournalSeqNotInteger + wrong.Column(9));
    if (wrong.Column(10) != "1") Refuse(wrong, remote::msg::kJournalUnknownKind + wrong.Column(2));
    Refuse(wrong, remote::msg::kJournalSeqOutOfRange + wrong.Column(9));
  }
  // Every record is numbered after the highest seq of the whole table: a
  // seq that repeats, of whatever account or kind, is damage. Through the
  // index of the seqs.
  Statement repeated(db,
                     "SELECT r.rowid, quote(r.account), quote(r.kind), quote(r.key), r.seq"
                     " FROM (SELECT seq FROM records GROUP BY seq HAVING COUNT(*) > 1 LIMIT 1)"
                     " AS d JOIN records AS r ON r.seq = d.seq ORDER BY r.rowid DESC LIMIT 1;");
  if (repeated.Step()) Refuse(repeated, remote::msg::kJournalSeqRepeated + repeated.Column(4));
  Statement boots(db, "SELECT IFNULL(MAX(boot), 0) FROM boots;");
  if (boots.Step() && boots.Integer(0).value_or(kMaxBoot) >= kMaxBoot) {
    throw std::runtime_error(std::string(remote::msg::kJournalUntrusted) +
                             "boots: " + remote::msg::kJournalBootOutOfRange + boots.Column(0));
  }
  // Every seq is within range now: the highest one is an integer.
  Statement highest(db, "SELECT IFNULL(MAX(seq), 0) FROM records;");
  if (highest.Step() && highest.Integer(0).value_or(0) > kMaxJournalSeq - kJournalSeqRoom) {
    throw std::runtime_error(std::string(remote::msg::kJournalNoRoom) + "records seq " +
                             highest.Column(0));
  }
}

JournalFile PrepareJournalFile(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    // Its owner's only; when another start made it meanwhile, that one's.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    return JournalFile::kCreated;
  }
  const auto bytes = std::filesystem::file_size(path, ec);
  const auto log_bytes = std::filesystem::file_size(path + "-wal", ec);
  if (bytes == 0 && (ec || log_bytes == 0)) {
    throw std::runtime_error(std::string(remote::msg::kJournalUntrusted) + path +
                             remote::msg::kJournalEmpty);
  }
  return JournalFile::kExisting;
}

void CheckRecordsTable(sqlite3* db, const std::string& path) {
  Statement table(db,
                  "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'records';");
  if (table.Step() && table.Integer(0).value_or(0) == 0) {
    throw std::runtime_error(std::string(remote::msg::kJournalUntrusted) + path +
                             remote::msg::kJournalNoRecordsTable);
  }
}

void CheckNextBoot(int64_t boot) {
  if (boot < kMaxBoot) return;
  throw std::runtime_error(std::string(remote::msg::kJournalNoRoom) + "boot " +
                           std::to_string(boot));
}

int64_t HighestBootInRecords(sqlite3* db) {
  // The id is the key after "<account>|"; a server's id is "b<digits>-...".
  const std::string sql =
      "SELECT rowid, quote(account), quote(kind), quote(key), substr(key, length(account) + 3)"
      " FROM records WHERE kind IN " +
      std::string(kNumberedKinds) +
      " AND substr(key, 1, length(account) + 1) = account || '|'"
      " AND substr(key, length(account) + 2) GLOB 'b[0-9]*-*';";
  Statement ids(db, sql.c_str());
  int64_t highest = 0;
  while (ids.Step()) {
    const std::string rest = ids.Column(4);  // after the "b"
    const size_t dash = rest.find('-');
    int64_t boot = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + dash, boot);
    if (end != rest.data() + dash) continue;  // "b1x-...": a client's id
    if (error != std::errc() || boot >= kMaxBoot) {
      Refuse(ids, remote::msg::kJournalBootOutOfRange + ids.Column(3));
    }
    highest = std::max(highest, boot);
  }
  return highest;
}

}  // namespace vexa::trade_server
