/*
 * Builds a BackTest by creating a backtest service over start and end.
 */
#include "backtest/backtest.h"

namespace Lumak2 {

BackTest::BackTest(int64_t start, int64_t end)
    : service(vexa::md::BackTestService::Create(start, end)) {}

}  // namespace Lumak2
