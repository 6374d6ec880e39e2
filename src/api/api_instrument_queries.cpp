// Instrument queries: symbol information as JSON, symbols by class,
// exchange, product, expiry and night session, and the contracts behind the
// continuous main contracts. The lists hold what is listed at the engine
// clock; they are read once from a temporary view of the store and do not
// follow later changes.
#include <functional>

#include "api/api_impl.h"
#include "api/option_filter.h"
#include "common/user_text.h"
#include "vexa/base/time.h"
#include "vexa/commands/subscribe_commands.h"
#include "vexa/engine/lkapi.h"
#include "vexa/records/field_mapping.h"
#include "vexa/store/data_store.h"
#include "vexa/store/field_serializer.h"

namespace Lumak2 {
namespace {

using vexa::md::Instrument;
using vexa::md::ProductClass;
using InstrumentFilter = std::function<bool(const std::shared_ptr<const Instrument>&)>;

// The class a name gives: the first code of that name, CONT when none has it.
ProductClass ClassNamed(const std::string& name) {
  return EnumValue(g_ins_class, name).value_or(ProductClass::kCont);
}

// The product part of a record: its instrument id after the first ".", or
// the whole id ("MAIN@SHFE.cu" -> "cu").
std::string ProductPart(const Instrument& record) {
  const std::string id = record.InstrumentID();
  const auto dot = id.find('.');
  return dot == std::string::npos ? id : id.substr(dot + 1);
}

bool NightMatches(const Instrument& record, std::optional<bool> has_night) {
  return !has_night || record.TradingTime().HasNight() == *has_night;
}

// The nodes whose latest record passes `filter`, by symbol in byte order.
std::vector<std::shared_ptr<vexa::ContentNode<Instrument>>> Select(vexa::LkApi& engine,
                                                                   InstrumentFilter filter) {
  auto view = engine.GetDataStore()->CreateView<Instrument>(std::move(filter));
  std::vector<std::shared_ptr<vexa::ContentNode<Instrument>>> nodes;
  for (const auto& [symbol, node] : view->GetContents()) nodes.push_back(node);
  return nodes;
}

}  // namespace

std::string LkPythonApi::QuerySymbolInfo(const std::vector<std::string>& symbols) {
  RequireReady();
  // Asked for again at the engine clock: a record the store holds is sent
  // anew when the clock moved its continuous contract's main contract or its
  // expiry since; an unknown symbol is reported below.
  if (!symbols.empty()) {
    auto command = std::make_shared<vexa::md::SubscribeObjectInfo>();
    command->request_id = NextRequestId();
    for (const std::string& symbol : symbols) {
      RequireNoNul(symbol);
      command->symbols.push_back(symbol);
    }
    LkSyncRequest(command);
  }
  std::vector<Instrument> records;
  records.reserve(symbols.size());
  for (const std::string& symbol : symbols) records.push_back(*EnsureInsValid(symbol)->latest);
  InstrumentSerializer serializer;
  serializer.WriteArray(records);
  return tolvo::WriteText(serializer.GetDocument());
}

std::vector<std::string> LkPythonApi::QueryQuotes(const std::string& ins_class,
                                                  const std::string& exchange_id,
                                                  const std::string& product_id,
                                                  std::optional<bool> expired,
                                                  std::optional<bool> has_night) {
  RequireReady();
  std::vector<ProductClass> classes = {ProductClass::kFuture, ProductClass::kCont,
                                       ProductClass::kIndex};
  if (!ins_class.empty()) classes = {ClassNamed(ins_class)};
  SubscribleInstrumens("", product_id, exchange_id, classes, expired, has_night);
  // Contracts that list later in the period are not there yet.
  const int64_t now = vexa::NowAsEpochNano();
  auto nodes = Select(*engine, [&](const std::shared_ptr<const Instrument>& record) {
    if (!ListedAt(*record, now)) return false;
    const ProductClass product_class = record->ProductClass();
    if (!ins_class.empty() && product_class != ClassNamed(ins_class)) return false;
    if (!exchange_id.empty() && record->ExchangeID() != exchange_id) return false;
    if (expired && ExpiredAt(*record, now) != *expired) return false;
    if (!product_id.empty()) {
      const bool continuous =
          product_class == ProductClass::kIndex || product_class == ProductClass::kCont;
      if ((continuous ? ProductPart(*record) : record->ProductID()) != product_id) return false;
    }
    return NightMatches(*record, has_night);
  });
  std::vector<std::string> symbols;
  symbols.reserve(nodes.size());
  for (const auto& node : nodes) symbols.push_back(node->key);
  return symbols;
}

std::vector<std::string> LkPythonApi::QueryContQuotes(const std::string& exchange_id,
                                                      const std::string& product_id,
                                                      std::optional<bool> has_night) {
  RequireReady();
  // The exchange condition is not sent: a continuous contract's own
  // exchange is "MAIN"; the filter below tests its underlying's.
  SubscribleInstrumens("", product_id, "", {ProductClass::kCont, ProductClass::kFuture},
                       std::nullopt, has_night);
  auto nodes = Select(*engine, [&](const std::shared_ptr<const Instrument>& record) {
    if (record->ProductClass() != ProductClass::kCont) return false;
    if (!exchange_id.empty()) {
      const auto& underlying = record->Info().underlying;
      if (!underlying || !underlying->snap || underlying->snap->ExchangeID() != exchange_id) {
        return false;
      }
    }
    if (!product_id.empty() && ProductPart(*record) != product_id) return false;
    return NightMatches(*record, has_night);
  });
  std::vector<std::string> symbols;
  for (const auto& node : nodes) {
    // A contract whose snapshot or underlying is not there yet is passed over.
    if (!node->snap || node->snap->Info().underlying_symbol.empty()) continue;
    symbols.push_back(node->snap->Info().underlying_symbol);
  }
  return symbols;
}

}  // namespace Lumak2
