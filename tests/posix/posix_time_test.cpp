// Time stamps kept exactly through a repair: the stamp the check reads
// and sets again gives back the host's own time, whatever a DOS date can
// hold; the virus's mark taken off changes the year by 100 and nothing
// else, computed on the host's time.
#include "host/posix/posix_time.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace velk::posix {
namespace {

// The zone for one test, put back at its end.
class Zone {
 public:
  explicit Zone(const char* name) {
    if (const char* was = std::getenv("TZ")) saved_ = was;
    ::setenv("TZ", name, 1);
    ::tzset();
  }
  ~Zone() {
    if (saved_.empty()) {
      ::unsetenv("TZ");
    } else {
      ::setenv("TZ", saved_.c_str(), 1);
    }
    ::tzset();
  }

 private:
  std::string saved_;
};

PackedTime Lowered(PackedTime stamp) {
  DateTime t = UnpackTime(stamp);
  t.year = static_cast<std::uint16_t>(t.year - 100);
  return PackTime(t);
}

TEST(HostStamps, ReadAndSetAgainKeepTheExactTime) {
  if (::access("/usr/share/zoneinfo/Europe/Berlin", R_OK) != 0) {
    GTEST_SKIP() << "no zone data";
  }
  const Zone berlin("Europe/Berlin");
  struct Row {
    const char* what;
    timespec time;
    bool marked;    // the repair takes the virus's mark off
    time_t wanted;  // the seconds after the repair
  };
  const Row rows[] = {
      {"nanoseconds, an odd second", {820497601, 123456789}, false, 820497601},
      {"1975, before DOS dates", {170000000, 5}, false, 170000000},
      {"1969, before the epoch", {-100000, 0}, false, -100000},
      {"2150, past DOS dates", {5702182496, 9}, false, 5702182496},
      // 2021-10-31 02:30 in Berlin, first in summer time, then again in
      // winter time.
      {"the first of a repeated hour", {1635640200, 1}, false, 1635640200},
      {"the second of a repeated hour", {1635643800, 2}, false, 1635643800},
      // The mark: the year 100 lower, the rest as it was.
      {"2080 marked", {3486710400, 7}, true, 330950400},
      {"2150 marked", {5702182496, 500000000}, true, 2546508896},
      {"2099 marked, in summer time", {4086590400, 3}, true, 930830400},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const PackedTime read = PackHostTime(row.time.tv_sec);
    const PackedTime set = row.marked ? Lowered(read) : read;
    const timespec back = HostTimeFor(set, read, row.time);
    EXPECT_EQ(back.tv_sec, row.wanted);
    EXPECT_EQ(back.tv_nsec, row.time.tv_nsec);
  }
  // A stamp that is neither is the local time it names.
  const PackedTime other = PackTime({1995, 7, 14, 12, 30, 10});
  EXPECT_EQ(HostTimeFor(other, PackHostTime(820497601), {820497601, 1}).tv_sec,
            HostTimeOf(other).tv_sec);
  EXPECT_EQ(HostTimeFor(other, std::nullopt, {820497601, 1}).tv_nsec, 0);
}

TEST(HostStamps, YearsEarlierKeepsTheWallClock) {
  if (::access("/usr/share/zoneinfo/Europe/Berlin", R_OK) != 0) {
    GTEST_SKIP() << "no zone data";
  }
  const Zone berlin("Europe/Berlin");
  // 2096-10-28 02:30 Berlin, first (summer) and then winter time; 1996's
  // change came on 1996-10-27, so 1996-10-28 02:30 is winter time.
  tm first{};
  first.tm_year = 2096 - 1900;
  first.tm_mon = 9;
  first.tm_mday = 28;
  first.tm_hour = 2;
  first.tm_min = 30;
  first.tm_isdst = 1;
  const time_t seconds = ::mktime(&first);
  const timespec earlier = YearsEarlier({seconds, 42}, 100);
  tm back{};
  ::localtime_r(&earlier.tv_sec, &back);
  EXPECT_EQ(back.tm_year, 1996 - 1900);
  EXPECT_EQ(back.tm_mon, 9);
  EXPECT_EQ(back.tm_mday, 28);
  EXPECT_EQ(back.tm_hour, 2);
  EXPECT_EQ(back.tm_min, 30);
  EXPECT_EQ(earlier.tv_nsec, 42);
}

}  // namespace
}  // namespace velk::posix
