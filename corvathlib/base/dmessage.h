// Diagnostic messages: the one routine through which every module reports.
//
// A message's class alone decides what happens to it: whether it is
// remembered, logged, written to standard error, shown through the alert hook,
// and whether the program then exits or aborts. The module knows nothing of
// the user interface; the application plugs its alert dialog into a hook.
//
// Single-threaded: the tables and dmessage_buf are used from the application's
// one thread only. Composing into dmessage_buf and calling dmessage form one
// step that no other message may interrupt.
#ifndef OSTRAVUE_DMESSAGE_H
#define OSTRAVUE_DMESSAGE_H

#include <cstdio>

// Message classes; a lower value is more severe.
enum DMsgClass {
  DMCassert = 0,     // a broken internal invariant
  DMCmemory = 1,     // an allocation failed
  DMCsystem = 2,     // an operating-system call failed
  DMCparameter = 3,  // a caller passed something unusable
  DMCresource = 4,   // a needed file, window or resource is missing
  DMCdata = 5,       // stored or read data is malformed
  DMCinput = 6,      // the user asked for something impossible
  DMCwarning = 7,    // something was repaired or skipped
  DMCinfo = 8,       // progress and bookkeeping
  DMCtrace = 9,      // fine-grained progress
  DMCnerr = 10       // nothing reported; messages of this class are ignored
};

enum { DMC_NCLASSES = 11 };

// Action bits; each class's action set is the sum of its bits.
enum {
  DMFrecord = 1,  // keep a private copy as the class's last message
  DMFlog = 2,     // write a line to the log stream, if one is open
  DMFstderr = 4,  // write the same line to standard error
  DMFalert = 8,   // hand the text to the alert hook, if one is set
  DMFexit = 16,   // call the exit hook with status 1, if one is set
  DMFabort = 32   // call the abort hook, if one is set
};

enum { DMESSAGE_BUFSIZ = 256 };

extern const char *const dmessage_class_name[DMC_NCLASSES];
extern const int dmessage_class_flags[DMC_NCLASSES];
extern int dmessage_class_done[DMC_NCLASSES];
extern const char *dmessage_record[DMC_NCLASSES];
extern DMsgClass dmessage_last_class;
extern FILE *dmessage_logfp;
// Classes at least as severe as this one are also written to standard error,
// whatever their action bits say (a command-line tool shows its warnings this
// way). DMCnerr, the default, adds nothing to the class table.
extern DMsgClass dmessage_stderr_quietest;
extern int (*dmessage_alert)(const char *msg);
extern void (*dmessage_exit)(int status);
extern void (*dmessage_abort)();
extern char dmessage_buf[DMESSAGE_BUFSIZ];

// Delivers msg as class cls. file and line say where it was raised (the base
// name of the source file); a null file selects the short line form. A null
// or empty msg stands for "(missing message)". Returns the action bits that
// were carried out, also stored in dmessage_class_done[cls]; 0 for DMCnerr.
int dmessage(DMsgClass cls, const char *msg, const char *file, int line);

// Formats into dmessage_buf with bounded formatting and returns the buffer.
// A text longer than the buffer keeps its beginning and ends in "...".
const char *dmessage_fmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The usual call: report from the current source file and line.
#define DMESSAGE(cls, msg) dmessage((cls), (msg), __FILE_NAME__, __LINE__)
#define DMESSAGEF(cls, ...) dmessage((cls), dmessage_fmt(__VA_ARGS__), __FILE_NAME__, __LINE__)

// Internal consistency check: reports "assertion failed ! (expr)" as DMCassert,
// which ends the program unless the abort hook has been replaced.
#define DASSERT(expr)                                                                 \
  ((expr) ? (void)0                                                                   \
          : (void)dmessage(DMCassert, dmessage_fmt("assertion failed ! (%s)", #expr), \
                           __FILE_NAME__, __LINE__))

#endif
