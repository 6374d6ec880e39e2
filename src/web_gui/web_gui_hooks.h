// What the web GUI needs of the Python side that hosts it.
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace Lumak2::web {

struct WebGuiHooks {
  // Starts the reverse proxy in front of the two servers; returns its port.
  std::function<int(const std::string& console_url, const std::string& http_url,
                    const std::string& host, int port)>
      start_proxy;
  // Stops the proxy that start_proxy started on `port` and frees the port.
  std::function<void(int port)> stop_proxy;
  // Prints one line on standard output.
  std::function<void(const std::string& line)> print;
  // The strategy script's absolute path and file name.
  std::function<std::pair<std::string, std::string>()> script_path;
  // Blocks until the user presses Ctrl+C, the interpreter free meanwhile;
  // runs `each_pass` (on the calling thread) between its waits.
  std::function<void(const std::function<void()>& each_pass)> serve_until_interrupted;
};

}  // namespace Lumak2::web
