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

function formatNumber(value, decimals) {
  if (value === undefined || value === null) return "";
  if (value === "-") return "-";
  if (typeof value !== "number") return String(value);
  return decimals === undefined ? String(Math.round(value * 100) / 100) : value.toFixed(decimals);
}

function formatTime(nanos) {
  if (typeof nanos !== "number" || nanos <= 0) return "";
  const date = new Date(nanos / 1e6);
  const two = (n) => String(n).padStart(2, "0");
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ` +
         `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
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

// A websocket that merges every "rtn_data" into `state` and asks for the next
// one no sooner than `interval` ms after the last request.
function openChannel(path, interval, onState) {
  const link = document.getElementById("link-state");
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
    socket = new WebSocket(scheme + location.host + path);
    socket.onopen = () => {
      link.textContent = "已连接";
      link.classList.remove("off");
      peek();
    };
    socket.onmessage = (event) => {
      if (!event.data) { peek(); return; }
      let message;
      try { message = JSON.parse(event.data); } catch (e) { peek(); return; }
      if (message.aid === "rtn_data" && Array.isArray(message.data)) {
        for (const diff of message.data) state = mergeDiff(state, diff);
        if (render === null) {
          render = requestAnimationFrame(() => { render = null; onState(state); });
        }
      }
      peek();
    };
    socket.onclose = () => {
      link.textContent = "未连接";
      link.classList.add("off");
      setTimeout(connect, 2000);
    };
  }
  connect();
  return { send: (message) => socket && socket.readyState === WebSocket.OPEN &&
                               socket.send(JSON.stringify(message)) };
}
