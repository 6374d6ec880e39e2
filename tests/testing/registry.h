// Each file of the testing module registers its functions through one
// static TestingStep, so files can be added without touching the others.
#pragma once

#include <pybind11/pybind11.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace lumak2_testing {

using Step = std::function<void(pybind11::module_&)>;

inline std::vector<std::pair<std::string, Step>>& Steps() {
  static std::vector<std::pair<std::string, Step>> steps;
  return steps;
}

struct TestingStep {
  TestingStep(std::string name, Step step) {
    Steps().emplace_back(std::move(name), std::move(step));
  }
};

}  // namespace lumak2_testing
