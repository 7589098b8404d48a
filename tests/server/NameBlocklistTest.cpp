#include "NameBlocklist.h"

#include <gtest/gtest.h>

#include <string>

using namespace duplora::scores;

namespace {

// Names in Windows-1252, as the service checks them.
struct Case {
    const char *name;
    bool blocked;
};

} // namespace

TEST(NameBlocklist, foldsCaseAndUmlautsAndMatchesWholeWordsOrTheWholeName)
{
    NameBlocklist list;
    list.replace("# Kommentar\n"
                 "\n"
                 "  Ärger\r\n"
                 "hans wurst\n"
                 "Mist\n"
                 "stra\xC3\x9F" "e\n");  // UTF-8 "straße"
    EXPECT_EQ(list.size(), 4u);
    const Case cases[] = {
        {"\xC4rger", true},              // Ärger
        {"AERGER", true},                // the umlaut spelt out, upper case
        {"gro\xDF" "er \xE4rger!", true},  // a whole word within the name
        {"\xC4rgerlich", false},         // part of a longer word
        {"Hans Wurst", true},
        {"Der hans-wurst 2", true},      // the words in a row, any sign between them
        {"Hanswursts", false},
        {"Wurst Hans", false},           // not in their order
        {"M.i.s.t", true},               // the whole name once the signs are out
        {"M i s t e", false},
        {"Strasse", true},               // ß and ss are one
        {"Mistral", false},
        {"Anna", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(list.blocks(c.name), c.blocked) << c.name;
}

TEST(NameBlocklist, anEmptyListOrAReplacedOneBlocksOnlyWhatItHolds)
{
    NameBlocklist list;
    EXPECT_FALSE(list.blocks("Mist"));
    list.replace("Mist\n");
    EXPECT_TRUE(list.blocks("Mist"));
    list.replace("# nichts\n");
    EXPECT_FALSE(list.blocks("Mist"));
}
