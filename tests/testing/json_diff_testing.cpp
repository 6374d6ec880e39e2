// MergeDiff for Python tests: documents go in and the diff comes out as JSON
// text ("null" when there is nothing to send).
#include <stdexcept>
#include <string>

#include "common/json_diff.h"
#include "testing/registry.h"
#include "vexa/base/serializer.h"

namespace {

void ParseInto(const std::string& text, rapidjson::Document& doc) {
  if (text.empty()) return;  // a fresh null document
  doc.Parse<rapidjson::kParseNanAndInfFlag>(text.data(), text.size());
  if (doc.HasParseError()) throw std::invalid_argument("not a JSON text: " + text);
}

std::string MergeDiffText(const std::string& old_text, const std::string& new_text) {
  rapidjson::Document old_doc;
  rapidjson::Document new_doc;
  rapidjson::Document diff;
  ParseInto(old_text, old_doc);
  ParseInto(new_text, new_doc);
  Lumak2::MergeDiff(old_doc, new_doc, diff);
  return tolvo::WriteText(diff);
}

lumak2_testing::TestingStep step("json_diff", [](pybind11::module_& m) {
  m.def("merge_diff", &MergeDiffText, pybind11::arg("old"), pybind11::arg("new"),
        "The diff of two JSON texts as JSON text; an empty old text is a null document.");
});

}  // namespace
