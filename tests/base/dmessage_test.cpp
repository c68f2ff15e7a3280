/*
 * Checks which actions a message of each class sets off: keeping a record, logging, echoing to
 * standard error, alerting, exiting and aborting. The module works through global hooks and state,
 * so the fixture puts counting fakes in place of the alert, exit and abort hooks before each test
 * and sets the real or empty ones afterwards. That lets a test send a fatal message and go on to
 * inspect the return value, the records, the log and the captured standard error. Logging stays
 * off until a test points dmessage_logfp at the fixture's temporary file.
 */
#include "base/dmessage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Test doubles for the hooks; each test starts from a known module state.
int alert_calls, alert_result, exit_calls, exit_status, abort_calls;
std::string alert_text;

// The return value tells the module whether the alert was shown. With alert_result at 0 the alert
// does not count as done, though the call is still counted here.
int FakeAlert(const char *msg) {
  ++alert_calls;
  alert_text = msg;
  return alert_result;
}
void FakeExit(int status) {
  ++exit_calls;
  exit_status = status;
}
void FakeAbort() {
  ++abort_calls;
}

class DMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alert_calls = exit_calls = abort_calls = 0;
    exit_status = -1;
    alert_result = 1;
    alert_text.clear();
    saved_stderr_ = stderr;
    dmessage_alert = FakeAlert;
    dmessage_exit = FakeExit;
    dmessage_abort = FakeAbort;
    dmessage_last_class = DMCnerr;
    log_ = tmpfile();
    ASSERT_NE(log_, nullptr);
  }
  void TearDown() override {
    // The module's log pointer is cleared before the file is closed, so no later message can write
    // to a closed stream.
    dmessage_logfp = nullptr;
    if (log_) fclose(log_);
    dmessage_alert = nullptr;
    dmessage_exit = exit;
    dmessage_abort = abort;
    dmessage_last_class = DMCnerr;
  }
  // Reads the whole log from the start. The flush and rewind are needed to switch the stream from
  // writing to reading; reading on to end of file lets the next message be written after the old
  // text, so a test may call this more than once.
  std::string LogText() {
    fflush(log_);
    rewind(log_);
    std::string s;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, log_)) > 0) s.append(buf, n);
    return s;
  }
  FILE *log_ = nullptr;
  FILE *saved_stderr_ = nullptr;
};

