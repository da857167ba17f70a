// One compiler run through the real process layer: capture, decoding,
// statuses, time limit, environment.
#include <chrono>

#include "integration/latex_fixture.hpp"

namespace oskel::latex::testing {
namespace {

// Each script runs in the fixture's work folder, and the returned CompilerOutput holds both
// streams and the way the process ended.
class RunTest : public LatexTest {
 protected:
  CompilerOutput run(const std::string& script, std::optional<ProgressSink> sink = std::nullopt,
                     std::chrono::milliseconds limit = kCompileLimit, EnvPairs env = {}) {
    auto task = run_compiler("sh", {"-c", script}, work.path(), std::move(env), std::move(sink), limit);
    // use_future turns the coroutine into a std::future and get() blocks the test thread, so the
    // app's executor has to be served by another thread. An exception from the run is rethrown
    // here.
    return asio::co_spawn(app.app().executor(), std::move(task), asio::use_future).get();
  }
};

TEST_F(RunTest, CapturesBothStreamsLineByLine) {
  // The doubled backslashes reach the shell's printf as escapes. CR LF becomes LF, the empty line
  // stays, and an unterminated last line gains a newline, so "last" is read as "last\n".
  CompilerOutput out = run("printf 'a\\r\\nb\\n\\nlast'; printf 'e1\\ne2' >&2; exit 3");
  EXPECT_EQ(out.stdout_text, "a\nb\n\nlast\n");
  EXPECT_EQ(out.stderr_text, "e1\ne2\n");
  EXPECT_EQ(out.exit_code, 3);
  EXPECT_FALSE(out.not_found);
  EXPECT_FALSE(out.timed_out);
  EXPECT_FALSE(out.succeeded());
}

TEST_F(RunTest, InvalidUtf8IsDecodedLossilyAndReadToTheEnd) {
  // TeX splits "ä" (C3 A4) at its line wrap.
  CompilerOutput out = run("printf 'before\\nbroken \\303\\n\\244 after\\nlast line\\n'");
  // Each half of the split character becomes its own U+FFFD (EF BF BD), and the newline between
  // the halves survives.
  EXPECT_EQ(out.stdout_text, "before\nbroken \xEF\xBF\xBD\n\xEF\xBF\xBD after\nlast line\n");
  EXPECT_TRUE(out.succeeded());
}

TEST_F(RunTest, LargeOutputKeepsItsTail) {
  // The loop writes 40000 lines of 10 to 14 bytes, about 549 kB in all.
  CompilerOutput out = run("i=0; while [ $i -lt 40000 ]; do echo \"line $i ü\"; i=$((i+1)); done; echo END");
  EXPECT_LE(out.stdout_text.size(), kTailBytes);
  // The cut may fall inside a UTF-8 character. Such a character has at most three bytes after its
  // first, so up to three may go missing from the front of the tail.
  EXPECT_GE(out.stdout_text.size(), kTailBytes - 3);
  EXPECT_TRUE(out.stdout_text.ends_with("line 39999 ü\nEND\n"));
}

TEST_F(RunTest, MissingProgramIsNotFound) {
  auto task = run_compiler("no-such-compiler-here", {}, work.path(), {{"PATH", "/usr/bin:/bin"}}, std::nullopt);
  CompilerOutput out = asio::co_spawn(app.app().executor(), std::move(task), asio::use_future).get();
  EXPECT_TRUE(out.not_found);
  EXPECT_EQ(out.exit_code, std::nullopt);
  EXPECT_EQ(out.stdout_text, "");
  // A failed start is told through stderr_text, with not_found set and no exit code.
  EXPECT_EQ(out.stderr_text, "No such file or directory (os error 2)");
}

TEST_F(RunTest, BareNamesAreFoundOnTheChildsPath) {
  write_file(work / "bin" / "mytex", "#!/bin/sh\necho from-child-path\n");
  fs::permissions(work / "bin" / "mytex", fs::perms::owner_all);
  // The script's folder is named just in the PATH pair handed to the child, so a lookup on the
  // test's own PATH would miss it.
  auto task = run_compiler("mytex", {}, work.path(), {{"PATH", (work / "bin").string() + ":/usr/bin:/bin"}}, std::nullopt);
  CompilerOutput out = asio::co_spawn(app.app().executor(), std::move(task), asio::use_future).get();
  EXPECT_EQ(out.stdout_text, "from-child-path\n");
}

TEST_F(RunTest, SignalledProcessHasNoExitCode) {
  // $$ is the shell's own process id, so the compiler process itself dies by the signal.
  CompilerOutput out = run("kill -9 $$");
  EXPECT_EQ(out.exit_code, std::nullopt);
  EXPECT_FALSE(out.timed_out);
}

TEST_F(RunTest, TimeLimitEndsTheWholeGroup) {
  // A sleep length unique to this test names its processes.
  const std::string tag = "sleep 59.0" + std::to_string(getpid());
  auto start = std::chrono::steady_clock::now();
  // The grandchild keeps the output pipes open after its parent is gone.
  CompilerOutput out = run("echo started; " + tag + " & " + tag,
                           std::nullopt, std::chrono::milliseconds(400));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(out.timed_out);
  EXPECT_EQ(out.exit_code, std::nullopt);
  EXPECT_EQ(out.stdout_text, "started\n");
  // The 2000 ms are the allowance for stopping the group. Waiting for the sleeps to close the
  // pipes would take about 59 seconds.
  EXPECT_LT(took, std::chrono::milliseconds(400 + 2000));
  std::vector<std::string> left;
  // Killed processes can stay listed for a moment, so the check polls for up to 40 × 50 ms, two
  // seconds.
  for (int i = 0; i < 40; ++i) {
    left = processes_mentioning(tag);
    if (left.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(left.empty());
}

TEST_F(RunTest, EveryLineOfBothStreamsReachesTheProgressSink) {
  ProgressSink sink(app.app(), "main");
  // run takes the sink by value, yet the count is read from the original below, so copies have to
  // share their counter. The line "other" adds nothing to it.
  run("echo 'note: downloading a.sty'; echo 'note: downloading b.sty' >&2; echo other", sink);
  EXPECT_EQ(sink.downloaded(), 2u);
  EXPECT_EQ(progress_events().size(), 2u);
}

TEST_F(RunTest, EnvironmentPairsReachTheChild) {
  CompilerOutput out = run("echo \"$TECTONIC_CACHE_DIR\"", std::nullopt, kCompileLimit,
                           {{"TECTONIC_CACHE_DIR", "/cache/here"}, {"PATH", "/usr/bin:/bin"}});
  EXPECT_EQ(out.stdout_text, "/cache/here\n");
}

}  // namespace
}  // namespace oskel::latex::testing
