// Helpers shared by the whole module: time texts (always UTC+8), process
// facts, paths, trimming, float equality and the compact text of a JSON value.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "vexa/base/rapidjson.h"

namespace Lumak2 {

// The current wall-clock time in the machine's local time, "%Y%m%d_%H%M%S".
// Uses the non-reentrant localtime: call it only from the Python thread.
std::string NowAsString();

// The folder that holds the running executable (the Python interpreter), or
// an empty path when /proc/self/exe cannot be read.
std::filesystem::path exe_path();

int GetPID();

// "YYYY-MM-DD HH:MM:SS.ffffff" in UTC+8.
std::string EpochNanoToHumanTime(int64_t epoch_nano);

// "YYYY-MM-DD" in UTC+8.
std::string GetDateStr(int64_t epoch_nano);

// Two NaNs, two equal infinities and two numbers less than 1e-6 apart are
// equal.
bool DoubleEqual(double a, double b);

// A copy of `text` without leading and trailing white space of the global
// locale (bytes of UTF-8 sequences are never white space in the "C" locale).
std::string Trim(std::string text);

// The core library's configuration folder: $HOME/.local/lumak2/configs,
// created with its missing parents; without HOME (or with an empty one) the
// folder lumak2/configs under the temporary folder, not created.
std::string GetVexaConfigsPath();

// Calls lumak2._utils.get_mac_address() and returns its text (str() of a
// result that is not a str). Needs the interpreter lock; a Python error
// leaves as pybind11::error_already_set. Defined with the Python binding
// (src/binding), so only code built into the module may call it.
std::string GetMacAddress();

// The compact JSON text of `value` (no rule for NaN or infinities).
std::string ToString(const rapidjson::Value& value);

}  // namespace Lumak2
