#include "common/logger.h"

namespace Lumak2 {

// Built in this order and so destroyed in the reverse one: the stream goes
// before the file it may hold, the file before the logger.
plexo::Logger logger;
std::ofstream g_log_file;
boost::iostreams::filtering_stream<boost::iostreams::output> g_log_stream;

}  // namespace Lumak2
