/* The parallel floor of a scan: what N threads need at the least, with the
 * same calls per entry and per candidate as floor.c and the detection rule
 * inline. The threads share a queue of directories: each takes one, lists
 * it through its descriptor (one status call per entry), queues its
 * subdirectories and checks its candidates (one open, a read of the 30
 * header bytes, a positioned read of 5,001 bytes at the entry point, a
 * close). No order is kept while working: the detections are gathered and
 * printed sorted by path at the end ("path<TAB>Velkor.N", bytewise order),
 * then "files N candidates C infected M" on standard error, as floor.c
 * prints them, so that scripts/bench can compare the two.
 *
 * Usage: parallel-floor DIR [THREADS] [-a]   (THREADS: default the cores
 * this process may run on)
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "floor_rule.h"

/* Directories queued and open at once: past this a queued directory keeps
 * its path alone and is opened by it when taken, so a tree of many
 * directories never runs out of descriptors. */
enum { kOpenQueued = 256 };

static int g_all = 0;

static void* Allocate(size_t n) {
  void* p = malloc(n);
  if (p == NULL) {
    fputs("parallel-floor: out of memory\n", stderr);
    exit(4);
  }
  return p;
}

/* ---- the shared queue of directories ------------------------------------ */

struct Dir {
  struct Dir* next;
  int fd; /* -1: open it by its path */
  char path[];
};

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_ready = PTHREAD_COND_INITIALIZER;
static struct Dir* g_head = NULL;
static struct Dir* g_tail = NULL;
static long g_busy = 0; /* directories queued or being listed */
static long g_open_queued = 0;

