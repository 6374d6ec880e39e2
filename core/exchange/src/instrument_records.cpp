/*
 * Builds the store's instrument records from the simulated exchange's catalogue.
 * MakeInstrumentInfo derives a contract's fixed description and its per-lot estimates.
 * FillCatalogue sets the identity fields with prices NaN and time 0, and FillQuote copies a quote
 * over them. QuoteRecordMaker fills one catalogue record once and copies it for every quote,
 * stamping the exchange time through ExchangeTimeText, which rewrites only the parts of its kept
 * text that changed since the last call.
 */
#include "instrument_records.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "vexa/base/civil_date.h"
#include "vexa/base/time.h"

namespace vexa::exchange {
namespace {

std::vector<std::vector<std::string>> PeriodTexts(const std::vector<market::Period>& periods) {
  std::vector<std::vector<std::string>> out;
  out.reserve(periods.size());
  // Each period becomes a two-string list, begin then end, in session order.
  for (const auto& p : periods) out.push_back({p.begin_text, p.end_text});
  return out;
}

}  // namespace

std::shared_ptr<md::InstrumentInfo> MakeInstrumentInfo(const market::Catalogue& catalogue,
                                                       int32_t index,
                                                       const std::string& underlying_symbol,
                                                       NodeLink<md::Instrument> underlying,
                                                       double price) {
  const market::Contract& c = catalogue.at(index);
  const market::ProductSpec& p = catalogue.ProductOf(c);
  const market::SessionSpec& session = catalogue.SessionOf(c);
  auto info = std::make_shared<md::InstrumentInfo>();
  info->exchange_id = c.exchange_id;
  info->product_id = c.product_id;
  info->product_class = static_cast<md::ProductClass>(c.ins_class);
  info->price_tick = p.price_tick;
  info->price_decs = p.price_decs;
  info->volume_multiple = p.volume_multiple;
  // Only options get class, exercise style, strike and exercise dates; for other kinds the strike
  // is NaN and the rest keep their defaults.
  if (c.kind == market::ContractKind::kOption) {
    info->option_class = static_cast<md::OptionClass>(c.option_class);
    info->exercise_type =
        p.exercise == 'A' ? md::OptionExerciseType::kAmerican : md::OptionExerciseType::kEuropean;
    info->strike_price = c.strike;
    info->last_exercise_datetime = c.last_exercise_datetime;
    info->exercise_date = c.exercise_date;
  } else {
    info->strike_price = NAN;
  }
  info->trading_time.day = PeriodTexts(session.day);
  info->trading_time.night = PeriodTexts(session.night);
  info->expire_datetime = c.expire_datetime;
  info->list_datetime = catalogue.ListDatetime(c);
  info->delivery_year = c.delivery_year;
  info->delivery_month = c.delivery_month;
  // A NaN `price` falls back to the product's reference price. For example, reference 4000,
  // multiple 10 and margin ratio 0.1 give a margin of 4000 per lot; with 2 per lot and a ratio of
  // 0.0001 the commission is 2 + 4000 × 10 × 0.0001 = 6.
  const double reference = std::isnan(price) ? p.price : price;
  info->margin = reference * p.volume_multiple * p.margin_ratio;
  info->margin_ratio = p.margin_ratio;
  info->commission = p.commission_per_lot + reference * p.volume_multiple * p.commission_ratio;
  info->commission_per_lot = p.commission_per_lot;
  info->commission_ratio = p.commission_ratio;
  info->underlying_symbol = underlying_symbol;
  info->underlying = std::move(underlying);
  return info;
}

namespace {

// The catalogue part of a record: prices NaN, time 0.
void FillCatalogue(const market::Contract& contract, std::shared_ptr<const md::InstrumentInfo> info,
                   md::Instrument& r) {
  r.symbol = contract.symbol;
  r.instrument_id = contract.instrument_id;
  r.instrument_name = contract.name;
  r.trading_code = contract.instrument_id;
  r.datetime = 0;
  r.last_price = r.highest = r.lowest = r.open = r.close = r.average = NAN;
  r.amount = r.settlement = r.upper_limit = r.lower_limit = NAN;
  r.pre_settlement = r.pre_close = NAN;
  r.ask_price.fill(NAN);
  r.bid_price.fill(NAN);
  // This is the catalogue's flag; MakeCatalogueRecord and QuoteRecordMaker::Make overwrite it with
  // their own argument.
  r.expired = contract.expired;
  r.info = std::move(info);
}

void FillQuote(const market::QuoteData& q, md::Instrument& r) {
  r.datetime = q.datetime;
  r.last_price = q.last_price;
  // Five levels of depth on each side, prices and volumes.
  for (int k = 0; k < 5; ++k) {
    r.ask_price[k] = q.ask_price[k];
    r.ask_volume[k] = q.ask_volume[k];
    r.bid_price[k] = q.bid_price[k];
    r.bid_volume[k] = q.bid_volume[k];
  }
  r.highest = q.highest;
  r.lowest = q.lowest;
  r.open = q.open;
  r.close = q.close;
  r.average = q.average;
  r.volume = q.volume;
  r.amount = q.amount;
  r.open_interest = q.open_interest;
  r.settlement = q.settlement;
  r.upper_limit = q.upper_limit;
  r.lower_limit = q.lower_limit;
  r.pre_open_interest = q.pre_open_interest;
  r.pre_settlement = q.pre_settlement;
  r.pre_close = q.pre_close;
}

// Writes `value` (below 100) as two digits.
void PutTwoDigits(char* out, uint32_t value) {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
}

}  // namespace

const std::string& ExchangeTimeText::At(int64_t epoch_nano) {
  constexpr size_t kDayLength = 11;     // "YYYY-MM-DD "
  constexpr size_t kMinuteLength = 17;  // "YYYY-MM-DD HH:MM:"
  constexpr int64_t kMinutesPerDay = 24 * 60;
  // The offset is whole hours, so local minutes start with UTC ones.
  const int64_t this_minute =
      epoch_nano / kNanoPerMinute - (epoch_nano % kNanoPerMinute < 0 ? 1 : 0);
  // this_minute is floored, so an instant 1 ns before the epoch falls in minute -1, not 0 as
  // truncation would give; the local day below is floored the same way.
  if (this_minute != minute_) {
    const int64_t local_minute = this_minute + kLocalUtcOffsetHours * 60;
    const int64_t day = local_minute / kMinutesPerDay - (local_minute % kMinutesPerDay < 0 ? 1 : 0);
    // The date is worked out once per local day; a bar-driven replay asks
    // for a new minute at every step.
    if (day != day_) {
      // A new day reformats the whole text; the hour, minute, seconds and fraction it wrote are
      // overwritten below.
      text_ = FormatLocalMicros(epoch_nano, kLocalUtcOffsetHours);
      // The length is fixed at 26 characters, "YYYY-MM-DD HH:MM:SS.ffffff", so the digits below
      // land at fixed offsets, with the dot at offset 19.
      text_.resize(kMinuteLength + 9);
      text_[kMinuteLength + 2] = '.';
      day_ = day;
    }
    // For example, local minute -1 lies in day -1 and is minute 1439 of it, written as 23:59.
    const auto minute_of_day = static_cast<uint32_t>(local_minute - day * kMinutesPerDay);
    PutTwoDigits(text_.data() + kDayLength, minute_of_day / 60);
    PutTwoDigits(text_.data() + kDayLength + 3, minute_of_day % 60);
    minute_ = this_minute;
  }
  // micros counts from the start of the minute, from 0 up to 59,999,999. For 7.123456 s it is
  // 7,123,456: the seconds are written as 07, and the fraction 123456 as 12, 34, 56.
  const auto micros = static_cast<uint32_t>((epoch_nano - this_minute * kNanoPerMinute) / 1000);
  const uint32_t fraction = micros % 1'000'000;
  char* out = text_.data() + kMinuteLength;
  PutTwoDigits(out, micros / 1'000'000);
  PutTwoDigits(out + 3, fraction / 10'000);
  PutTwoDigits(out + 5, fraction / 100 % 100);
  PutTwoDigits(out + 7, fraction % 100);
  return text_;
}

std::shared_ptr<md::Instrument> MakeCatalogueRecord(const market::Contract& contract,
                                                    std::shared_ptr<const md::InstrumentInfo> info,
                                                    bool expired) {
  auto r = std::make_shared<md::Instrument>();
  FillCatalogue(contract, std::move(info), *r);
  r->expired = expired;
  return r;
}

std::shared_ptr<md::Instrument> MakeQuoteRecord(const market::Contract& contract,
                                                std::shared_ptr<const md::InstrumentInfo> info,
                                                const market::QuoteData& q, int64_t now) {
  // Each call builds a fresh maker, so its time text formats the date anew. `expired` follows the
  // contract's expiry at `now`.
  return QuoteRecordMaker(contract, std::move(info)).Make(q, contract.ExpiredAt(now));
}

QuoteRecordMaker::QuoteRecordMaker(const market::Contract& contract,
                                   std::shared_ptr<const md::InstrumentInfo> info) {
  FillCatalogue(contract, std::move(info), prototype_);
}

std::shared_ptr<md::Instrument> QuoteRecordMaker::Make(const market::QuoteData& quote,
                                                       bool expired) {
  // Copying the prototype makes every record a new object, while the description pointer is
  // shared.
  auto r = std::make_shared<md::Instrument>(prototype_);
  r->expired = expired;
  // A quote with time 0 carries no prices: the record keeps the catalogue's NaN prices and gets no
  // exchange time.
  if (quote.datetime == 0) return r;
  FillQuote(quote, *r);
  r->exchange_time = time_.At(quote.datetime);
  return r;
}

}  // namespace vexa::exchange
