/*
 * Turns report numbers into text, using a fresh string stream for each call.
 */
#include "common/report_text.h"

#include <cmath>
#include <iomanip>
#include <sstream>

namespace Lumak2 {

std::string GeneralNumber(double value) {
  // Tested before streaming, so the stream's own spelling of a NaN never reaches the report.
  if (std::isnan(value)) return "nan";
  std::ostringstream out;
  out << value;
  return out.str();
}

std::string FixedNumber(double value) {
  if (std::isnan(value)) return "nan";
  std::ostringstream out;
  out << std::fixed << std::setprecision(6) << value;
  return out.str();
}

}  // namespace Lumak2
