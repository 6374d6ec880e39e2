/*
 * Adds the contract-query methods to the LkApi class. Each method turns its Python arguments into
 * C++ values (one symbol or a list of them, tri-state flags in which None means no filter, one
 * rank or a list of them), forwards these to the matching LkPythonApi query and returns its
 * result. Only query_symbol_info post-processes its result: it gets the table as JSON text and
 * builds a pandas DataFrame that keeps code columns as text, turns "-" into NaN and holds the
 * price columns as floats.
 */
#include "binding/query_binding.h"

#include <pybind11/stl.h>

#include <array>
#include <stdexcept>

#include "api/query_messages.h"

namespace py = pybind11;

namespace Lumak2 {
namespace {

// Docstring of query_symbol_info; the column types it promises are enforced by kTextColumns,
// kPriceColumns and the conversion in the bound lambda.
constexpr const char* kQuerySymbolInfoDoc = R"doc(查询合约信息.

        Args:
            symbol (str/list of str): [必填] 合约代码, 或合约代码列表

        Returns:
            pandas.DataFrame: 每个合约代码一行 (重复的合约代码重复出现), 列如下:

            * instrument_id: 合约代码
            * instrument_name: 合约中文名
            * exchange_id: 交易所代码
            * product_id: 品种代码
            * price_tick: 最小变动价位
            * volume_multiple: 合约乘数
            * underlying_symbol: 标的合约 (期权为其标的, 主连合约为当前主力合约)
            * strike_price: 行权价 (非期权为 nan)
            * expired: 是否已下市
            * expire_datetime: 到期时间, 自 unix epoch 以来的秒数
            * delivery_year, delivery_month: 交割年份与月份
            * last_exercise_datetime: 期权最后行权时间, 自 unix epoch 以来的秒数
            * upper_limit, lower_limit: 涨停价与跌停价
            * pre_settlement, pre_open_interest, pre_close: 昨结算价, 昨持仓量, 昨收盘价

        注意: 回测时 upper_limit, lower_limit, pre_settlement, pre_open_interest, pre_close 为回测当前交易日的值; 尚未订阅行情的合约这些值为 nan 或 0.

        Example::

            api = LkApi(auth=LkAuth("Orbel用户名", "Orbel密码"))
            df = api.query_symbol_info(["SHFE.cu2602", "SSE.510050"])
            print(df[["instrument_id", "price_tick", "volume_multiple"]])
    )doc";

// Docstring of query_quotes; the argument names it documents are the py::arg names given at
// registration.
constexpr const char* kQueryQuotesDoc = R"doc(根据相应的参数发送合约服务请求查询，并返回查询结果.

        Args:
            ins_class (str): [可选] 合约类型: FUTURE 期货, CONT 主连, INDEX 指数, OPTION 期权, STOCK 股票, FUND 基金, BOND 债券, SPOT 现货, COMBINE 组合; 不填时查询期货、主连与指数

            exchange_id (str): [可选] 交易所代码, 如 "SHFE"; 主连与指数的交易所代码为 "MAIN" 与 "INDEX"
                               (如 "MAIN@DCE.m", "INDEX@DCE.m"), 按交易所查询主连对应的合约请用 query_cont_quotes

            product_id (str): [可选] 品种代码, 如 "cu"

            expired (bool): [可选] True 只查询已下市合约, False 只查询未下市合约, 不填时不限

            has_night (bool): [可选] True 只查询有夜盘的合约, False 只查询没有夜盘的合约, 不填时不限

        Returns:
            list of str: 符合条件的合约代码, 按字节顺序排列
    )doc";

constexpr const char* kQueryContQuotesDoc =
    R"doc(根据填写的参数筛选，返回主力连续合约对应的标的合约列表.

        Args:
            exchange_id (str): [可选] 标的合约的交易所代码, 如 "SHFE"

            product_id (str): [可选] 品种代码, 如 "cu"

            has_night (bool): [可选] True 只查询有夜盘的品种, False 只查询没有夜盘的品种, 不填时不限

        Returns:
            list of str: 每个符合条件的主连合约当前对应的标的合约代码, 按主连合约代码的顺序排列
    )doc";

