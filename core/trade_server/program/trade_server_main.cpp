// lumak2-trade-server: the reference trade server. Serves the trade protocol
// over websocket (TLS when given a certificate and key; plain ws only on a
// loopback address) on an engine that runs the local simulator for futures
// and a stock book per securities account, for any number of clients. Every
// account's records live in a SQLite journal, so a restart or a crash loses
// no acknowledged order or fill. Logins must carry an access token of the
// identity store, naming the user id of the account. Given a gateway
// accounts file, it also acts as the gateway of a trading counter: counter
// accounts log in with their broker id, user name and password, checked
// against that file (a gateway to a real counter is not part of lumak2).
// Given a market-data server (--md-url), it takes its quotes from there, as
// the strategies that use the same server do, and refuses orders while that
// market shows the instrument not trading (its quote still, or outside the
// instrument's trading sessions); without
// one it runs the embedded simulated exchange. Plain ws is served only on a
// loopback address. SIGTERM or SIGINT stop it cleanly (exit status 0). A
// fault ends it cleanly too, with the reason on standard error and exit
// status 1: a journal it cannot write (a full disk, or a file larger than
// `ulimit -f` allows) answers every request it took first (an order the
// journal holds is accepted, every other request refused with the journal's
// reason, also those arriving until it closes), and lets those answers reach
// the clients before it closes their connections.
// The connections it serves are bounded (net/connection_limits.h): so many
// at once and from one address, closed when they have not logged in within
// a few seconds or sit idle, and dropped when they let a few MB of answers
// and pushes pile up unread.
//
//   lumak2-trade-server --journal PATH [--host 127.0.0.1] [--port 0]
//                       [--cert FILE --key FILE] [--identity-folder DIR]
//                       [--data DIR] [--port-file FILE]
//                       [--gateway-accounts FILE] [--md-url URL]
//                       [--mock-date-time EPOCH_NS] [--clock-origin EPOCH_NS]
//                       [the connection limits, see --help]
//   lumak2-trade-server --help     prints this usage
//
// The instrument catalogue is read from --data, else from LUMAK2_RUN_PATH;
// with neither it does not start (exit status 2).
//
// It prints "lumak2-trade-server listening on <host>:<port>" once it serves.
#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "vexa/base/time.h"
#include "vexa/engine/engine_service.h"
#include "vexa/engine/lkapi.h"
#include "vexa/engine/lkapi_options.h"
#include "vexa/net/connection_limits.h"
#include "vexa/net/net_messages.h"
#include "vexa/net/websocket_server.h"
#include "vexa/net/websocket_url.h"
#include "vexa/remote/remote_messages.h"
#include "vexa/services/builtin_services.h"
#include "vexa/trade_server/gateway_accounts.h"
#include "vexa/trade_server/session_throttle.h"
#include "vexa/trade_server/trade_desk.h"
#include "vexa/trade_server/trade_journal.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;
// Set once the server listens: a start that fails before leaves no journal
// it made behind.
bool g_listening = false;

// With --md-url: a quote that has not moved for this long shows its
// instrument not trading (the simulated market ticks twice a second). Less
// than the 10 s a client waits for the answer to a request, so that the
// refusal of an order that waited for the quote reaches it.
constexpr std::chrono::seconds kQuotePatience{5};

// The time the replies of the last step get to reach their clients when the
// server ends on a fault.
constexpr std::chrono::seconds kLastRepliesPatience{2};

constexpr const char* kUnknownFault = "unknown fault";

void OnSignal(int) {
  g_stop = 1;
}

struct Arguments {
  std::string journal;
  std::string host = "127.0.0.1";
  uint16_t port = 0;
  std::string cert;
  std::string key;
  std::string identity_folder;
  std::string data;
  std::string port_file;
  std::string gateway_accounts;
  std::string md_url;
  int64_t mock_date_time = 0;  // the clock starts at this time (0: now)
  int64_t clock_origin = 0;    // the wall-clock moment it read that time (0: at start)
  vexa::net::ConnectionLimits limits = vexa::net::ServerProgramLimits();
};

