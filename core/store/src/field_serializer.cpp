/*
 * Converts the store's instrument, futures and securities records to and from keyed text fields.
 * Each DefineStruct serves both directions, with IsWriting choosing which one, and every value
 * goes through AddItem or AddItemEnum under a fixed key. An instrument's fields come partly from
 * the record and partly from its shared description: InfoAccess lets a read fill a private copy of
 * the description and hands that copy to the record when it goes out of scope, while a write uses
 * the shared one in place. Account, position, order and trade records are walked by ForEachKey
 * over the key lists in future_fields and security_fields, and TextItem sends the securities
 * enumerations through the name tables. InstrumentSerializer lists only the catalogue fields of an
 * instrument, without the quote.
 */
#include "vexa/store/field_serializer.h"

#include <map>
#include <memory>
#include <type_traits>

#include "vexa/base/time.h"
#include "vexa/store/content_node.h"
#include "vexa/store/future_fields.h"
#include "vexa/store/security_fields.h"

namespace Lumak2 {

namespace {

namespace fu = vexa::store::future_fields;
namespace se = vexa::store::security_fields;
using vexa::store::fields::ForEachKey;

// The record in the `snap` slot of a linked node, or none.
template <typename T>
std::shared_ptr<const T> SnapOf(const vexa::NodeLink<T>& link) {
  // An empty link gives null, so callers must test the result before reading it.
  return link ? link->snap : nullptr;
}

// Gives an empty string when the description links no underlying or the linked node has no snap.
std::string UnderlyingSymbol(const vexa::md::InstrumentInfo& info) {
  auto underlying = SnapOf(info.underlying);
  return underlying ? underlying->symbol : std::string();
}

// Converts nanoseconds to seconds and keeps the fraction, e.g. 1700000000500000000 becomes
// 1700000000.5.
double NanoToSeconds(int64_t epoch_nano) {
  return static_cast<double>(epoch_nano) / 1e9;
}

// Each of the four key tables has five entries, one per depth level, and index k carries suffix
// k+1; the loop in DefineStruct depends on that length.
constexpr const char* kAskPrice[] = {"ask_price1", "ask_price2", "ask_price3", "ask_price4",
                                     "ask_price5"};
constexpr const char* kAskVolume[] = {"ask_volume1", "ask_volume2", "ask_volume3", "ask_volume4",
                                      "ask_volume5"};
constexpr const char* kBidPrice[] = {"bid_price1", "bid_price2", "bid_price3", "bid_price4",
                                     "bid_price5"};
constexpr const char* kBidVolume[] = {"bid_volume1", "bid_volume2", "bid_volume3", "bid_volume4",
                                      "bid_volume5"};

// The securities enumerations have no global table; each serialization of
// such a member uses one of these.
std::map<vexa::security::Direction, const char*> SecurityDirections() {
  // A new map is built on each call; the keys are looked up by AddItemEnum.
  return {{vexa::security::Direction::kBuy, "BUY"}, {vexa::security::Direction::kSell, "SELL"}};
}
std::map<vexa::security::PriceType, const char*> SecurityPriceTypes() {
  return {{vexa::security::PriceType::kLimit, "LIMIT"}, {vexa::security::PriceType::kAny, "ANY"}};
}
std::map<vexa::security::OrderStatus, const char*> SecurityStatuses() {
  return {{vexa::security::OrderStatus::kAlive, "ALIVE"},
          {vexa::security::OrderStatus::kFinished, "FINISHED"}};
}

// The description of an instrument record to list: the shared one when
// writing, a fresh copy that replaces it when reading.
class InfoAccess {
 public:
  // Only a read makes a copy, so that the fields it fills never touch the description other
  // holders share.
  InfoAccess(vexa::md::Instrument& record, bool writing) : record_(record) {
    if (!writing) copy_ = std::make_shared<vexa::md::InstrumentInfo>(record.Info());
  }
  // The copy goes into the record only here, after the last field of DefineStruct, so access must
  // stay alive to the end of that method.
  ~InfoAccess() {
    if (copy_) record_.info = std::move(copy_);
  }
  vexa::md::InstrumentInfo& Get() {
    // On a write there is no copy, and the shared description is handed out with const removed so
    // that the same AddItem calls serve both directions.
    return copy_ ? *copy_ : const_cast<vexa::md::InstrumentInfo&>(record_.Info());
  }

