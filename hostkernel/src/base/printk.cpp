// printk, the dev_* messages, their formatting and ratelimiting.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "internal.h"

extern "C" {
#include <linux/device.h>
#include <linux/errno.h>
#include <linux/jiffies.h>
#include <linux/of.h>
#include <linux/printk.h>
#include <linux/ratelimit.h>
}

// What %pV points to: a format with its arguments, which lets a wrapper put a message it was given
// inside another one. vformat reads it through a void pointer, so the layout must agree with what
// callers pass.
struct va_format {
  const char* fmt;
  va_list* va;
};

namespace hk {

namespace {

struct ErrName {
  int err;
  const char* name;
};

// Every name 5.10's lib/errname.c knows (its names_0[] and names_512[]
// tables, as they are on arm64, where EDEADLOCK is EDEADLK and EWOULDBLOCK
// is EAGAIN); %pe prints the number for any other value.
#define E(err) {err, #err}
const ErrName errnames[] = {
    E(E2BIG), E(EACCES), E(EADDRINUSE), E(EADDRNOTAVAIL), E(EADV), E(EAFNOSUPPORT),
    E(EAGAIN), E(EALREADY), E(EBADE), E(EBADF), E(EBADFD), E(EBADMSG),
    E(EBADR), E(EBADRQC), E(EBADSLT), E(EBFONT), E(EBUSY), E(ECANCELED),
    E(ECHILD), E(ECHRNG), E(ECOMM), E(ECONNABORTED), E(ECONNREFUSED), E(ECONNRESET),
    E(EDEADLK), E(EDESTADDRREQ), E(EDOM), E(EDOTDOT), E(EDQUOT), E(EEXIST),
    E(EFAULT), E(EFBIG), E(EHOSTDOWN), E(EHOSTUNREACH), E(EHWPOISON), E(EIDRM),
    E(EILSEQ), E(EINPROGRESS), E(EINTR), E(EINVAL), E(EIO), E(EISCONN),
    E(EISDIR), E(EISNAM), E(EKEYEXPIRED), E(EKEYREJECTED), E(EKEYREVOKED), E(EL2HLT),
    E(EL2NSYNC), E(EL3HLT), E(EL3RST), E(ELIBACC), E(ELIBBAD), E(ELIBEXEC),
    E(ELIBMAX), E(ELIBSCN), E(ELNRNG), E(ELOOP), E(EMEDIUMTYPE), E(EMFILE),
    E(EMLINK), E(EMSGSIZE), E(EMULTIHOP), E(ENAMETOOLONG), E(ENAVAIL), E(ENETDOWN),
    E(ENETRESET), E(ENETUNREACH), E(ENFILE), E(ENOANO), E(ENOBUFS), E(ENOCSI),
    E(ENODATA), E(ENODEV), E(ENOENT), E(ENOEXEC), E(ENOKEY), E(ENOLCK),
    E(ENOLINK), E(ENOMEDIUM), E(ENOMEM), E(ENOMSG), E(ENONET), E(ENOPKG),
    E(ENOPROTOOPT), E(ENOSPC), E(ENOSR), E(ENOSTR), E(ENOSYS), E(ENOTBLK),
    E(ENOTCONN), E(ENOTDIR), E(ENOTEMPTY), E(ENOTNAM), E(ENOTRECOVERABLE), E(ENOTSOCK),
    E(ENOTTY), E(ENOTUNIQ), E(ENXIO), E(EOPNOTSUPP), E(EOVERFLOW), E(EOWNERDEAD),
    E(EPERM), E(EPFNOSUPPORT), E(EPIPE), E(EPROTO), E(EPROTONOSUPPORT), E(EPROTOTYPE),
    E(ERANGE), E(EREMCHG), E(EREMOTE), E(EREMOTEIO), E(ERESTART), E(ERFKILL),
    E(EROFS), E(ESHUTDOWN), E(ESOCKTNOSUPPORT), E(ESPIPE), E(ESRCH), E(ESRMNT),
    E(ESTALE), E(ESTRPIPE), E(ETIME), E(ETIMEDOUT), E(ETOOMANYREFS), E(ETXTBSY),
    E(EUCLEAN), E(EUNATCH), E(EUSERS), E(EXDEV), E(EXFULL), E(ERESTARTSYS),
    E(ERESTARTNOINTR), E(ERESTARTNOHAND), E(ENOIOCTLCMD), E(ERESTART_RESTARTBLOCK), E(EPROBE_DEFER), E(EOPENSTALE),
    E(ENOPARAM), E(EBADHANDLE), E(ENOTSYNC), E(EBADCOOKIE), E(ENOTSUPP), E(ETOOSMALL),
    E(ESERVERFAULT), E(EBADTYPE), E(EJUKEBOX), E(EIOCBQUEUED), E(ERECALLCONFLICT),
};
#undef E

// Strips the level marks from the front by moving the caller's pointer, and returns the last level
// found. KERN_SOH, '3' and "text" give 3 and leave fmt at "text". The result is -1 when there is
// no level; a mark with an unknown character is skipped without changing it.
int parse_level(const char*& fmt) {
  int level = -1;
  // A character must follow the mark, or the step of two would run past the terminator.
  while (fmt[0] == KERN_SOH_ASCII && fmt[1]) {
    char c = fmt[1];
    if (c >= '0' && c <= '7')
      level = c - '0';
    else if (c == 'c')
      level = -2;  // continuation
    fmt += 2;
  }
  return level;
}

void put_resource(std::string& out, const struct resource* r) {
  const char* type = (r->flags & IORESOURCE_TYPE_BITS) == IORESOURCE_MEM   ? "mem"
                     : (r->flags & IORESOURCE_TYPE_BITS) == IORESOURCE_IRQ ? "irq"
                     : (r->flags & IORESOURCE_TYPE_BITS) == IORESOURCE_IO  ? "io"
                                                                           : "??? ";
  char buf[96];
  // A single interrupt prints as one number, such as [irq 34]. Ranges print in hex with a width of
  // 10 that includes the prefix, so 0x1000 to 0x1fff in memory gives [mem 0x00001000-0x00001fff].
  if ((r->flags & IORESOURCE_TYPE_BITS) == IORESOURCE_IRQ && r->start == r->end)
    snprintf(buf, sizeof(buf), "[%s %" PRIu64 "]", type, (uint64_t)r->start);
  else
    snprintf(buf, sizeof(buf), "[%s %#010" PRIx64 "-%#010" PRIx64 "]", type,
             (uint64_t)r->start, (uint64_t)r->end);
  out += buf;
}

}  // namespace

// Takes either sign, as the table holds positive numbers. Null means there is no name, and callers
// then print the number.
const char* errname(int err) {
  int e = err < 0 ? -err : err;
  for (auto& n : errnames)
    if (n.err == e)
      return n.name;
  return nullptr;
}

// Splits the format into directives and passes each plain one to snprintf by itself, because the C
// library does not know kernel forms such as %pe, %pOF and %pV. The arguments are read from a copy
// of the list, which leaves the caller's own position alone.
std::string vformat(const char* fmt, va_list ap_in) {
  va_list ap;
  va_copy(ap, ap_in);
  std::string out;
  for (const char* p = fmt; *p;) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    // Kept so that the default case can print an unknown directive as it was written.
    const char* spec_start = p++;
    if (*p == '%') {
      out += '%';
      p++;
      continue;
    }
    // The directive is rebuilt with its star arguments filled in. For "%-*.3lu" and a width
    // argument of 8, directive becomes "%-8.3", len "l" and conv 'u'.
    std::string directive = "%";
    while (*p && strchr("-+ #0", *p))
      directive += *p++;
    // The width is also kept as a number because %*ph takes it as the count of bytes to dump.
    int star_width = -1;
    bool has_star_width = false;
    if (*p == '*') {
      star_width = va_arg(ap, int);
      has_star_width = true;
      directive += std::to_string(star_width);
      p++;
    } else {
      while (*p >= '0' && *p <= '9')
        directive += *p++;
    }
    if (*p == '.') {
      directive += *p++;
      if (*p == '*') {
        directive += std::to_string(va_arg(ap, int));
        p++;
      } else {
        while (*p >= '0' && *p <= '9')
          directive += *p++;
      }
    }
    std::string len;
    while (*p && strchr("hlLqjzt", *p))
      len += *p++;
    // If the format ends inside a directive, p stays on the terminator so that the loop stops, and
    // the default case prints the unfinished piece.
    char conv = *p ? *p++ : '\0';
    char buf[128];
    switch (conv) {
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o':
      case 'c': {
        std::string s = directive;
        // Each branch must take an argument of exactly the size that was passed, or every later
        // argument would be read from the wrong place. Types shorter than int arrive promoted to
        // int.
        if (len == "hh" || len == "h" || len.empty()) {
          s += len;  // the C library narrows h and hh as the kernel does
          s += conv;
          snprintf(buf, sizeof(buf), s.c_str(), va_arg(ap, int));
        } else if (len == "l" || len == "z" || len == "t" || len == "j") {
          // z, t and j share the branch of l, which relies on a 64-bit Linux host, where these
          // types are as wide as long.
          s += "l";
          s += conv;
          snprintf(buf, sizeof(buf), s.c_str(), va_arg(ap, long));
        } else {
          // What remains, such as ll, L and q, is read as long long.
          s += "ll";
          s += conv;
          snprintf(buf, sizeof(buf), s.c_str(), va_arg(ap, long long));
        }
        out += buf;
        break;
      }
      case 's': {
        const char* str = va_arg(ap, const char*);
        std::string s = directive + "s";
        // One string conversion yields at most 4095 characters.
        std::string tmp(4096, '\0');
        int n = snprintf(tmp.data(), tmp.size(), s.c_str(), str ? str : "(null)");
        // snprintf returns the length the full text would have needed, so it is clamped to what
        // the buffer holds. A negative result, meaning failure, adds nothing.
        tmp.resize(n > 0 ? std::min<size_t>(n, tmp.size() - 1) : 0);
        out += tmp;
        break;
      }
      // The letters after %p belong to the conversion, so each branch must move p past those it
      // handles, or they would be printed as text.
      case 'p': {
        void* ptr = va_arg(ap, void*);
        if (*p == 'e') {
          p++;
          // The pointer carries an error number: one made from -EINVAL prints as "-EINVAL", while
          // a value without a name, such as -4000, prints as that number.
          long v = (long)ptr;
          const char* n = errname((int)v);
          if (n)
            out += std::string(v < 0 ? "-" : "") + n;
          else
            out += std::to_string(v);
        } else if (p[0] == 'O' && p[1] == 'F') {
          p += 2;
          auto* np = static_cast<const struct device_node*>(ptr);
          // With n or P one field of the node is printed; otherwise node_path builds the whole
          // path. A null node prints "(null)" in each form.
          if (*p == 'n') {
            p++;
            out += np ? np->name : "(null)";
          } else if (*p == 'P') {
            p++;
            out += np ? np->full_name : "(null)";
          } else {
            out += np ? node_path(np) : "(null)";
          }
        } else if (*p == 'R' || *p == 'r') {
          p++;
          if (ptr)
            put_resource(out, static_cast<const struct resource*>(ptr));
        } else if (*p == 'h') {
          p++;
          char sep = ' ';
          // The letter picks the separator: for the bytes 1, 2 and 3, %*ph gives "01 02 03", %*phC
          // "01:02:03", %*phD "01-02-03" and %*phN "010203".
          if (*p == 'C' || *p == 'D' || *p == 'N') {
            sep = *p == 'C' ? ':' : *p == 'D' ? '-' : '\0';
            p++;
          }
          int n = has_star_width ? star_width : 1;
          auto* bytes = static_cast<const unsigned char*>(ptr);
          // A dump stops at 64 bytes however large the width is.
          for (int i = 0; i < n && i < 64; i++) {
            if (i && sep)
              out += sep;
            snprintf(buf, sizeof(buf), "%02x", bytes[i]);
            out += buf;
          }
        } else if (*p == 'V') {
          p++;
          auto* vaf = static_cast<const va_format*>(ptr);
          // The nested message goes through the same formatter, so kernel forms work inside it
          // too. As the inner call copies the list, the same va_format can be printed again.
          out += vformat(vaf->fmt, *vaf->va);
        } else {
          while (*p && isalnum((unsigned char)*p))
            p++;  // %px, %pK, %pS and others: the plain pointer
          snprintf(buf, sizeof(buf), "%p", ptr);
          out += buf;
        }
        break;
      }
      default:
        out.append(spec_start, p);
        break;
    }
  }
  va_end(ap);
  return out;
}

