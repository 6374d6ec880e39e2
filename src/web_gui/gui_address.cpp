// Reading the web GUI's address.
#include "web_gui/gui_address.h"

namespace Lumak2::web {

GuiAddress ParseGuiAddress(std::string_view address) {
  GuiAddress result;
  const std::size_t colon = address.find(':');
  if (colon == std::string_view::npos) return result;
  if (colon > 0) result.host = std::string(address.substr(0, colon));
  result.port = std::stoi(std::string(address.substr(colon + 1)));
  return result;
}

bool IsLoopbackGuiHost(std::string_view host) {
  return host == "localhost" || host == "::1" || host.starts_with("127.");
}

}  // namespace Lumak2::web
