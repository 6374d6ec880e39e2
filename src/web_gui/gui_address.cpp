// Reading the web GUI's address.
#include "web_gui/gui_address.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "web_gui/web_gui_messages.h"

namespace Lumak2::web {

GuiAddress ParseGuiAddress(std::string_view address) {
  GuiAddress result;
  const std::size_t colon = address.find(':');
  // Without a colon the text names neither: both defaults, whatever it holds.
  if (colon == std::string_view::npos) return result;
  if (colon > 0) result.host = std::string(address.substr(0, colon));
  // Read as a decimal int after any leading blanks and sign: no digit, a
  // number beyond the int range and text after the digits fail with the
  // conversion's own "stoi"; a number that is no port is refused naming the
  // argument.
  const std::string port(address.substr(colon + 1));
  std::size_t read = 0;
  result.port = std::stoi(port, &read);
  if (read != port.size()) throw std::invalid_argument(kPortConversionText);
  if (result.port < 0 || result.port > kMaxGuiPort) {
    throw std::invalid_argument(kBadGuiPortText + ("\"" + std::string(address) + "\""));
  }
  return result;
}

bool IsLoopbackGuiHost(std::string_view host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

bool NamesLoopbackServer(std::string_view host_header, uint16_t port) {
  std::string name(host_header);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::string suffix = ":" + std::to_string(port);
  return name == kDefaultGuiHost + suffix || name == "localhost" + suffix;
}

}  // namespace Lumak2::web
