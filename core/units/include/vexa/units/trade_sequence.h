// The order in which the trades of a unit happened, whatever order their
// records arrive or were stored in: a unit's book is built by replaying its
// trades in this order, so that a close always meets the lots it closes.
#pragma once

#include <string_view>

#include "vexa/units/unit_database.h"

namespace vexa::units {

// Compares two ids with their runs of digits taken as numbers, so that
// "b1-9" comes before "b1-10"; <0, 0 or >0 as a comes before, with or after b.
int CompareIds(std::string_view a, std::string_view b);

// True when `a` happened before `b`: the earlier trade time, and at one time
// the lower trade id (the counter numbers its trades as they happen), then
// the lower order id.
bool BookedBefore(const UnitTradeRow& a, const UnitTradeRow& b);

}  // namespace vexa::units
