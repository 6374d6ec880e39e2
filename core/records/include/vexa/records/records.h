// Every record type of the core library.
#pragma once

#include "vexa/records/extension.h"
#include "vexa/records/future.h"
#include "vexa/records/md.h"
#include "vexa/records/security.h"
#include "vexa/records/store_types.h"
