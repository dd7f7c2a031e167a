// OLE Automation dates, the form in which the music application hands out dates and our database
// files store them: a double counting days since 1899-12-30 00:00 in local time, its fraction being
// the time of day. Before that day the whole part counts backwards but the fraction still counts
// forwards from midnight (-1.25 is 1899-12-29 06:00). The calendar is the proleptic Gregorian one.
// Here: conversion to and from calendar fields and system time, and the short "date time" text
// that the backup list and the viewer show.
// Thread affinity: any thread. The user's formats are read from the environment once per process.
#pragma once

#include <chrono>
#include <string>

namespace lyra {

// A local calendar date and time of day, to the millisecond.
struct TLocalDateTime {
    int Year = 1899;  // 100 to 9999
    int Month = 12;   // 1 to 12
    int Day = 30;     // 1 to the length of the month
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;

    friend bool operator==(const TLocalDateTime&, const TLocalDateTime&) = default;
};

// The range of OLE dates with a calendar meaning: 0100-01-01 00:00 to 9999-12-31 23:59:59.999.
// On the first day the time of day counts forwards from -657434, so its end lies below that.
inline constexpr double kMinOleDate = -657434.99999999;
inline constexpr double kMaxOleDate = 2958465.99999999;

// The OLE date of a calendar time. Throws EInvalidArgument for a field outside its range.
[[nodiscard]] double EncodeOleDate(const TLocalDateTime& dateTime);

// The calendar time of an OLE date, rounded to the millisecond. Throws EInvalidArgument for a
// value that is not a number or lies outside kMinOleDate..kMaxOleDate.
[[nodiscard]] TLocalDateTime DecodeOleDate(double oleDate);

// The OLE date of a moment, in the local time zone of this process.
[[nodiscard]] double OleDateFromTimePoint(std::chrono::system_clock::time_point moment);
// The moment of a local OLE date. A local time that a clock change skipped or repeated is
// resolved as mktime() does. Throws EInvalidArgument as DecodeOleDate does.
[[nodiscard]] std::chrono::system_clock::time_point TimePointFromOleDate(double oleDate);
// The OLE date of now.
[[nodiscard]] double OleDateNow();

// How a date and time are written: strftime patterns for the short date and the short time
// (hours and minutes). The defaults are those of English (United States).
struct TDateFormat {
    std::string ShortDate = "%m/%d/%Y";
    std::string ShortTime = "%I:%M %p";

    // The user's formats (LC_ALL, LC_TIME, LANG): the locale's date format and its time format
    // without seconds, read once per process.
    [[nodiscard]] static const TDateFormat& FromUserLocale();
};

// The date in the short date format, one space, and the time of day in the short time format, as
// UTF-8. Names of months and day halves come from the user's locale. The empty text for a value
// that DecodeOleDate refuses (such values come from files, and a view must never fail on them).
[[nodiscard]] std::string FormatOleDate(double oleDate, const TDateFormat& format);
[[nodiscard]] std::string FormatOleDate(double oleDate);

// The date as ISO 8601 with the offset from UTC that the local time zone had then:
// "2026-12-15T16:25:46+01:00", to the second. The stored value is local time: a time that a
// clock change skipped is moved as mktime() moves it, and a date whose local offset is not in
// whole minutes (local mean time, before time zones) is given in UTC ("...Z"). The empty text for
// a value that DecodeOleDate refuses, as FormatOleDate.
[[nodiscard]] std::string FormatOleDateIso(double oleDate);

}  // namespace lyra
