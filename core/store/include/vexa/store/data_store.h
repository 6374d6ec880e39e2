// The engine's record store: the store template over the 29 record types of
// the core library, in store order.
#pragma once

#include "vexa/store/record_store.h"
