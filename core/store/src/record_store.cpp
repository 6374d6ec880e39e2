// The apply path of the record store, compiled once here for every record
// type.
#include "vexa/store/record_store.h"

#include "node_db_impl.h"

namespace vexa {

// Each use makes ApplyActionContent for one record type be compiled in this unit from
// node_db_impl.h; users that include only record_store.h link these copies.
#define VEXA_STORE_APPLY(Db, T) \
  template NodePtr<T> Db::Reader::ApplyActionContent<T>(Db::Action*, std::shared_ptr<T>)

// A record type left off this list has no compiled apply, and applying an action of that type then
// fails at link time.
VEXA_STORE_APPLY(NodeDb, md::Exchange);
VEXA_STORE_APPLY(NodeDb, md::Instrument);
VEXA_STORE_APPLY(NodeDb, md::Product);
VEXA_STORE_APPLY(NodeDb, md::Session);
VEXA_STORE_APPLY(NodeDb, md::ChartContent);
VEXA_STORE_APPLY(NodeDb, md::KlineInfo);
VEXA_STORE_APPLY(NodeDb, md::TickInfo);
VEXA_STORE_APPLY(NodeDb, future::LoginContent);
VEXA_STORE_APPLY(NodeDb, future::Account);
VEXA_STORE_APPLY(NodeDb, future::Position);
VEXA_STORE_APPLY(NodeDb, future::Order);
VEXA_STORE_APPLY(NodeDb, future::Trade);
VEXA_STORE_APPLY(NodeDb, future::Rate);
VEXA_STORE_APPLY(NodeDb, future::Bank);
VEXA_STORE_APPLY(NodeDb, future::TransferLog);
VEXA_STORE_APPLY(NodeDb, future::BankBalance);
VEXA_STORE_APPLY(NodeDb, future::Notice);
VEXA_STORE_APPLY(NodeDb, future::ExecOrder);
VEXA_STORE_APPLY(NodeDb, future::OptionSelfClose);
VEXA_STORE_APPLY(NodeDb, future::Quote);
VEXA_STORE_APPLY(NodeDb, security::LoginContent);
VEXA_STORE_APPLY(NodeDb, security::Order);
VEXA_STORE_APPLY(NodeDb, security::Trade);
VEXA_STORE_APPLY(NodeDb, security::Position);
VEXA_STORE_APPLY(NodeDb, future::CusCombinePosition);
VEXA_STORE_APPLY(NodeDb, security::Account);
VEXA_STORE_APPLY(NodeDb, security::Bank);
VEXA_STORE_APPLY(NodeDb, security::TransferLog);
VEXA_STORE_APPLY(NodeDb, security::Notice);

#undef VEXA_STORE_APPLY

// ApplyPending, CommitSnapshots and RunUpdateCallbacks are compiled once for NodeDb, since they
// walk every type of the store together.
template void NodeDb::Reader::ApplyPending();
template void NodeDb::Reader::CommitSnapshots();
template void NodeDb::Reader::RunUpdateCallbacks(bool);

}  // namespace vexa
