#include "base/system_error.h"

#include <cerrno>
#include <gtest/gtest.h>

TEST(SystemErrorText, GivesTheSystemTextTrimmed) {
    EXPECT_EQ(systemErrorText(ENOENT), "No such file or directory");
    EXPECT_EQ(systemErrorText(0), "Success");
    for (int code : {0, EACCES, ENOENT, ECONNREFUSED, 9999}) {
        const std::string text = systemErrorText(code);
        ASSERT_FALSE(text.empty());
        EXPECT_LE(text.size(), 255u);
        const char last = text.back();
        EXPECT_TRUE(last != '.' && last != ' ' && last != '\n' && last != '\r') << text;
    }
}
