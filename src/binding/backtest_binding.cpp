#include "binding/backtest_binding.h"

#include <pybind11/chrono.h>

#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>

#include "backtest/backtest.h"
#include "vexa/base/civil_date.h"

namespace py = pybind11;

namespace Lumak2 {
namespace {

// The years whose every instant a period's end can hold in epoch
// nanoseconds (1677-09-21 to 2262-04-11), whatever the local time zone.
constexpr int kFirstYear = 1678;
constexpr int kLastYear = 2261;

// One end of a period in epoch nanoseconds; a date or time outside the years
// above is only marked, so that the constructor names it.
struct PeriodPoint {
  int64_t nanos = 0;
  bool in_range = true;
};

// The error of a date or time outside the years above, for `name`.
std::string OutOfRangeText(const char* name) {
  return std::string("回测时间 ") + name + " 须在 " + std::to_string(kFirstYear) + " 年至 " +
         std::to_string(kLastYear) + " 年之间.";
}

}  // namespace
}  // namespace Lumak2

namespace pybind11::detail {

// A datetime.date is a trading day, whatever the machine's time zone: the
// exchange's midnight of that date, which the backtest clock reads as the
// whole day. A datetime.datetime has its wall-clock fields read as the
// process's local time (any time zone ignored), a datetime.time is that time
// on 1970-01-01, local time. Shown as datetime in signatures.
template <>
struct type_caster<Lumak2::PeriodPoint> {
  PYBIND11_TYPE_CASTER(Lumak2::PeriodPoint, const_name("datetime.datetime"));

  bool load(handle src, bool convert) {
    const module_ datetime = module_::import("datetime");
    // Beyond those years the nanoseconds would wrap around.
    if (isinstance(src, datetime.attr("date"))) {
      const int year = src.attr("year").cast<int>();
      if (year < Lumak2::kFirstYear || year > Lumak2::kLastYear) {
        value.in_range = false;
        return true;
      }
    }
    if (isinstance(src, datetime.attr("date")) && !isinstance(src, datetime.attr("datetime"))) {
      const int32_t day = vexa::DaysFromCivil(
          src.attr("year").cast<int>(), src.attr("month").cast<int>(), src.attr("day").cast<int>());
      value.nanos = vexa::LocalMidnight(day);
      return true;
    }
    using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;
    make_caster<TimePoint> moment;
    if (!moment.load(src, convert)) return false;
    value.nanos = cast_op<TimePoint>(moment).time_since_epoch().count();
    return true;
  }
};

}  // namespace pybind11::detail

namespace Lumak2 {
namespace {

constexpr const char* kInitDoc = R"doc(
        创建 Lumak2 回测类

        将该类传入 LkApi 的构造函数, 则策略就会进入回测模式.

        Args:
            start_dt (datetime): 回测起始时间, 如果类型为 date 则指的是交易日, 如果为 datetime 则指的是具体时间点

            end_dt (datetime): 回测结束时间, 如果类型为 date 则指的是交易日, 如果为 datetime 则指的是具体时间点
        )doc";

// The exception class lives for the rest of the process; it is made once,
// by the first module definition.
PYBIND11_CONSTINIT py::gil_safe_call_once_and_store<py::object> finished_type;

void TranslateBacktestFinished(std::exception_ptr pending) {
  try {
    if (pending) std::rethrow_exception(pending);
  } catch (const BacktestFinished& e) {
    py::set_error(finished_type.get_stored(), e.what());
  }
}

}  // namespace

void BindingBacktest(py::module_& module) {
  py::class_<BackTest>(module, "LkBacktest")
      .def(py::init([](PeriodPoint start_dt, PeriodPoint end_dt) {
             if (!start_dt.in_range) throw std::invalid_argument(OutOfRangeText("start_dt"));
             if (!end_dt.in_range) throw std::invalid_argument(OutOfRangeText("end_dt"));
             const int64_t start = start_dt.nanos;
             const int64_t end = end_dt.nanos;
             // A period without any time would replay nothing; two equal
             // dates still name one whole trading day.
             if (!vexa::md::BackTestService::HoldsTime(start, end)) {
               throw std::invalid_argument("回测结束时间 end_dt 必须晚于开始时间 start_dt.");
             }
             return new BackTest(start, end);
           }),
           py::arg("start_dt"), py::arg("end_dt"), kInitDoc);
  finished_type.call_once_and_store_result([&]() -> py::object {
    return py::exception<BacktestFinished>(module, "BacktestFinished", PyExc_Exception);
  });
  py::register_exception_translator(TranslateBacktestFinished);
}

}  // namespace Lumak2
