// The web console: the strategy's counters and rows, with pause and resume.
"use strict";

const STRATEGY_FIELDS = [
  ["总盈亏", "total_profit"], ["委托数", "order_count"], ["成交数", "trade_count"],
  ["委托总手数", "order_volume_all"], ["撤单手数", "order_volume_cancel"],
  ["错单手数", "order_volume_error"], ["成交手数", "trade_volume"],
  ["多头持仓", "position_volume_long"], ["空头持仓", "position_volume_short"],
  ["交易合约数", "order_ins_count"],
];
const POSITION_COLUMNS = [
  ["账户", (r) => r.account_name], ["合约", (r) => `${r.exchange_id}.${r.instrument_id}`], ["多头", (r) => r.volume_long],
  ["空头", (r) => r.volume_short], ["多头盈亏", (r) => formatNumber(r.profit_long)],
  ["空头盈亏", (r) => formatNumber(r.profit_short)],
];
const ORDER_COLUMNS = [
  ["账户", (r) => r.account_name], ["委托单号", (r) => r.order_id],
  ["合约", (r) => `${r.exchange_id}.${r.instrument_id}`], ["方向", (r) => r.direction],
  ["开平", (r) => r.offset], ["状态", (r) => r.status],
  ["价格", (r) => formatPrice(r.limit_price, r.price_decs)],
  ["成交均价", (r) => formatPrice(r.trade_price, r.price_decs)],
  ["手数", (r) => r.volume_orign], ["未成交", (r) => r.volume_left],
  ["时间", (r) => formatTime(r.insert_datetime)], ["信息", (r) => r.last_msg],
];
const TRADE_COLUMNS = [
  ["账户", (r) => r.account_name], ["成交号", (r) => r.exchange_trade_id],
  ["委托单号", (r) => r.order_id], ["合约", (r) => `${r.exchange_id}.${r.instrument_id}`],
  ["方向", (r) => r.direction], ["开平", (r) => r.offset],
  ["价格", (r) => formatPrice(r.price, r.price_decs)], ["手数", (r) => r.volume],
  ["时间", (r) => formatTime(r.trade_datetime)],
];

function rows(map) {
  return Object.keys(map || {}).sort().map((key) => map[key]);
}

// The badge shows the console's status, or the end of a backtest, which
// only the GUI state document tells (null until it has answered).
let consoleState = null;
let finished = null;

function render(state) {
  const strategy = state.strategy || {};
  consoleState = state;
  showRunStatus(consoleState, finished);
  const pairs = STRATEGY_FIELDS.map(([title, field]) =>
    [title, (field === "total_profit" ? formatNumber : formatCount)(strategy[field])]);
  pairs.push(["最后下单时间", formatTime(strategy.last_order_datetime)]);
  pairs.push(["最后更新时间", formatTime(strategy.last_wait_update_datetime)]);
  fillPairs(document.getElementById("strategy-table"), pairs);
  fillTable(document.getElementById("positions-table"), POSITION_COLUMNS, rows(state.positions));
  fillPagedTable(document.getElementById("orders-table"), ORDER_COLUMNS,
                 newestFirst(rows(state.orders), "insert_datetime", "order_id"));
  fillPagedTable(document.getElementById("trades-table"), TRADE_COLUMNS,
                 newestFirst(rows(state.trades), "trade_datetime", "exchange_trade_id"));
}

const channel = openChannel("/console/ws", 500, render, {
  onClose: () => { consoleState = null; showRunStatus(consoleState, finished); },
});
// Only whether the run's report has come is read of the state document:
// it is sent without the order and trade rows, and its curve's snapshots
// are not kept, so it answers at once however many orders the run made.
openChannel("/ws?rows=none", 1000, (state) => {
  finished = Boolean(backtestReport(state));
  showRunStatus(consoleState, finished);
}, {linkId: null, trim: (state) => { delete state.snapshots; }});
// A click sends its request at once; while the console is not connected
// nothing can be sent, and the notice says so instead.
const STATUS_BUTTONS = [["pause", "PAUSED", "暂停"], ["resume", "RUNNING", "继续"]];
for (const [id, status, name] of STATUS_BUTTONS) {
  document.getElementById(id).addEventListener("click", () => {
    const sent = channel.send({aid: "set_stg_status", status});
    const notice = document.getElementById("send-state");
    notice.textContent = sent ? "" : `控制台未连接, ${name}未能发送, 请连接后再点`;
    notice.hidden = sent;
  });
}
