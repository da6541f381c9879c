// Helper processes for the connection and access tests: registry_helper
// with its stdin and stdout on pipes, optionally as another user, and a
// wait that turns a hung child into a failure instead of a hung test.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace vt {

struct Helper {
  pid_t pid = -1;
  int in = -1;   // the helper's stdin; closing it releases a "gate" or a held lock
  int out = -1;  // the helper's stdout
  std::string pending;

  // Starts `prefix... registry_helper args...`; stdin_fd, when given, is
  // the helper's stdin (shared by several helpers) instead of a new pipe.
  static Helper start(const std::vector<std::string> &args,
                      const std::vector<std::string> &prefix = {}, int stdin_fd = -1) {
    std::vector<std::string> all = prefix;
    all.push_back(REGISTRY_HELPER);
    all.insert(all.end(), args.begin(), args.end());
    return start_command(all, stdin_fd);
  }

  // Starts the program all[0] with the arguments all[1...].
  static Helper start_command(std::vector<std::string> all, int stdin_fd = -1) {
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int to[2] = {-1, -1}, from[2];
    if (stdin_fd < 0 && pipe2(to, O_CLOEXEC) != 0) return {};
    if (pipe2(from, O_CLOEXEC) != 0) return {};
    Helper h;
    h.pid = fork();
    if (h.pid == 0) {
      dup2(stdin_fd >= 0 ? stdin_fd : to[0], 0);
      dup2(from[1], 1);
      if (to[0] >= 0) close(to[0]), close(to[1]);
      close(from[0]);
      close(from[1]);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    if (to[0] >= 0) close(to[0]);
    close(from[1]);
    h.in = to[1];
    h.out = from[0];
    return h;
  }

  void close_stdin() {
    if (in >= 0) close(in);
    in = -1;
  }

  // The next line, or "<eof>".
  std::string line() {
    for (;;) {
      size_t nl = pending.find('\n');
      if (nl != std::string::npos) {
        std::string l = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return l;
      }
      char buf[4096];
      ssize_t got = read(out, buf, sizeof buf);
      if (got <= 0) return "<eof>";
      pending.append(buf, size_t(got));
    }
  }

  std::vector<std::string> lines() {
    std::vector<std::string> all;
    for (std::string l = line(); l != "<eof>"; l = line()) all.push_back(l);
    return all;
  }

  // Its exit code; -1 when it was killed, -2 when it hung for `limit`.
  int finish(std::chrono::seconds limit = std::chrono::seconds(120)) {
    close_stdin();
    if (out >= 0) close(out);
    out = -1;
    return wait_for(pid, limit);
  }

  static int wait_for(pid_t pid, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
      pid_t got = waitpid(pid, &status, WNOHANG);
      if (got == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      if (got < 0) return -3;
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -2;
      }
      timespec ts{0, 2000000};
      nanosleep(&ts, nullptr);
    }
  }
};

}  // namespace vt
