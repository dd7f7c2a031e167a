#include <cmath>
#include <filesystem>
#include <limits>
#include <time.h>

#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "text/Error.h"
#include "text/OleDate.h"

namespace lyra {
namespace {

TLocalDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                  int millisecond = 0) {
    return {year, month, day, hour, minute, second, millisecond};
}

// Sets the process's time zone for the life of the object.
class TScopedTimeZone {
public:
    explicit TScopedTimeZone(const std::string& zone) : FEnv{{"TZ", zone}} { ::tzset(); }

private:
    // Members die in reverse order: TZ is put back first, then the library is told.
    struct TTzReset {
        ~TTzReset() { ::tzset(); }
    } FReset;
    test::TScopedEnv FEnv;
};

TEST(OleDate, KnownDatesBothWays) {
    struct TCase {
        double OleDate;
        TLocalDateTime DateTime;
    };
    const TCase cases[] = {
        {0, At(1899, 12, 30)},
        {1, At(1899, 12, 31)},
        {2.5, At(1900, 1, 1, 12)},
        {61, At(1900, 3, 1)},          // no 29 February 1900 in the Gregorian calendar
        {-1.25, At(1899, 12, 29, 6)},  // before the epoch the time of day still counts forward
        {-1.75, At(1899, 12, 29, 18)},
        {25569, At(1970, 1, 1)},
        {36526, At(2000, 1, 1)},
        {45351 + (18.5 / 24), At(2024, 2, 29, 18, 30)},
        {-657434, At(100, 1, 1)},
        {2958465, At(9999, 12, 31)},
        {2958465 + 86399.999 / 86400, At(9999, 12, 31, 23, 59, 59, 999)},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(DecodeOleDate(c.OleDate), c.DateTime) << c.OleDate;
        EXPECT_NEAR(EncodeOleDate(c.DateTime), c.OleDate, 1e-9) << c.OleDate;
    }
}

TEST(OleDate, RoundsToTheMillisecondAndCarriesIntoTheNextDay) {
    EXPECT_EQ(DecodeOleDate(1.0 / 86400 / 1000 * 0.4), At(1899, 12, 30));
    EXPECT_EQ(DecodeOleDate(0.999999999999), At(1899, 12, 31));
    EXPECT_EQ(DecodeOleDate(-1.999999999999), At(1899, 12, 30));
    EXPECT_EQ(DecodeOleDate(EncodeOleDate(At(2023, 7, 14, 9, 8, 7, 6))),
              At(2023, 7, 14, 9, 8, 7, 6));
}

TEST(OleDate, RefusesWhatNoCalendarHolds) {
    const TLocalDateTime invalid[] = {
        At(99, 12, 31),
        At(10000, 1, 1),
        At(2023, 0, 1),
        At(2023, 13, 1),
        At(2023, 2, 29),
        At(1900, 2, 29),
        At(2023, 4, 31),
        At(2023, 1, 1, 24),
        At(2023, 1, 1, 0, 60),
        At(2023, 1, 1, 0, 0, 60),
        At(2023, 1, 1, 0, 0, 0, 1000),
        At(2023, 1, 0),
    };
    for (const TLocalDateTime& value : invalid) {
        EXPECT_THROW((void)EncodeOleDate(value), EInvalidArgument)
            << value.Year << '-' << value.Month << '-' << value.Day;
    }
    EXPECT_NO_THROW((void)EncodeOleDate(At(2024, 2, 29)));
    EXPECT_NO_THROW((void)EncodeOleDate(At(2000, 2, 29)));
    for (const double value :
         {kMinOleDate - 1, kMaxOleDate + 1, 1e300, std::numeric_limits<double>::quiet_NaN(),
          std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW((void)DecodeOleDate(value), EInvalidArgument) << value;
    }
}

TEST(OleDate, ConvertsMomentsInTheLocalTimeZone) {
    using namespace std::chrono;
    const auto moment = system_clock::from_time_t(1'700'000'000) + milliseconds(250);
    {
        TScopedTimeZone utc("UTC0");
        // 2023-11-14 22:13:20.250 UTC
        EXPECT_EQ(DecodeOleDate(OleDateFromTimePoint(moment)), At(2023, 11, 14, 22, 13, 20, 250));
        EXPECT_EQ(TimePointFromOleDate(OleDateFromTimePoint(moment)), moment);
        EXPECT_EQ(OleDateFromTimePoint(system_clock::from_time_t(0)), 25569.0);
    }
    {
        TScopedTimeZone paris("CET-1CEST,M3.5.0,M10.5.0/3");
        EXPECT_EQ(DecodeOleDate(OleDateFromTimePoint(moment)), At(2023, 11, 14, 23, 13, 20, 250));
        EXPECT_EQ(TimePointFromOleDate(OleDateFromTimePoint(moment)), moment);
        // Summer time: two hours ahead of UTC.
        const auto summer = system_clock::from_time_t(1'690'000'000);  // 2023-07-22 04:26:40 UTC
        EXPECT_EQ(DecodeOleDate(OleDateFromTimePoint(summer)), At(2023, 7, 22, 6, 26, 40));
        // Past 2038 (a 32-bit clock's end) and past 3000 alike.
        const auto later = system_clock::from_time_t(2'224'721'600);  // 2040-07-01 02:13:20 UTC
        EXPECT_EQ(DecodeOleDate(OleDateFromTimePoint(later)), At(2040, 7, 1, 4, 13, 20));
        EXPECT_EQ(TimePointFromOleDate(EncodeOleDate(At(2040, 7, 1, 4, 13, 20))), later);
        EXPECT_EQ(TimePointFromOleDate(EncodeOleDate(At(3001, 1, 1, 1))),
                  system_clock::from_time_t(32'535'216'000));  // 3001-01-01 00:00 UTC
    }
    const double now = OleDateNow();
    EXPECT_GT(now, 45000.0);  // after 2023
    EXPECT_LT(now, 80000.0);
}

TEST(OleDate, FormatsIso8601WithTheOffsetOfTheTime) {
    struct TCase {
        const char* Zone;
        TLocalDateTime DateTime;
        const char* Text;
    };
    const TCase cases[] = {
        {"UTC0", At(2024, 2, 29, 18, 30, 59, 900), "2024-02-29T18:30:59+00:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", At(2024, 2, 29, 18, 30), "2024-02-29T18:30:00+01:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", At(2024, 7, 1, 12), "2024-07-01T12:00:00+02:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", At(2040, 10, 28, 1, 30), "2040-10-28T01:30:00+02:00"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", At(2040, 10, 28, 3, 30), "2040-10-28T03:30:00+01:00"},
        // A time that the spring change skipped is read as mktime() reads it.
        {"CET-1CEST,M3.5.0,M10.5.0/3", At(2024, 3, 31, 2, 30), "2024-03-31T03:30:00+02:00"},
        {"EST5EDT,M3.2.0,M11.1.0", At(2024, 3, 10, 2, 30), "2024-03-10T03:30:00-04:00"},
        {"NST3:30NDT,M3.2.0,M11.1.0", At(2024, 1, 15, 8, 5), "2024-01-15T08:05:00-03:30"},
        // South of the equator summer spans the new year; days of the year as rules.
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", At(2041, 1, 2, 12), "2041-01-02T12:00:00+11:00"},
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", At(2041, 6, 2, 12), "2041-06-02T12:00:00+10:00"},
        {"<+0330>-3:30<+0430>,J79/24,J263/24", At(2021, 3, 21, 12), "2021-03-21T12:00:00+04:30"},
        {"<+0330>-3:30<+0430>,J79/24,J263/24", At(2021, 9, 22, 12), "2021-09-22T12:00:00+03:30"},
        {"UTC0", At(1899, 12, 30), "1899-12-30T00:00:00+00:00"},
        {"UTC0", At(9999, 12, 31, 23, 59, 59), "9999-12-31T23:59:59+00:00"},
    };
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Text);
        TScopedTimeZone zone(test.Zone);
        EXPECT_EQ(FormatOleDateIso(EncodeOleDate(test.DateTime)), test.Text);
    }
    // Values no calendar holds: nothing, as the short format.
    EXPECT_EQ(FormatOleDateIso(1e300), "");
    EXPECT_EQ(FormatOleDateIso(std::numeric_limits<double>::quiet_NaN()), "");
    // Before time zones, Paris kept its local mean time (9 min 21 s ahead of UTC): no offset in
    // whole minutes, so the moment is given in UTC.
#ifndef _WIN32
    if (std::filesystem::exists("/usr/share/zoneinfo/Europe/Paris")) {
        TScopedTimeZone paris("Europe/Paris");
        EXPECT_EQ(FormatOleDateIso(EncodeOleDate(At(1890, 6, 1, 12))), "1890-06-01T11:50:39Z");
    }
#endif
}

TEST(OleDate, FormatsShortDateAndShortTime) {
    const TDateFormat english;  // month/day/year, 12-hour clock
    const TDateFormat iso{"%Y-%m-%d", "%H:%M"};
    EXPECT_EQ(FormatOleDate(45351 + (18.5 / 24), iso), "2024-02-29 18:30");
    EXPECT_EQ(FormatOleDate(45351 + (18.5 / 24) + 59.4 / 86400, iso), "2024-02-29 18:30");
    EXPECT_EQ(FormatOleDate(0, iso), "1899-12-30 00:00");
    EXPECT_EQ(FormatOleDate(-1.25, iso), "1899-12-29 06:00");
    EXPECT_EQ(FormatOleDate(36526.25, english).substr(0, 16), "01/01/2000 06:00");
    // Values no calendar holds come from damaged files: shown as nothing, never an error.
    EXPECT_EQ(FormatOleDate(1e300, iso), "");
    EXPECT_EQ(FormatOleDate(std::numeric_limits<double>::quiet_NaN(), iso), "");
    // The user's own formats: a date, a space, hours and minutes without seconds.
    const TDateFormat& user = TDateFormat::FromUserLocale();
    EXPECT_FALSE(user.ShortDate.empty());
    EXPECT_EQ(user.ShortTime.find("%S"), std::string::npos) << user.ShortTime;
    EXPECT_NE(user.ShortTime.find("%M"), std::string::npos) << user.ShortTime;
    EXPECT_FALSE(FormatOleDate(36526.25).empty());
}

}  // namespace
}  // namespace lyra
