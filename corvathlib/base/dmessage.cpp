#include "base/dmessage.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

const char *const dmessage_class_name[DMC_NCLASSES] = {"assert",   "memory", "system", "parameter",
                                                       "resource", "data",   "input",  "warning",
                                                       "info",     "trace",  "none"};

const int dmessage_class_flags[DMC_NCLASSES] = {47, 31, 15, 15, 15, 15, 15, 3, 3, 1, 0};

int dmessage_class_done[DMC_NCLASSES];
const char *dmessage_record[DMC_NCLASSES];
DMsgClass dmessage_last_class = DMCnerr;
FILE *dmessage_logfp = nullptr;
DMsgClass dmessage_stderr_quietest = DMCnerr;
int (*dmessage_alert)(const char *) = nullptr;
void (*dmessage_exit)(int) = exit;
void (*dmessage_abort)() = abort;
char dmessage_buf[DMESSAGE_BUFSIZ];

// Private copies that dmessage_record points to, one per class DMCassert ..
// DMCtrace. Invariant: each is either null or the only heap copy of its
// class's latest message; it is freed only when the next one replaces it.
static char *record_copy[DMCnerr];

const char *dmessage_fmt(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(dmessage_buf, sizeof dmessage_buf, fmt, ap);
  va_end(ap);
  if (n < 0) {
    dmessage_buf[0] = '\0';
  } else if (static_cast<size_t>(n) >= sizeof dmessage_buf) {
    // Cut: keep the beginning (where the message says what happened) and
    // mark the cut so the reader knows the text is incomplete.
    memcpy(dmessage_buf + sizeof dmessage_buf - 4, "...", 4);
  }
  return dmessage_buf;
}

static bool write_line(FILE *fp, const char *msg, const char *file, int line, const char *word) {
  if (file)
    fprintf(fp, "%s:%d:%s: %s\n", file, line, word, msg);
  else
    fprintf(fp, "%s: %s\n", word, msg);
  return fflush(fp) == 0;
}

int dmessage(DMsgClass cls, const char *msg, const char *file, int line) {
  // Anything at or past DMCnerr (including values outside the enumeration)
  // is "no class" and is ignored.
  if (static_cast<unsigned>(cls) >= static_cast<unsigned>(DMCnerr)) return 0;
  if (!msg || !*msg) msg = "(missing message)";
  if (static_cast<unsigned>(cls) < static_cast<unsigned>(dmessage_last_class))
    dmessage_last_class = cls;

  int todo = dmessage_class_flags[cls];
  const char *word = dmessage_class_name[cls];

  if (todo & DMFrecord) {
    // Copy before freeing: the caller may be passing the recorded text back.
    size_t n = strlen(msg) + 1;
    char *copy = static_cast<char *>(malloc(n));
    if (copy) {
      memcpy(copy, msg, n);
      free(record_copy[cls]);
      record_copy[cls] = copy;
      dmessage_record[cls] = copy;
      msg = copy;  // msg may have been the copy just freed
    } else {
      // Out of memory: point at the caller's text; the old copy stays owned
      // (and alive, should the caller's text be that very copy).
      dmessage_record[cls] = msg;
    }
    todo &= ~DMFrecord;
  }
  if ((todo & DMFlog) && dmessage_logfp) {
    if (write_line(dmessage_logfp, msg, file, line, word)) todo &= ~DMFlog;
  }
  if (todo & DMFstderr) {
    if (write_line(stderr, msg, file, line, word)) todo &= ~DMFstderr;
  } else if (dmessage_stderr_quietest != DMCnerr && cls <= dmessage_stderr_quietest) {
    write_line(stderr, msg, file, line, word);
  }
  if ((todo & DMFalert) && dmessage_alert) {
    if (dmessage_alert(msg)) todo &= ~DMFalert;
  }
  if ((todo & DMFexit) && dmessage_exit) {
    dmessage_exit(1);
    todo &= ~DMFexit;
  }
  if ((todo & DMFabort) && dmessage_abort) {
    dmessage_abort();
    todo &= ~DMFabort;
  }
  return dmessage_class_done[cls] = dmessage_class_flags[cls] & ~todo;
}
