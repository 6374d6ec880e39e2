// Small record types and a store over them for the store tests.
#pragma once

#include <memory>
#include <string>
#include <tuple>

#include "node_db_impl.h"
#include "vexa/store/node_db.h"

namespace store_test {

// An order-like record: keyed by "account|id", with a status and a volume.
struct Order {
  std::string account;
  std::string id;
  int status = 0;
  double volume = 0;
  std::string GetKey() const { return account + "|" + id; }
};

// A quote-like record keyed by its symbol.
struct Quote {
  std::string symbol;
  double price = 0;
  std::string GetKey() const { return symbol; }
};

// A position-like record keyed by "account|symbol".
struct Position {
  std::string account;
  std::string symbol;
  double volume = 0;
  std::string GetKey() const { return account + "|" + symbol; }
};

using StoreTypes = std::tuple<Quote, Order, Position>;
using Db = vexa::NodeDbFor<StoreTypes>;
using Action = Db::Action;

inline std::shared_ptr<Order> MakeOrder(std::string account, std::string id, int status,
                                        double volume = 1) {
  return std::make_shared<Order>(Order{std::move(account), std::move(id), status, volume});
}

inline std::shared_ptr<Quote> MakeQuote(std::string symbol, double price) {
  return std::make_shared<Quote>(Quote{std::move(symbol), price});
}

inline std::shared_ptr<Position> MakePosition(std::string account, std::string symbol,
                                              double volume) {
  return std::make_shared<Position>(Position{std::move(account), std::move(symbol), volume});
}

}  // namespace store_test

// Orders go through the replace check, as the futures trading records do.
template <>
inline constexpr bool vexa::kReplaceChecked<store_test::Order> = true;
