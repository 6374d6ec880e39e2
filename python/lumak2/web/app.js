// The main page: the GUI state document of one account, kept up to date by
// the diffs of "/ws".
"use strict";

// Amounts to the cent; the risk ratio with the six decimals of the daily
// account line (to the cent a ratio of 0.001954 would read 0).
const ACCOUNT_FIELDS = [
  ["币种", "currency"], ["昨日权益", "pre_balance"], ["账户权益", "balance"],
  ["可用资金", "available"], ["浮动盈亏", "float_profit"], ["持仓盈亏", "position_profit"],
  ["平仓盈亏", "close_profit"], ["保证金", "margin"], ["手续费", "commission"],
  ["风险度", "risk_ratio", (value) => formatNumber(value, 6)],
];
// The ratios as the report's console line prints them.
const REPORT_FIELDS = [
  ["开始日期", "start_date"], ["结束日期", "end_date"], ["初始资金", "init_balance"],
  ["最终权益", "balance"], ["收益率", "ror", formatPercent],
  ["年化收益率", "annual_yield", formatPercent], ["最大回撤", "max_drawdown", formatPercent],
  ["年化夏普率", "sharpe_ratio", formatGeneral], ["胜率", "winning_rate", formatPercent],
  ["盈亏额比例", "profit_loss_ratio", formatGeneral], ["开仓次数", "open_times", formatCount],
  ["平仓次数", "close_times", formatCount], ["手续费", "commission"], ["评语", "lumak_punchline"],
];
// Each contract's price decimals, as the web console's rows carry them.
let priceDecs = {};

function symbolOf(row) {
  return `${row.exchange_id}.${row.instrument_id}`;
}

function priceOf(value, symbol) {
  return formatPrice(value, priceDecs[symbol]);
}

// A side without lots has no average price, whatever the record kept.
const POSITION_COLUMNS = [
  ["合约", (r) => r.key], ["多头", (r) => r.pos_long], ["空头", (r) => r.pos_short],
  ["多头均价", (r) => (r.pos_long > 0 ? priceOf(r.open_price_long, r.key) : "")],
  ["空头均价", (r) => (r.pos_short > 0 ? priceOf(r.open_price_short, r.key) : "")],
  ["浮动盈亏", (r) => formatNumber(r.float_profit)],
];
const ORDER_COLUMNS = [
  ["委托单号", (r) => r.order_id], ["合约", symbolOf],
  ["方向", (r) => r.direction], ["开平", (r) => r.offset],
  ["价格", (r) => priceOf(r.limit_price, symbolOf(r))],
  ["手数", (r) => r.volume_orign], ["未成交", (r) => r.volume_left], ["状态", (r) => r.status],
  ["时间", (r) => formatTime(r.insert_date_time)], ["信息", (r) => r.last_msg],
];
const TRADE_COLUMNS = [
  ["成交号", (r) => r.trade_id], ["委托单号", (r) => r.order_id],
  ["合约", symbolOf], ["方向", (r) => r.direction],
  ["开平", (r) => r.offset], ["价格", (r) => priceOf(r.price, symbolOf(r))], ["手数", (r) => r.volume],
  ["时间", (r) => formatTime(r.trade_date_time)],
];

function rowsOf(map) {
  return Object.keys(map || {}).sort().map((key) => Object.assign({key: key}, map[key]));
}

// The live curve: the last snapshot of each minute, for the last day.
const MINUTE_NANOS = 60e9;
const LIVE_CURVE_MINUTES = 24 * 60;

