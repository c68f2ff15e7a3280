// The web album page writer: one HTML page for a list of records, with a
// JPEG image per record in the folder "img" beside the page, optionally
// linked to a larger JPEG or to the record's own file, and chosen metadata.
//
// The page, in the order it is written (texts escaped for their place and
// image references URL-encoded, webtext.h):
//
//   <! Web page created by Ostravue >
//   <HTML>
//   <HEAD>
//   <META charset="utf-8">
//   <TITLE>title</TITLE>                    only with a title
//   </HEAD>
//   <BODY bgcolor=#C8C8C8>
//
//   <H1>title</H1>                          only with a title
//   ... one fragment per record (ImageLink), each followed by Info ...
//
//   <P>
//   <i>Page created DATE</i></P>            when today's date formats
//   </BODY>
//   </HTML>
//
// A record's fragment, for the file F with the name part N (before the last
// "."), in one of three forms:
//   no linked image   <IMG src="img/i_N.jpg" alt="N" align="top">, then F
//                     (linked to the placed source file with linkorig);
//   the source file   <A href="img/F"><IMG ...>F</A> when linkorig is set
//                     and rendering would not change the file;
//   a linked image    <A href="img/l_N.jpg"><IMG ...></A>, then F (linked
//                     to the placed source file with linkorig).
//
// Files: nothing is written outside the page and its image folder. Names
// in the folder are single components made from the record's file name
// (WebSafeComponent), each image written under a temporary name and renamed
// into place; the page itself is written whole at Close under a temporary
// name beside it and renamed over the chosen file, so a failed or
// interrupted export never leaves a half page.
#ifndef OSTRAVUE_WEBAUTHOR_H
#define OSTRAVUE_WEBAUTHOR_H

#include <cstdint>
#include <string>

#include "db/dbrecord.h"
#include "image/pimage.h"

// Metadata lines after each image, in the order they are written.
enum {
  WAItitle = 1,
  WAIcaption = 4,
  WAIdate = 2,
  WAIsubject = 8,
  WAIowner = 16,
  WAIkeywords = 32,
  WAIcomments = 64,
  WAIsize = 128,
  WAIformat = 256,
  WAIlength = 512,
  WAIsource = 1024,
  WAIexposure = 2048
};

class WebAlbumAuthor {
 public:
  // Sets the defaults and, with a file name, opens the page (Open).
  explicit WebAlbumAuthor(const char *fn = nullptr, const char *tl = nullptr);
  // Closes an open page.
  ~WebAlbumAuthor();
  WebAlbumAuthor(const WebAlbumAuthor &) = delete;
  WebAlbumAuthor &operator=(const WebAlbumAuthor &) = delete;

  bool Ready() const { return fd_ >= 0; }
  // Closes any open page; opens fn, makes the image folder (0777, an
  // existing one is used as it is) and writes the head with the title tl
  // (null counts as empty). False with "Cannot open file '%s' for writing"
  // (DMCresource) when the page or the folder cannot be made.
  bool Open(const char *fn, const char *tl);
  // Renders and writes the record's images and its fragment; false (the
  // page then lacks the fragment) when the image cannot be loaded, rendered
  // or written.
  bool ImageLink(const DBRecord &rec);
  // Writes the record's metadata lines (infflags).
  void Info(const DBRecord &rec);
  // Writes the foot and puts the page in place; true when no page was open
  // or everything was written.
  bool Close();
  // Drops an open page unwritten: the chosen file stays as it was (the
  // image folder and any images written stay too).
  void Abandon();

  // The path of the image folder, and of the page while it is open.
  const std::string &ImageDir() const { return imgdir_; }
  const std::string &PageName() const { return fname_; }

  int iwidth = 300, iheight = 300;  // box of the inline image
  // Box of the linked image; negative: none; 0: the picture's full size.
  int lwidth = 900, lheight = 900;
  bool linkorig = false;  // also place and link the record's own file
  int pem;                // exposure mode of the renders (ExpMode* bits)
  uint8_t bgRGB[3] = {200, 200, 200};
  int qual = 80;
  int infflags = WAItitle | WAIdate | WAIcaption;
  // The album whose captions the caption lines show ("" for none).
  std::string album;

 private:
  bool WriteJPEG(const std::string &path, const _ImgStruct &img);
  bool Place(const std::string &dst, const char *src);
  void Put(const std::string &s) { page_ += s; }

  std::string fname_, imgdir_, tmpname_;
  std::string page_;  // the page's text until Close writes it
  int fd_ = -1;       // the temporary page file
};

#endif
