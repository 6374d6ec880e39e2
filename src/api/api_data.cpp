#include "api/api_data.h"

namespace Lumak2 {

std::shared_ptr<vexa::LkApi> LkApiData::lkapi;

}  // namespace Lumak2
