/* The single-thread floor of a scan: the fewest system calls that the job
 * needs, with the detection rule inline. Directories through descriptors,
 * one status call per entry; per candidate one open, a read of the 30
 * header bytes, a positioned read of 5,001 bytes at the entry point and a
 * close. It prints one line per detection ("path<TAB>Velkor.N") and then
 * "files N candidates C infected M" on standard error, so that
 * scripts/bench can set its counts beside velkscan's and the manifest's.
 *
 * Usage: floor DIR [-a]
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "floor_rule.h"

static long g_files = 0;
static long g_candidates = 0;
static long g_infected = 0;
static int g_all = 0;

static void Check(int dir, const char* name, const char* path) {
  unsigned char header[kHeaderSize];
  static unsigned char block[kBlockSize];
  const int fd = openat(
      dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  const ssize_t h = read(fd, header, sizeof header);
  const long entry = h > 0 ? EntryPoint(header, (size_t)h) : 0;
  ssize_t got = 0;
  if (entry > 2) got = pread(fd, block, sizeof block, entry);
  close(fd);
  if (got > 0 && Velkor(block, (size_t)got)) {
    ++g_infected;
    printf("%s\tVelkor.%ld\n", path, (long)got);
  }
}

static void Walk(int dir, char* path, size_t length) {
  DIR* listing = fdopendir(dir);
  if (listing == NULL) {
    close(dir);
    return;
  }
  const struct dirent* e;
  while ((e = readdir(listing)) != NULL) {
    const char* name = e->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    struct stat st;
    if (fstatat(dirfd(listing), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const size_t n = strlen(name);
    if (length + 1 + n >= kPathMax) continue;
    path[length] = '/';
    memcpy(path + length + 1, name, n + 1);
    if (S_ISDIR(st.st_mode)) {
      const int sub = openat(dirfd(listing), name,
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) Walk(sub, path, length + 1 + n);
    } else if (!S_ISLNK(st.st_mode)) {
      ++g_files;
      if (S_ISREG(st.st_mode) && st.st_size >= 439 && st.st_size <= 65534 &&
          (g_all || HasMark(name))) {
        ++g_candidates;
        Check(dirfd(listing), name, path);
      }
    }
    path[length] = '\0';
  }
  closedir(listing);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: floor DIR [-a]\n");
    return 2;
  }
  g_all = argc > 2 && strcmp(argv[2], "-a") == 0;
  static char path[kPathMax];
  const size_t length = strlen(argv[1]);
  if (length >= kPathMax) return 2;
  memcpy(path, argv[1], length + 1);
  const int root = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    perror(argv[1]);
    return 3;
  }
  Walk(root, path, length);
  fflush(stdout);
  fprintf(stderr, "files %ld candidates %ld infected %ld\n", g_files,
          g_candidates, g_infected);
  return 0;
}
