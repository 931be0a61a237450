/* What both floors share: the entry point, the detection rule and the
 * program-name test, written inline in C as the floors' whole point is to
 * make nothing but the calls the job needs. Included by floor.c and
 * parallel_floor.c only. */
#ifndef VELK_FLOOR_RULE_H
#define VELK_FLOOR_RULE_H

#include <stddef.h>
#include <string.h>
#include <strings.h>

enum { kHeaderSize = 30, kBlockSize = 5001, kPathMax = 4096 };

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

#endif
