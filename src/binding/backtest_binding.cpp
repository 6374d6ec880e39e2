#include "binding/backtest_binding.h"

#include <pybind11/chrono.h>

#include <chrono>
#include <exception>
#include <stdexcept>

#include "backtest/backtest.h"

namespace py = pybind11;

namespace Lumak2 {
namespace {

// A datetime.datetime (its wall-clock fields read as local time, any time
// zone ignored), a datetime.date (local midnight) or a datetime.time (that
// time on 1970-01-01, local time).
using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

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
      .def(py::init([](TimePoint start_dt, TimePoint end_dt) {
             const int64_t start = start_dt.time_since_epoch().count();
             const int64_t end = end_dt.time_since_epoch().count();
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
