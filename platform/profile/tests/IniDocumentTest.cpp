/*
 * Exercises the in-memory INI document through its text alone: documents come from Parse or start
 * empty, are changed by Set, and are judged by Get or by the exact bytes of Print. No file is
 * touched. Printed text is parsed again where it matters, since a value counts as stored only if
 * it survives that round trip.
 */
#include <gtest/gtest.h>

#include "platform/profile/Profile.h"

namespace {

TEST(IniDocumentTest, ValuesReadBackExactlyWhateverTheirSpaces) {
    const std::string values[] = {"",      " ",   "  lead", "trail  ", " both ",
                                  "a=b=c", "[x]", ";no",    "\tTab",   "ümlaut\xff"};
    IniDocument doc;
    for (size_t i = 0; i < std::size(values); ++i)
        ASSERT_TRUE(doc.Set("TX", "K" + std::to_string(i), values[i]));
    // Read through a second document, so the check covers the printed text and not just what Set
    // kept in memory.
    const IniDocument again = IniDocument::Parse(doc.Print());
    for (size_t i = 0; i < std::size(values); ++i)
        EXPECT_EQ(again.Get("TX", "K" + std::to_string(i)), values[i]) << i;
}

TEST(IniDocumentTest, SectionsAndKeysIgnoreAsciiCaseOnly) {
    const IniDocument doc = IniDocument::Parse(
        "[tx]\n"
        "opt_i=1\n"
        "  DIR_0  = /src\n"
        "[\xc4]\n"
        "k=upper\n");
    EXPECT_EQ(doc.Get("TX", "OPT_I"), "1");
    // Spaces around the key are dropped, but the value starts right after the '=', so its leading
    // space stays.
    EXPECT_EQ(doc.Get("Tx", "dir_0"), " /src");
    EXPECT_EQ(doc.Get("\xc4", "K"), "upper");
    EXPECT_EQ(doc.Get("\xe4", "k"), std::nullopt);  // no folding beyond ASCII
    EXPECT_EQ(doc.Get("TX", "k"), std::nullopt);
    EXPECT_EQ(doc.Get("OTHER", "OPT_I"), std::nullopt);
}

TEST(IniDocumentTest, EditsKeepEverythingElseInPlace) {
    const std::string text =
        "; settings\n"
        "[Frame]\n"
        "Size=10\n"
        "\n"
        "[tx]\n"
        "OPT_I=0\n"
        "junk line\n"
        "OPT_S=1\n"
        "\n"
        "# trailing comment\n"
        "[Other]\n"
        "OPT_I=9\n";
    IniDocument doc = IniDocument::Parse(text);
    EXPECT_EQ(doc.Print(), text);
    // The line is rewritten with the caller's spelling of the key, and OPT_I under [Other] must
    // stay 9.
    ASSERT_TRUE(doc.Set("TX", "opt_i", "1"));
    // A new key lands after OPT_S=1, ahead of the blank line and comment that end the section.
    ASSERT_TRUE(doc.Set("TX", "DIR_0", "a b"));
    ASSERT_TRUE(doc.Set("New", "K", "v"));
    EXPECT_EQ(doc.Print(),
              "; settings\n"
              "[Frame]\n"
              "Size=10\n"
              "\n"
              "[tx]\n"
              "opt_i=1\n"
              "junk line\n"
              "OPT_S=1\n"
              "DIR_0=a b\n"
              "\n"
              "# trailing comment\n"
              "[Other]\n"
              "OPT_I=9\n"
              "\n"
              "[New]\n"
              "K=v\n");
}

// Keys added to one section move every later one down: each edit must still
// find and change the line it means, the section repeated further on included.
TEST(IniDocumentTest, EditsInOneSectionLeaveTheOthersFindable) {
    IniDocument doc = IniDocument::Parse("top=0\n[A]\na=1\n[B]\nb=2\n[a]\nlate=3\n");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(doc.Set("A", "n" + std::to_string(i), "x"));
    ASSERT_TRUE(doc.Set("", "top2", "t"));
    ASSERT_TRUE(doc.Set("B", "b", "22"));
    // Only the second [a] holds this key, so it must be changed there, not added to the first [A].
    ASSERT_TRUE(doc.Set("A", "late", "33"));
    ASSERT_TRUE(doc.Set("C", "c", "4"));
    ASSERT_TRUE(doc.Set("C", "d", "5"));
    EXPECT_EQ(doc.Get("A", "a"), "1");
    EXPECT_EQ(doc.Get("", "top2"), "t");
    EXPECT_EQ(doc.Print(),
              "top=0\ntop2=t\n[A]\na=1\nn0=x\nn1=x\nn2=x\n[B]\nb=22\n[a]\nlate=33\n\n"
              "[C]\nc=4\nd=5\n");
    EXPECT_EQ(IniDocument::Parse(doc.Print()).Print(), doc.Print());
}

TEST(IniDocumentTest, RefusesWhatWouldNotReadBack) {
    IniDocument doc = IniDocument::Parse("[TX]\nA=1\n");
    EXPECT_FALSE(doc.Set("TX", "A", "two\nlines"));
    // A trailing CR would be taken for part of a CR LF line end on reading and be lost.
    EXPECT_FALSE(doc.Set("TX", "A", "cr\r"));
    // Printed as "B=C=1", this would read back as key B with value "C=1".
    EXPECT_FALSE(doc.Set("TX", "B=C", "1"));
    EXPECT_FALSE(doc.Set("TX", " B", "1"));
    EXPECT_FALSE(doc.Set("TX", "", "1"));
    EXPECT_FALSE(doc.Set("T]X", "B", "1"));
    EXPECT_EQ(doc.Print(), "[TX]\nA=1\n");
}

TEST(IniDocumentTest, ArbitraryBytesParseWithoutHarm) {
    std::string garbage;
    // 7919 is odd, so the products run through all 256 byte values, 16 times each, NUL and line
    // feed included.
    for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>((i * 7919) % 256));
    garbage += "\n[TX\n=\n[]\n]\n";
    IniDocument doc = IniDocument::Parse(garbage);
    EXPECT_EQ(doc.Get("TX", "OPT_I"), std::nullopt);
    ASSERT_TRUE(doc.Set("TX", "OPT_I", "1"));
    EXPECT_EQ(IniDocument::Parse(doc.Print()).Get("TX", "OPT_I"), "1");
    // CR LF files read as if the CRs were not there.
    EXPECT_EQ(IniDocument::Parse("[TX]\r\nA= x \r\n").Get("TX", "A"), " x ");
}

}  // namespace
