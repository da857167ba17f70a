// One instance per user: hand-over to a running instance, and the launches
// that must end instead of becoming a second instance.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "lib/single_instance.hpp"
#include "support/test_app.hpp"

namespace oskel {
namespace {

namespace fs = std::filesystem;
using Outcome = SingleInstance::Acquired::Outcome;
using namespace std::chrono_literals;

// Few, short attempts: these tests wait for nobody.
const SingleInstance::Timing kQuick{3, 20ms, 200ms};

TEST(SingleInstanceTest, ALaterLaunchHandsOverItsArgumentsAndFolder) {
  testing::TempDir dir;
  auto first = SingleInstance::acquire(dir.path(), {"oskel"}, "/one");
  ASSERT_EQ(first.outcome, Outcome::Instance) << first.message;
  std::promise<std::pair<std::vector<std::string>, std::string>> got;
  std::once_flag once;
  first.instance->listen([&](std::vector<std::string> args, std::string cwd) {
    std::call_once(once, [&] { got.set_value({std::move(args), std::move(cwd)}); });
  });
  auto second = SingleInstance::acquire(dir.path(), {"oskel", "--x"}, "/two");
  EXPECT_EQ(second.outcome, Outcome::HandedOver);
  EXPECT_FALSE(second.instance);
  auto f = got.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  auto [args, cwd] = f.get();
  EXPECT_EQ(args, (std::vector<std::string>{"oskel", "--x"}));
  EXPECT_EQ(cwd, "/two");
}

TEST(SingleInstanceTest, ALaunchThatCannotHandOverEndsAndLeavesTheInstanceAlone) {
  testing::TempDir dir;
  // An instance that holds the lock but never answers (still starting, or hung).
  auto first = SingleInstance::acquire(dir.path(), {"oskel"}, "/", kQuick);
  ASSERT_EQ(first.outcome, Outcome::Instance) << first.message;
  struct stat before {};
  ASSERT_EQ(::stat((dir / "instance.sock").c_str(), &before), 0);

  auto second = SingleInstance::acquire(dir.path(), {"oskel"}, "/", kQuick);
  EXPECT_EQ(second.outcome, Outcome::Failed);
  EXPECT_FALSE(second.instance);
  EXPECT_NE(second.message.find("does not answer"), std::string::npos) << second.message;
  // The first instance's socket is still the one it listens on.
  struct stat after {};
  ASSERT_EQ(::stat((dir / "instance.sock").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);

  // Once the first instance has ended, a launch becomes the instance, and a
  // socket it left behind is replaced.
  first.instance.reset();
  std::ofstream(dir / "instance.sock") << "stale";
  auto third = SingleInstance::acquire(dir.path(), {"oskel"}, "/", kQuick);
  EXPECT_EQ(third.outcome, Outcome::Instance) << third.message;
}

TEST(SingleInstanceTest, ARuntimeFolderTooLongForTheSocketIsAStartUpError) {
  testing::TempDir dir;
  fs::path deep = dir / std::string(120, 'r');
  auto acquired = SingleInstance::acquire(deep, {"oskel"}, "/", kQuick);
  EXPECT_EQ(acquired.outcome, Outcome::Failed);
  EXPECT_FALSE(acquired.instance);
  EXPECT_NE(acquired.message.find("too long for the instance socket"), std::string::npos) << acquired.message;
  EXPECT_NE(acquired.message.find((deep / "instance.sock").string()), std::string::npos);
  EXPECT_FALSE(fs::exists(deep / "instance.lock")) << "nothing is made before the check";
}

}  // namespace
}  // namespace oskel
