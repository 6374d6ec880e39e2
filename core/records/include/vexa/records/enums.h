// Enumerations carried by the records. Futures and market-data codes are one
// byte with 0 meaning "not set"; securities codes are four bytes, 0-based.
#pragma once

#include <cstdint>

namespace vexa::md {

enum class ProductClass : uint8_t {
  kCont = 0,
  kFuture = 1,
  kOption = 2,
  kCombine = 3,
  kIndex = 4,
  kSpot = 5,
  kStock = 6,
  kBond = 7,
  kFund = 8,
};

enum class OptionClass : uint8_t { kInvalid = 0, kCall = 1, kPut = 2 };

// American or European exercise.
enum class OptionExerciseType : uint8_t { kInvalid = 0, kAmerican = 1, kEuropean = 2 };

}  // namespace vexa::md

namespace vexa::future {

enum class Direction : uint8_t { kInvalid = 0, kBuy = 1, kSell = 2 };

enum class Offset : uint8_t {
  kInvalid = 0,
  kOpen = 1,
  kClose = 2,
  kCloseToday = 3,
  kCloseYesterday = 4,
  kOpenAndClose = 5,
  kCloseAndOpen = 6,
};

enum class PriceType : uint8_t { kInvalid = 0, kLimit = 1, kBest = 2, kFiveLevel = 3, kAny = 4 };

enum class OrderVolumeCondition : uint8_t { kInvalid = 0, kAny = 1, kMin = 2, kAll = 3 };

enum class OrderTimeCondition : uint8_t {
  kInvalid = 0,
  kIoc = 1,
  kGfs = 2,
  kGfd = 3,
  kGtd = 4,
  kGtc = 5,
  kGfa = 6,
};

enum class OrderStatus : uint8_t { kInvalid = 0, kAlive = 1, kFinished = 2 };

}  // namespace vexa::future

namespace vexa::security {

enum class Direction : int32_t { kBuy = 0, kSell = 1 };

enum class PriceType : int32_t { kLimit = 0, kAny = 1 };

enum class OrderStatus : int32_t { kAlive = 0, kFinished = 1 };

}  // namespace vexa::security