 private:
  vexa::md::Instrument& record_;
  std::shared_ptr<vexa::md::InstrumentInfo> copy_;
};

// Only codes 1 and 2 count; any other value, 0 among them, is treated as no option.
bool IsOptionCode(uint8_t code) {
  return code == 1 || code == 2;
}

// Adds one field of a record's key list; the securities codes by their
// names above.
struct TextItem {
  // Held by reference, so a TextItem must not outlive the serializer that made it.
  FieldSerializer& serializer;

  // The branch is picked at compile time from the member's type, and every type other than the
  // three securities enumerations goes to plain AddItem.
  template <typename T>
  void operator()(const char* key, T& value) {
    if constexpr (std::is_same_v<T, vexa::security::Direction>) {
      serializer.AddItemEnum(value, key, SecurityDirections());
    } else if constexpr (std::is_same_v<T, vexa::security::PriceType>) {
      serializer.AddItemEnum(value, key, SecurityPriceTypes());
    } else if constexpr (std::is_same_v<T, vexa::security::OrderStatus>) {
      serializer.AddItemEnum(value, key, SecurityStatuses());
    } else {
      serializer.AddItem(value, key);
    }
  }
};

}  // namespace

// access is declared first so that info refers either to the shared description or to the read
// copy for the whole method.
void FieldSerializer::DefineStruct(vexa::md::Instrument& r) {
  InfoAccess access(r, IsWriting());
  vexa::md::InstrumentInfo& info = access.Get();

  // The timestamp is listed as a local time text built with the fixed UTC offset, not as the raw
  // number.
  std::string datetime = vexa::FormatLocalMicros(r.datetime, vexa::kLocalUtcOffsetHours);
  AddItem(datetime, "datetime");
  // The four fields of each depth level sit together, level 1 first.
  for (int k = 0; k < 5; ++k) {
    AddItem(r.ask_price[k], kAskPrice[k]);
    AddItem(r.ask_volume[k], kAskVolume[k]);
    AddItem(r.bid_price[k], kBidPrice[k]);
    AddItem(r.bid_volume[k], kBidVolume[k]);
  }
  AddItem(r.last_price, "last_price");
  AddItem(r.highest, "highest");
  AddItem(r.lowest, "lowest");
  AddItem(r.open, "open");
  AddItem(r.close, "close");
  AddItem(r.average, "average");
  AddItem(r.volume, "volume");
  AddItem(r.amount, "amount");
  AddItem(r.open_interest, "open_interest");
  AddItem(r.settlement, "settlement");
  AddItem(r.upper_limit, "upper_limit");
  AddItem(r.lower_limit, "lower_limit");
  AddItem(r.pre_open_interest, "pre_open_interest");
  AddItem(r.pre_settlement, "pre_settlement");
  AddItem(r.pre_close, "pre_close");
  AddItem(info.price_tick, "price_tick");
  AddItem(info.price_decs, "price_decs");
  AddItem(info.volume_multiple, "volume_multiple");
  // The underlying is listed by its symbol, taken from the linked node, not by the link itself.
  std::string underlying_symbol = UnderlyingSymbol(info);
  AddItem(underlying_symbol, "underlying_symbol");
  AddItem(info.strike_price, "strike_price");
  AddItem(info.product_class, "ins_class");
  AddItem(r.instrument_id, "instrument_id");
  AddItem(r.instrument_name, "instrument_name");
  AddItem(info.exchange_id, "exchange_id");
  AddItem(r.expired, "expired");
  // Both expiry instants are listed in seconds, built in locals from the nanosecond fields.
  double expire_datetime = NanoToSeconds(info.expire_datetime);
  AddItem(expire_datetime, "expire_datetime");
  AddItem(info.delivery_year, "delivery_year");
  AddItem(info.delivery_month, "delivery_month");
  double last_exercise_datetime = NanoToSeconds(info.last_exercise_datetime);
  AddItem(last_exercise_datetime, "last_exercise_datetime");
  // A write lists option_class and exercise_type only when they hold code 1 or 2, so plain futures
  // leave these keys out; a read always looks for them.
  if (!IsWriting() || IsOptionCode(static_cast<uint8_t>(info.option_class))) {
    AddItem(info.option_class, "option_class");
  }
  if (!IsWriting() || IsOptionCode(static_cast<uint8_t>(info.exercise_type))) {
    AddItem(info.exercise_type, "exercise_type");
  }
  AddItem(info.product_id, "product_id");
  // The text shows the margin the Quote shows: per lot at the previous
  // settlement; reading keeps the catalogue's estimate.
  if (IsWriting()) {
    // The written margin is worked out from the quote at that moment, while a read fills the
    // description's field.
    double margin = r.MarginPerLot();
    AddItem(margin, "margin");
  } else {
    AddItem(info.margin, "margin");
  }
  AddItem(info.commission, "commission");
}

void FieldSerializer::DefineStruct(vexa::future::Account& r) {
  // ForEachKey pairs each key in the text list with a record member and calls TextItem once per
  // pair.
  ForEachKey<fu::kAccountFields, fu::kAccountText>(r, TextItem{*this});
}

void FieldSerializer::DefineStruct(vexa::future::Position& r) {
  ForEachKey<fu::kPositionFields, fu::kPositionText>(r, TextItem{*this});
}

void FieldSerializer::DefineStruct(vexa::future::Order& r) {
  ForEachKey<fu::kOrderFields, fu::kOrderText>(r, TextItem{*this});
}

void FieldSerializer::DefineStruct(vexa::future::Trade& r) {
  ForEachKey<fu::kTradeFields, fu::kTradeText>(r, TextItem{*this});
}

void FieldSerializer::DefineStruct(vexa::security::Account& r) {
  ForEachKey<se::kAccountFields, se::kAccountText>(r, TextItem{*this});
}

void FieldSerializer::DefineStruct(vexa::security::Position& r) {
  ForEachKey<se::kPositionFields, se::kPositionText>(r, TextItem{*this});
}

void FieldSerializer::DefineStruct(vexa::security::Order& r) {
  ForEachKey<se::kOrderFields, se::kOrderText>(r, TextItem{*this});
}

void FieldSerializer::DefineStruct(vexa::security::Trade& r) {
  ForEachKey<se::kTradeFields, se::kTradeText>(r, TextItem{*this});
}

// Lists the instrument's catalogue entry, with no quote fields, and uses InfoAccess in the same
// way as FieldSerializer.
void InstrumentSerializer::DefineStruct(vexa::md::Instrument& r) {
  InfoAccess access(r, IsWriting());
  vexa::md::InstrumentInfo& info = access.Get();

  AddItem(r.instrument_id, "instrument_id");
  AddItem(r.instrument_name, "instrument_name");
  AddItem(info.exchange_id, "exchange_id");
  AddItem(info.product_id, "product_id");
  AddItem(info.price_tick, "price_tick");
  AddItem(info.volume_multiple, "volume_multiple");
  std::string underlying_symbol = UnderlyingSymbol(info);
  AddItem(underlying_symbol, "underlying_symbol");
  AddItem(info.strike_price, "strike_price");
  AddItem(r.expired, "expired");
  double expire_datetime = NanoToSeconds(info.expire_datetime);
  AddItem(expire_datetime, "expire_datetime");
  AddItem(info.delivery_year, "delivery_year");
  AddItem(info.delivery_month, "delivery_month");
  double last_exercise_datetime = NanoToSeconds(info.last_exercise_datetime);
  AddItem(last_exercise_datetime, "last_exercise_datetime");
  AddItem(r.upper_limit, "upper_limit");
  AddItem(r.lower_limit, "lower_limit");
  AddItem(r.pre_settlement, "pre_settlement");
  AddItem(r.pre_open_interest, "pre_open_interest");
  AddItem(r.pre_close, "pre_close");
}

}  // namespace Lumak2
