#include "base/exceptions.h"
#include "base/int_conversion.h"

#include <gtest/gtest.h>

struct ConversionCase {
    const char* text;
    bool valid;
    std::int32_t value;
};

class IntConversion : public testing::TestWithParam<ConversionCase> {};

TEST_P(IntConversion, FollowsTheRules) {
    const ConversionCase& c = GetParam();
    if (c.valid) {
        EXPECT_EQ(strToInt(c.text), c.value) << c.text;
    } else {
        try {
            strToInt(c.text);
            FAIL() << "accepted '" << c.text << "'";
        } catch (const EConvertError& error) {
            EXPECT_EQ(std::string(error.what()),
                      std::string("'") + c.text + "' is not a valid integer value");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, IntConversion,
    testing::Values(ConversionCase{"21", true, 21}, ConversionCase{" 10", true, 10},
                    ConversionCase{"   -3", true, -3}, ConversionCase{"+7", true, 7},
                    ConversionCase{"0", true, 0}, ConversionCase{"$1F", true, 31},
                    ConversionCase{"x1f", true, 31}, ConversionCase{"X10", true, 16},
                    ConversionCase{"0x10", true, 16}, ConversionCase{"0XfF", true, 255},
                    ConversionCase{"-$10", true, -16}, ConversionCase{"2147483647", true, 2147483647},
                    ConversionCase{"-2147483648", true, INT32_MIN},
                    ConversionCase{"$7FFFFFFF", true, 2147483647},
                    ConversionCase{"2147483648", false, 0}, ConversionCase{"-2147483649", false, 0},
                    ConversionCase{"$80000000", false, 0}, ConversionCase{"", false, 0},
                    ConversionCase{"  ", false, 0}, ConversionCase{"10 ", false, 0},
                    ConversionCase{"ten", false, 0}, ConversionCase{"1a", false, 0},
                    ConversionCase{"-", false, 0}, ConversionCase{"$", false, 0},
                    ConversionCase{"0x", false, 0}, ConversionCase{"$G", false, 0},
                    ConversionCase{"--1", false, 0}, ConversionCase{"\t5", false, 0},
                    ConversionCase{"1.5", false, 0}, ConversionCase{"99999999999999999999", false, 0}),
    [](const testing::TestParamInfo<ConversionCase>& info) {
        return "case" + std::to_string(info.index);
    });
