// Main contracts (MAIN@) over recorded data: the main-contract rule
// (vexa/market/main_roll.h) applied to the recorded contracts of a product,
// with their own open interest, and the rows a main contract shows, each
// trading day's those of its main contract on the day.
#pragma once

#include <cstdint>
#include <string>

#include "vexa/market/contract_catalogue.h"
#include "vexa/market/recorded_data.h"

namespace vexa::market::recorded {

// The main contracts of `product` among its contracts with recorded rows,
// by trading day (those of the recorded days), an entry where it changes:
// a contract trades on the days from its first recorded row's to its last
// one's, and its open interest at the settlement before a day is that of
// its last row before the day (on its first recorded day, that of its
// first row). Empty when `data` holds no contract of the product.
MainRoll RecordedMainRoll(RecordedData& data, const Catalogue& catalogue, int32_t product);

// Puts into `data` the rows of the main contract `main` that follows
// `roll`: of each trading day, the rows of its main contract on the day,
// for each duration every contract of the roll has recorded (ticks, and
// K-lines), and for the shortest K-lines every one of them records or
// builds from finer ones when these are shorter than those they share. A
// roll of one contract puts nothing: its rows are that contract's.
void PutMainRows(RecordedData& data, const Catalogue& catalogue, const std::string& main,
                 const MainRoll& roll);

}  // namespace vexa::market::recorded
