// The record types of the store, in store order: the position of a type is
// its store index, which tags queued actions and selects view alternatives.
#pragma once

#include <cstddef>

#include "vexa/records/future.h"
#include "vexa/records/md.h"
#include "vexa/records/security.h"
#include "vexa/records/type_list.h"

namespace vexa {

using StoreRecordTypes =
    TypeList<md::Exchange, md::Instrument, md::Product, md::Session, md::ChartContent,
             md::KlineInfo, md::TickInfo, future::LoginContent, future::Account, future::Position,
             future::Order, future::Trade, future::Rate, future::Bank, future::TransferLog,
             future::BankBalance, future::Notice, future::ExecOrder, future::OptionSelfClose,
             future::Quote, security::LoginContent, security::Order, security::Trade,
             security::Position, future::CusCombinePosition, security::Account, security::Bank,
             security::TransferLog, security::Notice>;

static_assert(StoreRecordTypes::kSize == 29);

template <typename T>
inline constexpr std::size_t kStoreIndex = TypeIndex<T, StoreRecordTypes>::value;

}  // namespace vexa
