/*
 * Tests the JSON line logger, with a string stream set as the process-wide output. A Logger keeps
 * one text buffer that starts as "{" and gathers pairs. On Info, Error or Emit it closes the
 * record, writes it as one line and goes back to its starting text. A record that the level or a
 * missing output excludes is dropped the same way. Other tests cover reserving through
 * FastBufferGuard, rollback through RecordScope and whole lines from several threads.
 */
#include "plexo/logger.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Routes the process-wide output into a string stream for one test.
class LoggerTest : public ::testing::Test {
 protected:
  // Level and output are process-wide, so each test starts at info with out_. TearDown clears the
  // output before out_ is destroyed, so no later record reaches a dead stream.
  void SetUp() override {
    plexo::SetLevel(plexo::kInfo);
    plexo::SetOutput(&out_);
  }
  void TearDown() override {
    plexo::SetOutput(nullptr);
    plexo::SetLevel(plexo::kInfo);
  }
  std::ostringstream out_;
};

TEST_F(LoggerTest, FreshLoggerHoldsTheOpeningBrace) {
  plexo::Logger logger;
  EXPECT_EQ(logger.View(), "{");
  EXPECT_EQ(logger.ReservedLength(), 1u);
  EXPECT_EQ(logger.Capacity(), 512u);
}

TEST_F(LoggerTest, ReservationGrowsOnlyPastTheCapacity) {
  plexo::Logger logger;
  {
    plexo::FastBufferGuard guard(logger);
    guard.reserve(511);  // reserved length exactly 512
    EXPECT_EQ(logger.Capacity(), 512u);
    guard.reserve(1);  // 513
    // The new capacity is twice the needed length, 2 × 513 = 1026, not twice the old 512.
    EXPECT_EQ(logger.Capacity(), 1026u);
    EXPECT_EQ(logger.ReservedLength(), 513u);
    guard.Put('x');
  }
  // What was reserved and not written is given back; written bytes stay.
  EXPECT_EQ(logger.ReservedLength(), 2u);
  EXPECT_EQ(logger.View(), "{x");
}

TEST_F(LoggerTest, InfoAndErrorWriteLevelAndMessage) {
  plexo::Logger logger;
  logger.Info("req_subscribe_tick failed");
  logger.Error("合约信息订阅失败, timeout");
  EXPECT_EQ(out_.str(),
            "{\"level\":\"info\",\"msg\":\"req_subscribe_tick failed\"}\n"
            "{\"level\":\"error\",\"msg\":\"合约信息订阅失败, timeout\"}\n");
  EXPECT_EQ(logger.View(), "{");
}

TEST_F(LoggerTest, PairsBeforeTheLevelComeFirstAndOnlyInTheirRecord) {
  plexo::Logger logger;
  // Pair returns the logger, so calls chain. The pairs stay in the buffer only until the next
  // record closes, and leave with it.
  logger.Pair("os", "linux").Pair("python", "3.12.1").Pair("version", "2.3.3");
  logger.Info("process start");
  logger.Info("next");
  EXPECT_EQ(out_.str(),
            "{\"os\":\"linux\",\"python\":\"3.12.1\",\"version\":\"2.3.3\",\"level\":\"info\","
            "\"msg\":\"process start\"}\n"
            "{\"level\":\"info\",\"msg\":\"next\"}\n");
}

TEST_F(LoggerTest, TextsAreEscapedAsJsonStrings) {
  plexo::Logger logger;
  logger.Pair("k\"ey", std::string("a\\b\n\t\x01\"c", 8));
  logger.Emit(plexo::kInfo);
  EXPECT_EQ(out_.str(), "{\"k\\\"ey\":\"a\\\\b\\n\\t\\u0001\\\"c\"}\n");
}

TEST_F(LoggerTest, LongMessageGrowsTheArray) {
  plexo::Logger logger;
  const std::string message(5000, 'm');
  logger.Error(message);
  EXPECT_EQ(out_.str(), "{\"level\":\"error\",\"msg\":\"" + message + "\"}\n");
  EXPECT_GE(logger.Capacity(), 5000u);
}

