// Where the 700-byte bound of a detail may cut it: the search that looks only at the bound's
// last characters must agree with the conversion's own walk from the start, on every input.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "service/whole_character_length.h"

namespace {

using velk::whole_character_length;

constexpr size_t kBound = 700;

// The conversion's own reading, character after character from the first byte.
size_t walked_from_start(const std::string& bytes) {
    size_t end = 0;
    while (end < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[end]);
        const size_t size = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (end + size > bytes.size()) break;
        end += size;
    }
    return end;
}

size_t cut(const std::string& bytes) {
    return whole_character_length(bytes.data(), bytes.size());
}

TEST(WholeCharacterLengthTest, EveryLeadBytePositionBeforeTheBound) {
    // Each lead byte, of each size, placed on each of the last four bytes before the bound,
    // followed by continuation bytes up to the bound.
    const struct {
        unsigned char lead;
        size_t size;
    } leads[] = {{0xC3, 2}, {0xDF, 2}, {0xE2, 3}, {0xEF, 3}, {0xF0, 4}, {0xFF, 4}};
    for (const auto& lead : leads) {
        for (size_t from_end = 1; from_end <= 4; ++from_end) {
            const size_t at = kBound - from_end;
            std::string detail(at, 'd');
            detail += static_cast<char>(lead.lead);
            detail.append(kBound - detail.size(), '\x80');
            const size_t expected = from_end >= lead.size ? kBound : at;
            EXPECT_EQ(cut(detail), expected)
                    << std::hex << int{lead.lead} << " at " << std::dec << at;
            EXPECT_EQ(cut(detail), walked_from_start(detail));
        }
    }
}

TEST(WholeCharacterLengthTest, WholeMultiByteTextEndsWhereItsLastWholeCharacterEnds) {
    const struct {
        const char* what;
        std::string unit;
    } texts[] = {{"two bytes", "\xC3\xA9"},
                 {"three bytes", "\xE2\x82\xAC"},
                 {"four bytes", "\xF0\x9F\x98\x80"}};
    for (const auto& text : texts) {
        for (size_t shift = 0; shift < text.unit.size(); ++shift) {
            std::string detail(shift, 'd');
            while (detail.size() < kBound) detail += text.unit;
            detail.resize(kBound);
            EXPECT_EQ(cut(detail), walked_from_start(detail)) << text.what << " shift " << shift;
            EXPECT_EQ((cut(detail) - shift) % text.unit.size(), 0U) << text.what;
            EXPECT_LT(kBound - cut(detail), text.unit.size()) << text.what;
        }
    }
}

TEST(WholeCharacterLengthTest, AgreesWithTheWalkOnEveryEndingOfSixBytes) {
    // Bytes of each kind: ASCII, continuation, and leads of two, three and four bytes, which
    // the conversion takes as announced even where no continuation follows.
    const char kinds[] = {'d', '\x80', '\xC3', '\xE2', '\xF0'};
    const std::string prefixes[] = {std::string(kBound - 6, 'd'),
                                    std::string(kBound - 7, 'd') + "\xF0",
                                    std::string(kBound - 8, 'd') + "\xE2\xF0"};
    for (const std::string& prefix : prefixes) {
        std::string detail = prefix + std::string(6, 'd');
        for (int code = 0; code < 5 * 5 * 5 * 5 * 5 * 5; ++code) {
            int digits = code;
            for (size_t i = 0; i < 6; ++i, digits /= 5) {
                detail[prefix.size() + i] = kinds[digits % 5];
            }
            ASSERT_EQ(cut(detail), walked_from_start(detail)) << "ending " << code;
        }
    }
}

TEST(WholeCharacterLengthTest, AgreesWithTheWalkOnRandomBytes) {
    std::mt19937 random(1203);
    std::uniform_int_distribution<int> high(0x80, 0xFF);
    std::uniform_int_distribution<int> any(0, 0xFF);
    for (int round = 0; round < 2000; ++round) {
        std::string detail(kBound, 'd');
        // Mostly high bytes near the end, where the search looks; anything before.
        for (size_t i = 0; i < kBound; ++i) {
            detail[i] = static_cast<char>(i + 32 >= kBound || round % 2 == 0 ? high(random)
                                                                             : any(random));
        }
        ASSERT_EQ(cut(detail), walked_from_start(detail)) << "round " << round;
    }
}

TEST(WholeCharacterLengthTest, ShortEmptyAndAllLeadTexts) {
    const struct {
        std::string bytes;
        size_t length;
    } cases[] = {
            {"", 0},
            {"ABCD", 4},
            {"AB\xE2\x82", 2},
            {"\xF0\x9F\x98", 0},
            {"\xF0\x9F\x98\x80", 4},
            // Every byte announces four, so no end is sure before the start of the text.
            {"\xF0\xF0\xF0\xF0", 4},
            {"\xF0\xF0\xF0", 0},
            {std::string(kBound, '\xF0'), kBound},
            {std::string(kBound - 1, '\xF0'), kBound - 4},
            {"d" + std::string(kBound - 1, '\xF0'), kBound - 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cut(c.bytes), c.length) << c.bytes.size() << " bytes";
    }
}

}  // namespace
