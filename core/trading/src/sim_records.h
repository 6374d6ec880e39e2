// Conversions between the simulator's plain data and the store's records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vexa/records/future.h"
#include "vexa/records/md.h"
#include "vexa/simulator/sim_types.h"
#include "vexa/simulator/trade_record.h"
#include "vexa/trading/trading_time.h"

namespace vexa::trading {

// The instrument's fixed parameters. The record carries a per-lot margin
// estimate; the ratio is that estimate over the contract value at the
// pre-settlement price (or the last price).
simulator::SimInstrument InstrumentFromRecord(const md::Instrument& ins);
// The same into `s`, every field set: refilling a kept instrument per quote
// costs no allocation.
void FillInstrumentFromRecord(const md::Instrument& ins, simulator::SimInstrument& s);

// The quote part of an instrument record; `trading` says whether the clock
// is inside one of the instrument's trading periods.
simulator::SimQuote QuoteFromRecord(const md::Instrument& ins, bool trading);

std::shared_ptr<future::Order> OrderRecord(const std::string& account_key,
                                           const simulator::SimOrder& o);
using simulator::TradeRecord;
std::shared_ptr<future::Position> PositionRecord(const std::string& account_key,
                                                 const simulator::SimPosition& p,
                                                 NodeLink<md::Instrument> instrument);
std::shared_ptr<future::Account> AccountRecord(const std::string& account_key,
                                               const simulator::SimAccountState& a);
// The fields of the two records above that follow the simulator's values
// (all but the account, the instrument and the unit): a revaluation sets
// them on a copy of the record it sent last.
void FillPositionValues(const simulator::SimPosition& p, future::Position& r);
void FillAccountValues(const simulator::SimAccountState& a, future::Account& r);
std::shared_ptr<future::Rate> RateRecord(const std::string& account_key, const std::string& symbol,
                                         const simulator::SimRate& r);
std::shared_ptr<future::Notice> NoticeRecord(const std::string& account_key,
                                             const std::string& notice_id, int64_t datetime,
                                             const std::string& text);

}  // namespace vexa::trading