TEST_F(LoggerTest, CopyCarriesItsSourcePairsIntoEveryRecord) {
  plexo::Logger source;
  source.Pair("user", "u1");
  plexo::Logger copy(source);
  EXPECT_EQ(copy.View(), "{\"user\":\"u1\",");
  // The copy's buffer is exactly as large as its source's text, so any further byte forces it to
  // grow.
  EXPECT_EQ(copy.Capacity(), copy.View().size());
  EXPECT_EQ(copy.ReservedLength(), copy.View().size());
  copy.Info("one");
  copy.Info("two");
  // With no pairs and no message, Emit drops the trailing comma of the inherited prefix and closes
  // the record.
  copy.Emit(plexo::kInfo);
  EXPECT_EQ(out_.str(),
            "{\"user\":\"u1\",\"level\":\"info\",\"msg\":\"one\"}\n"
            "{\"user\":\"u1\",\"level\":\"info\",\"msg\":\"two\"}\n"
            "{\"user\":\"u1\"}\n");
}

TEST_F(LoggerTest, RecordsAboveTheThresholdAreDropped) {
  plexo::Logger logger;
  plexo::SetLevel(plexo::kError);
  logger.Info("quiet");
  EXPECT_EQ(logger.View(), "{");
  logger.Error("loud");
  EXPECT_EQ(out_.str(), "{\"level\":\"error\",\"msg\":\"loud\"}\n");
}

TEST_F(LoggerTest, WithoutOutputRecordsAreDroppedAndTheLoggerIsReady) {
  plexo::SetOutput(nullptr);
  plexo::Logger logger;
  logger.Info("lost");
  EXPECT_EQ(logger.View(), "{");
  plexo::SetOutput(&out_);
  logger.Info("kept");
  EXPECT_EQ(out_.str(), "{\"level\":\"info\",\"msg\":\"kept\"}\n");
}

TEST_F(LoggerTest, InterruptedRecordLeavesNothingBehind) {
  plexo::Logger logger;
  try {
    // RecordScope's destructor runs during unwinding and takes back the pair written inside it, so
    // the reserved length returns to 1.
    plexo::RecordScope scope(logger);
    logger.Pair("os", "linux");
    throw std::runtime_error("python version unavailable");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(logger.View(), "{");
  EXPECT_EQ(logger.ReservedLength(), 1u);
  logger.Info("after");
  EXPECT_EQ(out_.str(), "{\"level\":\"info\",\"msg\":\"after\"}\n");
}

TEST_F(LoggerTest, ThreadsEmitWholeRecordsWhileTheOutputChanges) {
  constexpr int kThreads = 4;
  constexpr int kRecords = 500;
  std::ostringstream second;
  plexo::Logger base;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&base, t] {
      plexo::Logger logger(base);  // one logger per thread
      for (int i = 0; i < kRecords; ++i) {
        logger.Pair("thread", std::to_string(t));
        logger.Info("a record of some length to make interleaving visible");
      }
    });
  }
  // Flips the output 200 times between two streams while the threads write. Each record must still
  // land whole in one stream.
  std::thread switcher([&] {
    for (int i = 0; i < 200; ++i) plexo::SetOutput(i % 2 ? &out_ : &second);
    plexo::SetOutput(&out_);
  });
  for (auto& th : threads) th.join();
  switcher.join();
  plexo::SetOutput(nullptr);

  int lines = 0;
  for (const std::string& text : {out_.str(), second.str()}) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      ++lines;
      // A line cut by an output switch, or mixed with another thread's record, fails these prefix
      // or suffix checks. The count below catches lost records.
      ASSERT_TRUE(line.starts_with("{\"thread\":\"")) << line;
      ASSERT_TRUE(
          line.ends_with("\"msg\":\"a record of some length to make interleaving visible\"}"))
          << line;
    }
  }
  EXPECT_EQ(lines, kThreads * kRecords);
}

}  // namespace
