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

// A period [start_dt, end_dt] in epoch nanoseconds, as given; checks nothing
// itself. The same period can be replayed by one API object after another.
struct BackTest {
  BackTest(int64_t start, int64_t end) : start_dt(start), end_dt(end) {}

  // A fresh backtest clock over the period, for one API object's engine.
  std::shared_ptr<vexa::md::BackTestService> CreateService() const {
    return vexa::md::BackTestService::Create(start_dt, end_dt);
  }

  const int64_t start_dt;
  const int64_t end_dt;
};

}  // namespace Lumak2
