// Numbers in the printed backtest report: a double written as a
// default-formatted output stream writes it (at most six significant
// digits), or in fixed notation with six decimals. A NaN is always "nan",
// whatever its sign bit.
#pragma once

#include <string>

namespace Lumak2 {

std::string GeneralNumber(double value);
std::string FixedNumber(double value);

}  // namespace Lumak2
