// Radiance picture headers: text lines up to an empty line. The first line
// is usually "#?" and the name of the writing program; "FORMAT=" names the
// pixel encoding.
#ifndef OSTRAVUE_RADHEADER_H
#define OSTRAVUE_RADHEADER_H

#include <cstdio>

extern const char HDRSTR[];  // "#?"
extern const char FMTSTR[];  // "FORMAT="

// Room for the word that headidval and formatval copy out: longer words are
// cut to HEADWORD_MAX - 1 characters.
constexpr int HEADWORD_MAX = 32;

// Longest piece of a header line handed to a callback; longer lines arrive
// as several pieces.
constexpr int HEADLINE_MAX = 510;

void newheader(const char *s, FILE *fp);
// 1 when s begins with "#?"; r (HEADWORD_MAX chars) receives the word after it.
int headidval(char *r, const char *s);
int isheadid(const char *s);
// 1 when s is "FORMAT=" followed by a word; r (HEADWORD_MAX chars) receives it.
int formatval(char *r, const char *s);
int isformat(const char *s);
void fputformat(const char *s, FILE *fp);

// Callback for each header line (with its newline, NUL-terminated); a
// negative result stops the reading.
typedef int (*headline_f)(char *line, void *p);

// Reads header lines up to and including the empty line that ends the
// header, passing each other line to f (when non-null). 0 at the empty line;
// -1 at end of file or when f returns a negative value. The tail of a long
// line is never mistaken for the empty line.
int getheader(FILE *fp, headline_f f, void *p);

#endif
