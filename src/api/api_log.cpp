// The log file of the set-up chain: whether this process writes one, its
// folder and name, and its first record. The file and the stream that
// carries records into it are process-wide; the API object that attached
// them is the one that detaches them.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "api/api_impl.h"
#include "common/common.h"
#include "common/logger.h"
#include "vexa/base/private_folder.h"

namespace fs = std::filesystem;

namespace Lumak2 {
namespace {

constexpr std::streamsize kLogBufferSize = 4096;

// The API object whose log file is attached, or null.
const LkPythonApi* g_log_owner = nullptr;

// Makes `folder` when it is missing and refuses a folder that is not this
// user's private folder, so that nobody else can read the log or point it
// elsewhere.
void EnsurePrivateFolder(const fs::path& folder) {
  switch (vexa::MakePrivateFolder(folder)) {
    case vexa::PrivateFolder::kReady:
      return;
    case vexa::PrivateFolder::kMissing:
    case vexa::PrivateFolder::kCannotMake:
      throw std::runtime_error("日志目录 " + folder.string() + " 无法创建.");
    case vexa::PrivateFolder::kNotPrivate:
      break;
  }
  throw std::runtime_error("日志目录 " + folder.string() +
                           " 不属于当前用户或可被他人写入, 拒绝写入日志.");
}

// Opens `file` in `stream` for writing (created with mode 0600, truncated),
// refusing to follow a symbolic link in its last component. A file that
// cannot be opened leaves the stream in its failed state, as an ordinary open
// would.
//
// The stream is unbuffered: the log stream flushes its own buffer into it
// at every record, but cannot flush the file stream's buffer in turn, so
// records would reach the file only when that buffer filled or the stream
// closed, and a process ended by a signal would lose them.
void OpenLogFile(std::ofstream& stream, const fs::path& file) {
  if (stream.is_open()) stream.close();
  stream.clear();
  stream.rdbuf()->pubsetbuf(nullptr, 0);  // takes effect only while closed
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    stream.setstate(std::ios::failbit);
    return;
  }
  // The stream reopens the very file the descriptor holds.
  stream.open("/proc/self/fd/" + std::to_string(fd), std::ios::binary | std::ios::app);
  ::close(fd);
}

}  // namespace

void LkPythonApi::SetupLogger(const ArgReader<std::string>& debug, const ArgReader<HostInfo>& host,
                              int level) {
  plexo::SetLevel(static_cast<plexo::LogLevel>(level));
  const std::string text = debug();
  if (text != "False") {
    const fs::path base = fs::temp_directory_path() / "lumak2";
    EnsurePrivateFolder(base);
    EnsurePrivateFolder(base / "logs");
    log_dir = base / "logs";
    fs::path file = log_dir / text;
    if (text == "True") {
      char name[64];
      std::snprintf(name, sizeof(name), "%s-%d.log", NowAsString().c_str(), GetPID());
      file = log_dir / name;
    }
    // Another object's file is attached: refuse before touching any file.
    if (!g_log_stream.empty()) throw std::logic_error("chain complete");
    OpenLogFile(g_log_file, file);
    g_log_stream.push(g_log_file, kLogBufferSize);
    g_log_owner = this;
  }
  // A stream without a device must never be the output: records are then
  // dropped by detaching the output instead.
  plexo::SetOutput(g_log_stream.empty() ? nullptr : &g_log_stream);

  const HostInfo info = host();
  logger.Pair("os", info.os_name)
      .Pair("python", info.python_version)
      .Pair("version", "2.3.3")
      .Pair("level", "info")
      .Pair("msg", "process start");
  logger.Emit(plexo::kInfo);
}

void LkPythonApi::ShutDownLog() {
  if (g_log_owner != this) return;
  plexo::SetOutput(nullptr);
  if (!g_log_stream.empty()) g_log_stream.pop();
  g_log_file.close();
  g_log_owner = nullptr;
}

}  // namespace Lumak2
