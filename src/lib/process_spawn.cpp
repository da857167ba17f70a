// Starting a child: its environment, its pipes, the program found on its
// PATH, and the pidfd that the rest of the module waits and signals through.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>

#include "lib/process_detail.hpp"
#include "lib/spawn.hpp"

// Turns a Spec into a running child. start_child builds the child's environment, looks the program
// up on the PATH found there, makes the pipes, passes the child's ends to spawn() as plain numbers
// and opens a pidfd on the result. The caller gets the parent's ends and the Proc in Started; a
// failure comes back as error text, which is_not_found_error can test for ENOENT.
extern char** environ;

namespace oskel::process {

// Goes by the number, not the wording: ENOENT is 2 on Linux, so it looks for "(os error 2)", and
// the closing bracket keeps 20 or 21 from matching.
bool is_not_found_error(const std::string& error) {
  return error.find("(os error " + std::to_string(ENOENT) + ")") != std::string::npos;
}

namespace detail {
namespace {

// Pipes and /dev/null never take 0, 1 or 2 (when this process runs with
// those closed), so the child's dup2 onto them cannot clobber one another.
Fd above_stdio(int fd) {
  // A failed call's -1 passes through as well, for the caller's valid() check to catch.
  if (fd < 0 || fd > 2) return Fd(fd);
  Fd low(fd);
  return Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

int make_pipe(Fd& read_end, Fd& write_end) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return errno;
  read_end = above_stdio(p[0]);
  write_end = above_stdio(p[1]);
  if (!read_end.valid() || !write_end.valid()) return errno;
  return 0;
}

// With SIGPIPE ignored, writing to a child that has closed its stdin fails with EPIPE instead of
// killing this process.
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

// The order decides: inherited variables, then unset_env, then spec.env, so a name both unset and
// set ends up set. If environ repeats a name, emplace keeps the first.
std::vector<std::string> child_environment(const Spec& spec) {
  std::map<std::string, std::string> vars;
  if (!spec.clear_env) {
    for (char** e = environ; e && *e; ++e) {
      std::string_view entry(*e);
      size_t eq = entry.find('=');
      if (eq == std::string_view::npos) continue;
      vars.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
  }
  for (const auto& name : spec.unset_env) {
    if (!name.empty() && name.back() == '*') {
      // "LC_*" removes LC_ALL and LC_TIME; a lone "*" has an empty prefix and removes every
      // inherited variable.
      std::string prefix = name.substr(0, name.size() - 1);
      for (auto it = vars.begin(); it != vars.end();) {
        it = it->first.starts_with(prefix) ? vars.erase(it) : std::next(it);
      }
    } else {
      vars.erase(name);
    }
  }
  for (const auto& [k, v] : spec.env) vars[k] = v;
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

std::variant<Started, std::string> start_child(const Spec& spec) {
  ignore_sigpipe_once();
  auto env = child_environment(spec);
  std::string path_var = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& e : env) {
    if (e.starts_with("PATH=")) path_var = e.substr(5);
  }
  std::string program = find_on_path(spec.program, path_var);
  if (program.empty()) return os_error_text(ENOENT);

  Fd out_r, out_w, err_r, err_w, in_r, in_w;
  if (int err = make_pipe(out_r, out_w)) return os_error_text(err);
  if (int err = make_pipe(err_r, err_w)) return os_error_text(err);
  if (spec.stdin_data) {
    if (int err = make_pipe(in_r, in_w)) return os_error_text(err);
  } else {
    in_r = above_stdio(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!in_r.valid()) return os_error_text(errno);
  }

  SpawnArgs args;
  args.path = std::move(program);
  args.argv.push_back(spec.program);
  args.argv.insert(args.argv.end(), spec.args.begin(), spec.args.end());
  args.env = std::move(env);
  args.cwd = spec.cwd;
  // SpawnArgs only borrows these numbers, so the Fds must stay open until spawn() returns; by then
  // the child has exec'd or failed.
  args.in = in_r.get();
  args.out = out_w.get();
  args.err = err_w.get();
  pid_t pid = spawn(args);
  if (pid < 0) return os_error_text(-pid);

  // Called directly: glibc 2.36 declares these without C linkage for C++.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    // Saved first, because kill and waitpid may change errno. The child is already running, so its
    // group is killed and the child reaped.
    int err = errno;
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Once reaped, the number can be reused; a guard that still listed it could kill an unrelated
    // group when we die.
    guard_remove(pid);
    return os_error_text(err);
  }
  Started s;
  s.proc = std::make_shared<Proc>(pid, pidfd);
  s.out = std::move(out_r);
  s.err = std::move(err_r);
  s.in = std::move(in_w);
  return s;
}

}  // namespace detail

std::string find_on_path(const std::string& program, const std::string& path_var) {
  if (program.empty()) return {};
  // A slash skips the search and its checks; a wrong path then fails at exec.
  if (program.find('/') != std::string::npos) return program;
  size_t start = 0;
  for (;;) {
    size_t colon = path_var.find(':', start);
    std::string dir = path_var.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty entry means the current directory: "/bin::/usr/bin" is searched as "/bin", ".",
    // "/usr/bin".
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    struct stat st {};
    // Directories can pass the X_OK test too, hence the check for a regular file.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {};
}

}  // namespace oskel::process
