// Shared by the pages: merging diffs, formatting, tables built from text
// nodes only (every outside string is inserted as text, never as HTML), and
// a websocket channel that peeks at most once per interval.
"use strict";

// Merges a diff into the state: objects by member, arrays by index. A null
// leaf leaves the value unchanged; "-" stands for a non-finite number.
function mergeDiff(state, diff) {
  if (diff === null || typeof diff !== "object") return diff === null ? state : diff;
  let target = state;
  if (target === null || typeof target !== "object") target = Array.isArray(diff) ? [] : {};
  for (const key of Object.keys(diff)) {
    const value = diff[key];
    if (value === null) continue;
    target[key] = (typeof value === "object") ? mergeDiff(target[key], value) : value;
  }
  return target;
}

// Money with its two decimals (994285.90, never 994285.9) unless `decimals`
// is given; a value that rounds to zero reads without a minus sign.
function formatNumber(value, decimals) {
  if (value === undefined || value === null) return "";
  if (value === "-") return "-";
  if (typeof value !== "number") return String(value);
  if (!Number.isFinite(value)) return String(value);
  const text = value.toFixed(decimals === undefined ? 2 : decimals);
  return /^-0(\.0*)?$/.test(text) ? text.slice(1) : text;
}

// A count, as it is.
function formatCount(value) {
  if (value === undefined || value === null) return "";
  return String(value);
}

// The most decimals a price is shown with.
const MAX_PRICE_DECIMALS = 8;

// A price with its contract's decimals (`decimals`; none known: as few as
// the price needs), and more when the price has more, as an average of fills
// may: 106.565 of a 0.005-tick contract reads "106.565", never "106.57".
function formatPrice(value, decimals) {
  if (typeof value !== "number" || !Number.isFinite(value)) return formatNumber(value);
  let places = Number.isInteger(decimals) ? Math.min(Math.max(decimals, 0), MAX_PRICE_DECIMALS) : 0;
  const tolerance = 1e-9 * Math.max(1, Math.abs(value));
  while (places < MAX_PRICE_DECIMALS && Math.abs(Number(value.toFixed(places)) - value) > tolerance) {
    places += 1;
  }
  return value.toFixed(places);
}

// Six significant digits without trailing zeros, as the report's console
// line prints its figures.
function formatGeneral(value) {
  if (typeof value !== "number") return formatNumber(value);
  if (Number.isNaN(value)) return "nan";
  if (!Number.isFinite(value)) return value > 0 ? "inf" : "-inf";
  if (value === 0) return "0";
  const [mantissa, exponentText] = value.toExponential(5).split("e");
  const exponent = Number(exponentText);
  if (exponent < -4 || exponent >= 6) {
    const digits = mantissa.includes(".") ? mantissa.replace(/\.?0+$/, "") : mantissa;
    return `${digits}e${exponent < 0 ? "-" : "+"}${String(Math.abs(exponent)).padStart(2, "0")}`;
  }
  return String(Number(value.toPrecision(6)));
}

// A ratio as a percentage, as the report's console line prints it.
function formatPercent(value) {
  return typeof value === "number" ? `${formatGeneral(value * 100)}%` : formatNumber(value);
}

// Exchange time (UTC+8), whatever the browser's own time zone.
const EXCHANGE_OFFSET_MS = 8 * 3600 * 1000;

function formatTime(nanos) {
  if (typeof nanos !== "number" || nanos <= 0) return "";
  const date = new Date(Math.floor(nanos / 1e6) + EXCHANGE_OFFSET_MS);
  const two = (n) => String(n).padStart(2, "0");
  return `${date.getUTCFullYear()}-${two(date.getUTCMonth() + 1)}-${two(date.getUTCDate())} ` +
         `${two(date.getUTCHours())}:${two(date.getUTCMinutes())}:${two(date.getUTCSeconds())}`;
}

// Ids compared with numbers as numbers (order 10 after order 9); one
// collator for every comparison, as a sort of many thousand rows needs.
const ID_ORDER = new Intl.Collator(undefined, {numeric: true});

// Rows newest first by `timeField`; rows of one time by id.
function newestFirst(rows, timeField, idField) {
  const time = (row) => (typeof row[timeField] === "number" ? row[timeField] : 0);
  return rows.sort((a, b) => time(b) - time(a) ||
    ID_ORDER.compare(String(b[idField]), String(a[idField])));
}

function cell(tag, text) {
  const element = document.createElement(tag);
  element.textContent = text === undefined || text === null ? "" : String(text);
  return element;
}

// Fills a table from rows: columns is a list of [title, function(row) -> text].
function fillTable(table, columns, rows) {
  const head = table.tHead;
  if (head && head.rows.length === 0) {
    const tr = document.createElement("tr");
    for (const [title] of columns) tr.appendChild(cell("th", title));
    head.appendChild(tr);
  }
  const body = table.tBodies[0];
  const fresh = document.createElement("tbody");
  for (const row of rows) {
    const tr = document.createElement("tr");
    for (const [, read] of columns) tr.appendChild(cell("td", read(row)));
    fresh.appendChild(tr);
  }
  table.replaceChild(fresh, body);
}

// Rows a long table shows at a time.
const PAGE_ROWS = 100;

