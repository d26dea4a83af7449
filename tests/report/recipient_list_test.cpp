/*
 * Checks three recipient helpers. parseRecipientList splits a comma-separated field into name and
 * address pairs in order. headerForm renders one pair back as header text. hasControlCharacter
 * flags text that holds control bytes. The header test also parses a rendered form back, which
 * ties the renderer to the parser.
 */
#include "report/recipient_list.h"

#include <gtest/gtest.h>

// One parameter row holds the raw field text and the recipients it must yield, in order. An empty
// vector means no usable recipient was typed.
struct RecipientCase {
    const char* text;
    std::vector<Recipient> expected;
};

class RecipientListParsing : public testing::TestWithParam<RecipientCase> {};

TEST_P(RecipientListParsing, ReadsEveryPieceInOrder) {
    // Streaming the text into the assertion names the input row when a comparison fails.
    EXPECT_EQ(parseRecipientList(GetParam().text), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, RecipientListParsing,
    testing::Values(
        // "Send Email To" + "," + an empty "CC": the trailing piece is dropped.
        RecipientCase{"admin@example.com,", {{"", "admin@example.com"}}}, RecipientCase{"", {}},
        RecipientCase{" , ,, ", {}},
        RecipientCase{"a@example.com, b@example.com,c@example.com",
                      {{"", "a@example.com"}, {"", "b@example.com"}, {"", "c@example.com"}}},
        RecipientCase{"  \tpadded@example.com \t ,", {{"", "padded@example.com"}}},
        RecipientCase{"Web Admin <admin@example.com>", {{"Web Admin", "admin@example.com"}}},
        RecipientCase{"<bare@example.com>", {{"", "bare@example.com"}}},
        RecipientCase{"admin@example.com (Web Admin)", {{"Web Admin", "admin@example.com"}}},
        // A comma inside double quotes does not split.
        RecipientCase{"\"Doe, John\" <john@example.com>, jane@example.com",
                      {{"Doe, John", "john@example.com"}, {"", "jane@example.com"}}},
        RecipientCase{"\"Say \\\"hi\\\", <x>\" <quoted@example.com>",
                      {{"Say \"hi\", <x>", "quoted@example.com"}}},
        RecipientCase{"one@example.com,Two <two@example.com>,three@example.com (Three)",
                      {{"", "one@example.com"},
                       {"Two", "two@example.com"},
                       {"Three", "three@example.com"}}}));

TEST(RecipientHeaderForm, QuotesNamesWithSpecialCharacters) {
    EXPECT_EQ(headerForm({"", "a@example.com"}), "a@example.com");
    EXPECT_EQ(headerForm({"Web Admin", "a@example.com"}), "Web Admin <a@example.com>");
    // A name holding a comma or a double quote is wrapped in double quotes, and each inner quote
    // gets a backslash. A plain name such as Web Admin stays bare.
    EXPECT_EQ(headerForm({"Doe, John", "a@example.com"}), "\"Doe, John\" <a@example.com>");
    EXPECT_EQ(headerForm({"Say \"hi\"", "a@example.com"}), "\"Say \\\"hi\\\"\" <a@example.com>");
    // A header form read back gives the same recipient.
    const Recipient tricky{"Say \"hi\", <x>", "q@example.com"};
    // The tricky name holds a quote, a comma and angle brackets, each of which the parser treats
    // specially outside quotes.
    EXPECT_EQ(parseRecipientList(headerForm(tricky)), std::vector<Recipient>{tricky});
}

TEST(RecipientControlCharacters, FindsLineBreaksAndOtherControls) {
    EXPECT_FALSE(hasControlCharacter("Web Admin <admin@example.com>"));
    // The bytes of a multibyte UTF-8 name are not taken for control characters.
    EXPECT_FALSE(hasControlCharacter("J\xc3\xb6rg <j@example.com>"));
    for (const char* text : {"a\r", "a\nb", "\tb", "a\x7f", "a\x01"})
        EXPECT_TRUE(hasControlCharacter(text)) << text;
    // The explicit length of 3 keeps the embedded NUL inside the view. Built from a plain C
    // string, the view would end before the NUL and never see it.
    EXPECT_TRUE(hasControlCharacter(std::string_view("a\0b", 3)));
}
