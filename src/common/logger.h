// The process-wide logger and its output streams. The API object's log
// set-up makes g_log_stream the logging output and attaches g_log_file to it
// when a log file is wanted; its close detaches both.
//
// A filtering stream whose chain is incomplete (nothing pushed, or popped
// again) must never be the logging output: writing to it crashes. So push
// the file before plexo::SetOutput(&g_log_stream), and call
// plexo::SetOutput(nullptr) before popping it.
#pragma once

#include <boost/iostreams/filtering_stream.hpp>
#include <fstream>

#include "plexo/logger.h"

namespace Lumak2 {

// Handed to the core engine and the web GUI's core-library objects; other
// threads log through copies of it.
extern plexo::Logger logger;
extern std::ofstream g_log_file;
extern boost::iostreams::filtering_stream<boost::iostreams::output> g_log_stream;

}  // namespace Lumak2
