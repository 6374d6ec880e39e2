// The common helpers, for Python tests.
#include <pybind11/stl/filesystem.h>

#include <stdexcept>

#include "common/common.h"
#include "common/settings.h"
#include "testing/registry.h"

namespace {

// Parses the text and writes it back out through Lumak2::ToString. Input that fails to parse
// raises std::invalid_argument, which Python sees as ValueError.
std::string CompactJson(const std::string& text) {
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  if (doc.HasParseError()) throw std::invalid_argument("not a JSON text");
  return Lumak2::ToString(doc);
}

// Registers the common helpers under "common" and passes most of them on unchanged.
lumak2_testing::TestingStep step("common", [](pybind11::module_& m) {
  m.def("now_as_string", &Lumak2::NowAsString);
  m.def("exe_path", &Lumak2::exe_path);
  m.def("get_pid", &Lumak2::GetPID);
  m.def("epoch_nano_to_human_time", &Lumak2::EpochNanoToHumanTime);
  m.def("get_date_str", &Lumak2::GetDateStr);
  m.def("double_equal", &Lumak2::DoubleEqual);
  m.def("trim", &Lumak2::Trim);
  m.def("get_vexa_configs_path", &Lumak2::GetVexaConfigsPath);
  m.def("to_string", &CompactJson, "The compact text of a JSON text.");
  m.def("trading_status_server", &Lumak2::TradingStatusServer);
  m.def("get_mac_address", &Lumak2::GetMacAddress);
});

}  // namespace
