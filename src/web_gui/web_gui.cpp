// The web GUI's servers and threads.
#include "web_gui/web_gui.h"

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <utility>

#include <boost/asio/post.hpp>

#include "vexa/base/time.h"
#include "web_gui/static_files.h"
#include "web_gui/web_gui_messages.h"

namespace Lumak2::web {
namespace {

// Both servers bind to loopback only. Other machines reach the GUI through the proxy.
constexpr const char* kLoopbackHost = "127.0.0.1";
constexpr const char* kWebPathVariable = "LUMAK2_WEB_PATH";
constexpr std::string_view kStatePath = "/ws";
constexpr std::string_view kServiceUrlPath = "/url";
// The query of a state connection that is sent no order and trade rows.
constexpr std::string_view kNoRowsQuery = "rows=none";
constexpr const char* kForbiddenText = "Forbidden";
// Every answer of the page's server: a page of another origin may not frame
// the GUI (a framed console would take that page's clicks on 暂停), and a
// file is read as the type it is served with.
constexpr std::pair<const char*, const char*> kGuardHeaders[] = {
    {"X-Frame-Options", "SAMEORIGIN"},
    {"Content-Security-Policy", "frame-ancestors 'self'"},
    {"X-Content-Type-Options", "nosniff"},
};
// The push thread looks at its connections at least this often.
constexpr std::chrono::milliseconds kPushInterval{200};
// The document and the monitor are rebuilt at most this often.
constexpr std::chrono::milliseconds kDocumentInterval{100};

std::string LoopbackUrl(uint16_t port) {
  return std::string("http://") + kLoopbackHost + ":" + std::to_string(port) + "/";
}

std::string_view PathOf(std::string_view target) {
  return target.substr(0, target.find('?'));
}

std::string_view QueryOf(std::string_view target) {
  const std::size_t mark = target.find('?');
  // For example, "/ws?rows=none" gives "rows=none", and a target with no '?' gives an empty query.
  return mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
}

// The folder of the browser app's files; empty when the variable is unset.
std::string WebRootFromEnvironment() {
  const char* root = std::getenv(kWebPathVariable);
  // An unset variable gives an empty root, which makes ResolveStaticFile serve nothing.
  return root != nullptr ? root : "";
}

std::string HeaderOf(const vexa::net::HttpRequestView& request, const std::string& name) {
  // A missing header reads as an empty string, which no check below accepts.
  auto it = request.headers.find(name);
  return it == request.headers.end() ? std::string() : it->second;
}

}  // namespace

WebGui::WebGui(std::shared_ptr<vexa::NodeDb> store, std::atomic<bool>& paused, GuiRun run,
               const std::string& address, WebGuiHooks hooks)
    : run_(std::move(run)),
      store_(std::move(store)),
      hooks_(std::move(hooks)),
      address_(ParseGuiAddress(address)),
      views_(*store_, run_.account_key),
      rows_(*store_, run_.account_key),
      monitor_(std::make_shared<vexa::extension::StrategyDataMonitor>(store_)),
      console_(paused, run_.account_name, run_.account_names),
      web_root_(WebRootFromEnvironment()),
      work_(boost::asio::make_work_guard(io_)) {
  // The console watches the monitor's store and reads instrument data from the engine store.
  console_.Watch(*monitor_->GetDataStore(), store_);

  vexa::net::WebsocketServerOptions http_options;
  http_options.host = kLoopbackHost;
  http_options.browser_clients = true;  // the page's own Origin is checked below
  http_options.accept_upgrade = [this](const vexa::net::HttpRequestView& request) {
    // http_server_ is set below, before Start, so it exists by the time any request reaches this
    // callback.
    return AcceptUpgrade(request, kStatePath, http_server_->Port());
  };
  http_options.http_handler = [this](const vexa::net::HttpRequestView& request) {
    return HandleHttp(request);
  };
  vexa::net::WebsocketServer::Callbacks http_callbacks;
  http_callbacks.on_open = [this](const std::shared_ptr<vexa::net::WebsocketSession>& session) {
    // Only a query of exactly "rows=none" opts out of rows. Any other query, or none, gets them.
    const bool rows = QueryOf(session->UpgradeRequest().target) != kNoRowsQuery;
    std::lock_guard lock(mutex_);
    // A new connection starts with `waiting` false and is sent nothing until its first message.
    Connection& connection = connections_[session->Serial()];
    connection.session = session;
    connection.rows = rows;
    wake_.notify_all();
  };
  http_callbacks.on_message = [this](const std::shared_ptr<vexa::net::WebsocketSession>& session,
                                     std::string) {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(session->Serial());
    if (it == connections_.end()) return;
    // The content of the message is ignored: any message counts as a request for data.
    it->second.waiting = true;
    wake_.notify_all();
  };
  http_callbacks.on_close = [this](uint64_t serial) {
    std::lock_guard lock(mutex_);
    connections_.erase(serial);
  };
  http_server_ = std::make_unique<vexa::net::WebsocketServer>(io_, std::move(http_options),
                                                              std::move(http_callbacks));

  vexa::net::WebsocketServerOptions console_options;
  console_options.host = kLoopbackHost;
  console_options.browser_clients = true;  // the page's own Origin is checked below
  console_options.accept_upgrade = [this](const vexa::net::HttpRequestView& request) {
    return AcceptUpgrade(request, "/", console_server_->Port());
  };
  vexa::net::WebsocketServer::Callbacks console_callbacks;
  console_callbacks.on_open = [this](const std::shared_ptr<vexa::net::WebsocketSession>& session) {
    // The console's sender holds only a weak pointer, so it never keeps a closed session alive. A
    // send after the close does nothing.
    std::weak_ptr<vexa::net::WebsocketSession> weak = session;
    console_.Open(session->Serial(), [weak](std::string text) {
      if (auto live = weak.lock()) live->Send(std::move(text));
    });
  };
  console_callbacks.on_message = [this](const std::shared_ptr<vexa::net::WebsocketSession>& session,
                                        std::string message) {
    console_.Receive(session->Serial(), message);
  };
  console_callbacks.on_close = [this](uint64_t serial) { console_.Close(serial); };
  console_server_ = std::make_unique<vexa::net::WebsocketServer>(io_, std::move(console_options),
                                                                 std::move(console_callbacks));
  // If any step throws, Shutdown joins the threads already started before the exception leaves. A
  // std::thread member that is still joinable when destroyed would end the program.
  try {
    http_server_->Start();
    console_server_->Start();
    io_thread_ = std::thread([this] { io_.run(); });
    push_thread_ = std::thread([this] { PushLoop(); });
    if (!IsLoopbackGuiHost(address_.host)) hooks_.print(kOpenHostWarning + address_.host);
    // AcceptUpgrade refuses every upgrade until proxy_port_ holds a non-negative port.
    proxy_port_ =
        hooks_.start_proxy(LoopbackUrl(console_server_->Port()), LoopbackUrl(http_server_->Port()),
                           address_.host, address_.port);
    // A wildcard bind address is printed as the loopback address.
    const std::string shown_host = address_.host == "0.0.0.0" ? kLoopbackHost : address_.host;
    hooks_.print(kGuiAddressText + std::string("http://") + shown_host + ":" +
                 std::to_string(proxy_port_.load()) + "/");
  } catch (...) {
    Shutdown();
    throw;
  }
}

WebGui::~WebGui() {
  Shutdown();
}

void WebGui::Shutdown() {
  // The proxy first: nothing new reaches the servers, and its port is free
  // for a GUI built after this one.
  if (const int port = proxy_port_.exchange(-1); port >= 0 && hooks_.stop_proxy) {
    hooks_.stop_proxy(port);
  }
  {
    std::lock_guard lock(mutex_);
    // The flag is set under the mutex so that PushLoop sees it on its next wake and returns.
    stopping_ = true;
    wake_.notify_all();
  }
  // The push thread is joined before the servers stop, so it sends nothing on a stopping server.
  if (push_thread_.joinable()) push_thread_.join();
  // Stopped on the I/O thread itself, so that no callback runs after.
  if (io_thread_.joinable()) {
    std::promise<void> stopped;
    boost::asio::post(io_, [this, &stopped] {
      http_server_->Stop();
      console_server_->Stop();
      stopped.set_value();
    });
    // The wait keeps `stopped` alive until the posted handler has set it.
    stopped.get_future().wait();
  } else {
    // No I/O thread was started, so the servers are stopped on this thread.
    http_server_->Stop();
    console_server_->Stop();
  }
  // Releasing the work guard lets io_.run return. stop also ends any handlers still queued.
  work_.reset();
  io_.stop();
  if (io_thread_.joinable()) io_thread_.join();
  std::lock_guard lock(mutex_);
  // Dropping the connections releases their session pointers last, after every thread is gone.
  connections_.clear();
}

uint16_t WebGui::HttpPort() const {
  return http_server_->Port();
}

uint16_t WebGui::ConsolePort() const {
  return console_server_->Port();
}

bool WebGui::AcceptUpgrade(const vexa::net::HttpRequestView& request, std::string_view path,
                           uint16_t server_port) const {
  // The path must match exactly. Any query is ignored here.
  if (PathOf(request.target) != path) return false;
  // The Host header must name this server on loopback with its own port.
  if (!NamesLoopbackServer(HeaderOf(request, "host"), server_port)) return false;
  const int port = proxy_port_;
  // The port is negative before the proxy starts and after Shutdown begins.
  if (port < 0) return false;
  // The page must come from the proxy: its own address, or a loopback name
  // of it when it listens on every interface or on loopback.
  const std::string origin = HeaderOf(request, "origin");
  const std::string suffix = ":" + std::to_string(port);
  // Served to other machines, the proxy checks the page's origin against
  // the address the browser used and passes it on as its loopback address.
  const std::string names[] = {address_.host, kLoopbackHost, "localhost", "[::1]"};
  for (const std::string& name : names) {
    if (origin == "http://" + name + suffix) return true;
  }
  return false;
}

vexa::net::HttpResponse WebGui::HandleHttp(const vexa::net::HttpRequestView& request) const {
  vexa::net::HttpResponse response;
  // The guard headers are added before any branch, so the 403 and Not Found answers carry them
  // too.
  for (const auto& [name, value] : kGuardHeaders) response.headers.emplace_back(name, value);
  // Only the proxy reaches this server, naming it by its loopback address.
  if (!NamesLoopbackServer(HeaderOf(request, "host"), http_server_->Port())) {
    response.status = 403;
    response.body = kForbiddenText;
    return response;
  }
  const std::string_view path = PathOf(request.target);
  // This path is answered before any file lookup, whatever the web root holds.
  if (path == kServiceUrlPath) {
    response.status = 200;
    response.content_type = "application/json";
    response.body = kServiceUrlText;
    return response;
  }
  const auto file = ResolveStaticFile(web_root_, request.target);
  // Any other method gets the response as it was built, with only the guard headers.
  if (request.method != "GET" && request.method != "HEAD") return response;
  if (!file) {
    // The status is left as the response's default.
    response.body = "Not Found";
    return response;
  }
  // The whole file is read into memory as the body.
  std::ifstream in(*file, std::ios::binary);
  std::ostringstream body;
  body << in.rdbuf();
  response.status = 200;
  response.content_type = std::string(ContentTypeOf(*file));
  response.body = body.str();
  // no-cache makes the browser check with the server before reusing a stored copy.
  response.headers.emplace_back("Cache-Control", "no-cache");
  return response;
}

WebGui::DocumentInputs WebGui::InputsOf(const GuiState& state) const {
  DocumentInputs inputs;
  if (state.account) inputs.account = state.account->latest;
  // Positions follow the order of the state's map.
  for (const auto& [key, node] : state.positions) inputs.positions.push_back(node->latest);
  for (const GuiSubscription& each : state.subscribed) {
    inputs.subscribed.emplace_back(each.type, each.symbol, each.dur_nano);
  }
  inputs.start_dt = state.clock.start_dt;
  inputs.end_dt = state.clock.end_dt;
  inputs.current_dt = state.clock.current_dt;
  inputs.finished = state.clock.finished;
  // A live run counts its snapshot time in whole minutes, so clock ticks alone rebuild the
  // document at most once a minute. For example, two snapshots 30 s apart in the same minute give
  // the same key. A backtest uses the exact time.
  inputs.snapshot_key =
      run_.is_backtest ? state.snapshot_time : state.snapshot_time / vexa::kNanoPerMinute;
  // Only the number of days is compared, not the days themselves.
  inputs.days = state.days.size();
  inputs.report = state.report;
  return inputs;
}

void WebGui::Refresh(const std::function<void(GuiState&)>& fill, bool force) {
  const auto now = std::chrono::steady_clock::now();
  // Calls within 100 ms of the last full refresh only tick the console. For example, a call 40 ms
  // after one is cut short here.
  if (!force && now - last_refresh_ < kDocumentInterval) {
    console_.RunOnce();
    return;
  }
  last_refresh_ = now;
  monitor_->Update();
  console_.RunOnce();
  // Row changes are taken on every full refresh, even when the document is not rebuilt.
  std::vector<GuiRowChange> changes = rows_.TakeChanges();
  GuiState state;
  views_.CollectAccount(*store_, state);
  fill(state);
  state.report = report_;
  DocumentInputs inputs = InputsOf(state);
  // The inputs are compared so that the document is rebuilt only when something it shows has
  // changed.
  const bool rebuild = force || !built_ || !(inputs == last_inputs_);
  if (!rebuild && changes.empty()) return;
  std::shared_ptr<rapidjson::Document> document;
  if (rebuild) {
    built_ = true;
    last_inputs_ = std::move(inputs);
    // The balance curve grows only in live runs that have an account record, and only on a
    // rebuild.
    if (!run_.is_backtest && state.account && state.account->latest) {
      curve_.Add(state.snapshot_time, state.account->latest->balance);
      state.curve = curve_.Points();
    }
    document = std::make_shared<rapidjson::Document>();
    WriteGuiDocument(run_, state, *document);
  }
  // The document is built outside the lock. The lock covers only the publishing.
  std::lock_guard lock(mutex_);
  for (GuiRowChange& change : changes) {
    RowLog& log = change.table == GuiTable::kOrders ? row_logs_.orders : row_logs_.trades;
    log.Set(change.key, std::move(change.text));
  }
  if (document) {
    document_ = std::move(document);
    // Connections compare this serial with their own to know that a new document is waiting.
    ++document_serial_;
  }
  wake_.notify_all();
}

void WebGui::SetReport(std::shared_ptr<const ProfitReport> report) {
  hooks_.print(kBacktestFinishedBanner);
  // The report takes effect at the next Refresh through state.report, which changes the inputs and
  // forces a rebuild.
  report_ = std::move(report);
}

std::string WebGui::MessageLocked(Connection& connection, const rapidjson::Document& document) {
  rapidjson::Document diff;
  // The document is diffed only when it changed since this connection's last message.
  if (connection.document_serial != document_serial_) {
    connection.document_serial = document_serial_;
    connection.tracker.Diff(document, diff);
  }
  if (connection.rows && row_logs_.ChangedSince(connection.rows_seen)) {
    auto& a = diff.GetAllocator();
    rapidjson::Value& trade = ObjectMember(diff, "trade", a);
    // Rows go under "trade" and then the run's account key, and both members are created when
    // missing.
    row_logs_.AddTo(ObjectMember(trade, run_.account_key, a), connection.rows_seen, a);
  }
  return diff.IsNull() ? std::string() : RtnDataMessage(diff);
}

void WebGui::PushLoop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    // The loop wakes on a notify or after 200 ms. Spurious wakes do no harm, because every
    // condition is checked again.
    wake_.wait_for(lock, kPushInterval);
    if (stopping_ || !document_) continue;
    // The pointer is copied, so the document outlives any replacement that Refresh makes while
    // messages are built.
    const auto document = document_;
    for (auto& [serial, connection] : connections_) {
      if (!connection.waiting || !connection.session) continue;
      std::string message = MessageLocked(connection, *document);
      // With nothing new, `waiting` stays set, so the connection is answered on a later turn.
      if (message.empty()) continue;
      // Send runs while mutex_ is held.
      connection.session->Send(std::move(message));
      connection.waiting = false;
    }
  }
}

}  // namespace Lumak2::web