// Fills a long table one page of rows at a time (the first page at first),
// with a pager after the table that turns the pages and says how many rows
// there are; the pager is hidden while one page holds every row.
function fillPagedTable(table, columns, rows) {
  let pager = table.nextElementSibling;
  if (!pager || !pager.classList.contains("pager")) {
    pager = document.createElement("div");
    pager.className = "pager";
    const previous = cell("button", "上一页");
    const label = cell("span", "");
    const next = cell("button", "下一页");
    previous.type = next.type = "button";
    pager.append(previous, label, next);
    pager.page = 0;
    previous.addEventListener("click", () => { pager.page -= 1; pager.redraw(); });
    next.addEventListener("click", () => { pager.page += 1; pager.redraw(); });
    table.after(pager);
  }
  const pages = Math.max(1, Math.ceil(rows.length / PAGE_ROWS));
  pager.page = Math.min(Math.max(pager.page, 0), pages - 1);
  pager.redraw = () => fillPagedTable(table, columns, rows);
  const from = pager.page * PAGE_ROWS;
  fillTable(table, columns, rows.slice(from, from + PAGE_ROWS));
  const [previous, label, next] = pager.children;
  label.textContent = `第 ${pager.page + 1}/${pages} 页, 共 ${rows.length} 条`;
  previous.disabled = pager.page === 0;
  next.disabled = pager.page === pages - 1;
  pager.hidden = pages === 1;
}

// Fills a two-column table of [name, value] pairs.
function fillPairs(table, pairs) {
  const fresh = document.createElement("tbody");
  for (const [name, value] of pairs) {
    const tr = document.createElement("tr");
    tr.appendChild(cell("th", name));
    tr.appendChild(cell("td", value));
    fresh.appendChild(tr);
  }
  table.replaceChild(fresh, table.tBodies[0]);
}

// The strategy's status as the web console reports it; unknown while the
// console is not connected (the strategy may have ended or crashed).
const STATUS_NAMES = {RUNNING: "运行中", PAUSED: "已暂停", INVALID: "未知"};
// A finished backtest's strategy only waits for Ctrl+C, whatever the
// console's running flag says.
const FINISHED_NAME = "回测结束";

// The statistics a finished backtest's GUI state document carries on its
// first account; undefined before the end.
function backtestReport(state) {
  const key = Object.keys(((state || {}).action || {}).accounts || {})[0];
  const trade = ((state.trade || {})[key]) || {};
  return (((trade.accounts || {}).CNY) || {})._lumak_stat;
}

// The status badge: a finished backtest, else the console's status
// (`consoleState` null: the console is not connected). `finished` is null
// until the GUI state document has answered: the badge stays empty rather
// than show a backtest that has ended as running.
function showRunStatus(consoleState, finished) {
  const status = consoleState === null ? "INVALID" : (consoleState.strategy || {}).status;
  document.getElementById("status").textContent =
    finished === null ? "" : finished ? FINISHED_NAME : STATUS_NAMES[status] || "";
}

// The state a channel holds after one "rtn_data" message. The servers answer a new
// connection with their whole document, which after a reconnect may be
// another run's: the first data of a connection starts from an empty state.
// `trim` (when given) keeps the state bounded after each merge.
function applyMessage(state, message, firstOfConnection, trim) {
  let merged = firstOfConnection ? {} : state;
  for (const diff of message.data) merged = mergeDiff(merged, diff);
  if (trim) trim(merged);
  return merged;
}

// A websocket that merges every "rtn_data" into `state` and asks for the next
// one no sooner than `interval` ms after the last request. Options:
// `linkId` names the element that shows whether it is connected (none when
// null), `trim` keeps the state bounded, `onClose` runs when the connection
// ends. It reconnects by itself 2 s after a close.
function openChannel(path, interval, onState,
                     {linkId = "link-state", trim = null, onClose = null} = {}) {
  const link = linkId === null ? null : document.getElementById(linkId);
  let state = {};
  let socket = null;
  let lastPeek = 0;
  let render = null;
  function peek() {
    const wait = Math.max(0, lastPeek + interval - Date.now());
    setTimeout(() => {
      if (socket && socket.readyState === WebSocket.OPEN) {
        lastPeek = Date.now();
        socket.send(JSON.stringify({aid: "peek_message"}));
      }
    }, wait);
  }
  function connect() {
    const scheme = location.protocol === "https:" ? "wss://" : "ws://";
    const current = new WebSocket(scheme + location.host + path);
    let fresh = true;
    socket = current;
    current.onopen = () => {
      if (link) {
        link.textContent = "已连接";
        link.classList.remove("off");
      }
      peek();
    };
    current.onmessage = (event) => {
      if (!event.data) { peek(); return; }
      let message;
      try { message = JSON.parse(event.data); } catch (e) { peek(); return; }
      if (message.aid === "rtn_data" && Array.isArray(message.data)) {
        state = applyMessage(state, message, fresh, trim);
        fresh = false;
        if (render === null) {
          render = requestAnimationFrame(() => { render = null; onState(state); });
        }
      }
      peek();
    };
    current.onclose = () => {
      if (link) {
        link.textContent = "未连接";
        link.classList.add("off");
      }
      if (onClose) onClose();
      setTimeout(connect, 2000);
    };
  }
  connect();
  // `send` answers whether the message went: not while the socket is not open.
  return {
    send: (message) => {
      if (!socket || socket.readyState !== WebSocket.OPEN) return false;
      socket.send(JSON.stringify(message));
      return true;
    },
    state: () => state,
  };
}
