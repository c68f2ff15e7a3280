// The texts of a web album page, each made safe for its place.
//
// Record texts (titles, captions, file names, the album name) are the
// user's, or come from files made elsewhere: they may hold markup, quotes
// or bytes that are not UTF-8. Everything written into the page goes
// through one of these:
//   - element text: "&", "<" and ">" become character references;
//   - attribute values (always written between double quotes): also the
//     double and the single quote;
//   - image references: each byte of a file name outside the URL's
//     unreserved set (letters, digits, "-", ".", "_", "~") is written as
//     "%XX", so that "a b#1.jpg" still names its file and no name can start
//     a scheme, a query or a fragment.
// Bytes that are not well-formed UTF-8 become U+FFFD, so the page is valid
// UTF-8 whatever the records hold.
#ifndef OSTRAVUE_WEBTEXT_H
#define OSTRAVUE_WEBTEXT_H

#include <string>
#include <string_view>

// Appends s to out as element text.
void WebHtmlText(std::string *out, std::string_view s);
// Appends s to out as the value of a double-quoted attribute.
void WebHtmlAttr(std::string *out, std::string_view s);
// Appends the file name s to out as one percent-encoded path segment.
void WebUrlSegment(std::string *out, std::string_view s);

// The name under which a record's file name is stored in the image folder:
// a single path component, whatever the name holds. Every "/" becomes "_",
// and "", "." and ".." become "_", so nothing a record says can reach
// outside the folder.
std::string WebSafeComponent(std::string_view name);

// At most n bytes of s, cut before a UTF-8 sequence rather than inside it.
std::string_view WebCut(std::string_view s, size_t n);

// Inserts line breaks into long text: scanning from the start of the
// current line, the first white-space character more than 50 characters
// (code points) after that start becomes a newline, which starts a new
// line; an existing newline starts one too. Text without such white space
// is left as it is.
void breakLine(char *buf);
void breakLine(std::string *text);

#endif
