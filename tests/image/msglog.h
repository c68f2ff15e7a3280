// Captures the diagnostic messages raised while it lives, and keeps the
// exit hook from ending the test program on a memory report.
#ifndef OSTRAVUE_TESTS_IMAGE_MSGLOG_H
#define OSTRAVUE_TESTS_IMAGE_MSGLOG_H

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/dmessage.h"

class MsgLog {
 public:
  struct Msg {
    std::string cls;   // class word
    std::string text;  // message text
  };

  MsgLog() {
    saved_fp_ = dmessage_logfp;
    saved_exit_ = dmessage_exit;
    saved_alert_ = dmessage_alert;
    fp_ = open_memstream(&buf_, &len_);
    dmessage_logfp = fp_;
    dmessage_exit = [](int) {};
    dmessage_alert = nullptr;
  }
  ~MsgLog() {
    dmessage_logfp = saved_fp_;
    dmessage_exit = saved_exit_;
    dmessage_alert = saved_alert_;
    fclose(fp_);
    free(buf_);
  }
  MsgLog(const MsgLog &) = delete;
  MsgLog &operator=(const MsgLog &) = delete;

  // Lines "file:line:class: text" written since construction or Clear.
  std::vector<Msg> Messages() {
    fflush(fp_);
    std::vector<Msg> out;
    std::string all(buf_ ? buf_ : "", len_);
    size_t pos = 0;
    while (pos < all.size()) {
      size_t nl = all.find('\n', pos);
      if (nl == std::string::npos) nl = all.size();
      const std::string line = all.substr(pos, nl - pos);
      pos = nl + 1;
      const size_t c1 = line.find(':');
      const size_t c2 = c1 == std::string::npos ? c1 : line.find(':', c1 + 1);
      const size_t c3 = c2 == std::string::npos ? c2 : line.find(": ", c2 + 1);
      if (c3 == std::string::npos) continue;
      out.push_back({line.substr(c2 + 1, c3 - c2 - 1), line.substr(c3 + 2)});
    }
    return out;
  }
  void Clear() {
    fclose(fp_);
    free(buf_);
    buf_ = nullptr;
    len_ = 0;
    fp_ = open_memstream(&buf_, &len_);
    dmessage_logfp = fp_;
  }
  // Texts of all captured messages, in order.
  std::vector<std::string> Texts() {
    std::vector<std::string> t;
    for (const Msg &m : Messages()) t.push_back(m.text);
    return t;
  }

 private:
  FILE *fp_ = nullptr;
  char *buf_ = nullptr;
  size_t len_ = 0;
  FILE *saved_fp_;
  void (*saved_exit_)(int);
  int (*saved_alert_)(const char *);
};

#endif
