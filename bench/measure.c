/* Runs one command and measures it for scripts/bench: wall-clock seconds
 * and peak resident memory of the child, printed as "SECONDS KIB" on
 * standard error. Standard input is /dev/null and standard output goes to
 * OUT, or, with --pty, both are a fresh pseudo-terminal whose output is
 * copied to OUT (so the program draws its progress line and polls keys).
 *
 * Usage: measure [--pty] OUT -- COMMAND [ARG...]
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int OpenPty(int* slave) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  const char* name = ptsname(master);
  if (name == NULL) return -1;
  *slave = open(name, O_RDWR | O_NOCTTY);
  if (*slave < 0) return -1;
  struct winsize size = {25, 80, 0, 0};
  (void)ioctl(*slave, TIOCSWINSZ, &size);
  return master;
}

int main(int argc, char** argv) {
  int pty = 0;
  int arg = 1;
  if (arg < argc && strcmp(argv[arg], "--pty") == 0) {
    pty = 1;
    ++arg;
  }
  if (arg + 2 >= argc || strcmp(argv[arg + 1], "--") != 0) {
    fprintf(stderr, "usage: measure [--pty] OUT -- COMMAND [ARG...]\n");
    return 2;
  }
  const char* out_path = argv[arg];
  char** command = argv + arg + 2;
  const int out =
      open(out_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    perror(out_path);
    return 2;
  }
  int master = -1, slave = -1;
  if (pty && (master = OpenPty(&slave)) < 0) {
    perror("pseudo-terminal");
    return 2;
  }
  const double start = Now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (pty) {
      setsid();
      (void)ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
    } else {
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      dup2(out, 1);
    }
    execvp(command[0], command);
    perror(command[0]);
    _exit(127);
  }
  if (pid < 0) {
    perror("fork");
    return 2;
  }
  if (pty) {
    close(slave);
    char buffer[65536];
    for (;;) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break; /* EIO once the child's side is closed */
      if (write(out, buffer, (size_t)n) != n) break;
    }
  }
  int status = 0;
  struct rusage usage;
  if (wait4(pid, &status, 0, &usage) != pid) {
    perror("wait4");
    return 2;
  }
  const double seconds = Now() - start;
  fprintf(stderr, "%.6f %ld\n", seconds, usage.ru_maxrss);
  if (!WIFEXITED(status)) return 3;
  return WEXITSTATUS(status);
}
