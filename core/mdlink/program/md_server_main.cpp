// lumak2-md-server: the reference market-data server.
//
//   lumak2-md-server --run-path <package data> [--data <folder>] [--host 127.0.0.1]
//                    [--port 0] [--start-time <epoch ns> [--clock-origin <epoch ns>]]
//                    [--cert F --key F]
//                    [--max-feeds <series per client>]
//                    [the connection limits, see --help]
//   lumak2-md-server --help     prints this usage
//
// Prints "listening <port>" once it accepts connections and stops cleanly on
// SIGTERM or SIGINT.
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "vexa/mdlink/md_messages.h"
#include "vexa/mdlink/md_server.h"
#include "vexa/net/connection_limits.h"
#include "vexa/net/net_messages.h"

namespace {

// The options that take a value, besides the connection limits.
const std::set<std::string> kValueOptions = {"--run-path",   "--data",      "--host", "--port",
                                             "--start-time", "--max-feeds", "--cert", "--key"};

// The usage, with every option's default.
std::string Usage() {
  return "用法: lumak2-md-server [--run-path <合约数据目录>] [--data <行情数据目录>] [--host 地址] "
         "[--port 端口] [--start-time <纳秒时间戳>] [--cert 证书 --key 私钥]\n"
         "  [--run-path <合约数据目录>]  " +
         std::string(vexa::mdlink::msg::kRunPathOption) + "\n  [--clock-origin <纳秒时间戳>]  " +
         std::string(vexa::net::msg::kClockOriginOption) + "\n  [--max-feeds N]  " +
         std::string(vexa::mdlink::msg::kMaxFeedsOption) + vexa::net::msg::kOptionDefault +
         std::to_string(vexa::mdlink::kDefaultMaxFeeds) + ")\n" +
         vexa::net::LimitOptionsUsage(false);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << Usage();
      return 0;
    }
  }
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  if (argc % 2 == 0) {
    // The last word has no value: an option of this program given without
    // one, or a word it does not know at all.
    const std::string last = argv[argc - 1];
    vexa::net::ConnectionLimits probe;
    const bool known = kValueOptions.count(last) > 0 ||
                       vexa::net::TakeLimitOption(last, "1", false, probe).has_value();
    std::cerr << (known ? vexa::net::msg::OptionWithoutValue(last)
                        : vexa::net::msg::UnknownOption(last))
              << "\n"
              << Usage();
    return 2;
  }
  auto take = [&](const char* name, std::string fallback = {}) {
    auto it = args.find(name);
    if (it == args.end()) return fallback;
    std::string value = it->second;
    args.erase(it);
    return value;
  };
  vexa::mdlink::MdServerOptions options;
  const char* run_path = std::getenv("LUMAK2_RUN_PATH");
  options.run_path = take("--run-path", run_path ? run_path : "");
  options.data_folder = take("--data");
  options.host = take("--host", options.host);
  // The whole-number options: each with its range.
  uint64_t port = 0;
  uint64_t start_time = 0;
  uint64_t clock_origin = 0;
  uint64_t max_feeds = 0;
  const struct {
    const char* flag;
    std::string fallback;
    uint64_t lowest, highest;
    uint64_t* value;
  } numbers[] = {
      {"--port", "0", 0, 65'535, &port},
      {"--start-time", "0", 0, std::numeric_limits<int64_t>::max(), &start_time},
      {"--clock-origin", "0", 0, std::numeric_limits<int64_t>::max(), &clock_origin},
      {"--max-feeds", std::to_string(options.max_feeds), 1, std::numeric_limits<uint32_t>::max(),
       &max_feeds},
  };
  for (const auto& number : numbers) {
    const std::string refusal =
        vexa::net::TakeWholeNumber(number.flag, take(number.flag, number.fallback), number.lowest,
                                   number.highest, *number.value);
    if (!refusal.empty()) {
      std::cerr << refusal << "\n" << Usage();
      return 2;
    }
  }
  options.port = static_cast<uint16_t>(port);
  options.start_time = static_cast<int64_t>(start_time);
  options.clock_origin = static_cast<int64_t>(clock_origin);
  options.max_feeds = static_cast<decltype(options.max_feeds)>(max_feeds);
  options.limits = vexa::net::ServerProgramLimits();
  options.limits.login_deadline = {};  // no login on this server
  for (auto it = args.begin(); it != args.end();) {
    const auto taken = vexa::net::TakeLimitOption(it->first, it->second, false, options.limits);
    if (taken && !taken->empty()) {
      std::cerr << *taken << "\n" << Usage();
      return 2;
    }
    it = taken ? args.erase(it) : std::next(it);
  }
  const std::string cert = take("--cert");
  const std::string key = take("--key");
  if (!cert.empty() || !key.empty()) options.tls = vexa::net::TlsServerSettings{cert, key};
  if (options.run_path.empty()) {
    std::cerr << vexa::mdlink::msg::kNoRunPath << "\n" << Usage() << std::endl;
    return 2;
  }
  if (!args.empty()) {
    std::cerr << vexa::net::msg::UnknownOption(args.begin()->first) << "\n" << Usage();
    return 2;
  }
  boost::asio::io_context io;
  try {
    vexa::mdlink::MdServer server(io, options);
    server.Start();
    boost::asio::signal_set signals(io, SIGTERM, SIGINT);
    signals.async_wait([&](const boost::system::error_code&, int) {
      server.Stop();
      io.stop();
    });
    std::cout << "listening " << server.Port() << std::endl;
    io.run();
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  return 0;
}
