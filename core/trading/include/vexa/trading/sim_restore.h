// A simulated futures account that starts again from its saved records
// instead of the opening balance, as a trade server does after a restart on
// its journal: the money of the account record, and every position with its
// lots rebuilt from the position record and the trades that opened them.
#pragma once

#include <cstdint>
#include <vector>

#include "vexa/commands/trade_commands.h"
#include "vexa/records/future.h"
#include "vexa/simulator/sim_types.h"

namespace vexa::trading {

// The latest records of one account.
struct SavedAccount {
  future::Account account;
  std::vector<future::Position> positions;
  // The trades of the account in the order they happened: what the restore
  // reads of them is the opening trades of the positions' instruments and
  // the time of the last trade, so those are enough.
  std::vector<future::Trade> trades;
};

// A login of the local simulator that opens the account in its saved state;
// every trading day that has ended since is settled at once, in turn, each
// at its own settlement. Orders are not taken over: the caller ends the ones it still
// shows alive.
struct RestoringLogin : future::ReqLogin {
  using future::ReqLogin::ReqLogin;
  SavedAccount saved;
};

// The time of the last trade when the records still show the business of
// its trading day (today's lots, the day's close profit, commission or
// premium): the day was not settled. 0 otherwise.
int64_t UnsettledTradeTime(const SavedAccount& saved);

// The money of an account record (the frozen amounts and every value
// derived from the positions are left to the book).
simulator::SimAccountState AccountFromRecord(const future::Account& record);

// A position with its lots: today's lots are the newest opening trades of
// each side (closes take today's lots oldest first, so the newest remain);
// the history lots make up the rest of the side's open and position costs as
// one lot. `volume_multiple` converts prices to money.
simulator::SimPosition PositionFromRecord(const future::Position& record,
                                          const std::vector<future::Trade>& trades,
                                          double volume_multiple);

}  // namespace vexa::trading