// Keeps the snapshots the curve draws, so that a page open for days holds
// and draws a bounded number of them: in a backtest its settled days and
// the newest snapshot, in a live run the newest snapshot of each of the last
// LIVE_CURVE_MINUTES minutes. Each diff brings the snapshot of its moment.
function trimSnapshots(state) {
  const snapshots = state.snapshots;
  if (!snapshots || typeof snapshots !== "object") return;
  const times = Object.keys(snapshots);
  let newest = -Infinity;
  for (const t of times) newest = Math.max(newest, Number(t));
  const backtest = (state.action || {}).mode === "backtest";
  const newestOfMinute = new Map();
  for (const t of times) {
    const time = Number(t);
    if (backtest) {
      if (time !== newest && snapshots[t]._lumak_settled !== true) delete snapshots[t];
      continue;
    }
    const minute = Math.floor(time / MINUTE_NANOS);
    if (minute <= Math.floor(newest / MINUTE_NANOS) - LIVE_CURVE_MINUTES) {
      delete snapshots[t];
      continue;
    }
    const kept = newestOfMinute.get(minute);
    if (kept === undefined || Number(kept) < time) {
      if (kept !== undefined) delete snapshots[kept];
      newestOfMinute.set(minute, t);
    } else {
      delete snapshots[t];
    }
  }
}

// The account's balance at each snapshot time, oldest first; the canvas
// also carries the points as text for readers that cannot see it. A
// backtest draws only its settled days.
function drawEquity(canvas, snapshots, settledOnly) {
  const points = Object.keys(snapshots || {})
    .filter((t) => !settledOnly || snapshots[t]._lumak_settled === true)
    .map((t) => [Number(t), ((snapshots[t].accounts || {}).CNY || {}).balance])
    .filter(([t, b]) => typeof b === "number" && isFinite(t))
    .sort((a, b) => a[0] - b[0]);
  canvas.setAttribute("aria-label", "权益曲线: " +
    points.map(([t, v]) => `${formatTime(t)} ${v.toFixed(2)}`).join("; "));
  const context = canvas.getContext("2d");
  context.clearRect(0, 0, canvas.width, canvas.height);
  if (points.length < 2) return;
  let low = Infinity, high = -Infinity;
  for (const [, v] of points) {
    low = Math.min(low, v);
    high = Math.max(high, v);
  }
  if (high === low) { high += 1; low -= 1; }
  const first = points[0][0], last = points[points.length - 1][0];
  const x = (t) => 40 + (canvas.width - 50) * (t - first) / (last - first || 1);
  const y = (v) => canvas.height - 20 - (canvas.height - 30) * (v - low) / (high - low);
  context.strokeStyle = "#ccc";
  context.beginPath();
  context.moveTo(40, 10); context.lineTo(40, canvas.height - 20);
  context.lineTo(canvas.width - 10, canvas.height - 20);
  context.stroke();
  context.fillStyle = "#555";
  context.font = "11px sans-serif";
  context.fillText(formatNumber(high, 0), 2, 14);
  context.fillText(formatNumber(low, 0), 2, canvas.height - 22);
  context.strokeStyle = "#3b7dd8";
  context.beginPath();
  points.forEach(([t, v], i) => (i === 0 ? context.moveTo(x(t), y(v)) : context.lineTo(x(t), y(v))));
  context.stroke();
}

const HOUR_NANOS = 3600e9;
const DAY_NANOS = 24 * HOUR_NANOS;
// A trading day's replay begins with its night session, on the evening of
// the weekday before (Friday's for a Monday).
const NIGHT_BEFORE_NANOS = 6 * HOUR_NANOS;

// The exchange date nearest to `nanos`, as the midnight (UTC+8) beginning
// it: the backtest's clock gives its first and last trading dates as the
// midnights of the zone they were read in.
function exchangeMidnight(nanos) {
  const local = nanos + EXCHANGE_OFFSET_MS * 1e6;
  return Math.round(local / DAY_NANOS) * DAY_NANOS - EXCHANGE_OFFSET_MS * 1e6;
}

// The replay runs from the night session before the first trading date to
// the end of the last.
function replayedSpan(clock) {
  const first = exchangeMidnight(clock.start_dt);
  const weekday = new Date(first / 1e6 + EXCHANGE_OFFSET_MS).getUTCDay();
  const weekend = weekday === 1 ? 2 * DAY_NANOS : weekday === 0 ? DAY_NANOS : 0;
  return [first - weekend - NIGHT_BEFORE_NANOS, exchangeMidnight(clock.end_dt) + DAY_NANOS];
}

