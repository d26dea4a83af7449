// The tick a listing's time names, and when it has surely ended, for each
// form servers send: MLSD's UTC "modify", LIST's two Unix forms (the year of
// "Mon DD HH:MM" guessed from now) and the DOS form.
#include "site/listed_time.h"

#include <gmock/gmock.h>

namespace {

constexpr std::int64_t minute = 60;
constexpr std::int64_t day = 86400;
constexpr std::int64_t local = zoneLagAllowance + serverClockAllowance;

struct TickCase {
    const char* text;
    std::int64_t now;
    std::int64_t start; // the tick's start read as UTC
    std::int64_t length;
    bool utc;
};

TEST(ListedTime, TellsTheTickOfEachFormAndWhenItSurelyEnded) {
    const TickCase cases[] = {
        {"20240601100530", 0, 1717236330, 1, true},
        {"20240601100530.250", 0, 1717236330, 1, true},
        // No year: the latest that does not lie more than a day ahead of now.
        {"Dec 16 23:41", 1736467200 /* 10 Jan 2025 */, 1734392460, minute, false},
        {"Dec 16 23:41", 1734350400 /* 16 Dec 2024, noon */, 1734392460, minute, false},
        {"Dec 16 23:41", 1717200000 /* 1 Jun 2024 */, 1702770060, minute, false},
        {"Jan  1 00:30", 1735675200 /* 31 Dec 2024, 20:00 */, 1735691400, minute, false},
        {"Feb 29 08:00", 1741564800 /* 10 Mar 2025: 2024 the last leap year */, 1709193600, minute,
         false},
        {"Mar 5 2019", 0, 1551744000, day, false},
        {"01-31-24 09:15PM", 0, 1706735700, minute, false},
        {"01-31-24 12:15AM", 0, 1706660100, minute, false},
        {"01-31-2024 12:05PM", 0, 1706702700, minute, false},
        {"07-04-99 01:00PM", 0, 931093200, minute, false},
        {"01-31-24 21:15", 0, 1706735700, minute, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto tick = listedTick(c.text, c.now);
        ASSERT_TRUE(tick);
        EXPECT_EQ(tick->length, c.length);
        EXPECT_EQ(tick->surelyEnded, c.start + c.length + (c.utc ? serverClockAllowance : local));
    }
}

// A text of no known form names no tick: its file is never trusted on it.
TEST(ListedTime, NamesNoTickForTextsOfNoKnownForm) {
    for (const char* text :
         {"yesterday", "2024-06-01 10:05", "20241301000000", "2024060110053", "20240601100530.x",
          "Foo 16 23:41", "Dec 32 23:41", "Dec 16 24:00", "Dec 16 23:4", "01-31-24 13:15PM",
          "13-01-24 09:15PM", "01-31-202 09:15PM", "Dec 16 23:41 extra"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(listedTick(text, 1736467200));
    }
}

} // namespace
