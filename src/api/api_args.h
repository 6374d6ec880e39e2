// The request arguments that the binding converts from Python objects. Each
// is a plain C++ value, or a reader the request calls at the point where it
// reads the argument, so that a conversion failure (a Python error) surfaces
// in the same order among the request's own checks.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "web_gui/web_gui_hooks.h"

namespace Lumak2 {

// A value read when the request needs it; an empty reader stands for None.
template <typename T>
using ArgReader = std::function<T()>;

// The account argument: empty for None, else the reader of the key the
// account object names. Read only when the request picks among several
// accounts.
using AccountArg = ArgReader<std::string>;

// The price argument: empty for None (a market order).
using PriceArg = ArgReader<double>;

// The order argument of a cancel request: empty for None, else the reader
// of the order id (an order object's id, or the argument as text).
using OrderIdArg = ArgReader<std::string>;

// The trading-unit argument of a unit deletion: the reader of the unit, 0
// for every unit of the account.
using UnitArg = ArgReader<int>;

// A symbol-or-list argument: the reader of its symbols (a text gives
// itself, a list its elements; anything else gives none).
using SymbolsArg = ArgReader<std::vector<std::string>>;

struct BackTest;

// The backtest argument: reads the period, null for None; refuses any
// other object.
using BacktestArg = ArgReader<const BackTest*>;

// Prints a notice, "<time> - <message>", on the user's console; installed
// by the binding.
using NoticeSink = std::function<void(const std::string& time, const std::string& message)>;

// The interpreter and the system the process runs on, for the log's first
// record.
struct HostInfo {
  std::string python_version;
  std::string os_name;
};

class LkAuth;
class LkBaseAccount;

// The auth argument: an auth object, a "user name,password" text, or
// anything else (refused).
using AuthValue = std::variant<std::monostate, std::shared_ptr<LkAuth>, std::string>;

// The web_gui argument: a truth value, an address, or anything else
// (refused).
using WebGuiValue = std::variant<std::monostate, bool, std::string>;

// The account argument of the set-up: its accounts in order, null for None
// (the default account).
using AccountsArg = ArgReader<std::vector<std::shared_ptr<LkBaseAccount>>>;

// The set-up arguments of an API object, read in the order of the chain.
struct SetupArgs {
  NoticeSink print_notice;
  ArgReader<std::string> debug;
  ArgReader<HostInfo> host;
  ArgReader<AuthValue> auth;
  AccountsArg accounts;
  BacktestArg backtest;
  ArgReader<WebGuiValue> web_gui;
  web::WebGuiHooks web_gui_hooks;
};

}  // namespace Lumak2