function formatDate(nanos) {
  return formatTime(exchangeMidnight(nanos)).slice(0, 10);
}

// What the status badge shows: a finished backtest, else the web console's
// status (unknown while the console is not connected); nothing until the
// state document has told whether the backtest finished.
let finished = null;
let consoleState = null;

function render(state) {
  const action = state.action || {};
  document.getElementById("mode").textContent = action.mode === "backtest" ? "回测" : "实盘/模拟";
  document.getElementById("file-name").textContent = action.file_name || "";
  document.getElementById("user-name").textContent = action.user_name || "";
  const key = Object.keys((action.accounts) || {})[0];
  const trade = ((state.trade || {})[key]) || {};
  const account = ((trade.accounts || {}).CNY) || {};
  fillPairs(document.getElementById("account-table"),
            ACCOUNT_FIELDS.map(([title, field, format]) =>
              [title, (format || formatNumber)(account[field])]));
  fillTable(document.getElementById("positions-table"), POSITION_COLUMNS, rowsOf(trade.positions));
  fillPagedTable(document.getElementById("orders-table"), ORDER_COLUMNS,
                 newestFirst(rowsOf(trade.orders), "insert_date_time", "order_id"));
  fillPagedTable(document.getElementById("trades-table"), TRADE_COLUMNS,
                 newestFirst(rowsOf(trade.trades), "trade_date_time", "trade_id"));

  const list = document.getElementById("subscriptions");
  list.replaceChildren(...(state.subscribed || []).map((content) => {
    const symbol = Array.isArray(content.symbol) ? content.symbol.join(",") : content.symbol;
    const text = content.dur_nano === undefined ? `${symbol} 行情`
      : content.dur_nano === 0 ? `${symbol} Tick` : `${symbol} K线 ${content.dur_nano / 1e9}s`;
    return cell("li", text);
  }));

  const clock = state._lumak_backtest || {};
  const inBacktest = action.mode === "backtest";
  const report = backtestReport(state);
  document.getElementById("backtest-section").hidden = !inBacktest;
  if (inBacktest && clock.end_dt >= clock.start_dt && clock.start_dt > 0) {
    const [from, to] = replayedSpan(clock);
    const done = report ? 1 : Math.min(1, Math.max(0, (clock.current_dt - from) / (to - from)));
    document.getElementById("backtest-bar").style.width = `${(done * 100).toFixed(1)}%`;
    document.getElementById("backtest-clock").textContent =
      `${formatTime(clock.current_dt)} (交易日 ${formatDate(clock.start_dt)} ~ ` +
      `${formatDate(clock.end_dt)})`;
  }
  finished = Boolean(report);
  showRunStatus(consoleState, finished);
  document.getElementById("report-section").hidden = !report;
  if (report) {
    fillPairs(document.getElementById("report-table"),
              REPORT_FIELDS.map(([title, field, format]) =>
                [title, (format || formatNumber)(report[field])]));
  }
  drawEquity(document.getElementById("equity-chart"), state.snapshots, inBacktest);
}

let mainState = {};
function renderMain(state) {
  mainState = state;
  render(state);
}
openChannel("/ws", 200, renderMain, {trim: trimSnapshots});

// The strategy's status (paused or running) and the contracts' price
// decimals come from the web console.
function readConsole(state) {
  consoleState = state;
  showRunStatus(consoleState, finished);
  const decs = {};
  for (const name of ["positions", "orders", "trades"]) {
    for (const row of Object.values(state[name] || {})) {
      if (row && Number.isInteger(row.price_decs)) decs[symbolOf(row)] = row.price_decs;
    }
  }
  const changed = Object.keys(decs).some((symbol) => priceDecs[symbol] !== decs[symbol]);
  priceDecs = decs;
  if (changed) render(mainState);
}
openChannel("/console/ws", 1000, readConsole, {
  linkId: null,
  onClose: () => { consoleState = null; showRunStatus(consoleState, finished); },
});
