// What a change test (is_changing) asks of the API object in plain terms:
// the record or record map it names, by kind and keys, or the series window.
// The binding reads these from the Python object.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Lumak2 {

// The records and record maps that a change test knows.
enum class RecordKind { kQuote, kAccount, kOrder, kOrders, kTrades, kPosition, kPositions };

// One record or record map. Only the members its kind uses are read.
struct RecordRef {
  RecordKind kind = RecordKind::kQuote;
  // The record's own key: the quote's symbol, the account's or the
  // position's key.
  std::string key;
  // The key of the account the record belongs to; a map without records has
  // none.
  std::string user_key;
  // The trading unit of an order or a map; used when the account has a
  // default trading unit.
  int unit = 0;
  std::string order_id;
};

// The bar columns a K-line change test compares, asked for only when the
// bar that was newest before the latest update is in question; an empty
// function stands for every bar column.
using BarFieldNames = std::function<std::vector<std::string>()>;

// Whose wording a missing account gets: the test of a whole object, or of
// one of its fields.
enum class ChangeTest { kObject, kField };

// Raised when a record's account key names none of the API object's
// accounts; Python sees a KeyError with this text.
class UnknownAccountError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace Lumak2