static void Push(int parent, const char* name, const char* path,
                 size_t length) {
  struct Dir* d = Allocate(sizeof *d + length + 1);
  memcpy(d->path, path, length + 1);
  d->next = NULL;
  d->fd = -1;
  pthread_mutex_lock(&g_lock);
  const int keep_open = g_open_queued < kOpenQueued;
  if (keep_open) ++g_open_queued;
  ++g_busy;
  pthread_mutex_unlock(&g_lock);
  if (keep_open) {
    d->fd = openat(parent, name,
                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  pthread_mutex_lock(&g_lock);
  if (keep_open && d->fd < 0) --g_open_queued;
  if (g_tail != NULL) {
    g_tail->next = d;
  } else {
    g_head = d;
  }
  g_tail = d;
  pthread_cond_signal(&g_ready);
  pthread_mutex_unlock(&g_lock);
}

/* The next directory, or NULL once every one is listed. */
static struct Dir* Take(void) {
  pthread_mutex_lock(&g_lock);
  while (g_head == NULL && g_busy > 0) pthread_cond_wait(&g_ready, &g_lock);
  struct Dir* d = g_head;
  if (d != NULL) {
    g_head = d->next;
    if (g_head == NULL) g_tail = NULL;
    if (d->fd >= 0) --g_open_queued;
  }
  pthread_mutex_unlock(&g_lock);
  return d;
}

static void Done(void) {
  pthread_mutex_lock(&g_lock);
  if (--g_busy == 0) pthread_cond_broadcast(&g_ready);
  pthread_mutex_unlock(&g_lock);
}

/* ---- one thread --------------------------------------------------------- */

struct Worker {
  pthread_t thread;
  long files, candidates, infected;
  char** found; /* "path\tVelkor.N" */
  size_t found_count, found_room;
  unsigned char block[kBlockSize];
  char path[kPathMax];
};

static void Found(struct Worker* w, const char* path, long length) {
  if (w->found_count == w->found_room) {
    w->found_room = w->found_room ? 2 * w->found_room : 64;
    char** grown = realloc(w->found, w->found_room * sizeof *grown);
    if (grown == NULL) {
      fputs("parallel-floor: out of memory\n", stderr);
      exit(4);
    }
    w->found = grown;
  }
  const size_t n = strlen(path);
  char* line = Allocate(n + 32);
  snprintf(line, n + 32, "%s\tVelkor.%ld", path, length);
  w->found[w->found_count++] = line;
}

static void Check(struct Worker* w, int dir, const char* name,
                  const char* path) {
  unsigned char header[kHeaderSize];
  const int fd = openat(
      dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  const ssize_t h = read(fd, header, sizeof header);
  const long entry = h > 0 ? EntryPoint(header, (size_t)h) : 0;
  ssize_t got = 0;
  if (entry > 2) got = pread(fd, w->block, sizeof w->block, entry);
  close(fd);
  if (got > 0 && Velkor(w->block, (size_t)got)) {
    ++w->infected;
    Found(w, path, (long)got);
  }
}

static void List(struct Worker* w, struct Dir* d) {
  const int fd = d->fd >= 0 ? d->fd
                            : open(d->path, O_RDONLY | O_DIRECTORY |
                                                O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* listing = fdopendir(fd);
  if (listing == NULL) {
    close(fd);
    return;
  }
  const size_t length = strlen(d->path);
  memcpy(w->path, d->path, length + 1);
  const struct dirent* e;
  while ((e = readdir(listing)) != NULL) {
    const char* name = e->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    struct stat st;
    if (fstatat(dirfd(listing), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const size_t n = strlen(name);
    if (length + 1 + n >= kPathMax) continue;
    w->path[length] = '/';
    memcpy(w->path + length + 1, name, n + 1);
    if (S_ISDIR(st.st_mode)) {
      Push(dirfd(listing), name, w->path, length + 1 + n);
    } else if (!S_ISLNK(st.st_mode)) {
      ++w->files;
      if (S_ISREG(st.st_mode) && st.st_size >= 439 && st.st_size <= 65534 &&
          (g_all || HasMark(name))) {
        ++w->candidates;
        Check(w, dirfd(listing), name, w->path);
      }
    }
    w->path[length] = '\0';
  }
  closedir(listing);
}

static void* Work(void* arg) {
  struct Worker* w = arg;
  struct Dir* d;
  while ((d = Take()) != NULL) {
    List(w, d);
    free(d);
    Done();
  }
  return NULL;
}

static int ByPath(const void* a, const void* b) {
  return strcmp(*(char* const*)a, *(char* const*)b);
}

static long Cores(void) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return CPU_COUNT(&set);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? online : 1;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: parallel-floor DIR [THREADS] [-a]\n");
    return 2;
  }
  long threads = Cores();
  for (int i = 2; i < argc; ++i) {
    if (strcmp(argv[i], "-a") == 0) {
      g_all = 1;
      continue;
    }
    char* end = NULL;
    threads = strtol(argv[i], &end, 10);
    if (*end != '\0' || threads < 1 || threads > 1024) {
      fprintf(stderr, "parallel-floor: bad thread count %s\n", argv[i]);
      return 2;
    }
  }
  const size_t length = strlen(argv[1]);
  if (length >= kPathMax) return 2;
  const int root = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    perror(argv[1]);
    return 3;
  }
  struct Dir* first = Allocate(sizeof *first + length + 1);
  memcpy(first->path, argv[1], length + 1);
  first->next = NULL;
  first->fd = root;
  g_head = g_tail = first;
  g_busy = 1;
  g_open_queued = 1;

  struct Worker* workers = calloc((size_t)threads, sizeof *workers);
  if (workers == NULL) return 4;
  for (long t = 0; t < threads; ++t) {
    if (pthread_create(&workers[t].thread, NULL, Work, &workers[t]) != 0) {
      fputs("parallel-floor: cannot start a thread\n", stderr);
      return 4;
    }
  }
  long files = 0, candidates = 0, infected = 0;
  size_t found = 0;
  for (long t = 0; t < threads; ++t) {
    pthread_join(workers[t].thread, NULL);
    files += workers[t].files;
    candidates += workers[t].candidates;
    infected += workers[t].infected;
    found += workers[t].found_count;
  }
  char** all = Allocate((found ? found : 1) * sizeof *all);
  size_t at = 0;
  for (long t = 0; t < threads; ++t) {
    if (workers[t].found_count == 0) continue;
    memcpy(all + at, workers[t].found,
           workers[t].found_count * sizeof *all);
    at += workers[t].found_count;
  }
  qsort(all, found, sizeof *all, ByPath);
  for (size_t i = 0; i < found; ++i) printf("%s\n", all[i]);
  fflush(stdout);
  fprintf(stderr, "files %ld candidates %ld infected %ld\n", files,
          candidates, infected);
  return 0;
}
