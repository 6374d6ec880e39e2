// The backtest period object behind the Python class LkBacktest, and the
// exception that ends a backtest.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "vexa/backtest/backtest_service.h"

namespace Lumak2 {

// Thrown by the run loop once the backtest period is over; Python sees the
// module's exception BacktestFinished with the same message.
class BacktestFinished : public std::exception {
 public:
  explicit BacktestFinished(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

struct BackTest {
  // Asks the core library for a backtest service over [start, end] (epoch
  // nanoseconds); checks nothing itself.
  BackTest(int64_t start, int64_t end);

  // The service, shared: the API object's set-up keeps a copy.
  std::shared_ptr<vexa::md::BackTestService> GetService() const { return service; }

  std::shared_ptr<vexa::md::BackTestService> service;
};

}  // namespace Lumak2
