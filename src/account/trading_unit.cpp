#include "account/trading_unit.h"

#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "common/common.h"

namespace Lumak2 {

void TradingUnit::EnableTradingUnit(int unit) {
  EnableTradingUnitIn(unit, exe_path());
}

void TradingUnit::EnableTradingUnitIn(int unit, const std::filesystem::path& base) {
  if (unit < kMinUnit || unit > kMaxUnit) {
    throw std::invalid_argument("交易单元指定错误, 交易单元仅支持 1 - 99 中的数字类型.");
  }
  const std::filesystem::path folder = base / ".lumak2/data";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error || !std::filesystem::is_directory(folder)) {
    const std::string reason = error ? error.message() : "not a directory";
    throw std::runtime_error("交易单元数据目录创建失败: " + folder.string() + " (" + reason + ")");
  }
  // A folder that exists but takes no file (an interpreter installed where
  // the user may not write) would fail only when the engine opens the file.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    const std::string reason = std::error_code(errno, std::generic_category()).message();
    throw std::runtime_error("交易单元数据目录不可写: " + folder.string() + " (" + reason + ")");
  }
  default_unit_id_ = unit;
  trade_unit_path_ = (folder / "trade_unit.db").string();
}

}  // namespace Lumak2
