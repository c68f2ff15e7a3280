#include "image/formats/radiance/radheader.h"

#include <cctype>
#include <cstring>

const char HDRSTR[] = "#?";
const char FMTSTR[] = "FORMAT=";

void newheader(const char *s, FILE *fp) {
  fputs(HDRSTR, fp);
  fputs(s, fp);
  putc('\n', fp);
}

// Copies the word starting at s (up to white space) into r, cut to fit.
static void copyWord(char *r, const char *s) {
  int n = 0;
  while (s[n] && !isspace(static_cast<unsigned char>(s[n])) && n < HEADWORD_MAX - 1) {
    r[n] = s[n];
    n++;
  }
  r[n] = '\0';
}

int headidval(char *r, const char *s) {
  if (strncmp(s, HDRSTR, sizeof HDRSTR - 1)) return 0;
  if (r) copyWord(r, s + sizeof HDRSTR - 1);
  return 1;
}

int isheadid(const char *s) {
  return headidval(nullptr, s);
}

int formatval(char *r, const char *s) {
  if (strncmp(s, FMTSTR, sizeof FMTSTR - 1)) return 0;
  s += sizeof FMTSTR - 1;
  while (isspace(static_cast<unsigned char>(*s))) s++;
  if (!*s) return 0;
  if (r) copyWord(r, s);
  return 1;
}

int isformat(const char *s) {
  return formatval(nullptr, s);
}

void fputformat(const char *s, FILE *fp) {
  fputs(FMTSTR, fp);
  fputs(s, fp);
  putc('\n', fp);
}

int getheader(FILE *fp, headline_f f, void *p) {
  char buf[HEADLINE_MAX + 1];
  bool midline = false;  // the previous piece did not end its line
  for (;;) {
    int n = 0, c = EOF;
    while (n < HEADLINE_MAX && (c = getc(fp)) != EOF) {
      buf[n++] = static_cast<char>(c);
      if (c == '\n') break;
    }
    if (n == 0) return -1;  // end of file
    buf[n] = '\0';
    const bool ends = buf[n - 1] == '\n';
    if (ends && n == 1) {
      if (!midline) return 0;
      // The newline of a line that filled the previous piece exactly: it
      // ends that line, not the header.
      midline = false;
      continue;
    }
    midline = !ends;
    if (f && f(buf, p) < 0) return -1;
  }
}