constexpr const char* kQueryOptionsDoc =
    R"doc(发送合约服务请求查询，查询符合条件的期权列表，并返回查询结果.

        Args:
            underlying_symbol (str): [可选] 标的合约代码, 如 "SHFE.cu2602", "SSE.510050", 股指期权的标的为指数, 如 "SSE.000300"

            option_class (str): [可选] 期权类型: "CALL" 看涨, "PUT" 看跌

            exercise_year (int): [可选] 最后行权日的年份, 0 表示不限

            exercise_month (int): [可选] 最后行权日的月份, 0 表示不限

            strike_price (float): [可选] 行权价, 0.0 表示不限

            expired (bool): [可选] True 只查询已下市期权, False 只查询未下市期权, 不填时不限

            has_A (bool): [可选] True 只查询交易代码中含有字母 A 的期权 (除权调整后的合约), False 只查询其余期权, 不填时不限

        Returns:
            list of str: 符合条件的期权合约代码, 按字节顺序排列
    )doc";

constexpr const char* kQueryAllLevelOptionsDoc =
    R"doc(发送合约服务请求查询，查询符合条件的期权列表，返回全部的实值、平值、虚值期权

        Args:
            underlying_symbol (str): [必填] 标的合约代码, 如 "SHFE.cu2602"

            underlying_price (float): [必填] 标的价格, 按此价格划分实值、平值、虚值

            option_class (str): [必填] 期权类型: "CALL" 看涨, "PUT" 看跌

            exercise_year (int): [可选] 最后行权日的年份, 0 表示不限

            exercise_month (int): [可选] 最后行权日的月份, 0 表示不限

            has_A (bool): [可选] True 只查询交易代码中含有字母 A 的期权, False 只查询其余期权, 不填时不限

        Returns:
            list of list of str: [实值期权列表, 平值期权列表, 虚值期权列表], 每个列表按行权价从低到高排列.
            平值期权为行权价与 underlying_price 最接近的一个期权 (距离相同时取行权价较低者), 平值期权列表至多一个合约;
            看涨期权行权价低于平值的为实值, 高于平值的为虚值; 看跌期权相反.

        Example::

            quote = api.get_quote("SHFE.cu2602")
            in_money, at_money, out_of_money = api.query_all_level_options(
                "SHFE.cu2602", quote.last_price, "CALL")
            print(at_money)  # 平值看涨期权
    )doc";

constexpr const char* kQueryAllLevelFinanceOptionsDoc =
    R"doc(发送合约服务请求查询，针对 ETF 期权和股指期权，只查询未下市合约，可以按照距离最后行权日的距离的远近，查询符合条件的期权列表，返回全部的实值、平值、虚值期权

        Args:
            underlying_symbol (str): [必填] 标的合约代码, 仅支持 "SSE.000300", "SSE.510050", "SSE.510300", "SZSE.159919"

            underlying_price (float): [必填] 标的价格, 按此价格划分实值、平值、虚值

            option_class (str): [必填] 期权类型: "CALL" 看涨, "PUT" 看跌

            nearbys (int/list of int): [必填] 按最后行权日由近到远的序号, 0 为最近的一期, 1 为次近的一期, 以此类推; 列表表示其中各期, 超出现有期数的序号不选中任何期权

            has_A (bool): [可选] True 只查询交易代码中含有字母 A 的期权, False 只查询其余期权, 不填时不限

        Returns:
            list of list of str: [实值期权列表, 平值期权列表, 虚值期权列表], 每个列表按行权价从低到高排列.
            平值期权为行权价与 underlying_price 最接近的一个期权 (距离相同时取行权价较低者), 平值期权列表至多一个合约;
            看涨期权行权价低于平值的为实值, 高于平值的为虚值; 看跌期权相反.

        Example::

            quote = api.get_quote("SSE.510050")
            in_money, at_money, out_of_money = api.query_all_level_finance_options(
                "SSE.510050", quote.last_price, "PUT", nearbys=[0, 1])
            print(at_money)  # 当月与下月中最接近平值的看跌期权
    )doc";

