// The web console's monitor of a running strategy. The accounts tell it about
// every order they place, so the console can list the strategy's orders.
#pragma once

#include <string>

namespace vexa::extension {

class DataMonitor {
 public:
  virtual ~DataMonitor() = default;

  virtual void RegisterOrder(const std::string& order_id, const std::string& account_key) = 0;
};

}  // namespace vexa::extension
