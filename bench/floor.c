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

enum { kHeaderSize = 30, kBlockSize = 5001, kPathMax = 4096 };

static long g_files = 0;
static long g_candidates = 0;
static long g_infected = 0;
static int g_all = 0;

static unsigned U16(const unsigned char* p) { return p[0] | (p[1] << 8u); }

static int Skippable(unsigned char b) {
  switch (b) {
    case 0x26:
    case 0x2E:
    case 0x36:
    case 0x3E:
    case 0x9E:
    case 0xF5:
    case 0xF8:
    case 0xF9:
    case 0xFB:
    case 0xFC:
      return 1;
    default:
      return (b >= 0x40 && b <= 0x4F) || (b >= 0x90 && b <= 0x97);
  }
}

/* The entry point from the header bytes read; 0 when there is none. */
static long EntryPoint(const unsigned char* h, size_t n) {
  const int mark =
      n >= 2 && (h[0] == 'M' || h[0] == 'Z') && (h[1] == 'M' || h[1] == 'Z');
  if (mark) {
    if (n < 24) return 0;
    const unsigned segment = (U16(h + 22) + U16(h + 8)) & 0xFFFFu;
    return (long)((segment * 16u + U16(h + 20)) & 0xFFFFFu);
  }
  size_t at = 0;
  while (at < n && Skippable(h[at])) ++at;
  if (at + 3 > n || h[at] != 0xE9) return 0;
  return (long)((at + 3 + U16(h + at + 1)) & 0xFFFFu);
}

static const unsigned char kAlloc[] = {0xB4, 0x48, 0xBB, 0x1F,
                                       0x00, 0xCD, 0x21};
static const unsigned char kDelta[] = {0x5E, 0x83, 0xEE, 0x03, 0xB8};
static const unsigned char kMcb[] = {0x8E, 0xC0, 0x26, 0xC7, 0x06, 0x01,
                                     0x00, 0x08, 0x00, 0x40, 0x8E, 0xC0};

/* The pattern with its first byte at k, k + 1 < window, inside the block;
 * the end position (k + 1 + length) or 0. */
static size_t Search(const unsigned char* b, size_t n,
                     const unsigned char* pattern, size_t length,
                     size_t window) {
  const size_t end = window - 1 < n ? window - 1 : n;
  for (size_t k = 0; k < end; ++k) {
    if (b[k] == pattern[0] && k + length <= n &&
        memcmp(b + k, pattern, length) == 0) {
      return k + 1 + length;
    }
  }
  return 0;
}

static int Velkor(const unsigned char* b, size_t n) {
  const size_t alloc = Search(b, n, kAlloc, sizeof kAlloc, 48);
  const size_t delta = Search(b, n, kDelta, sizeof kDelta, 16);
  if (alloc == 0 && delta == 0) return 0;
  /* The second search's end is where the last one begins. */
  if (delta > n) return 0;
  return Search(b + delta, n - delta, kMcb, sizeof kMcb, 86) != 0;
}

/* A program mark (".OV", ".COM", ".EXE", any case) whose first occurrence
 * is past the name's first character. */
static int HasMark(const char* name) {
  const char* marks[] = {".OV", ".COM", ".EXE"};
  for (int m = 0; m < 3; ++m) {
    const size_t l = strlen(marks[m]);
    if (strncasecmp(name, marks[m], l) == 0) continue;
    for (size_t i = 1; name[i] != '\0'; ++i) {
      if (strncasecmp(name + i, marks[m], l) == 0) return 1;
    }
  }
  return 0;
}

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