// The text columns of the symbol-information table: read as text, so that an
// all-digit code ("000001", an exchange option code) keeps its digits.
constexpr std::array<const char*, 5> kTextColumns = {
    "instrument_id", "instrument_name", "exchange_id", "product_id", "underlying_symbol"};

// The price columns: floats whatever the symbols asked together, also when
// every row leaves one empty (a stock's strike) or gives it whole (copper's
// tick of 10).
constexpr std::array<const char*, 6> kPriceColumns = {
    "price_tick", "strike_price", "upper_limit", "lower_limit", "pre_settlement", "pre_close"};

// None stays empty; any other object gives its truth value.
std::optional<bool> Flag(const py::object& value) {
  // None means the caller set no filter, and the query receives it as an empty optional.
  if (value.is_none()) return std::nullopt;
  // Truthiness, not a strict bool check: 1 gives true, 0 and an empty list give false, and a
  // non-empty string such as "False" gives true.
  return static_cast<bool>(py::bool_(value));
}

// One symbol (str) or a list of them, each element as str() gives it.
std::vector<std::string> SymbolList(const py::object& symbol) {
  // A list is read element by element through str(), so ["SSE.510050", 123] gives "SSE.510050" and
  // "123", and an empty list gives an empty request.
  if (py::isinstance<py::list>(symbol)) {
    std::vector<std::string> symbols;
    for (const py::handle element : symbol) symbols.push_back(py::str(element));
    return symbols;
  }
  // Any other type, a tuple of symbols included, falls through to the logic_error.
  if (py::isinstance<py::str>(symbol)) return {symbol.cast<std::string>()};
  throw std::logic_error(query_msg::kSymbolType);
}

// None stays empty (the API object refuses it); a list gives its ints, any
// other object one int.
std::optional<std::vector<int>> Ranks(const py::object& nearbys) {
  if (nearbys.is_none()) return std::nullopt;
  // A list must hold only ints or the cast raises; a tuple is not a list and reaches the
  // single-int cast below, which refuses it.
  if (py::isinstance<py::list>(nearbys)) return nearbys.cast<std::vector<int>>();
  // A single rank becomes a one-element list: nearbys=1 gives {1}.
  return std::vector<int>{nearbys.cast<int>()};
}

}  // namespace