std::string Usage() {
  return "用法: lumak2-trade-server --journal <交易日志文件> [--host 地址] [--port 端口]\n"
         "       [--cert 证书 --key 私钥] [--identity-folder <身份库目录>] [--data "
         "<合约数据目录>]\n"
         "       [--port-file <端口文件>] [--gateway-accounts <柜台账户文件>] [--md-url "
         "<行情服务器地址>]\n"
         "       [--mock-date-time <纳秒时间戳>] [--clock-origin <纳秒时间戳>]\n"
         "  --mock-date-time  服务器时钟从此时刻 (自 1970 年起的纳秒数) 而非当前时刻开始,\n"
         "                    例如在非交易时间试用交易时段内的下单; 策略以\n"
         "                    LkApi(_mock_date_time=...) 设置同一时刻\n"
         "  --clock-origin  " +
         std::string(vexa::net::msg::kClockOriginOption) + "\n" +
         vexa::net::LimitOptionsUsage(true);
}

bool WantsHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") return true;
  }
  return false;
}

// The largest --mock-date-time: 2200-01-01 in nanoseconds since the epoch.
constexpr uint64_t kLatestMockDateTime = 7'258'118'400'000'000'000ULL;
constexpr uint64_t kLargestPort = 65'535;

// The arguments; nullopt when they are not valid, with the reason in
// `fault` when there is more to say than the usage.
std::optional<Arguments> Parse(int argc, char** argv, std::string& fault) {
  Arguments a;
  const std::map<std::string, std::string*> texts = {
      {"--journal", &a.journal},     {"--host", &a.host},
      {"--cert", &a.cert},           {"--key", &a.key},
      {"--data", &a.data},           {"--identity-folder", &a.identity_folder},
      {"--port-file", &a.port_file}, {"--gateway-accounts", &a.gateway_accounts},
      {"--md-url", &a.md_url},
  };
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    vexa::net::ConnectionLimits probe;
    const bool known = texts.count(flag) > 0 || flag == "--port" || flag == "--mock-date-time" ||
                       flag == "--clock-origin" ||
                       vexa::net::TakeLimitOption(flag, "1", true, probe).has_value();
    if (!known) {
      fault = vexa::net::msg::UnknownOption(flag);
      return std::nullopt;
    }
    if (i + 1 >= argc) {
      fault = vexa::net::msg::OptionWithoutValue(flag);
      return std::nullopt;
    }
    const std::string value = argv[++i];
    uint64_t number = 0;
    if (auto it = texts.find(flag); it != texts.end()) {
      *it->second = value;
    } else if (flag == "--port") {
      fault = vexa::net::TakeWholeNumber(flag, value, 0, kLargestPort, number);
      a.port = static_cast<uint16_t>(number);
    } else if (flag == "--mock-date-time") {
      fault = vexa::net::TakeWholeNumber(flag, value, 0, kLatestMockDateTime, number);
      a.mock_date_time = static_cast<int64_t>(number);
    } else if (flag == "--clock-origin") {
      fault = vexa::net::TakeWholeNumber(flag, value, 0, kLatestMockDateTime, number);
      a.clock_origin = static_cast<int64_t>(number);
    } else {
      fault = vexa::net::TakeLimitOption(flag, value, true, a.limits).value_or("");
    }
    if (!fault.empty()) return std::nullopt;
  }
  if (a.journal.empty()) {
    fault = vexa::net::msg::OptionWithoutValue("--journal");
    return std::nullopt;
  }
  if (a.cert.empty() != a.key.empty()) return std::nullopt;
  return a;
}

// Runs the io_context's handlers (only socket work once the listener and the
// engine are stopped) until every session's queued text is written, or for
// kLastRepliesPatience at most.
void DeliverQueued(
    boost::asio::io_context& io,
    const std::map<uint64_t, std::shared_ptr<vexa::net::WebsocketSession>>& sessions) {
  const auto end = std::chrono::steady_clock::now() + kLastRepliesPatience;
  auto queued = [&sessions] {
    return std::any_of(sessions.begin(), sessions.end(),
                       [](const auto& open) { return open.second->QueuedBytes() > 0; });
  };
  try {
    while (queued() && std::chrono::steady_clock::now() < end) {
      io.run_one_for(std::chrono::milliseconds(50));
    }
  } catch (const std::exception& e) {
    std::cerr << "lumak2-trade-server: " << e.what() << std::endl;
  }
}

