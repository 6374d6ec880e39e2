/*
 * Adds get_tick_serial and get_kline_serial to the Python API class, both marked as driving the
 * engine. Each method makes its series request, then shows arrays over the returned wrapper's
 * window. It asks lumak2._df to build a live DataFrame over those arrays, after installing that
 * module's native fast path.
 */
#include "binding/series_binding.h"

#include "binding/engine_guard.h"
#include "binding/series_arrays.h"
#include "binding/series_frame.h"

namespace py = pybind11;

namespace Lumak2 {
namespace {

// Help text for get_tick_serial. Its column list starts with datetime, symbol, duration and id, in
// the order the shown tick arrays use.
constexpr const char* kGetTickSerialDoc = R"doc(获取tick序列数据

        Args:
            symbol (str): [必填] 合约代码, 如 "SHFE.cu2601"

            data_length (int): [可选] 序列长度, 默认 200, 序列中最后一行为最新的 tick, 最长 262144 行

        Returns:
            pandas.DataFrame: 每行一个 tick, 每次 wait_update 之后自动更新为最新的序列, 无需重新获取.
            数据为只读; 尚未收到的行价格为 nan, 数量为 0. 列如下 (括号中为示例值):

            * datetime (1749607200000000000): tick 时间, 自 unix epoch 以来的纳秒数
            * symbol ("SHFE.cu2601"): 合约代码
            * duration (0): 周期, tick 序列为 0
            * id (12345): tick 序号
            * last_price (78050.0): 最新价
            * average (78032.5): 当日均价
            * highest (78210.0): 当日最高价
            * lowest (77900.0): 当日最低价
            * ask_price1 (78060.0), ask_volume1 (5) ... ask_price5, ask_volume5: 卖一至卖五价与量
            * bid_price1 (78050.0), bid_volume1 (3) ... bid_price5, bid_volume5: 买一至买五价与量
            * volume (23456): 当日成交量
            * amount (9150000000.0): 当日成交额
            * open_interest (198765): 持仓量
    )doc";

// Help text for get_kline_serial. Its duration column is the wrapper's period in whole seconds, as
// ShowSeries derives it.
constexpr const char* kGetKlineSerialDoc = R"doc(获取指定时间段内的 K 线序列.

        Args:
            symbol (str/list of str): [必填] 合约代码, 或只含一个合约代码的列表, 如 "SHFE.cu2601"

            duration_seconds (int): [可选] K 线周期, 单位为秒, 默认 60; 1 到 86400 之间的任意秒数, 或 86400 的整数倍

            data_length (int): [可选] 序列长度, 默认 200, 序列中最后一行为最新的 K 线, 最长 262144 行

        Returns:
            pandas.DataFrame: 每行一根 K 线, 每次 wait_update 之后自动更新为最新的序列, 无需重新获取.
            数据为只读; 尚未收到的行价格为 nan, 数量为 0. 列如下 (括号中为示例值):

            * datetime (1749607200000000000): K 线起点时间, 自 unix epoch 以来的纳秒数
            * symbol ("SHFE.cu2601"): 合约代码
            * duration (60): 周期, 单位为秒
            * id (12345): K 线序号
            * open (78020.0): 开盘价
            * high (78100.0): 最高价
            * low (77990.0): 最低价
            * close (78050.0): 收盘价
            * volume (321): 成交量
            * open_oi (198700): 起始持仓量
            * close_oi (198765): 结束持仓量
    )doc";

// What lumak2._df builds from the arrays shown over a wrapper's window.
template <typename Wrapper>
py::object DataFrameOf(Wrapper& wrapper) {
  // The arrays are made at the wrapper's first show and reused afterwards. Later requests over the
  // same wrapper therefore get the same arrays and move counter.
  const ShownSeries& shown = ShowSeries(wrapper);
  const py::module_ frames = py::module_::import("lumak2._df");
  // This must run before get_dataframe so that LiveFrame already has the native __getitem__. Its
  // install step runs only once per process.
  InstallFrameFastPath(frames);
  // Passes the column names, the arrays, the row count, the move counter and a new follow
  // function. The frame uses that function to re-point cached column Series after the window
  // moves.
  return frames.attr("get_dataframe")(shown.GetNames(), shown.GetArrays(), wrapper.GetLength(),
                                      shown.GetMoves(), FollowWindowFunction());
}

}  // namespace

void BindSeriesRequests(LkApiClass& api_class) {
  api_class
      .def(
          "get_tick_serial",
          [](LkPythonApi& api, const std::string& symbol, int32_t data_length) {
            return DataFrameOf(api.GetTickSerial(symbol, data_length));
          },
          DrivesEngine(), py::arg("symbol") = "", py::arg("data_length") = 200, kGetTickSerialDoc)
      .def(
          "get_kline_serial",
          [](LkPythonApi& api, const py::object& symbol, int32_t duration_seconds,
             int32_t data_length) {
            // Gives one symbol for a str and one per element for a list, each cast to std::string.
            // Any other object gives an empty list.
            const SymbolsArg symbols = [&symbol] {
              std::vector<std::string> given;
              if (py::isinstance<py::str>(symbol)) {
                given.push_back(symbol.cast<std::string>());
              } else if (py::isinstance<py::list>(symbol)) {
                for (py::handle element : symbol) given.push_back(element.cast<std::string>());
              }
              return given;
            };
            // Uses the same DataFrame path as the tick request, over a K-line wrapper.
            return DataFrameOf(api.GetKlineSerial(symbols, duration_seconds, data_length));
          },
          DrivesEngine(), py::arg("symbol") = "", py::arg("duration_seconds") = 60,
          py::arg("data_length") = 200, kGetKlineSerialDoc);
}

}  // namespace Lumak2
