// Runs a command and prints its wall time and peak resident memory, so the
// bench script needs neither GNU time nor anything else outside the build:
//   quorvel_run_measured LABEL [--size FILE] -- COMMAND [ARGS...]
// With --size, also prints the peak as a multiple of FILE's size. The
// command's own output is discarded; a failing command fails the run.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s LABEL [--size FILE] -- COMMAND [ARGS...]\n", argv[0]);
    return 2;
  }
  const std::string label = argv[1];
  std::string sizeOf;
  int i = 2;
  if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
    sizeOf = argv[i + 1];
    i += 2;
  }
  if (i >= argc || std::strcmp(argv[i], "--") != 0 || i + 1 >= argc) {
    std::fprintf(stderr, "%s: expected -- COMMAND\n", argv[0]);
    return 2;
  }
  std::vector<char*> command(argv + i + 1, argv + argc);
  command.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 1;
  }
  if (child == 0) {
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) {
      dup2(devnull, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
    }
    execvp(command[0], command.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) < 0) {
    std::perror("wait4");
    return 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double peakMB = static_cast<double>(usage.ru_maxrss) / 1024.0;
  std::printf("%-34s time=%.2fs peakRSS=%.1fMiB", label.c_str(), seconds, peakMB);
  if (!sizeOf.empty()) {
    std::error_code ec;
    const double fileMB = static_cast<double>(std::filesystem::file_size(sizeOf, ec)) / (1024.0 * 1024.0);
    if (!ec && fileMB > 0) std::printf(" file=%.1fMiB peak/file=%.2fx", fileMB, peakMB / fileMB);
  }
  std::printf("\n");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s: command failed (status %d)\n", label.c_str(), status);
    return 1;
  }
  return 0;
}
