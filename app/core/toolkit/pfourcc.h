// Four-character codes: commands, dialog answers, control signatures and file
// types are unsigned 32-bit values of four characters, the first character in
// the most significant byte.
#ifndef OSTRAVUE_PFOURCC_H
#define OSTRAVUE_PFOURCC_H

#include <cstdint>
#include <string>

typedef uint32_t PCode;

constexpr PCode FourCC(const char (&s)[5]) {
  return (PCode(uint8_t(s[0])) << 24) | (PCode(uint8_t(s[1])) << 16) | (PCode(uint8_t(s[2])) << 8) |
         PCode(uint8_t(s[3]));
}

// The code of a text of exactly four characters; 0 otherwise.
inline PCode FourCC(const std::string &s) {
  if (s.size() != 4) return 0;
  return (PCode(uint8_t(s[0])) << 24) | (PCode(uint8_t(s[1])) << 16) | (PCode(uint8_t(s[2])) << 8) |
         PCode(uint8_t(s[3]));
}

inline std::string FourCCText(PCode c) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = char((c >> (24 - 8 * i)) & 0xff);
  return s;
}

// The dialog answers: OK, Cancel, and the third button of a confirmation.
constexpr PCode kAnswerOK = FourCC("ok  ");
constexpr PCode kAnswerCancel = FourCC("not!");
constexpr PCode kAnswerOther = FourCC("othr");

// Event handler results.
enum PEventStatus { PEShandled = 0, PESnotHandled = -9874, PESuserCanceled = -128 };

#endif
