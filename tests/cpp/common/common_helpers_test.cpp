/*
 * Checks the shared helpers: time texts and dates in UTC+8 whatever the machine zone, the local
 * timestamp form, DoubleEqual's rules for NaN, infinity and near values, Trim, the configs folder
 * path, the executable folder, the process id, compact JSON and the trading status address.
 * ScopedEnv sets an environment variable for one scope and restores the old value or its absence
 * on exit, calling tzset both times so a TZ change reaches the time functions. ConfigsPath gives
 * each run a fresh temporary root that is removed afterwards.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>

#include "common/common.h"
#include "common/settings.h"

namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the life of the object; restores it after.
class ScopedEnv {
 public:
  // A null value unsets the variable, while the old value, if any, is kept for the destructor.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
    // tzset makes the C library reread TZ; without it a changed zone would not affect local time
    // conversions.
    tzset();
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
    tzset();
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

// Epoch times in these tests are in nanoseconds.
constexpr int64_t kSecond = 1'000'000'000;

TEST(TimeTexts, AreInUtcPlus8WhateverTheMachineZone) {
  struct Case {
    int64_t epoch_nano;
    const char* human;
    const char* date;
  };
  // E.g. epoch 0 is 08:00 in UTC+8; 16 hours later is midnight of the next day; 999 extra
  // nanoseconds are cut off, while 1000 show as one microsecond.
  const Case cases[] = {
      {0, "1970-01-01 08:00:00.000000", "1970-01-01"},
      {16 * 3600 * kSecond, "1970-01-02 00:00:00.000000", "1970-01-02"},
      {15 * 3600 * kSecond + 3599 * kSecond, "1970-01-01 23:59:59.000000", "1970-01-01"},
      {kSecond + 999, "1970-01-01 08:00:01.000000", "1970-01-01"},
      {kSecond + 1000, "1970-01-01 08:00:01.000001", "1970-01-01"},
      {1709181296 * kSecond + 123'456'789, "2024-02-29 12:34:56.123456", "2024-02-29"},
  };
  // Each case must give the same text under three unrelated machine zones.
  for (const char* zone : {"America/New_York", "UTC", "Asia/Tokyo"}) {
    ScopedEnv tz("TZ", zone);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(zone) + " " + c.human);
      EXPECT_EQ(Lumak2::EpochNanoToHumanTime(c.epoch_nano), c.human);
      EXPECT_EQ(Lumak2::GetDateStr(c.epoch_nano), c.date);
    }
  }
}

TEST(NowAsString, HasTheLocalTimeStampForm) {
  const std::string text = Lumak2::NowAsString();
  // Fifteen characters with an underscore at index 8: eight characters, the underscore, then six.
  ASSERT_EQ(text.size(), 15u);
  EXPECT_EQ(text[8], '_');
}

TEST(DoubleEqual, FollowsTheSystemRules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double a, b;
    bool equal;
  };
  // NaN equals NaN, infinities equal only with the same sign, and 1.0 matches a value 5e-7 away
  // but not one 2e-6 away.
  const Case cases[] = {
      {nan, nan, true},       {nan, 0.0, false}, {0.0, nan, false},  {1.0, 1.0000005, true},
      {1.0, 1.000002, false}, {inf, inf, true},  {-inf, -inf, true}, {inf, -inf, false},
      {inf, 1e300, false},    {nan, inf, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.a) + " " + std::to_string(c.b));
    EXPECT_EQ(Lumak2::DoubleEqual(c.a, c.b), c.equal);
  }
}

TEST(Trim, DropsWhiteSpaceAtBothEnds) {
  // Vertical tab and form feed are trimmed too, while multibyte text in the middle is kept.
  const std::pair<const char*, const char*> cases[] = {
      {" \t\r\n a b \n\r\t ", "a b"}, {"   ", ""}, {"", ""}, {"\v\fx", "x"},
      {" 期货公司 ", "期货公司"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Lumak2::Trim(in), out) << in;
}

class ConfigsPath : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("lumak2_configs_test_" + std::to_string(getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(ConfigsPath, IsUnderHomeAndCreated) {
  const std::string home = (root_ / "home").string();
  ScopedEnv env("HOME", home.c_str());
  const std::string path = Lumak2::GetVexaConfigsPath();
  EXPECT_EQ(path, home + "/.local/lumak2/configs");
  EXPECT_TRUE(fs::is_directory(path));
  // A second call on an existing folder returns the same path without error.
  EXPECT_EQ(Lumak2::GetVexaConfigsPath(), path);  // an existing folder is no error
}

TEST_F(ConfigsPath, WithoutHomeIsUnderTheTemporaryFolderAndNotCreated) {
  ScopedEnv tmp("TMPDIR", root_.c_str());
  // An unset HOME and an empty one both fall back to TMPDIR, and the folder is not created there.
  for (const char* home : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv env("HOME", home);
    EXPECT_EQ(Lumak2::GetVexaConfigsPath(), (root_ / "lumak2" / "configs").string());
    EXPECT_FALSE(fs::exists(root_ / "lumak2"));
  }
}

TEST_F(ConfigsPath, UncreatableFolderRaisesTheFilesystemError) {
  const fs::path file = root_ / "file";
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    std::fclose(f);
  }
  // HOME is a plain file, so no folder can be made beneath it and the filesystem error must
  // escape.
  ScopedEnv env("HOME", file.c_str());
  EXPECT_THROW(Lumak2::GetVexaConfigsPath(), fs::filesystem_error);
}

TEST(ExePath, IsTheFolderOfTheRunningBinary) {
  const fs::path folder = Lumak2::exe_path();
  EXPECT_FALSE(folder.empty());
  EXPECT_TRUE(fs::is_directory(folder));
  // /proc/self/exe names the running binary on Linux; its parent must be the same folder.
  EXPECT_TRUE(fs::equivalent(folder, fs::canonical("/proc/self/exe").parent_path()));
}

TEST(GetPID, IsTheProcessId) {
  EXPECT_EQ(Lumak2::GetPID(), static_cast<int>(getpid()));
}

TEST(ToString, WritesCompactJson) {
  rapidjson::Document doc;
  // Spaces in the input vanish in the output, which has no whitespace at all.
  doc.Parse(R"({ "a" : [1, 2.5, "x"], "b" : {"c": null, "d": true} })");
  ASSERT_FALSE(doc.HasParseError());
  EXPECT_EQ(Lumak2::ToString(doc), R"({"a":[1,2.5,"x"],"b":{"c":null,"d":true}})");
}

TEST(TradingStatusServer, IsTheEnvironmentsAddressOrEmptyForTheEmbeddedService) {
  {
    // With the variable unset the address is empty.
    ScopedEnv env("LUMAK2_TRADING_STATUS_URL", nullptr);
    EXPECT_EQ(Lumak2::TradingStatusServer(), "");
  }
  ScopedEnv env("LUMAK2_TRADING_STATUS_URL", "wss://status.test:9443/status");
  EXPECT_EQ(Lumak2::TradingStatusServer(), "wss://status.test:9443/status");
}

}  // namespace
