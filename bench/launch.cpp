// Starts one program inside a lab network namespace, with the lab's resolv.conf, hosts and
// /etc/ssl bind-mounted over the machine's in a private mount namespace, and measures it.
//
//   launch RESULT NETNS ETC CWD PROGRAM [ARGS...]
//
// RESULT receives one line: "wall_ns user_us sys_us maxrss_kib wait_status". The figures are
// those of PROGRAM and the processes it waited for, read with wait4 in this small process:
// a child started straight from Python would carry the interpreter's resident pages into its
// ru_maxrss (the high-water mark survives fork and exec), which would hide the figure sought.
// ETC "-" keeps the machine's /etc. Standard input, output and error are passed through.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "launch: %s: %s\n", what.c_str(), std::strerror(errno));
  std::_Exit(125);
}

void bind(const std::string& from, const char* to) {
  if (::mount(from.c_str(), to, nullptr, MS_BIND, nullptr) != 0) die("bind " + from);
}

long long nowNs() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: launch RESULT NETNS ETC CWD PROGRAM [ARGS...]\n");
    return 125;
  }
  const std::string result = argv[1], etc = argv[3];
  const int ns = ::open(argv[2], O_RDONLY | O_CLOEXEC);
  if (ns < 0) die(std::string("open ") + argv[2]);
  if (::setns(ns, CLONE_NEWNET) != 0) die("setns");
  ::close(ns);
  if (etc != "-") {
    if (::unshare(CLONE_NEWNS) != 0) die("unshare");
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) die("private /");
    bind(etc + "/resolv.conf", "/etc/resolv.conf");
    bind(etc + "/hosts", "/etc/hosts");
    bind(etc + "/ssl", "/etc/ssl");
  }
  if (::chdir(argv[4]) != 0) die(std::string("chdir ") + argv[4]);
  ::umask(002);

  const long long start = nowNs();
  const pid_t pid = ::fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    ::execv(argv[5], argv + 5);
    die(std::string("exec ") + argv[5]);
  }
  int status = 0;
  rusage ru{};
  while (::wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) die("wait4");
  }
  const long long wall = nowNs() - start;
  FILE* out = std::fopen(result.c_str(), "w");
  if (out == nullptr) die("open " + result);
  std::fprintf(out, "%lld %lld %lld %ld %d\n", wall,
               static_cast<long long>(ru.ru_utime.tv_sec) * 1000000 + ru.ru_utime.tv_usec,
               static_cast<long long>(ru.ru_stime.tv_sec) * 1000000 + ru.ru_stime.tv_usec,
               ru.ru_maxrss, status);
  std::fclose(out);
  return 0;
}
