// Market-data records: exchanges, products, the market-data session, series
// descriptions and instruments with their quotes.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vexa/base/nstring.h"
#include "vexa/records/enums.h"
#include "vexa/records/key.h"
#include "vexa/records/node_link.h"

namespace vexa::md {

struct Exchange {
  std::string exchange_id;
  std::string name;

  std::string GetKey() const { return exchange_id; }
};

// Trading periods of a day: each period is a list whose first two entries
// are its begin and end time ("09:00:00", "10:15:00").
struct TradingTime {
  std::vector<std::vector<std::string>> day;
  std::vector<std::vector<std::string>> night;

  bool HasNight() const { return !night.empty(); }
};

struct Product {
  std::string exchange_id;
  std::string product_id;
  std::string product_name;
  ::vexa::md::ProductClass product_class = ::vexa::md::ProductClass::kFuture;
  double price_tick = 0;
  int32_t price_decs = 0;
  double volume_multiple = 0;
  TradingTime trading_time;

  // "<exchange id>.<product id>"
  std::string GetKey() const { return MakeSymbol(exchange_id, product_id); }
};

inline constexpr const char* kSessionKey = "md_session";

// State of the market-data session; status 1 means ready.
struct Session {
  uint8_t status = 0;

  std::string GetKey() const { return kSessionKey; }
};

// A chart subscription: a window over the series of some symbols.
struct ChartContent {
  std::string chart_id;
  std::vector<std::string> symbols;
  int64_t duration = 0;  // ns; 0 for ticks
  int32_t left_id = -1;
  int32_t right_id = -1;
  bool ready = false;

  std::string GetKey() const { return chart_id; }
};

// One K-line series in the store: its symbol, bar duration and the id of its
// newest bar (row number in the series columns).
struct KlineInfo {
  std::string symbol;
  int64_t duration = 0;  // ns
  int32_t last_id = -1;
  int64_t last_datetime = 0;
  // Bar ids of other symbols aligned to this series: symbol -> (id -> id).
  std::map<std::string, std::map<int64_t, int64_t>> binding;

  int32_t NewestId() const { return last_id; }
  static std::string MakeKey(std::string_view symbol, int64_t duration) {
    return std::string(symbol) + "|" + std::to_string(duration);
  }
  std::string GetKey() const { return MakeKey(symbol, duration); }
};

// One tick series in the store.
struct TickInfo {
  std::string symbol;
  int32_t last_id = -1;
  int64_t last_datetime = 0;

  int32_t NewestId() const { return last_id; }
  std::string GetKey() const { return symbol; }
};

struct Instrument;

// The fixed description of an instrument, shared by all of its records.
struct InstrumentInfo {
  std::string exchange_id;
  std::string product_id;
  ::vexa::md::ProductClass product_class = ::vexa::md::ProductClass::kFuture;
  double price_tick = 0;
  int32_t price_decs = 0;
  double volume_multiple = 0;
  ::vexa::md::OptionClass option_class = ::vexa::md::OptionClass::kInvalid;
  ::vexa::md::OptionExerciseType exercise_type = ::vexa::md::OptionExerciseType::kInvalid;
  TradingTime trading_time;
  int64_t expire_datetime = 0;         // ns
  int64_t last_exercise_datetime = 0;  // ns
  std::string exercise_date;           // "YYYYMMDD"; year and month of exercise
  int32_t delivery_year = 0;
  int32_t delivery_month = 0;
  double strike_price = 0;
  // Per lot: a future's estimate at the catalogue's reference price (or at
  // the previous settlement, for a contract asked for before its quote); an
  // option's, what a written lot posts at the previous settlement.
  double margin = 0;
  double margin_ratio = 0;  // of price x volume multiple
  double commission = 0;    // estimate per lot (at the catalogue's reference price)
  // The fee rule behind the estimate: a fixed amount per lot plus a share of
  // the turnover (price x volume multiple), which follows each trade's price.
  double commission_per_lot = 0;
  double commission_ratio = 0;
  // Futures and options: the start of the sessions of its first trading
  // day (ns); 0: not known.
  int64_t list_datetime = 0;
  // The underlying of an option or the linked contract of a continuous
  // contract: its symbol and its store node (may be empty).
  std::string underlying_symbol;
  NodeLink<Instrument> underlying;
};

// An instrument with its latest quote. The description is shared between the
// records of the instrument; the market fields change with every quote.
struct Instrument {
  std::string symbol;  // "SHFE.cu2601"
  NString instrument_id;
  std::string instrument_name;
  std::string trading_code;  // the exchange's code text, e.g. "510050C2606A03000"
  int64_t datetime = 0;      // ns
  // The quote time as the exchange gives it; empty until a quote arrived.
  std::string exchange_time;
  double last_price = 0;
  std::array<double, 5> ask_price{};
  std::array<int32_t, 5> ask_volume{};
  std::array<double, 5> bid_price{};
  std::array<int32_t, 5> bid_volume{};
  double highest = 0;
  double lowest = 0;
  double open = 0;
  double close = 0;
  double average = 0;
  int64_t volume = 0;
  double amount = 0;
  int64_t open_interest = 0;
  double settlement = 0;
  double upper_limit = 0;
  double lower_limit = 0;
  int64_t pre_open_interest = 0;
  double pre_settlement = 0;
  double pre_close = 0;
  bool expired = false;
  std::shared_ptr<const InstrumentInfo> info;

  const InstrumentInfo& Info() const { return info ? *info : EmptyInfo(); }

  std::string InstrumentID() const { return instrument_id; }
  const std::string& ExchangeTimeStr() const { return exchange_time; }
  std::string ExchangeID() const { return Info().exchange_id; }
  std::string ProductID() const { return Info().product_id; }
  double PriceTick() const { return Info().price_tick; }
  int32_t PriceDecs() const { return Info().price_decs; }
  double VolumeMultiple() const { return Info().volume_multiple; }
  ::vexa::md::ProductClass ProductClass() const { return Info().product_class; }
  ::vexa::md::OptionClass OptionClass() const { return Info().option_class; }
  ::vexa::md::OptionExerciseType ExerciseType() const { return Info().exercise_type; }
  const ::vexa::md::TradingTime& TradingTime() const { return Info().trading_time; }
  double StrikePrice() const { return Info().strike_price; }
  // Margin of one lot at the previous settlement: rate x price x volume
  // multiple; the catalogue's estimate while there is no settlement yet. An
  // option's is what a written lot posts, which its description carries.
  double MarginPerLot() const {
    const InstrumentInfo& i = Info();
    if (i.product_class == ProductClass::kOption) return i.margin;
    if (i.margin_ratio > 0 && pre_settlement > 0 && std::isfinite(pre_settlement)) {
      return i.margin_ratio * pre_settlement * i.volume_multiple;
    }
    return i.margin;
  }

  std::string GetKey() const { return symbol; }

 private:
  static const InstrumentInfo& EmptyInfo() {
    static const InstrumentInfo empty;
    return empty;
  }
};

}  // namespace vexa::md