// Runs the io_context's handlers (only socket work once the listener and the
// engine are stopped) until every connection has ended its closing
// handshake, or for kLastRepliesPatience at most: a client that had sent
// requests beyond the last answers takes those answers, instead of a reset.
void FinishClosing(boost::asio::io_context& io, const vexa::net::WebsocketServer& server) {
  const auto end = std::chrono::steady_clock::now() + kLastRepliesPatience;
  try {
    while (server.Connections() > 0 && std::chrono::steady_clock::now() < end) {
      io.run_one_for(std::chrono::milliseconds(50));
    }
  } catch (const std::exception& e) {
    std::cerr << "lumak2-trade-server: " << e.what() << std::endl;
  }
}

int Serve(const Arguments& args) {
  // Refused before the journal is opened; the listener itself holds the same rule.
  if (args.cert.empty() && !vexa::net::IsLoopbackHost(args.host)) {
    throw std::runtime_error(vexa::net::msg::kPlainListenNotLoopback + args.host);
  }
  // From a shared origin the clock has moved on by the wall time since then.
  const int64_t since_origin =
      args.clock_origin != 0 ? vexa::NowAsEpochNano() - args.clock_origin : 0;
  if (args.mock_date_time != 0) vexa::MockDateTime(args.mock_date_time + since_origin);
  vexa::LkApiOptions options;
  options.enable_market_data = 1;
  options.enable_trade = 1;
  options.run_path = args.data;
  // The engine connects to the market-data server as a strategy's does; it
  // sends no access token there.
  if (!args.md_url.empty()) options.md_addresses = {{args.md_url, {}, {"md", "ins", "stock"}}};

  auto journal = std::make_shared<vexa::trade_server::TradeJournal>(args.journal);
  journal->LogTo(
      [](const std::string& line) { std::cerr << "lumak2-trade-server: " << line << std::endl; });
  std::map<uint64_t, std::shared_ptr<vexa::net::WebsocketSession>> sessions;
  auto desk = std::make_shared<vexa::trade_server::TradeDesk>(
      journal, vexa::trade_server::IdentityTokenCheck(args.identity_folder),
      [&sessions](uint64_t serial, const std::string& text) {
        if (auto it = sessions.find(serial); it != sessions.end()) it->second->Send(text);
      });
  desk->PaceBy([&sessions](uint64_t serial) -> std::size_t {
    auto it = sessions.find(serial);
    return it == sessions.end() ? 0 : it->second->QueuedBytes();
  });
  desk->AddressBy([&sessions](uint64_t serial) {
    auto it = sessions.find(serial);
    return it == sessions.end() ? std::string() : it->second->Address();
  });
  // A client that sends faster than it reads waits in its own socket, as
  // does one whose counter logins failed too often, for their pause.
  vexa::trade_server::SessionThrottle throttle;
  desk->OnHeld([&sessions, &throttle](uint64_t serial, bool held) {
    if (!held) return throttle.Release(serial);
    if (auto it = sessions.find(serial); it != sessions.end()) throttle.Hold(it->second);
  });
  desk->LogTo(
      [](const std::string& line) { std::cerr << "lumak2-trade-server: " << line << std::endl; });
  desk->OnLoggedIn([&sessions](uint64_t serial) {
    if (auto it = sessions.find(serial); it != sessions.end()) it->second->LoggedIn();
  });
  if (!args.gateway_accounts.empty()) {
    desk->SetCounterCheck(
        vexa::trade_server::GatewayAccounts::Load(args.gateway_accounts).AsCheck());
  }
  if (!args.md_url.empty()) desk->JudgeSessionsByQuotes(kQuotePatience);
  vexa::ServiceList services = vexa::services::BuiltinServices(options);
  services.push_back(desk);
  // The engine owns its services alone: they end before its io_context.
  auto engine = vexa::CreateEngine(options, nullptr, std::move(services));

  vexa::net::WebsocketServerOptions server_options;
  server_options.host = args.host;
  server_options.port = args.port;
  server_options.limits = args.limits;
  if (!args.cert.empty()) server_options.tls = vexa::net::TlsServerSettings{args.cert, args.key};
  vexa::net::WebsocketServer::Callbacks callbacks;
  // Set when the server ends on a fault: from then on it takes no connection
  // and no request, and only sends what its sessions have queued.
  bool draining = false;
  callbacks.on_open = [&sessions,
                       &draining](const std::shared_ptr<vexa::net::WebsocketSession>& session) {
    if (draining) return session->Close();
    sessions[session->Serial()] = session;
  };

  callbacks.on_message = [&desk, &draining, &throttle](
                             const std::shared_ptr<vexa::net::WebsocketSession>& session,
                             std::string text) {
    if (draining) return desk->RefuseLate(session->Serial(), text);
    const std::size_t bytes = text.size();
    desk->OnMessage(session->Serial(), std::move(text));
    throttle.Took(session, bytes);
  };
  callbacks.on_close = [&sessions, &desk, &throttle](uint64_t serial) {
    sessions.erase(serial);
    desk->OnClose(serial);
    throttle.Forget(serial);
  };
  vexa::net::WebsocketServer server(engine->GetIoContext(), server_options, callbacks);
  server.Start();
  if (!args.port_file.empty()) {
    // Written whole under another name first, so readers never see a part.
    const std::string partial = args.port_file + ".part";
    std::ofstream(partial) << server.Port() << "\n";
    std::filesystem::rename(partial, args.port_file);
  }
  g_listening = true;
  std::cout << "lumak2-trade-server listening on " << args.host << ":" << server.Port()
            << std::endl;

  // The loop ends on a signal, or on an exception of a step (a journal that
  // cannot be written, a fault): either way the server stops in order, its
  // sessions before the engine and its io_context, with the reason in the log.
  int status = 0;
  try {
    while (!g_stop) {
      engine->RunOnce(1);
      desk->Flush();
      throttle.Flushed([&desk](uint64_t serial) { return desk->UnderWay(serial); });
    }
  } catch (const std::exception& e) {
    std::cerr << "lumak2-trade-server: " << e.what() << std::endl;
    status = 1;
  } catch (...) {
    std::cerr << "lumak2-trade-server: " << kUnknownFault << std::endl;
    status = 1;
  }
  if (status != 0) {
    // The last replies go out with nothing else running: no new connection
    // or request, and the engine's services stopped, so that no timer or
    // answer of a command changes an account outside a step; what the
    // io_context has left to run is the sessions' traffic.
    server.StopAccepting();
    draining = true;
    engine->Close();
    DeliverQueued(engine->GetIoContext(), sessions);
    server.Stop();
    FinishClosing(engine->GetIoContext(), server);
  }
  server.Stop();
  sessions.clear();
  engine->Close();
  std::cout << "lumak2-trade-server stopped" << std::endl;
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (WantsHelp(argc, argv)) {
    std::cout << Usage();
    return 0;
  }
  std::string fault;
  const auto args = Parse(argc, argv, fault);
  if (!args) {
    if (!fault.empty()) std::cerr << fault << "\n";
    std::cerr << Usage();
    return 2;
  }
  vexa::LkApiOptions catalogue;
  catalogue.run_path = args->data;
  if (vexa::RunPathOf(catalogue).empty()) {
    std::cerr << vexa::remote::msg::kNoDataFolder << "\n" << Usage();
    return 2;
  }
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGINT, OnSignal);
  // A write beyond the file-size limit (`ulimit -f`) fails like one on a
  // full disk, and ends the server the same way, with the reason; by
  // default the signal would end it at once, without one.
  std::signal(SIGXFSZ, SIG_IGN);
  std::error_code ignored;
  const bool journal_existed = std::filesystem::exists(args->journal, ignored);
  try {
    return Serve(*args);
  } catch (const std::exception& e) {
    std::cerr << "lumak2-trade-server: " << e.what() << std::endl;
    // A journal this start made and never served from holds nothing.
    if (!journal_existed && !g_listening) {
      for (const char* suffix : {"", "-wal", "-shm"}) {
        std::filesystem::remove(args->journal + suffix, ignored);
      }
    }
    return 1;
  }
}
