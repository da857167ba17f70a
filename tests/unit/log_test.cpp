/*
 * Checks the log line format and the file rotation by writing real spdlog records into temporary
 * directories and reading the files back. The local format() runs the formatter without a sink,
 * which also gives the rotation tests the exact size of a record. A record that would take a
 * non-empty file past 40,000 bytes first moves that file to a ".1" name and then starts a new one.
 * Files are read right after logging with no flush call, so each record has to be on disk by then.
 */
#include "lib/log.hpp"

#include <gtest/gtest.h>
#include <spdlog/details/log_msg.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/test_app.hpp"

namespace oskel {
namespace {

namespace fs = std::filesystem;

using testing::read_file;

// The message is stamped with the current time on construction and only views target and text,
// which outlive it here. The buffer has no terminating NUL, hence the explicit size.
std::string format(spdlog::level::level_enum level, const std::string& target, const std::string& text) {
  spdlog::details::log_msg msg(target, level, text);
  spdlog::memory_buf_t buf;
  logging::make_formatter()->format(msg, buf);
  return std::string(buf.data(), buf.size());
}

TEST(Logger, LineFormatIsUtcWhateverTheTimeZone) {
  std::time_t now = std::time(nullptr);
  std::string line;
  {
    testing::ScopedEnv tz{"TZ", "Asia/Kolkata"};  // +05:30: hours and minutes both differ from UTC
    // The C library rereads TZ only when told to. With this zone active, a formatter using local
    // time would print 15:30 for 10:00 UTC.
    tzset();
    line = format(spdlog::level::info, "oskel_desktop_lib::supervisor", "[engine] ready");
  }
  // Runs after the ScopedEnv is gone, so that later tests do not keep the zone set above.
  tzset();

  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, std::regex(
      R"(\[(\d{4})-(\d\d)-(\d\d)\]\[(\d\d):(\d\d):(\d\d)\]\[INFO\]\[oskel_desktop_lib::supervisor\] \[engine\] ready\n)")))
      << line;
  std::tm utc{};
  gmtime_r(&now, &utc);
  EXPECT_EQ(std::stoi(m[4]), utc.tm_hour);
  EXPECT_NEAR(std::stoi(m[5]), utc.tm_min, 1);
}

TEST(Logger, LevelNamesAreCapitals) {
  EXPECT_NE(format(spdlog::level::warn, "t", "m").find("][WARN][t] m"), std::string::npos);
  EXPECT_NE(format(spdlog::level::err, "t", "m").find("][ERROR][t] m"), std::string::npos);
  EXPECT_NE(format(spdlog::level::critical, "t", "m").find("][ERROR][t] m"), std::string::npos);
}

TEST(Logger, FileKeepsUnderTheLimitAndKeepsThePreviousFile) {
  testing::TempDir dir;
  fs::path file = dir / "Oskel.log";
  {
    // The temporary stream closes at the end of this statement, so all bytes are on disk before
    // the sink opens the file. Only 10 bytes remain below the limit, fewer than the timestamp
    // alone takes.
    std::ofstream(file) << std::string(39'990, 'x');
  }
  auto sink = logging::make_file_sink(file);
  spdlog::logger logger("t", sink);
  logger.info("first record after the boundary");
  std::string current = read_file(file);
  ASSERT_FALSE(current.empty());
  EXPECT_EQ(current.front(), '[') << "the record must start a new file";
  EXPECT_NE(current.find("first record"), std::string::npos);
  EXPECT_EQ(current.find('x'), std::string::npos);
  EXPECT_EQ(read_file(fs::path(file.string() + ".1")).size(), 39'990u) << "the previous file is kept";

  // A record that fits is appended to the same file.
  logger.info("second");
  EXPECT_NE(read_file(file).find("second"), std::string::npos);
  EXPECT_NE(read_file(file).find("first record"), std::string::npos);
}

TEST(Logger, ARecordThatEndsExactlyAtTheLimitStays) {
  // The timestamp has a fixed width, so a record formatted now is as long as the one logged later.
  const size_t record = format(spdlog::level::info, "t", "edge").size();
  // The limit is inclusive: existing bytes plus the record make 40,000 in the first case, which
  // stays, and 40,001 in the second, which rotates.
  for (const auto& [existing, rotates] : {std::pair{40'000 - record, false}, std::pair{40'001 - record, true}}) {
    testing::TempDir dir;
    fs::path file = dir / "Oskel.log";
    std::ofstream(file) << std::string(existing, 'x');
    auto sink = logging::make_file_sink(file);
    spdlog::logger logger("t", sink);
    logger.info("edge");
    EXPECT_EQ(fs::exists(file.string() + ".1"), rotates) << existing;
    EXPECT_EQ(read_file(file).size(), rotates ? record : 40'000u) << existing;
  }
}

TEST(Logger, OversizedRecordStaysWholeInAnEmptyFile) {
  testing::TempDir dir;
  fs::path file = dir / "Oskel.log";
  auto sink = logging::make_file_sink(file);
  spdlog::logger logger("t", sink);
  std::string big(50'000, 'y');
  logger.info(big);
  // The record is over the limit by itself, yet it is neither cut nor dropped. The file ends up
  // larger than 50,000 because the line prefix and newline are added.
  EXPECT_GT(read_file(file).size(), 50'000u);
  EXPECT_FALSE(fs::exists(file.string() + ".1"));
}

TEST(Logger, RecordsBelowInfoAreDropped) {
  testing::TempDir dir;
  logging::init(dir.path(), "Oskel.log", false);
  auto logger = logging::get("oskel_desktop_lib::test");
  logger->debug("hidden");
  logger->trace("hidden too");
  logger->info("shown");
  std::string text = read_file(dir / "Oskel.log");
  // One search covers both dropped records, since each contains this word.
  EXPECT_EQ(text.find("hidden"), std::string::npos);
  EXPECT_NE(text.find("[INFO][oskel_desktop_lib::test] shown"), std::string::npos);
}

}  // namespace
}  // namespace oskel