TEST_F(DMessageTest, EachClassCarriesOutItsActions) {
  dmessage_logfp = log_;
  struct Case {
    DMsgClass cls;
    // The result is a sum of bits for the actions carried out: 1 recorded, 2 logged, 4 standard
    // error, 8 alert, 16 exit, 32 abort. An assert gives 1 + 2 + 4 + 8 + 32 = 47, a memory message
    // 1 + 2 + 4 + 8 + 16 = 31.
    int result;
    int alerts, exits, aborts;
  } cases[] = {
      {DMCassert, 47, 1, 0, 1},    {DMCmemory, 31, 1, 1, 0},   {DMCsystem, 15, 1, 0, 0},
      {DMCparameter, 15, 1, 0, 0}, {DMCresource, 15, 1, 0, 0}, {DMCdata, 15, 1, 0, 0},
      {DMCinput, 15, 1, 0, 0},     {DMCwarning, 3, 0, 0, 0},   {DMCinfo, 3, 0, 0, 0},
      {DMCtrace, 1, 0, 0, 0},      {DMCnerr, 0, 0, 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(dmessage_class_name[c.cls]);
    alert_calls = exit_calls = abort_calls = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(dmessage(c.cls, "text", "f.cpp", 7), c.result);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(dmessage_class_done[c.cls], c.result);
    EXPECT_EQ(alert_calls, c.alerts);
    EXPECT_EQ(exit_calls, c.exits);
    EXPECT_EQ(abort_calls, c.aborts);
  }
  EXPECT_EQ(exit_status, 1);
}

TEST_F(DMessageTest, NerrChangesNothing) {
  dmessage(DMCdata, "before", "f.cpp", 1);
  const char *rec = dmessage_record[DMCdata];
  dmessage_last_class = DMCnerr;
  EXPECT_EQ(dmessage(DMCnerr, "ignored", "f.cpp", 2), 0);
  EXPECT_EQ(dmessage_last_class, DMCnerr);
  // Comparing pointers rather than text shows that the record was not even replaced by an equal
  // copy.
  EXPECT_EQ(dmessage_record[DMCdata], rec);
  EXPECT_EQ(dmessage_record[DMCnerr], nullptr);
}

TEST_F(DMessageTest, MissingTextIsReplaced) {
  dmessage_logfp = log_;
  testing::internal::CaptureStderr();
  dmessage(DMCdata, nullptr, "f.cpp", 3);
  // An empty text is treated like a null one, and a null file name drops the whole "file:line:"
  // prefix, whatever the line number.
  dmessage(DMCsystem, "", nullptr, 0);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_STREQ(dmessage_record[DMCdata], "(missing message)");
  EXPECT_EQ(alert_text, "(missing message)");
  EXPECT_EQ(LogText(), "f.cpp:3:data: (missing message)\nsystem: (missing message)\n");
  EXPECT_EQ(err, "f.cpp:3:data: (missing message)\nsystem: (missing message)\n");
}

TEST_F(DMessageTest, WarningIsRecordedAndLoggedOnlyWhenLogOpen) {
  EXPECT_EQ(dmessage(DMCwarning, "w1", "a.cpp", 10), 1);
  dmessage_logfp = log_;
  EXPECT_EQ(dmessage(DMCwarning, "w2", "a.cpp", 11), 3);
  EXPECT_EQ(LogText(), "a.cpp:11:warning: w2\n");
  dmessage(DMCinfo, "short form", nullptr, 99);
  EXPECT_EQ(LogText(), "a.cpp:11:warning: w2\ninfo: short form\n");
}

TEST_F(DMessageTest, RecordIsAPrivateCopyReplacedPerClass) {
  char text[] = "first";
  dmessage(DMCinfo, text, "f.cpp", 1);
  dmessage(DMCtrace, "other class", "f.cpp", 1);
  strcpy(text, "XXXXX");  // the caller's buffer changes; the record must not
  EXPECT_STREQ(dmessage_record[DMCinfo], "first");
  dmessage(DMCinfo, "second", "f.cpp", 2);
  EXPECT_STREQ(dmessage_record[DMCinfo], "second");
  EXPECT_STREQ(dmessage_record[DMCtrace], "other class");
  // Passing the recorded text back in is safe, also where it is logged
  // after the old copy is replaced.
  dmessage_logfp = log_;
  dmessage(DMCinfo, dmessage_record[DMCinfo], "f.cpp", 3);
  EXPECT_STREQ(dmessage_record[DMCinfo], "second");
  EXPECT_EQ(LogText(), "f.cpp:3:info: second\n");
}

TEST_F(DMessageTest, QuietestEchoedClassReachesStandardError) {
  struct Case {
    DMsgClass quietest;
    const char *err;
  };
  const Case cases[] = {
      {DMCnerr, ""},
      {DMCwarning, "f.cpp:1:warning: w\n"},
      {DMCinfo, "f.cpp:1:warning: w\nf.cpp:2:info: i\n"},
  };
  for (const Case &c : cases) {
    dmessage_stderr_quietest = c.quietest;
    testing::internal::CaptureStderr();
    dmessage(DMCwarning, "w", "f.cpp", 1);
    dmessage(DMCinfo, "i", "f.cpp", 2);
    dmessage(DMCtrace, "t", "f.cpp", 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.quietest;
  }
  // The fixture does not reset this setting, so the test does it itself. Left at DMCinfo, it would
  // add the standard error bit to warnings in later tests, for example 5 instead of 1.
  dmessage_stderr_quietest = DMCnerr;
}

TEST_F(DMessageTest, LastClassOnlyMovesTowardsAssert) {
  testing::internal::CaptureStderr();
  dmessage(DMCdata, "d", "f.cpp", 1);
  dmessage(DMCinfo, "i", "f.cpp", 2);
  EXPECT_EQ(dmessage_last_class, DMCdata);
  dmessage(DMCsystem, "s", "f.cpp", 3);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(dmessage_last_class, DMCsystem);
}

TEST_F(DMessageTest, MemoryWithoutExitHookReturns) {
  dmessage_logfp = log_;
  dmessage_exit = nullptr;
  testing::internal::CaptureStderr();
  // This is the full 31 of a memory message less 16 for the exit that could not be made.
  EXPECT_EQ(dmessage(DMCmemory, "Out of memory in NewField", "f.cpp", 1), 15);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(dmessage_class_done[DMCmemory] & DMFexit, 0);
}

TEST_F(DMessageTest, UnshownAlertAndMissingHooksAreLeftOut) {
  alert_result = 0;
  testing::internal::CaptureStderr();
  // Only the record (1) and standard error (4) remain. The assert below also gives 5, there
  // because the alert and abort hooks are null.
  EXPECT_EQ(dmessage(DMCinput, "No records selected", "f.cpp", 1), 5);  // no log, alert refused
  dmessage_alert = nullptr;
  dmessage_abort = nullptr;
  EXPECT_EQ(dmessage(DMCassert, "assertion failed ! (x)", "f.cpp", 2), 5);
  testing::internal::GetCapturedStderr();
}

TEST_F(DMessageTest, FormattedTextIsCutToTheBuffer) {
  std::string path(1000, 'p');
  const char *msg = dmessage_fmt("Cannot open %s for reading", path.c_str());
  // The text lives in one shared buffer, so msg is valid only until the next dmessage_fmt call;
  // all checks on it come before that call.
  EXPECT_EQ(msg, dmessage_buf);
  EXPECT_EQ(strlen(msg), DMESSAGE_BUFSIZ - 1u);
  EXPECT_EQ(std::string(msg).substr(0, 12), "Cannot open ");
  EXPECT_EQ(std::string(msg).substr(DMESSAGE_BUFSIZ - 4), "...");
  EXPECT_STREQ(dmessage_fmt("%d files", 3), "3 files");
}

TEST_F(DMessageTest, AssertMacroReportsTheExpression) {
  testing::internal::CaptureStderr();
  int two = 2;
  // The fake abort returns, so execution carries on after the failed assertion and the report can
  // be examined.
  DASSERT(two == 3);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(abort_calls, 1);
  EXPECT_STREQ(dmessage_record[DMCassert], "assertion failed ! (two == 3)");
  EXPECT_NE(err.find("dmessage_test.cpp:"), std::string::npos);
  DASSERT(two == 2);
  EXPECT_EQ(abort_calls, 1);
}

}  // namespace