// Every lambda takes the LkPythonApi it is called on as its first parameter; the py::arg names are
// the Python keywords, so the parameter has_a is passed from Python as has_A.
void BindQueryRequests(LkApiClass& api_class) {
  api_class
      .def(
          "query_symbol_info",
          [](LkPythonApi& api, const py::object& symbol) {
            // SymbolList checks the symbol argument before any query is sent; QuerySymbolInfo
            // answers with the table as JSON text, which the following steps turn into a
            // DataFrame.
            const std::string text = api.QuerySymbolInfo(SymbolList(symbol));
            // Through a text stream: pandas no longer takes literal JSON.
            const py::object stream = py::module_::import("io").attr("StringIO")(text);
            py::dict text_columns;
            // Each text column gets Python's str type as its read_json dtype, so "000001" stays
            // "000001" instead of being inferred as the integer 1.
            for (const char* column : kTextColumns) text_columns[column] = py::str().get_type();
            // Precise floats: a strike written 1.95 reads as the quote's 1.95.
            const py::object table = py::module_::import("pandas").attr("read_json")(
                stream, py::arg("dtype") = text_columns, py::arg("precise_float") = true);
            // The record text writes a missing value as "-": the table shows
            // it as NaN, and a price column stays a float column.
            py::dict price_columns;
            // astype refuses a dtype mapping that names a column the table lacks, so only the
            // columns present are listed.
            const py::object columns = table.attr("columns");
            for (const char* column : kPriceColumns) {
              // An empty table (no symbol asked) has no columns.
              if (columns.contains(column)) price_columns[column] = "float64";
            }
            // The order matters: cells equal to "-" are masked to NaN first, infer_objects then
            // lets a column left with only numbers and NaN become numeric, and astype finally
            // forces the price columns to float64; a cast before the mask would fail on "-". A
            // stock's strike_price of "-" ends as NaN, and a price_tick of 10 ends as 10.0.
            return table.attr("mask")(table.attr("eq")("-"))
                .attr("infer_objects")()
                .attr("astype")(price_columns);
          },
          py::arg("symbol"), kQuerySymbolInfoDoc)
      .def(
          "query_quotes",
          [](LkPythonApi& api, const std::string& ins_class, const std::string& exchange_id,
             const std::string& product_id, const py::object& expired,
             const py::object& has_night) {
            // expired and has_night reach the query as empty optionals when left as None, so that
            // property is not filtered.
            return api.QueryQuotes(ins_class, exchange_id, product_id, Flag(expired),
                                   Flag(has_night));
          },
          py::arg("ins_class") = "", py::arg("exchange_id") = "", py::arg("product_id") = "",
          py::arg("expired") = py::none(), py::arg("has_night") = py::none(), kQueryQuotesDoc)
      .def(
          "query_cont_quotes",
          [](LkPythonApi& api, const std::string& exchange_id, const std::string& product_id,
             const py::object& has_night) {
            return api.QueryContQuotes(exchange_id, product_id, Flag(has_night));
          },
          py::arg("exchange_id") = "", py::arg("product_id") = "",
          py::arg("has_night") = py::none(), kQueryContQuotesDoc)
      .def(
          "query_options",
          [](LkPythonApi& api, const std::string& underlying_symbol,
             const std::string& option_class, int exercise_year, int exercise_month,
             double strike_price, const py::object& expired, const py::object& has_a) {
            // The defaults 0, 0 and 0.0 are forwarded unchanged; the docstring documents each zero
            // as no restriction on that field.
            return api.QueryOptions(underlying_symbol, option_class, exercise_year, exercise_month,
                                    strike_price, Flag(expired), Flag(has_a));
          },
          py::arg("underlying_symbol") = "", py::arg("option_class") = "",
          py::arg("exercise_year") = 0, py::arg("exercise_month") = 0,
          py::arg("strike_price") = 0.0, py::arg("expired") = py::none(),
          py::arg("has_A") = py::none(), kQueryOptionsDoc)
      .def(
          "query_all_level_options",
          [](LkPythonApi& api, const std::string& underlying_symbol, double underlying_price,
             const std::string& option_class, int exercise_year, int exercise_month,
             const py::object& has_a) {
            // The first three arguments have no defaults, so pybind11 raises TypeError when one is
            // left out; the rest default as in query_options.
            return api.QueryAllLevelOptions(underlying_symbol, underlying_price, option_class,
                                            exercise_year, exercise_month, Flag(has_a));
          },
          py::arg("underlying_symbol"), py::arg("underlying_price"), py::arg("option_class"),
          py::arg("exercise_year") = 0, py::arg("exercise_month") = 0,
          py::arg("has_A") = py::none(), kQueryAllLevelOptionsDoc)
      .def(
          "query_all_level_finance_options",
          [](LkPythonApi& api, const std::string& underlying_symbol, double underlying_price,
             const std::string& option_class, const py::object& nearbys, const py::object& has_a) {
            // nearbys defaults to None and passes through Ranks, and has_A goes through Flag like
            // the other tri-state filters.
            return api.QueryAllLevelFinanceOptions(underlying_symbol, underlying_price,
                                                   option_class, Ranks(nearbys), Flag(has_a));
          },
          py::arg("underlying_symbol"), py::arg("underlying_price"), py::arg("option_class"),
          py::arg("nearbys") = py::none(), py::arg("has_A") = py::none(),
          kQueryAllLevelFinanceOptionsDoc);
}

}  // namespace Lumak2
