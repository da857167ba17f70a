// The child-process layer against real programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "lib/process.hpp"
#include "core/runtime.hpp"
#include "support/test_app.hpp"

namespace oskel::process {
namespace {

using namespace std::chrono_literals;

// Runs the coroutine on the runtime and blocks the calling thread until it ends; get() rethrows
// what it threw. Call it from the test's thread, as blocking a runtime thread could hold up the
// very worker the coroutine needs.
template <class T>
T sync(Runtime& rt, asio::awaitable<T> aw) {
  return asio::co_spawn(rt.executor(), std::move(aw), asio::use_future).get();
}

// A run yields text when the program could not be started and an Output otherwise, so a non-zero
// exit is still an Output. After a failed start the test continues with an empty Output.
Output must_run(Runtime& rt, Spec spec, Options opts = {}) {
  auto r = sync(rt, run(std::move(spec), std::move(opts)));
  if (auto* e = std::get_if<std::string>(&r)) {
    ADD_FAILURE() << "spawn failed: " << *e;
    return {};
  }
  return std::get<Output>(r);
}

Spec sh(const std::string& script) { return Spec{"sh", {"-c", script}}; }

// Linux keeps the /proc entry of an ended process until its parent has reaped it, so a missing
// entry proves both the end and the reaping.
bool process_gone(int pid) {
  // Neither running nor left as a zombie.
  return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

/// Waits (briefly) until `pid` no longer exists; polls, no fixed sleep.
bool eventually_gone(int pid, std::chrono::milliseconds limit = 3000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look, for a process that went away during the final sleep.
  return process_gone(pid);
}

class ProcessRun : public ::testing::Test {
 protected:
  Runtime rt;
};

TEST_F(ProcessRun, CollectsBothStreamsLineByLineAndTheExitCode) {
  std::mutex m;
  std::vector<std::pair<Stream, std::string>> lines;
  Options opts;
  // The callback runs on the runtime's side while the test thread waits, hence the lock.
  opts.on_line = [&](Stream s, const std::string& l) {
    std::lock_guard lock(m);
    lines.emplace_back(s, l);
  };
  // The collected output keeps its bytes, including "\r\n", while the line callback gets "one"
  // without the ending. The last piece, "tail", has no newline and must still arrive as a line.
  auto out = must_run(rt, sh("printf 'one\\r\\ntwo\\n'; echo err >&2; printf tail; exit 7"), opts);
  EXPECT_EQ(out.exit_code, 7);
  EXPECT_FALSE(out.success());
  EXPECT_EQ(out.out, "one\r\ntwo\ntail");
  EXPECT_EQ(out.err, "err\n");
  std::vector<std::string> out_lines, err_lines;
  // The order between the two streams is not fixed, so the lines are compared per stream.
  for (auto& [s, l] : lines) (s == Stream::Out ? out_lines : err_lines).push_back(l);
  EXPECT_EQ(out_lines, (std::vector<std::string>{"one", "two", "tail"}));
  EXPECT_EQ(err_lines, (std::vector<std::string>{"err"}));
}

TEST_F(ProcessRun, MissingProgramIsAnErrorOfTheNotFoundKind) {
  // A bare name goes through the search path and the absolute path below does not, yet both must
  // give an error of the same kind.
  auto r = sync(rt, run(Spec{"oskel-no-such-program-here"}));
  ASSERT_TRUE(std::holds_alternative<std::string>(r));
  EXPECT_EQ(std::get<std::string>(r), "No such file or directory (os error 2)");
  EXPECT_TRUE(is_not_found_error(std::get<std::string>(r)));

  auto abs = sync(rt, run(Spec{"/nonexistent/bin/tool"}));
  ASSERT_TRUE(std::holds_alternative<std::string>(abs));
  EXPECT_TRUE(is_not_found_error(std::get<std::string>(abs)));

  testing::TempDir dir;
  auto script = dir / "not-exec";
  // The file exists but has no execute permission, so the error is a refusal and not "not found".
  std::ofstream(script) << "#!/bin/sh\necho hi\n";
  auto denied = sync(rt, run(Spec{script.string()}));
  ASSERT_TRUE(std::holds_alternative<std::string>(denied));
  EXPECT_EQ(std::get<std::string>(denied), "Permission denied (os error 13)");
}

TEST_F(ProcessRun, ProgramIsFoundOnTheChildsPathAndRunsInItsFolder) {
  testing::TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  auto tool = dir / "bin" / "oskel-probe-tool";
  // ${NAME-unset} prints "unset" only for a variable that does not exist, which tells a removed
  // variable from an empty one.
  std::ofstream(tool) << "#!/bin/sh\npwd\necho \"$OSKEL_X|${OSKEL_GONE-unset}|${OSKEL_PFX_A-unset}|$OSKEL_KEEP\"\n";
  std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
  setenv("OSKEL_GONE", "1", 1);
  setenv("OSKEL_PFX_A", "1", 1);
  setenv("OSKEL_KEEP", "kept", 1);
  Spec spec{"oskel-probe-tool"};
  spec.cwd = dir.path();
  // The tool's folder is only on the PATH given here, so finding it proves that the lookup uses
  // the child's environment.
  spec.env = {{"PATH", (dir / "bin").string() + ":/usr/bin:/bin"}, {"OSKEL_X", "x"}};
  // The trailing star removes by prefix: OSKEL_PFX_A goes, while OSKEL_KEEP is inherited.
  spec.unset_env = {"OSKEL_GONE", "OSKEL_PFX_*"};
  auto out = must_run(rt, spec);
  EXPECT_TRUE(out.success()) << out.err;
  EXPECT_EQ(out.out, std::filesystem::canonical(dir.path()).string() + "\nx|unset|unset|kept\n");

  // The parent's PATH does not see the tool.
  auto r = sync(rt, run(Spec{"oskel-probe-tool"}));
  EXPECT_TRUE(std::holds_alternative<std::string>(r));

  Spec clean = sh("echo \"${OSKEL_KEEP-unset}\"");
  // An absolute path, so that starting the shell needs no PATH once the environment is cleared.
  clean.program = "/bin/sh";
  clean.clear_env = true;
  EXPECT_EQ(must_run(rt, clean).out, "unset\n");
  // These were set in the test process itself and would otherwise carry over into later tests.
  unsetenv("OSKEL_GONE");
  unsetenv("OSKEL_PFX_A");
  unsetenv("OSKEL_KEEP");
}

TEST_F(ProcessRun, StdinIsFedThenClosedOrIsEmpty) {
  Spec cat{"cat"};
  cat.stdin_data = std::string("line 1\nline 2\n");
  EXPECT_EQ(must_run(rt, cat).out, "line 1\nline 2\n");
  // Without data the child reads end of file at once instead of hanging.
  Options opts;
  // If the child did wait for input, the limit would show it as timed_out instead of hanging the
  // test.
  opts.timeout = 10s;
  auto out = must_run(rt, Spec{"cat"}, opts);
  EXPECT_FALSE(out.timed_out);
  EXPECT_EQ(out.out, "");
}

TEST_F(ProcessRun, ChildStartsWithDefaultSignalsEmptyMaskOwnGroupAndNoStrayDescriptors) {
  // Dispositions and a mask this process holds must not reach the child.
  struct sigaction ign {}, old_term {};
  ign.sa_handler = SIG_IGN;
  // Ignored signals and the blocked mask both survive exec, so the spawning code has to reset them
  // for the child.
  sigaction(SIGTERM, &ign, &old_term);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  int stray = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
  // Threads inherit the mask they are created with: these workers spawn with SIGUSR1 blocked.
  Runtime blocked(1, 1);

  // The signal state is read by the spawned program itself: a shell in
  // between blocks signals of its own while it waits for its children.
  auto signals = must_run(blocked, Spec{"grep", {"-E", "^(SigIgn|SigBlk)", "/proc/self/status"}});
  // Field 5 of /proc/PID/stat is the process group. `$$` stays the shell's pid inside the commands
  // it starts, so ls lists the shell's descriptors and not its own.
  auto out = must_run(blocked, sh("cut -d' ' -f5 /proc/$$/stat; echo $$; ls /proc/$$/fd"));
  // Restored before the checks, so a failed one cannot leave the test process with changed signal
  // handling.
  sigaction(SIGTERM, &old_term, nullptr);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::close(stray);

  // Each mask is 16 hex digits with one bit per signal, so all zeros means nothing blocked and
  // nothing ignored.
  EXPECT_EQ(signals.out, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
  std::istringstream in(out.out);
  std::string pgid, pid;
  std::getline(in, pgid);
  std::getline(in, pid);
  EXPECT_EQ(pgid, pid) << "child leads its own process group";
  std::set<std::string> fds;
  for (std::string fd; in >> fd;) fds.insert(fd);
  // `stray` was open without close-on-exec, so its absence here shows that the spawning code keeps
  // such descriptors out of the child.
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"})) << out.out;
}

TEST_F(ProcessRun, TimeLimitKillsTheWholeGroup) {
  testing::TempDir dir;
  auto pidfile = dir / "grandchild";
  Options opts;
  opts.timeout = 300ms;
  opts.drain = 200ms;
  auto start = std::chrono::steady_clock::now();
  // The background sleep inherits stdout and belongs to the shell's group. Killing only the shell
  // would leave it running with the pipe still open.
  auto out = must_run(rt, sh("sleep 60 & echo $! > " + pidfile.string() + "; echo started; wait"), opts);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(out.timed_out);
  EXPECT_EQ(out.signal, SIGKILL);
  EXPECT_FALSE(out.exit_code);
  EXPECT_EQ(out.out, "started\n");
  // Far below the 60 seconds of the sleep, so the run did not simply wait for it.
  EXPECT_LT(took, 5s);
  int grandchild = 0;
  std::ifstream(pidfile) >> grandchild;
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(eventually_gone(grandchild)) << "grandchild " << grandchild << " survived";
}

TEST_F(ProcessRun, OutputHeldOpenByADetachedGrandchildIsDrainedForABoundOnly) {
  Options opts;
  opts.drain = 200ms;
  auto start = std::chrono::steady_clock::now();
  // The grandchild leaves the group so nothing kills it; it keeps stdout open.
  auto out = must_run(rt, sh("setsid sleep 5 & echo done"), opts);
  // The grandchild holds the pipe for 5 seconds. Returning within 3 shows that the drain limit
  // ended the reading, not end of file.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_TRUE(out.success());
  EXPECT_EQ(out.out, "done\n");
  // Running out of drain time is not reported as a time limit: the child itself ended normally.
  EXPECT_FALSE(out.timed_out);
}

TEST_F(ProcessRun, InvalidUtf8AndOverlongLinesNeverStopTheReader) {
  std::mutex m;
  std::vector<std::string> lines;
  Options opts;
  opts.on_line = [&](Stream, const std::string& l) {
    std::lock_guard lock(m);
    lines.push_back(l);
  };
  opts.max_output = 100;
  auto out = must_run(rt,
                      sh("printf 'a\\377b\\n'; head -c 3000000 /dev/zero | tr '\\0' x; printf '\\nafter\\n'"), opts);
  EXPECT_TRUE(out.success());
  // The 3,000,000 x's are longer than one piece of 1,048,576 bytes, so they arrive as several
  // lines between the first and "after".
  ASSERT_GE(lines.size(), 4u);
  // The byte 0xFF becomes U+FFFD, three bytes in UTF-8. The literal is split because the b would
  // otherwise be read as part of the hex escape.
  EXPECT_EQ(lines.front(), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(lines.back(), "after");
  for (size_t i = 1; i + 1 < lines.size(); ++i) EXPECT_LE(lines[i].size(), 1024u * 1024u);
  EXPECT_TRUE(out.out_truncated);
  // The limit of 100 counts bytes as read. The first four, a, 0xFF, b and newline, grow to six
  // after the replacement, so the result is 6 + 100 - 4 = 102 bytes.
  EXPECT_EQ(out.out.size(), std::string("a\xEF\xBF\xBD" "b\n").size() + 100 - 4);
}

TEST_F(ProcessRun, ManyRunsAtOnceLeaveNoZombie) {
  std::vector<std::future<RunResult>> futures;
  // All 32 are started before any is awaited, so that they overlap. Each shell prints its own pid
  // for the check below.
  for (int i = 0; i < 32; ++i) {
    futures.push_back(asio::co_spawn(rt.executor(), run(sh("echo $$")), asio::use_future));
  }
  for (auto& f : futures) {
    auto r = f.get();
    ASSERT_TRUE(std::holds_alternative<Output>(r));
    int pid = std::stoi(std::get<Output>(r).out);
    EXPECT_TRUE(eventually_gone(pid));
  }
}

TEST_F(ProcessRun, WhatALeaderLeavesInItsGroupEndsWithIt) {
  // The shell ends at once; the sleep it started in its group must not stay.
  auto out = must_run(rt, sh("sleep 60 > /dev/null 2>&1 & echo $!"));
  // The sleep writes to /dev/null and so does not hold the output pipe. Only the clean-up of the
  // group can end it early.
  EXPECT_TRUE(out.success());
  int left = std::stoi(out.out);
  EXPECT_TRUE(eventually_gone(left)) << "sleep " << left << " outlived its group's leader";
}

TEST_F(ProcessRun, StoppingARunKillsItsGroupAndSaysSo) {
  testing::TempDir dir;
  auto stop = std::make_shared<StopSource>();
  Options opts;
  opts.stop = stop;
  auto pidfile = dir / "pids";
  auto running = asio::co_spawn(rt.executor(), run(sh("echo $$ > " + pidfile.string() + "; sleep 60 & wait"), opts),
                                asio::use_future);
  auto end = std::chrono::steady_clock::now() + 10s;
  std::error_code ec;
  // Waits until the shell has written its pid, so the stop hits a running child. While the file is
  // missing, file_size sets ec and returns a huge value, which is why ec is tested too.
  while ((std::filesystem::file_size(pidfile, ec) == 0 || ec) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  stop->stop();
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  auto r = running.get();
  ASSERT_TRUE(std::holds_alternative<Output>(r));
  // A stop and a time limit both end in SIGKILL, so these flags are what tells them apart.
  EXPECT_TRUE(std::get<Output>(r).stopped);
  EXPECT_FALSE(std::get<Output>(r).timed_out);
  EXPECT_EQ(std::get<Output>(r).signal, SIGKILL);
  // A source stopped before its run starts ends that run at once.
  auto early = std::make_shared<StopSource>();
  early->stop();
  Options again;
  again.stop = early;
  auto out = must_run(rt, sh("sleep 60"), again);
  EXPECT_TRUE(out.stopped);
}

TEST(ProcessShutdown, TheRuntimesShutdownEndsEveryChildStillRunning) {
  testing::TempDir dir;
  auto pidfile = dir / "pids";
  // Declared outside the block so that it outlives the runtime. It is never waited on.
  std::future<RunResult> abandoned;
  {
    Runtime local(1, 1);
    // Like a compile when the application quits: nobody will await the end.
    abandoned = asio::co_spawn(local.executor(),
                               run(sh("echo $$ > " + pidfile.string() + "; sleep 60 & echo $! >> " +
                                      pidfile.string() + "; wait")),
                               asio::use_future);
    auto end = std::chrono::steady_clock::now() + 10s;
    std::vector<int> pids;
    // The two pids are written one after the other, so a read may find just one. The list is
    // cleared and read again until both are there.
    while (pids.size() < 2 && std::chrono::steady_clock::now() < end) {
      pids.clear();
      std::ifstream in(pidfile);
      for (int p; in >> p;) pids.push_back(p);
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(pids.size(), 2u);
    // Carries the pids out of the block. The temporary stream closes, and so flushes, at the end
    // of this statement.
    std::ofstream(dir / "seen") << pids[0] << " " << pids[1];
  }
  std::ifstream in(dir / "seen");
  int shell = 0, sleeper = 0;
  in >> shell >> sleeper;
  EXPECT_TRUE(eventually_gone(shell)) << "the run's child outlived the runtime";
  EXPECT_TRUE(eventually_gone(sleeper)) << "its group outlived the runtime";
}

// The runtime is a member, so it outlives the handles that the tests hold as locals.
class ChildHandleTest : public ::testing::Test {
 protected:
  Runtime rt;
  std::unique_ptr<ChildHandle> spawn(Spec spec, LineSink sink = nullptr) {
    auto r = ChildHandle::spawn(rt.executor(), std::move(spec), sink ? sink : [](Stream, const std::string&) {});
    if (auto* e = std::get_if<std::string>(&r)) {
      ADD_FAILURE() << *e;
      return nullptr;
    }
    // The handle is a unique_ptr and has to be moved out of the variant.
    return std::move(std::get<std::unique_ptr<ChildHandle>>(r));
  }
};

TEST_F(ChildHandleTest, TerminateEndsTheChildAndWaitReportsTheSignal) {
  auto promise = std::make_shared<std::promise<std::string>>();
  // `exec` replaces the shell, so the pid of the handle is the sleep itself. The line "ready"
  // proves that the script ran before it is signalled.
  auto child = spawn(sh("echo ready; exec sleep 60"), [promise](Stream s, const std::string& l) {
    if (s == Stream::Out && l == "ready") promise->set_value(l);
  });
  ASSERT_TRUE(child);
  ASSERT_EQ(promise->get_future().wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(child->try_wait());
  EXPECT_FALSE(sync(rt, child->wait_for(50ms)));
  child->terminate();
  auto status = sync(rt, child->wait());
  EXPECT_EQ(status.signal, SIGTERM);
  EXPECT_FALSE(status.exit_code);
  ASSERT_TRUE(child->try_wait());
  // Once the end is known, waiting returns it again at once, even with a limit of 1 ms.
  EXPECT_TRUE(sync(rt, child->wait_for(1ms)));
  EXPECT_TRUE(process_gone(child->pid()));
}

TEST_F(ChildHandleTest, KillReachesAChildThatIgnoresTerminate) {
  auto ready = std::make_shared<std::promise<void>>();
  // An ignored signal stays ignored in the programs the shell starts, so its short sleeps survive
  // SIGTERM as well.
  auto child = spawn(sh("trap '' TERM; echo ready; while :; do sleep 0.05; done"),
                     [ready](Stream, const std::string& l) {
                       // Must match once only, since setting a promise a second time throws.
                       if (l == "ready") ready->set_value();
                     });
  ASSERT_TRUE(child);
  ASSERT_EQ(ready->get_future().wait_for(5s), std::future_status::ready);
  child->terminate();
  EXPECT_FALSE(sync(rt, child->wait_for(300ms)));
  child->kill();
  EXPECT_TRUE(sync(rt, child->wait_for(2000ms)));
  EXPECT_EQ(child->try_wait()->signal, SIGKILL);
}

TEST_F(ChildHandleTest, ExitCodeIsReportedAndDestroyingARunningChildLeavesNothing) {
  auto done = spawn(sh("exit 3"));
  ASSERT_TRUE(done);
  EXPECT_EQ(sync(rt, done->wait()).exit_code, 3);

  auto running = spawn(sh("sleep 60"));
  ASSERT_TRUE(running);
  int pid = running->pid();
  EXPECT_FALSE(process_gone(pid));
  running.reset();
  // Checked at once and without polling: the child must already be reaped when reset() returns.
  EXPECT_TRUE(process_gone(pid)) << "destructor must kill and reap";
}

TEST_F(ChildHandleTest, AWaitOutlivesItsHandle) {
  auto child = spawn(sh("sleep 60"));
  ASSERT_TRUE(child);
  auto waiting = asio::co_spawn(rt.executor(), child->wait(), asio::use_future);
  // The handle goes while the wait is pending or not even begun. The wait must still complete,
  // with the SIGKILL sent by the destructor.
  child.reset();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get().signal, SIGKILL);
}

}  // namespace
}  // namespace oskel::process
