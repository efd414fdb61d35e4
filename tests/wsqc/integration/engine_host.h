// The engine host (tools/wsqc) and other helper programs as child processes of a test: spawn with
// extra environment, output kept in a file, wait for a line, stop with a signal and reap.
//
// The host binary: $OSTREL_WSQC, else tools/wsqc beside the tests folder of the running test binary
// (build/tests/... -> build/tools/wsqc).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace engine_host {

inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Looks at `done` every 20 ms until it holds or `bound` has passed; whether it held.
inline bool WaitFor(const std::function<bool()> &done, std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline std::string WsqcPath() {
  const char *env = getenv("OSTREL_WSQC");
  if (env != nullptr && *env != '\0') return env;
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "wsqc";
  self[n] = '\0';
  std::string dir(self);
  dir.resize(dir.rfind('/'));
  return dir + "/../tools/wsqc";
}

// The last `n` characters of a text, marked as cut when they are not all of it.
inline std::string Tail(const std::string &text, size_t n = 3000) {
  return text.size() <= n ? text : "..." + text.substr(text.size() - n);
}

// A child process with its standard output and error in a file; killed and reaped when destroyed.
class Child {
 public:
  Child() = default;
  Child(const Child &) = delete;
  Child &operator=(const Child &) = delete;
  ~Child() { Kill(); }

  // argv[0] is the program's path; `extra_env` ("NAME=value") is added to this process's environment.
  bool Spawn(const std::vector<std::string> &argv, const std::vector<std::string> &extra_env,
             const std::string &output_file) {
    if (argv.empty()) return false;
    output_file_ = output_file;
    status_.reset();
    std::vector<std::string> env_text;
    for (char **e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<char *> envp, args;
    for (std::string &s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (std::string &s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    const int rc = posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  std::string Output() const { return ReadFile(output_file_); }
  bool WaitOutput(const std::string &text, std::chrono::milliseconds bound) const {
    return WaitFor([&] { return Output().find(text) != std::string::npos; }, bound);
  }

  // The child's wait status once it has ended within the bound.
  std::optional<int> WaitExit(std::chrono::milliseconds bound) {
    if (pid_ <= 0) return status_;
    std::optional<int> st;
    WaitFor(
        [&] {
          int s = 0;
          if (waitpid(pid_, &s, WNOHANG) == pid_) st = s;
          return st.has_value();
        },
        bound);
    if (st) {
      pid_ = -1;
      status_ = st;
    }
    return st;
  }

  // Asks it to stop with `sig`; returns its wait status, killing it when it does not stop in time.
  std::optional<int> Stop(int sig = SIGTERM, std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    if (pid_ <= 0) return status_;
    kill(pid_, sig);
    auto st = WaitExit(bound);
    if (!st) Kill();
    return st;
  }

  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int s = 0;
    waitpid(pid_, &s, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string output_file_;
};

}  // namespace engine_host
