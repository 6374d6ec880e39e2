/*
 * Binds TargetPosTask for Python. The constructor takes the LkPythonApi behind `api`, reads
 * `price` either as a price-mode text or as a Python callable, and adds a target-position agent
 * through that owner; the task it returns wraps that agent. A callable is wrapped as a C++ price
 * function that takes the interpreter lock on each call, and its reference is kept in a
 * HeldPythonObject so that it is dropped under the lock on whichever thread releases it last.
 * set_target_volume passes a checked int on to the task.
 */
#include "binding/task_binding.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "api/api_impl.h"
#include "binding/api_args_binding.h"
#include "binding/engine_guard.h"
#include "binding/volume_arg.h"
#include "task/target_pos_task.h"
#include "vexa/agents/target_pos_agent.h"
#include "vexa/records/future.h"

namespace py = pybind11;

namespace Lumak2 {
namespace {

using vexa::extension::kActivePriceMode;

constexpr const char* kTargetPosInitDoc = R"doc(
        创建目标持仓task实例，负责调整归属于该task的持仓 **(默认为整个账户的该合约净持仓)**.

        Args:
            api (LkApi): LkApi实例，该task依托于指定api下单/撤单

            symbol (str): 负责调整的合约代码

            price (str / Callable): [可选]下单方式, 默认为 "ACTIVE"
                * "ACTIVE"：对价下单，在持仓调整过程中，若下单方向为买，对价为卖一价；若下单方向为卖，对价为买一价。
                * "PASSIVE"：排队价下单，在持仓调整过程中，若下单方向为买，排队价为买一价；若下单方向为卖，排队价为卖一价。
                * Callable[[str], Union[float, int]]: 函数参数为下单方向，函数返回值是下单价格。

            offset_priority (str): [可选]开平仓顺序，昨=平昨仓，今=平今仓，开=开仓，逗号=等待之前操作完成
                                   对于下单指令区分平今/昨的交易所（如上期所），按照今/昨仓的数量计算是否能平今/昨仓
                                   对于下单指令不区分平今/昨的交易所（如中金所），按照“先平当日新开仓，再平历史仓”的规则计算是否能平今/昨仓
                                   * "今昨,开" 表示先平今仓，再平昨仓，等待平仓完成后开仓，对于没有单向大边的品种避免了开仓保证金不足
                                   * "今昨开" 表示先平今仓，再平昨仓，并开仓，所有指令同时发出，适合有单向大边的品种
                                   * "昨开" 表示先平昨仓，再开仓，禁止平今仓，适合股指这样平今手续费较高的品种
                                   * "开" 表示只开仓，不平仓，适合需要进行锁仓操作的品种

            trading_unit (int): [可选]交易单元编号

        同一账户同一合约 (及交易单元) 只有一个 task: 再次创建时返回的是第一次创建的 task,
        其下单方式 (price) 与开平仓顺序仍是第一次给的, 此次给的另一个 price 不起作用.

        Example::

            from lumak2 import LkApi, LkAuth, TargetPosTask

            def get_price(direction):
                # 在 BUY 时使用买一价加一档价格，SELL 时使用卖一价减一档价格
                if direction == "BUY":
                    price = quote.bid_price1 + quote.price_tick
                else:
                    price = quote.ask_price1 - quote.price_tick
                # 如果 price 价格是 nan，使用最新价报单
                if price != price:
                    price = quote.last_price
                return price

            api = LkApi(auth=LkAuth("user name", "password"))
            symbol = api.query_cont_quotes(product_id="rb")[0]  # 螺纹钢主力合约对应的合约
            quote = api.get_quote(symbol)
            target_pos = TargetPosTask(api, symbol, price=get_price)
            while True:
                api.wait_update()
                target_pos.set_target_volume(5)
        )doc";

constexpr const char* kSetTargetVolumeDoc = R"doc(
        设置目标持仓手数.

        Args:
            volume (int): 目标持仓手数，正数表示多头，负数表示空头，0表示空仓
        )doc";

// A Python object held by a core object: taken and released with the
// interpreter lock held, whichever thread drops the last reference.
class HeldPythonObject {
 public:
  explicit HeldPythonObject(py::object object) : object_(std::move(object)) {}
  HeldPythonObject(const HeldPythonObject&) = delete;
  HeldPythonObject& operator=(const HeldPythonObject&) = delete;
  ~HeldPythonObject() {
    // Once the interpreter is finalized, the lock can no longer be taken, so the reference is
    // abandoned rather than decremented.
    if (!Py_IsInitialized()) {
      object_.release();  // the interpreter is gone; nothing to give back
      return;
    }
    py::gil_scoped_acquire gil;
    // Assigning an empty object drops the reference here, while the lock is held.
    object_ = py::object();
  }
  const py::object& Get() const { return object_; }

 private:
  py::object object_;
};

// The agent's price function over a Python callable: called with "BUY" for a
// buy and "SELL" otherwise; its result converts as a float argument does. A
// Python exception leaves as py::error_already_set and reaches wait_update.
std::function<double(const vexa::future::Direction&)> PythonPriceFunction(py::object callable) {
  // std::function must be copyable and HeldPythonObject is not, so every copy of the lambda shares
  // this one holder.
  auto held = std::make_shared<HeldPythonObject>(std::move(callable));
  return [held](const vexa::future::Direction& direction) {
    // The function takes the lock itself, so its caller need not hold it.
    py::gil_scoped_acquire gil;
    const char* text = direction == vexa::future::Direction::kBuy ? "BUY" : "SELL";
    // A result that cannot convert to a double raises pybind11's cast error rather than yielding a
    // price.
    return held->Get()(text).cast<double>();
  };
}

std::unique_ptr<LkTargetPosTask> MakeTargetPosTask(const py::object& api, const std::string& symbol,
                                                   const py::object& price,
                                                   const std::string& offset_priority,
                                                   const py::object& account, int trading_unit) {
  auto owner = api.cast<std::shared_ptr<LkPythonApi>>();
  // A cast that yields an empty pointer is refused with the wording pybind11 uses for a wrong
  // type.
  if (!owner) throw py::cast_error("Unable to cast Python instance to C++ type 'LkApi'");
  // A text names a price mode; anything else is the price callable.
  const bool is_mode = py::isinstance<py::str>(price);
  // For example, price="PASSIVE" gives mode "PASSIVE" and no function, a callable gives
  // kActivePriceMode plus the function, and None gives kActivePriceMode and no function.
  const std::string mode = is_mode ? price.cast<std::string>() : std::string(kActivePriceMode);
  return std::make_unique<LkTargetPosTask>(
      owner->AddTargetPosAgent(symbol, mode, offset_priority, trading_unit, AccountArgOf(account),
                               is_mode || price.is_none() ? nullptr : PythonPriceFunction(price)));
}

}  // namespace

void BindingTargetPosTask(py::module_& module) {
  py::class_<LkTargetPosTask>(module, "TargetPosTask")
      .def(py::init(&MakeTargetPosTask), DrivesEngine(), kTargetPosInitDoc, py::arg("api"),
           py::arg("symbol"), py::arg("price") = kActivePriceMode,
           py::arg("offset_priority") = "今昨,开", py::arg("account") = py::none(),
           py::arg("trading_unit") = 0)
      .def(
          "set_target_volume",
          [](LkTargetPosTask& task, VolumeArg volume) { task.SetTargetVolume(volume.value); },
          kSetTargetVolumeDoc, py::arg("volume"));
}

}  // namespace Lumak2
