/*
 * Checks a sorted set of pooled strings and a timeline that groups dated pictures of one subject
 * into events. Hand-worked cases come first, then random edits compared with a simple reference: a
 * std::set for the strings, a sort-and-cut model for the events. Small helpers flatten either
 * structure into a vector of values, so a whole state is compared at once and the expected value
 * outlives later edits. Most timeline tests express time as seconds from the start of 2005 and
 * turn it into capture date text just before insertion.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "catalog/pstringset.h"
#include "catalog/ptimeline.h"
#include "db/dbstrings.h"

namespace {

// ---------------------------------------------------------------- string sets

std::vector<std::string> Contents(const PStringSet &s) {
  std::vector<std::string> v;
  for (int i = 0; i < s.GetSize(); i++) v.push_back(s[i]);
  return v;
}

TEST(PStringSet, KeepsStringsSortedAndDistinct) {
  PStringSet s;
  EXPECT_TRUE(s.Insert("b"));
  EXPECT_TRUE(s.Insert("a"));
  EXPECT_FALSE(s.Insert("a"));
  EXPECT_FALSE(s.Insert(nullptr));
  EXPECT_EQ(Contents(s), (std::vector<std::string>{"a", "b"}));
  // An index outside the set gives null on either side, and the array itself ends in a null
  // pointer, so it can be walked without the size.
  EXPECT_EQ(s[2], nullptr);
  EXPECT_EQ(s[-1], nullptr);
  EXPECT_EQ(s.GetArray()[2], nullptr);

  // Case-sensitive, signed bytes: upper case and high bytes sort first.
  const char *more[] = {"B", "\xe9t\xe9", "a"};
  // Add counts only the strings that were new: "a" is already present, so three words give 2.
  EXPECT_EQ(s.Add(more, 3), 2);
  EXPECT_EQ(Contents(s), (std::vector<std::string>{"\xe9t\xe9", "B", "a", "b"}));
  EXPECT_EQ(s.Find("B"), 1);
  EXPECT_EQ(s.Find("c"), -1);
  EXPECT_EQ(s.Find(nullptr), -1);

  EXPECT_TRUE(s.Delete("B"));
  EXPECT_FALSE(s.Delete("B"));
  EXPECT_EQ(Contents(s), (std::vector<std::string>{"\xe9t\xe9", "a", "b"}));
  // The terminator moves down with the strings: three are left, so slot 3 must now be null.
  EXPECT_EQ(s.GetArray()[3], nullptr);
  s.Clear();
  EXPECT_EQ(s.GetSize(), 0);
  EXPECT_FALSE(s.InSet("a"));
}

TEST(PStringSet, CopiesAreIndependent) {
  PStringSet a;
  const char *words[] = {"x", "y", "z"};
  a.Add(words, 3);
  PStringSet b(a);
  PStringSet c;
  c.Insert("old");
  c = a;
  // The source is edited only after both copies exist; they must keep "y" and not gain "w".
  a.Delete("y");
  a.Insert("w");
  EXPECT_EQ(Contents(b), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(Contents(c), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_TRUE(c.Insert("y2"));  // a copied set grows as usual
  // Self-assignment must not drop the strings it is about to copy; x, y, y2 and z remain.
  c = c;
  EXPECT_EQ(c.GetSize(), 4);
  PStringSet empty;
  c = empty;
  EXPECT_EQ(c.GetSize(), 0);
  EXPECT_TRUE(c.Insert("again"));
}

// Each holder keeps exactly one pool reference per string and gives it back.
TEST(PStringSet, HoldsOneReferencePerString) {
  // The pool may already hold strings from elsewhere, so the later counts are taken relative to
  // this one.
  const int entries = strpool_entries();
  {
    PStringSet a;
    a.Insert("refcount-probe-word");
    const char *pooled = a[0];
    EXPECT_EQ(strpool_refcount(pooled), 1);
    {
      PStringSet b(a), c;
      c = a;
      // One reference each for a, b and c, although c got its copy by assignment.
      EXPECT_EQ(strpool_refcount(pooled), 3);
    }
    EXPECT_EQ(strpool_refcount(pooled), 1);
    a.Insert("other-probe");
    EXPECT_TRUE(a.Delete("refcount-probe-word"));
    // The deleted word left the pool with its last reference, so only "other-probe" is added to
    // the starting count.
    EXPECT_EQ(strpool_entries(), entries + 1);
  }
  EXPECT_EQ(strpool_entries(), entries);

  PTimeline tl;
  const PTimeline *e = tl.InsertEvent("timeline-probe", "2005:01:01 12:00:00");
  ASSERT_NE(e, nullptr);
  const char *subj = e->GetSubject();
  // This is 59 days after the first picture, so it starts a second event with its own reference to
  // the subject. Two events give 2 references, and the copy below doubles them to 4.
  tl.InsertEvent("timeline-probe", "2005:03:01 12:00:00");
  {
    PTimeline copy(tl);
    EXPECT_EQ(strpool_refcount(subj), 4);
  }
  EXPECT_EQ(strpool_refcount(subj), 2);
  // The strings must go back to the pool here, while tl itself is still alive.
  tl.KillTime();
  EXPECT_EQ(strpool_entries(), entries);
}

// Random insertions and deletions against std::set, across the switch from
// linear lookup to bisection and across array growth.
TEST(PStringSet, MatchesReferenceSetUnderRandomEdits) {
  std::mt19937 rng(7);
  PStringSet s;
  std::set<std::string, bool (*)(const std::string &, const std::string &)> ref(
      [](const std::string &a, const std::string &b) {
        // C strings of signed bytes: the terminator takes part, so a byte
        // above 127 sorts before the end of a shorter string.
        const char *x = a.c_str(), *y = b.c_str();
        while (*x && *x == *y) x++, y++;
        // For "k1" against "k1\xc3" the loop stops at the terminator of the first, and 0 is
        // compared with -61, so the longer string sorts first. The default order of std::string
        // would put it last.
        return static_cast<signed char>(*x) < static_cast<signed char>(*y);
      });
  for (int step = 0; step < 4000; step++) {
    // 300 numbers, with or without the extra byte, give at most 600 words, so repeated insertions
    // and deletions of absent words both occur and the return values are tested either way.
    std::string w = "k" + std::to_string(rng() % 300);
    if (rng() % 3 == 0) w += "\xc3";  // a byte that is negative when signed
    if (rng() % 4 == 0) {
      ASSERT_EQ(s.Delete(w.c_str()), ref.erase(w) == 1) << w;
    } else {
      ASSERT_EQ(s.Insert(w.c_str()), ref.insert(w).second) << w;
    }
    if (step % 97 == 0) {
      ASSERT_EQ(Contents(s), std::vector<std::string>(ref.begin(), ref.end()));
      int i = 0;
      // Find must return the position in sorted order, not merely report that the word is present.
      for (const auto &r : ref) ASSERT_EQ(s.Find(r.c_str()), i++) << r;
      ASSERT_EQ(s.Find("absent"), -1);
    }
  }
}

// ---------------------------------------------------------------- timeline

// Capture date text for t seconds after 2005-01-01 00:00:00.
std::string DateAt(long t) {
  time_t base = 1104537600 + t;  // 2005-01-01 UTC
  struct tm tm;
  // UTC keeps the text independent of the machine's time zone: DateAt(86400) is "2005:01:02
  // 00:00:00".
  gmtime_r(&base, &tm);
  // Six ints of up to 11 characters, five separators and the terminator need at most 72 bytes.
  char buf[80];
  snprintf(buf, sizeof buf, "%04d:%02d:%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
           tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

constexpr long kDay = 86400;
// The widest gap between neighbouring pictures of one event, 172800 seconds; a gap of exactly this
// size still joins.
constexpr long kSlop = 2 * kDay;

// A copy of one timeline node by value, so that expected lists stay usable after the timeline is
// changed or cleared.
struct Event {
  std::string subject, beg, end;
  int count;
  bool operator==(const Event &) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print events when a comparison
// fails.
void PrintTo(const Event &e, std::ostream *os) {
  *os << e.subject << " " << e.beg << " .. " << e.end << " (" << e.count << ")";
}

std::vector<Event> Events(const PTimeline &tl) {
  std::vector<Event> v;
  // The walk starts at FirstEvent rather than at tl, because the timeline's own object need not
  // hold the earliest event.
  for (const PTimeline *e = tl.FirstEvent(); e; e = e->NextEvent())
    v.push_back({e->GetSubject(), e->GetBeginDate(), e->GetEndDate(), e->GetCount()});
  return v;
}

TEST(PTimeline, EmptyTimeline) {
  PTimeline tl;
  EXPECT_EQ(tl.FirstEvent(), nullptr);
  EXPECT_EQ(tl.GetSubject(), nullptr);
  EXPECT_EQ(tl.GetBeginDate(), nullptr);
  EXPECT_EQ(tl.GetEndDate(), nullptr);
  EXPECT_EQ(tl.InsertEvent(nullptr, "2005:01:01 12:00:00"), nullptr);
  EXPECT_EQ(tl.InsertEvent("S", nullptr), nullptr);
  EXPECT_EQ(tl.FirstEvent(), nullptr);
}

TEST(PTimeline, RejectsInvalidDates) {
  const char *bad[] = {"1979:12:31 23:59:59", "2005:13:01 00:00:00", "2005:01:01 24:00:00",
                       "2005:01:01 00:00:0",  "not a date at all!!", ""};
  for (const char *d : bad) {
    PTimeline tl;
    EXPECT_EQ(tl.InsertEvent("S", d), nullptr) << d;
    EXPECT_FALSE(tl.Set("S", d)) << d;
    // Each bad date is also tried against an existing event, which must keep its count of 1 and
    // gain no neighbour.
    tl.InsertEvent("S", "2005:06:01 12:00:00");
    EXPECT_EQ(tl.InsertEvent("S", d), nullptr) << d;
    EXPECT_EQ(Events(tl).size(), 1u) << d;
    EXPECT_EQ(tl.FirstEvent()->GetCount(), 1) << d;
  }
}

TEST(PTimeline, GroupsPicturesIntoEvents) {
  struct Pic {
    const char *subject;
    long t;
  };
  struct Case {
    const char *what;
    std::vector<Pic> pics;
    std::vector<Event> want;
  };
  const long noon = kDay / 2;
  auto D = [](long t) { return DateAt(t); };
  // Expected events are listed by begin time. In the joining case, noon on day 0 and on day 4 are
  // too far apart and form two events; the picture on day 2 is exactly two days from both, which
  // leaves one event of 3.
  const std::vector<Case> cases = {
      {"three consecutive days form one event",
       {{"S", noon}, {"S", kDay + noon}, {"S", 2 * kDay + noon}},
       {{"S", D(noon), D(2 * kDay + noon), 3}}},
      {"exactly two days apart still joins", {{"S", 0}, {"S", kSlop}}, {{"S", D(0), D(kSlop), 2}}},
      {"two days and a second apart does not",
       {{"S", kSlop + 1}, {"S", 0}},
       {{"S", D(0), D(0), 1}, {"S", D(kSlop + 1), D(kSlop + 1), 1}}},
      {"a picture in between joins two events",
       {{"S", noon}, {"S", 4 * kDay + noon}, {"S", 2 * kDay + noon}},
       {{"S", D(noon), D(4 * kDay + noon), 3}}},
      {"subjects on the same day are separate, ordered by first picture",
       {{"T", noon + 60}, {"S", noon}, {"T", noon + 120}},
       {{"S", D(noon), D(noon), 1}, {"T", D(noon + 60), D(noon + 120), 2}}},
      {"a join across another subject's event",
       {{"S", 0}, {"T", 2 * kDay}, {"S", 4 * kDay}, {"S", 2 * kDay}},
       {{"S", D(0), D(4 * kDay), 3}, {"T", D(2 * kDay), D(2 * kDay), 1}}},
      {"an earlier picture moves its event ahead of others",
       {{"T", 2 * kDay}, {"S", 3 * kDay}, {"S", kDay}},
       {{"S", D(kDay), D(3 * kDay), 2}, {"T", D(2 * kDay), D(2 * kDay), 1}}},
      {"a new event before the first",
       {{"S", 10 * kDay}, {"S", 0}},
       {{"S", D(0), D(0), 1}, {"S", D(10 * kDay), D(10 * kDay), 1}}},
  };
  for (const auto &c : cases) {
    PTimeline tl;
    for (const auto &p : c.pics) {
      std::string d = DateAt(p.t);
      // The returned node must be the one that holds the picture after any joining or reordering,
      // which the subject and range checks below rely on.
      const PTimeline *e = tl.InsertEvent(p.subject, d.c_str());
      ASSERT_NE(e, nullptr) << c.what;
      EXPECT_STREQ(e->GetSubject(), p.subject) << c.what;
      EXPECT_TRUE(e->InRange(static_cast<uint32_t>(e->GetBeginTime()))) << c.what;
    }
    EXPECT_EQ(Events(tl), c.want) << c.what;
  }
}

TEST(PTimeline, MergeNextJoinsNeighboursOfOneSubject) {
  PTimeline tl;
  tl.InsertEvent("S", DateAt(0).c_str());
  tl.InsertEvent("S", DateAt(10 * kDay).c_str());
  PTimeline *first = tl.FirstEvent();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->MergeNext(), nullptr);  // too far apart
  EXPECT_EQ(Events(tl).size(), 2u);

  // T is only one day after S, well within the slop, so the subject alone must keep the two apart.
  PTimeline near;
  near.InsertEvent("S", DateAt(0).c_str());
  near.InsertEvent("T", DateAt(kDay).c_str());
  EXPECT_EQ(near.FirstEvent()->MergeNext(), nullptr);  // other subject
  EXPECT_EQ(near.FirstEvent()->NextEvent()->MergePrevious(), nullptr);
  EXPECT_EQ(near.FirstEvent()->NextEvent()->MergeNext(), nullptr);  // no next
}

// The timeline's own object is never deleted, whichever node holds events.
TEST(PTimeline, RootSurvivesMergesAndKillTime) {
  PTimeline tl;
  tl.InsertEvent("S", DateAt(4 * kDay).c_str());  // the root holds this one
  tl.InsertEvent("S", DateAt(0).c_str());         // an allocated node before it
  tl.InsertEvent("S", DateAt(8 * kDay).c_str());
  ASSERT_EQ(Events(tl).size(), 3u);
  // Joins the two earlier events, then the later one: the root holds them.
  EXPECT_EQ(tl.InsertEvent("S", DateAt(2 * kDay).c_str()), &tl);
  // Day 6 is two days from the joined event's end on day 4 and from the event on day 8, so all
  // five pictures end in one event. The surviving node has to be tl, a local object that cannot be
  // freed.
  EXPECT_EQ(tl.InsertEvent("S", DateAt(6 * kDay).c_str()), &tl);
  EXPECT_EQ(Events(tl), (std::vector<Event>{{"S", DateAt(0), DateAt(8 * kDay), 5}}));

  tl.InsertEvent("T", DateAt(20 * kDay).c_str());
  tl.InsertEvent("U", DateAt(30 * kDay).c_str());
  PTimeline *last = tl.FirstEvent()->NextEvent()->NextEvent();
  ASSERT_NE(last, nullptr);
  last->KillTime();  // from an allocated node: the whole list goes
  EXPECT_EQ(tl.FirstEvent(), nullptr);
  // The root must accept events again after the list was cleared through another node.
  EXPECT_NE(tl.InsertEvent("V", DateAt(0).c_str()), nullptr);
  EXPECT_EQ(Events(tl).size(), 1u);
}

TEST(PTimeline, CopiesWholeList) {
  PTimeline a;
  // Out of date order on purpose: the root takes day 3, then gets a node before it and one after,
  // so a copy must follow the list in both directions.
  a.InsertEvent("S", DateAt(3 * kDay).c_str());
  a.InsertEvent("T", DateAt(0).c_str());
  a.InsertEvent("U", DateAt(9 * kDay).c_str());
  PTimeline b(a);
  PTimeline c;
  c.InsertEvent("old", DateAt(0).c_str());
  c = a;
  std::vector<Event> want = Events(a);
  // Clearing the source shows that the copies own their nodes and strings.
  a.KillTime();
  EXPECT_EQ(Events(b), want);
  EXPECT_EQ(Events(c), want);
  // The source is part of the list being replaced, so it must be copied before that list is
  // released, and the whole list must come across, not just the part from this node on.
  c = *c.FirstEvent();  // a node of its own list
  EXPECT_EQ(Events(c), want);
  b.InsertEvent("S", DateAt(4 * kDay).c_str());
  EXPECT_EQ(Events(c), want);
}

// Model: per subject, sort the times and cut where a gap exceeds the slop.
std::vector<std::tuple<long, std::string, long, int>> Clusters(
    const std::vector<std::pair<std::string, long>> &pics) {
  std::map<std::string, std::vector<long>> by;
  for (const auto &p : pics) by[p.first].push_back(p.second);
  std::vector<std::tuple<long, std::string, long, int>> out;
  for (auto &[s, ts] : by) {
    std::sort(ts.begin(), ts.end());
    size_t i = 0;
    while (i < ts.size()) {
      // j advances to the last picture of the cluster that starts at i. Times of 0, 2 and 5 days
      // have gaps of 2 and 3 days, giving a cluster 0..2 with 2 pictures and another 5..5 with 1.
      size_t j = i;
      while (j + 1 < ts.size() && ts[j + 1] - ts[j] <= kSlop) j++;
      out.emplace_back(ts[i], s, ts[j], static_cast<int>(j - i + 1));
      i = j + 1;
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(PTimeline, MatchesClusterModelForRandomPictures) {
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    std::mt19937 rng(seed);
    PTimeline tl;
    std::vector<std::pair<std::string, long>> pics;
    // The text resolves whole seconds, as the model does, so each date maps back to exactly one
    // time.
    std::map<std::string, long> timeOf;  // date text back to model time
    for (int i = 0; i < 600; i++) {
      std::string s(1, static_cast<char>('A' + rng() % 5));
      // Spread over 120 days and five subjects, 50 pictures average some 12 days between
      // neighbours of a subject and 600 about one day, so the run goes from scattered events to
      // heavy joining.
      long t = static_cast<long>(rng() % (120 * kDay));
      if (rng() % 8 == 0 && !pics.empty()) t = pics[rng() % pics.size()].second;  // same instant
      pics.emplace_back(s, t);
      timeOf[DateAt(t)] = t;
      ASSERT_NE(tl.InsertEvent(s.c_str(), DateAt(t).c_str()), nullptr);
      // Compares after every 50th picture, which makes 12 checks per seed.
      if (i % 50 != 49) continue;
      auto want = Clusters(pics);
      std::vector<std::tuple<long, std::string, long, int>> got;
      uint32_t lastBeg = 0;
      for (const PTimeline *e = tl.FirstEvent(); e; e = e->NextEvent()) {
        ASSERT_GE(e->GetBeginTime(), lastBeg) << "events out of order, seed " << seed;
        lastBeg = e->GetBeginTime();
        ASSERT_LE(e->GetBeginTime(), e->GetEndTime());
        // at() throws for a date that was not inserted, so an event's bounds must be dates of real
        // pictures.
        got.emplace_back(timeOf.at(e->GetBeginDate()), e->GetSubject(), timeOf.at(e->GetEndDate()),
                         e->GetCount());
      }
      // Events of different subjects may begin at the same instant, and the model does not say
      // which the timeline puts first. Both sides are therefore sorted, while the loop above has
      // already checked the order by begin time.
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, want) << "seed " << seed << " after " << i + 1 << " pictures";
    }
  }
}

}  // namespace
