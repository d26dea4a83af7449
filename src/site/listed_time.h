#pragma once
// What a listing's time text tells of when a file last changed: the tick it
// names (a second for MLSD's "modify", a minute for LIST's "Mon DD HH:MM" and
// the DOS form, a day for LIST's "Mon DD YYYY") and a moment by which that
// tick has surely ended. A change made later within the same tick leaves the
// text as it was, so content seen before the tick's end proves nothing of the
// file's final content in that tick (a "racily clean" mark).

#include <cstdint>
#include <optional>
#include <string_view>

struct ListedTick {
    std::int64_t length = 0; // seconds
    // Seconds since the epoch, on our clock, by which the tick has ended
    // whatever the server's time zone (LIST and DOS times are the server's
    // local time, which it never names) and allowing for a server clock that
    // runs a few minutes behind ours; MLSD times are UTC.
    std::int64_t surelyEnded = 0;
};

// A server clock this far behind ours is still allowed for.
inline constexpr std::int64_t serverClockAllowance = 5 * 60;
// The westmost time zone: a local time lags UTC by at most this.
inline constexpr std::int64_t zoneLagAllowance = 12 * 3600;

// nullopt for a text of no known form. now (seconds since the epoch) gives
// the year of a LIST date that names none: the latest year that does not put
// the date more than a day after now.
std::optional<ListedTick> listedTick(std::string_view text, std::int64_t now);
