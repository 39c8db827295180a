// Converts a fixed table of UTF-8 edge cases, ASCII runs that end at every length up to 40, and
// many seeded pseudo-random byte strings with String16(const char*, size_t) and prints every
// input with its UTF-16 units. Built twice, once on the host stand-in and once on the platform's
// own libutils: the two outputs must be equal.
#include <utils/String16.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Bytes = std::string;

// A character of each size, the largest code point, and a lone continuation byte.
const std::vector<Bytes> kCharacters = {
        "A", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9d\x84\x9e", "\xf4\x8f\xbf\xbf", "\x80",
};

std::vector<Bytes> edge_cases() {
    std::vector<Bytes> cases = {
            "",
            std::string("\0", 1),
            std::string("a\0b", 3),
            // Overlong forms.
            "\xc0\x80",
            "\xc1\xbf",
            "\xe0\x80\x80",
            "\xe0\x9f\xbf",
            "\xf0\x80\x80\x80",
            "\xf0\x8f\xbf\xbf",
            // Surrogates, alone and as a pair encoded one by one.
            "\xed\xa0\x80",
            "\xed\xaf\xbf",
            "\xed\xb0\x80",
            "\xed\xbf\xbf",
            "\xed\xa0\xbd\xed\xb8\x80",
            // Beyond U+10FFFF, and leads of five and six bytes.
            "\xf4\x90\x80\x80",
            "\xf7\xbf\xbf\xbf",
            "\xf8\x88\x80\x80\x80",
            "\xfc\x84\x80\x80\x80\x80",
            "\xff\xff\xff\xff",
            // Bytes after a lead that are no continuation bytes.
            "\xc3"
            "A",
            "\xe2"
            "AB",
            "\xf0"
            "ABC",
            "\xc3\xc3",
            "\xe2\xe2\x82\xac",
    };
    // Every byte from 0x80 on as a lead: alone, before ASCII, before continuation bytes.
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
        const Bytes byte(1, static_cast<char>(lead));
        cases.push_back(byte);
        cases.push_back(byte + "ABC");
        cases.push_back(byte + "\x80\x80\x80");
        cases.push_back(byte + "\xbf\xbf\xbf" + "Z");
        cases.push_back("ab" + byte);
    }
    // Every character cut after each of its bytes: at the end, before more text, before another
    // character, and after text.
    for (const Bytes& character : kCharacters) {
        for (size_t cut = 1; cut < character.size(); ++cut) {
            const Bytes part = character.substr(0, cut);
            for (const Bytes& other : kCharacters) {
                cases.push_back(part + other);
                cases.push_back(other + part);
            }
            cases.push_back(part);
            cases.push_back("xyz" + part);
            cases.push_back(part + "xyz");
        }
    }
    return cases;
}

// ASCII runs of every length up to 40, so that a run ends at each place within and past a
// block of 8 or 16 bytes, each followed by a character that is not one unit per byte, and by
// nothing or by 17 more ASCII bytes. The run's bytes all differ, so that no unit can pass for
// another.
std::vector<Bytes> ascii_boundaries() {
    const Bytes alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const Bytes tail = "+-*/=<>!?&|^~%$#@";
    const std::vector<Bytes> breaks = {
            "\xc3\xa9",          // two bytes, one unit
            "\xf0\x9d\x84\x9e",  // four bytes, two units
            "\x80",              // a lone continuation byte
            "\xe2\x82",          // a lead whose character is cut
    };
    std::vector<Bytes> cases;
    for (size_t run = 0; run <= 40; ++run) {
        for (const Bytes& broken : breaks) {
            cases.push_back(alphabet.substr(0, run) + broken);
            cases.push_back(alphabet.substr(0, run) + broken + tail);
        }
    }
    return cases;
}

// splitmix64: the same seed gives the same strings on both sides.
class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    size_t below(size_t bound) { return static_cast<size_t>(next() % bound); }

  private:
    uint64_t state_;
};

// Mostly whole characters, with stray bytes mixed in, so that both valid and broken text is
// common; a third of the strings are raw bytes.
Bytes random_bytes(Random* random, size_t size) {
    Bytes bytes;
    const bool raw = random->below(3) == 0;
    while (bytes.size() < size) {
        if (raw || random->below(8) == 0) {
            bytes.push_back(static_cast<char>(random->below(256)));
        } else {
            bytes += kCharacters[random->below(kCharacters.size())];
        }
    }
    bytes.resize(size);
    return bytes;
}

void print(const Bytes& input) {
    for (const char c : input) printf("%02x", static_cast<unsigned char>(c));
    const android::String16 converted(input.data(), input.size());
    printf(" ->");
    const char16_t* const units = converted.string();
    for (size_t i = 0; i < converted.size(); ++i) printf(" %04x", static_cast<unsigned>(units[i]));
    printf("\n");
}

}  // namespace

int main() {
    for (const Bytes& input : edge_cases()) print(input);
    for (const Bytes& input : ascii_boundaries()) print(input);
    Random random(20260101);
    for (int i = 0; i < 3000; ++i) print(random_bytes(&random, random.below(17)));
    for (int i = 0; i < 1000; ++i) print(random_bytes(&random, random.below(801)));
    return 0;
}
