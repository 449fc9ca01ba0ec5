// String helpers and number parsing of the kernel library.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "internal.h"

extern "C" {
#include <linux/kernel.h>
#include <linux/slab.h>
#include <linux/string.h>
}

namespace {

// The kernel's kstrtoull: optional "+", a base prefix when base is 0 or 16,
// digits only, an optional trailing line feed; -ERANGE on overflow.
int parse_ull(const char* s, unsigned int base, unsigned long long* res) {
  if (*s == '+')
    s++;
  if (base == 0 || base == 16) {
    // The prefix counts only when a hex digit follows. "0x1f" gives 31, but "0x" in base 0 is
    // taken as octal, stops at the x and ends in -EINVAL.
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X') && isxdigit((unsigned char)s[2])) {
      s += 2;
      base = 16;
    } else if (base == 0) {
      // The leading 0 of an octal number is not skipped, so a plain "0" still has a digit and
      // parses as 0.
      base = s[0] == '0' ? 8 : 10;
    }
  }
  unsigned long long v = 0;
  const char* start = s;
  for (; *s; s++) {
    unsigned d;
    if (*s >= '0' && *s <= '9')
      d = *s - '0';
    else if (*s >= 'a' && *s <= 'z')
      d = *s - 'a' + 10;
    else if (*s >= 'A' && *s <= 'Z')
      d = *s - 'A' + 10;
    else
      break;
    if (d >= base)
      break;
    // Either step can overflow. For 18446744073709551616 in base 10 the last multiplication still
    // fits and adding the 6 does not. The early return leaves *res untouched.
    if (__builtin_mul_overflow(v, base, &v) || __builtin_add_overflow(v, d, &v))
      return -ERANGE;
  }
  // No digit was consumed, as with an empty string or a lone sign.
  if (s == start)
    return -EINVAL;
  if (*s == '\n')
    s++;
  if (*s)
    return -EINVAL;
  *res = v;
  return 0;
}

int parse_ll(const char* s, unsigned int base, long long* res) {
  unsigned long long v;
  int rc;
  if (*s == '-') {
    rc = parse_ull(s + 1, base, &v);
    if (rc)
      return rc;
    // The negative range reaches one further than the positive one, so a magnitude of LLONG_MAX +
    // 1 is accepted and gives LLONG_MIN. The negation below is done unsigned because that value
    // has no positive signed counterpart.
    if (v > (unsigned long long)LLONG_MAX + 1)
      return -ERANGE;
    *res = (long long)(0 - v);
    return 0;
  }
  rc = parse_ull(s, base, &v);
  if (rc)
    return rc;
  if (v > (unsigned long long)LLONG_MAX)
    return -ERANGE;
  *res = (long long)v;
  return 0;
}

}  // namespace

extern "C" {

// Cuts the text to fit and terminates it whenever count is not 0. With a count of 4, "abc" returns
// 3, while "abcd" stores "abc" and returns -E2BIG. strnlen keeps the read of src within count
// bytes.
ssize_t strscpy(char* dest, const char* src, size_t count) {
  if (count == 0)
    return -E2BIG;
  size_t n = strnlen(src, count);
  if (n == count) {
    memcpy(dest, src, count - 1);
    dest[count - 1] = '\0';
    return -E2BIG;
  }
  memcpy(dest, src, n + 1);
  return (ssize_t)n;
}

// A null entry ends the search before n, so a null-terminated array may be passed with a larger n.
int match_string(const char* const* array, size_t n, const char* string) {
  for (size_t i = 0; i < n; i++) {
    if (!array[i])
      break;
    if (!strcmp(array[i], string))
      return (int)i;
  }
  return -EINVAL;
}

// Ignores one trailing line feed on either side, as text written through a shell usually has one:
// "on" equals "on\n" but not "on\n\n".
bool sysfs_streq(const char* s1, const char* s2) {
  while (*s1 && *s1 == *s2) {
    s1++;
    s2++;
  }
  if (*s1 == *s2)
    return true;
  if (!*s1 && *s2 == '\n' && !s2[1])
    return true;
  if (*s1 == '\n' && !s1[1] && !*s2)
    return true;
  return false;
}

// Returns the characters stored, not those wanted, so callers can add the result to an offset. A
// size of 4 and the text "hello" store "hel" and return 3.
int vscnprintf(char* buf, size_t size, const char* fmt, va_list args) {
  if (!size)
    return 0;
  std::string s = hk::vformat(fmt, args);
  size_t n = s.size() < size - 1 ? s.size() : size - 1;
  memcpy(buf, s.data(), n);
  buf[n] = '\0';
  return (int)n;
}

int scnprintf(char* buf, size_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vscnprintf(buf, size, fmt, ap);
  va_end(ap);
  return n;
}

// The caller owns the result and frees it with kfree. It is null when the allocation fails.
char* kvasprintf(gfp_t gfp, const char* fmt, va_list args) {
  std::string s = hk::vformat(fmt, args);
  char* p = static_cast<char*>(kmalloc(s.size() + 1, gfp));
  if (p)
    memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

char* kasprintf(gfp_t gfp, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char* p = kvasprintf(gfp, fmt, ap);
  va_end(ap);
  return p;
}

int kstrtoull(const char* s, unsigned int base, unsigned long long* res) {
  return parse_ull(s, base, res);
}

int kstrtoul(const char* s, unsigned int base, unsigned long* res) {
  unsigned long long v;
  int rc = parse_ull(s, base, &v);
  if (!rc)
    *res = (unsigned long)v;
  return rc;
}

// Parses at full width and then checks the range, so 4294967296 gives -ERANGE instead of wrapping
// to 0.
int kstrtouint(const char* s, unsigned int base, unsigned int* res) {
  unsigned long long v;
  int rc = parse_ull(s, base, &v);
  if (rc)
    return rc;
  if (v > UINT_MAX)
    return -ERANGE;
  *res = (unsigned int)v;
  return 0;
}

int kstrtou32(const char* s, unsigned int base, u32* res) { return kstrtouint(s, base, res); }

int kstrtol(const char* s, unsigned int base, long* res) {
  long long v;
  int rc = parse_ll(s, base, &v);
  if (!rc)
    *res = (long)v;
  return rc;
}

int kstrtoint(const char* s, unsigned int base, int* res) {
  long long v;
  int rc = parse_ll(s, base, &v);
  if (rc)
    return rc;
  if (v > INT_MAX || v < INT_MIN)
    return -ERANGE;
  *res = (int)v;
  return 0;
}

// Looks at the first character, so "yes" and "1\n" are both true. An o needs its second letter to
// tell "on" from "off". On -EINVAL *res keeps its old value.
int kstrtobool(const char* s, bool* res) {
  if (!s)
    return -EINVAL;
  switch (s[0]) {
    case 'y': case 'Y': case '1':
      *res = true;
      return 0;
    case 'n': case 'N': case '0':
      *res = false;
      return 0;
    case 'o': case 'O':
      if (s[1] == 'n' || s[1] == 'N') {
        *res = true;
        return 0;
      }
      if (s[1] == 'f' || s[1] == 'F') {
        *res = false;
        return 0;
      }
      break;
    default:
      break;
  }
  return -EINVAL;
}

}  // extern "C"