std::string format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string s = vformat(fmt, ap);
  va_end(ap);
  return s;
}

void dev_vlog(const struct device* dev, int level, const char* fmt, va_list ap) {
  log_message(dev, level, vformat(fmt, ap));
}

}  // namespace hk

extern "C" {

// The level has to be parsed first, since that moves fmt past the marks. The returned length is
// therefore that of the text without them.
int vprintk(const char* fmt, va_list args) {
  int level = hk::parse_level(fmt);
  std::string text = hk::vformat(fmt, args);
  hk::log_message(nullptr, level, text);
  return (int)text.size();
}

int printk(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vprintk(fmt, ap);
  va_end(ap);
  return n;
}

int hk_printk_debug(const char* fmt, ...) {
  // Tested before any formatting, so that a debug message nobody keeps costs next to nothing. It
  // counts as 0 characters.
  if (!hk::log_keeps_debug())
    return 0;
  va_list ap;
  va_start(ap, fmt);
  int n = vprintk(fmt, ap);
  va_end(ap);
  return n;
}

// A variadic function cannot hand its arguments on to another one directly, so each generated
// function opens its own va_list for dev_vlog. The level is fixed by the function: marks inside
// fmt are not parsed here, unlike in printk.
#define HK_DEV_LEVEL(fn, lvl)                                  \
  void fn(const struct device* dev, const char* fmt, ...) {    \
    va_list ap;                                                \
    va_start(ap, fmt);                                         \
    hk::dev_vlog(dev, lvl, fmt, ap);                           \
    va_end(ap);                                                \
  }

HK_DEV_LEVEL(_dev_emerg, LOGLEVEL_EMERG)
HK_DEV_LEVEL(_dev_alert, LOGLEVEL_ALERT)
HK_DEV_LEVEL(_dev_crit, LOGLEVEL_CRIT)
HK_DEV_LEVEL(_dev_err, LOGLEVEL_ERR)
HK_DEV_LEVEL(_dev_warn, LOGLEVEL_WARNING)
HK_DEV_LEVEL(_dev_notice, LOGLEVEL_NOTICE)
HK_DEV_LEVEL(_dev_info, LOGLEVEL_INFO)

void hk_dev_dbg(const struct device* dev, const char* fmt, ...) {
  if (!hk::log_keeps_debug())
    return;
  va_list ap;
  va_start(ap, fmt);
  hk::dev_vlog(dev, LOGLEVEL_DEBUG, fmt, ap);
  va_end(ap);
}

// The level comes as a separate string of marks. parse_level moves just this function's copy of
// the pointer, and without a mark the level passed on is -1.
void dev_printk(const char* level, const struct device* dev, const char* fmt, ...) {
  int lvl = hk::parse_level(level);
  va_list ap;
  va_start(ap, fmt);
  hk::dev_vlog(dev, lvl, fmt, ap);
  va_end(ap);
}

// Returns err unchanged, so that a probe can log and fail in one return statement.
int dev_err_probe(const struct device* dev, int err, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string text = hk::vformat(fmt, ap);
  va_end(ap);
  // As the 5.10 kernel: "error <name>: <message>" at error level; a
  // deferral is only a debug message.
  const char* n = hk::errname(err);
  // For -EINVAL and the text "no clock" the logged line is "error -EINVAL: no clock". An error
  // without a name appears as its number.
  std::string e = n ? std::string(err < 0 ? "-" : "") + n : std::to_string(err);
  if (err != -EPROBE_DEFER)
    hk::log_message(dev, LOGLEVEL_ERR, "error " + e + ": " + text);
  else if (hk::log_keeps_debug())
    hk::log_message(dev, LOGLEVEL_DEBUG, "error " + e + ": " + text);
  return err;
}

// Returns 1 when the caller may print and 0 when it should stay quiet. An interval of 0 switches
// the limit off. With a burst of 2, the first two calls in a window get 1 and the third gets 0 and
// raises missed; the first call after the window reports "1 callbacks suppressed" and gets 1
// again.
int ___ratelimit(struct ratelimit_state* rs, const char* func) {
  static std::mutex m;
  if (!rs->interval)
    return 1;
  // The kernel gives up rather than spin when the state is busy.
  std::unique_lock<std::mutex> g(m, std::try_to_lock);
  // The mutex is shared by all states, so a call can also be refused because another state is
  // being updated. Such a refusal is not counted in missed.
  if (!g.owns_lock())
    return 0;
  // A begin of 0 stands for a window that has not started yet.
  if (!rs->begin)
    rs->begin = jiffies;
  int ret;
  if (time_is_before_jiffies(rs->begin + rs->interval)) {
    // With RATELIMIT_MSG_ON_RELEASE set, nothing is logged here and missed keeps adding up across
    // windows.
    if (rs->missed && !(rs->flags & RATELIMIT_MSG_ON_RELEASE)) {
      hk::log_message(nullptr, LOGLEVEL_WARNING,
                      hk::format("%s: %d callbacks suppressed\n", func, rs->missed));
      rs->missed = 0;
    }
    rs->begin = jiffies;
    rs->printed = 0;
  }
  // Reached with the counters already renewed if the window had ended. A burst of 0 refuses every
  // call that gets this far.
  if (rs->burst && rs->burst > rs->printed) {
    rs->printed++;
    ret = 1;
  } else {
    rs->missed++;
    ret = 0;
  }
  return ret;
}

}  // extern "C"
