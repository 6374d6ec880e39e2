// The account tests run without Python: the relay-server account asks this
// fixed address in place of the interpreter's.
#include "common/common.h"

namespace Lumak2 {

std::string GetMacAddress() {
  return "00:00:00:00:00:00";
}

}  // namespace Lumak2
