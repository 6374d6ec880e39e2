// The backtest statistics and report over hand-made inputs: statistics
// records as dicts, account histories as lists of (stamp, type, text), the
// history reader on single entries, and the period an LkBacktest holds
// (import `lumak2` first so that LkBacktest exists).
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "backtest/backtest.h"
#include "backtest/backtest_report.h"
#include "backtest/profit_report_parser.h"
#include "common/profit_report.h"
#include "testing/registry.h"

namespace py = pybind11;

namespace {

using Lumak2::ProfitReport;

// Every field of the record, by name, for both directions.
template <typename F>
void ForEachField(ProfitReport& r, F&& f) {
  // Both directions list the fields in this order, so the dicts from ReportDict keep it. A field
  // of ProfitReport missing here is left out of those dicts and raises KeyError when a test names
  // it.
  f("account_key", r.account_key);
  f("start_date", r.start_date);
  f("end_date", r.end_date);
  f("start_balance", r.start_balance);
  f("current_balance", r.current_balance);
  f("commission", r.commission);
  f("open_times", r.open_times);
  f("close_times", r.close_times);
  f("finished", r.finished);
  f("annual_yield", r.annual_yield);
  f("balance", r.balance);
  f("init_balance", r.init_balance);
  f("loss_value", r.loss_value);
  f("loss_volumes", r.loss_volumes);
  f("max_drawdown", r.max_drawdown);
  f("profit_loss_ratio", r.profit_loss_ratio);
  f("profit_value", r.profit_value);
  f("profit_volumes", r.profit_volumes);
  f("ror", r.ror);
  f("sharpe_ratio", r.sharpe_ratio);
  f("winning_rate", r.winning_rate);
  f("lumak_punchline", r.lumak_punchline);
}

// A record from a dict of some of its fields; unknown names raise KeyError.
std::shared_ptr<ProfitReport> ReportFrom(const py::dict& fields) {
  auto report = std::make_shared<ProfitReport>();
  // Counts the dict's names that matched a field, so that any name left over can be caught after
  // the walk.
  size_t used = 0;
  ForEachField(*report, [&](const char* name, auto& field) {
    if (!fields.contains(name)) return;
    // The value is cast to the field's own type (decltype gives a reference, hence
    // remove_reference_t), so a Python value of the wrong type fails the cast.
    field = fields[name].cast<std::remove_reference_t<decltype(field)>>();
    ++used;
  });
  // For example, {"ror": 0.1, "rorr": 1} matches one field against a dict of two entries, so it
  // raises even though ror was already set.
  if (used != fields.size()) throw py::key_error("unknown statistics field");
  return report;
}

py::dict ReportDict(ProfitReport& report) {
  py::dict out;
  // Every field is written, including those the input dict left at the record's defaults.
  ForEachField(report, [&](const char* name, auto& field) { out[name] = field; });
  return out;
}

py::dict TradeDict(const vexa::future::Trade& t) {
  py::dict d;
  // The ids are converted to std::string so that Python receives them as str.
  d["user_id"] = static_cast<std::string>(t.user_id);
  d["exchange_id"] = static_cast<std::string>(t.exchange_id);
  d["instrument_id"] = static_cast<std::string>(t.instrument_id);
  d["order_id"] = t.order_id;
  d["exchange_trade_id"] = t.exchange_trade_id;
  // Direction and offset reach Python as their integer values.
  d["direction"] = static_cast<int>(t.direction);
  d["offset"] = static_cast<int>(t.offset);
  d["volume"] = t.volume;
  d["price"] = t.price;
  d["trade_date_time"] = t.trade_date_time;
  d["commission"] = t.commission;
  return d;
}

py::dict AccountDict(const vexa::future::Account& a) {
  py::dict d;
  d["user_id"] = static_cast<std::string>(a.user_id);
  d["currency"] = static_cast<std::string>(a.currency);
  // The numeric fields are written in this order, after user_id and currency.
  const std::pair<const char*, double> numbers[] = {
      {"pre_balance", a.pre_balance},
      {"deposit", a.deposit},
      {"withdraw", a.withdraw},
      {"close_profit", a.close_profit},
      {"commission", a.commission},
      {"premium", a.premium},
      {"position_profit", a.position_profit},
      {"float_profit", a.float_profit},
      {"balance", a.balance},
      {"margin", a.margin},
      {"frozen_margin", a.frozen_margin},
      {"frozen_commission", a.frozen_commission},
      {"frozen_premium", a.frozen_premium},
      {"available", a.available},
      {"risk_ratio", a.risk_ratio},
      {"market_value", a.market_value},
  };
  for (const auto& [name, value] : numbers) d[name] = value;
  return d;
}

using Entry = std::tuple<int64_t, int, std::string>;

// Runs the report over a history; returns the completed record and the
// printed lines. `multipliers` gives the contract multiplier per symbol.
std::pair<py::dict, std::vector<std::string>> RunReport(
    const std::vector<Entry>& entries, const std::map<std::string, double>& multipliers,
    const py::dict& head, bool quiet) {
  vexa::history::AccountHisService history;
  // The entries are appended in the order the test gives them, with no sorting here.
  for (const auto& [stamp, type, content] : entries) history.Append({stamp, type, content});
  std::vector<std::string> lines;
  Lumak2::ReportSources sources;
  sources.history = &history;
  // A symbol missing from `multipliers` makes at() throw std::out_of_range, which pybind11 raises
  // as IndexError.
  sources.volume_multiple = [&](const std::string& symbol) { return multipliers.at(symbol); };
  // The lines are collected instead of being printed, so the test can compare them. Both lambdas
  // capture locals by reference, and those locals outlive the calculation.
  sources.print = [&](const std::string& line) { lines.push_back(line); };
  // `head` seeds the record that the calculation completes, and unknown names raise KeyError
  // before anything runs.
  auto report = ReportFrom(head);
  Lumak2::BacktestReport(sources, quiet, report).ReportCalculate();
  return {ReportDict(*report), lines};
}

void Register(py::module_& m) {
  // This is a round trip through ReportFrom and ReportDict: the fields that were given come back,
  // and the rest keep their defaults.
  m.def("profit_report", [](const py::dict& fields) { return ReportDict(*ReportFrom(fields)); });
  m.def("generate_report", [](const py::dict& fields, const std::vector<double>& daily_returns) {
    auto report = ReportFrom(fields);
    report->GeneratorReport(daily_returns);
    return ReportDict(*report);
  });
  // The punch line comes from a default-built record, so only `ror` varies.
  m.def("punch_line", [](double ror) { return ProfitReport().GetPunchLines(ror); });
  m.def("report_summary", [](const py::dict& fields) { return ReportFrom(fields)->ToString(); });
  m.def("run_report", &RunReport, py::arg("entries"), py::arg("multipliers"), py::arg("head"),
        py::arg("quiet") = false);
  m.def("read_trade", [](const std::string& text) {
    return TradeDict(Lumak2::ProfitReportParser::ReadTrade(text));
  });
  m.def("read_account", [](const std::string& text, const std::string& account_key) {
    // Starts at -1, so a time that ReadAccount leaves unwritten shows as -1 in the returned pair.
    int64_t datetime = -1;
    auto account = Lumak2::ProfitReportParser::ReadAccount(text, account_key, &datetime);
    return std::make_pair(AccountDict(account), datetime);
  });
  // The argument must be a BackTest object from the lumak2 module's binding.
  m.def("backtest_period", [](const Lumak2::BackTest& backtest) {
    return std::make_pair(backtest.start_dt, backtest.end_dt);
  });
  // Throws BacktestFinished with the test's message, so the test can see how that error reaches
  // Python.
  m.def("raise_backtest_finished",
        [](const std::string& message) { throw Lumak2::BacktestFinished(message); });
}

// Registers these functions under "backtest" when this file's statics are initialised.
const lumak2_testing::TestingStep kStep("backtest", Register);

}  // namespace
