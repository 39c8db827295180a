// String16's UTF-8 rules, the parcel's bytes, and who holds which reference.
#include <binder/Binder.h>
#include <binder/IInterface.h>
#include <binder/Parcel.h>
#include <gtest/gtest.h>
#include <utils/String16.h>
#include <utils/StrongPointer.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using android::Parcel;
using android::sp;
using android::String16;

// Compares strings, parcels and binder references with values written out by hand. The String16
// tests convert UTF-8 and copy the result out through units_of. The Parcel tests copy the buffer
// out through bytes_of, or load bytes with setData and read them back whole, cut short or from an
// odd position. The last test builds a local object and a proxy for one small interface, then
// follows strong counts and flags that the destructors set. Both copying helpers go by the
// reported size and not by a terminator, so embedded NULs and trailing zeros count in a
// comparison.
std::u16string units_of(const String16& value) {
    return std::u16string(value.string(), value.size());
}

TEST(String16Test, ConvertsUtf8AsThePlatformDoes) {
    struct Case {
        const char* what;
        std::string utf8;
        std::u16string units;
    };
    // The units follow from the bit arithmetic alone. F0 9F 98 80 is 0x1F600; less 0x10000 that
    // leaves 0xF600, whose upper ten bits give 0xD800 + 0x3D and lower ten 0xDC00 + 0x200. With C3
    // 41 the second byte still gives its low six bits: 0xC0 | 0x01 = 0xC1. FF keeps three bits, so
    // the value is 0x1C0000 and its high unit 0xD800 + 0x6C0 = 0xDEC0. The 0x41 is written as an
    // escape because "\xC3A" would be read as one long hex escape.
    const Case cases[] = {
            {"ascii", "abc", u"abc"},
            {"two bytes", "\xC3\xA9", {0x00E9}},
            {"three bytes", "\xE2\x82\xAC", {0x20AC}},
            {"four bytes become a surrogate pair", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}},
            {"a cut last character empties everything", "ab\xE2\x82", u""},
            {"a cut four-byte character", "\xF0\x9F\x98", u""},
            {"nothing", "", u""},
            {"a lone continuation byte stands alone", "\x80z", {0x0080, u'z'}},
            {"continuation bytes are not checked", "\xC3\x41", {0x00C1}},
            {"0xF8-0xFF still lead four bytes", "\xFF\x80\x80\x80", {0xDEC0, 0xDC00}},
            {"an embedded NUL is a character", std::string("a\0b", 3), {u'a', 0, u'b'}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(units_of(String16(c.utf8.data(), c.utf8.size())), c.units) << c.what;
    }
    EXPECT_EQ(units_of(String16("abcdef", 3)), u"abc") << "exactly the bytes given";
    // A length of 0 must give an empty string and not mean "measure up to the NUL".
    EXPECT_EQ(units_of(String16("abc", 0)), u"") << "a length of 0";
    EXPECT_EQ(String16("h\xC3\xA9"), String16(u"h\u00e9")) << "up to the NUL";
    EXPECT_NE(String16("abc"), String16("abd"));
    // Even a default-constructed string has a terminator to read, so callers need no null check on
    // string().
    EXPECT_EQ(String16().string()[0], u'\0');
    // Code written for the platform hands a String16 on where its units are wanted.
    const String16 word("h\xC3\xA9");
    // The pointer borrows the units of word, so word has to be a named object that outlives it;
    // taken from a temporary it would dangle.
    const char16_t* const units = word;
    EXPECT_EQ(std::u16string(units), u"h\u00e9");
}

// The road of a field that is ASCII: exactly the units given, a zero unit among them too.
TEST(String16Test, TakesUtf16UnitsAsGiven) {
    const std::u16string with_zero(u"a\0b", 3);
    EXPECT_EQ(units_of(String16(u"abc", 2)), u"ab");
    EXPECT_EQ(units_of(String16(u"abc", 0)), u"");
    EXPECT_EQ(units_of(String16(with_zero.data(), with_zero.size())), with_zero);
    EXPECT_EQ(String16(u"\u00e9t\u00e9", 3).string()[3], u'\0');
    EXPECT_EQ(String16(u"\u00e9t\u00e9", 3), String16("\xC3\xA9t\xC3\xA9"));
}

// Copies share one heap block; each must keep it for as long as it lives, whichever of them
// goes first. Under AddressSanitizer a block freed too early, or twice, fails this.
TEST(String16Test, EachCopyKeepsTheUnitsAfterTheOthersGo) {
    // Held by pointer so that it can be destroyed in the middle of the test, while the other
    // strings still use its units.
    auto original = std::make_unique<String16>("kept");
    String16 copied(*original);
    String16 assigned("replaced");
    assigned = *original;
    // Self-assignment by way of a reference. The share count must come out as it went in: one
    // release too many would free the block under copied once the other owners are gone.
    String16& same = assigned;
    assigned = same;
    // The move leaves the source empty but still readable, terminator included, which the next two
    // checks rely on before it is destroyed.
    String16 moved(std::move(*original));
    EXPECT_EQ(original->size(), 0U) << "moved from";
    EXPECT_EQ(original->string()[0], u'\0');
    original.reset();
    // Drops another share by overwriting instead of destroying, which leaves copied and assigned
    // as the two owners.
    moved = String16();
    EXPECT_EQ(units_of(copied), u"kept");
    EXPECT_EQ(units_of(assigned), u"kept");
    EXPECT_EQ(copied.string()[copied.size()], u'\0');
}

TEST(String16Test, AsciiRunsOfEveryLengthKeepTheirUnitsAndTheRulesAfterThem) {
    // Runs around the edges of the blocks and words that a conversion may take at a time,
    // every byte below 0x80 among them, followed by each kind of ending.
    const struct {
        const char* what;
        std::string bytes;
        std::u16string units;  // what follows the run's own units
        bool empty;            // a cut character empties the whole string
    } endings[] = {
            {"nothing", "", u"", false},
            {"two bytes", "\xC3\xA9", {0x00E9}, false},
            {"four bytes", "\xF0\x9F\x98\x80", {0xD83D, 0xDE00}, false},
            {"a lone continuation byte", "\x80", {0x0080}, false},
            {"a cut last character", "\xE2\x82", u"", true},
    };
    for (const size_t run : {0, 1, 7, 8, 9, 15, 16, 17, 31, 127, 128, 129, 255, 256, 700}) {
        std::string ascii;
        std::u16string units;
        // The bytes wrap after 0x7F, so a run of 129 has a NUL at index 0 and again at index 128.
        // That is why the conversion below is given a length.
        for (size_t i = 0; i < run; ++i) {
            ascii += static_cast<char>(i % 0x80);
            units += static_cast<char16_t>(i % 0x80);
        }
        for (const auto& ending : endings) {
            const std::string bytes = ascii + ending.bytes;
            // A cut ending takes the run's own units with it: 700 good bytes followed by E2 82
            // still convert to nothing.
            const std::u16string expected = ending.empty ? u"" : units + ending.units;
            EXPECT_EQ(units_of(String16(bytes.data(), bytes.size())), expected)
                    << ending.what << " after " << run;
        }
    }
}

std::vector<uint8_t> bytes_of(const Parcel& parcel) {
    return std::vector<uint8_t>(parcel.data(), parcel.data() + parcel.dataSize());
}

// A string is a count of units as an int32, the units, a two-byte terminator, then zeros up to a
// multiple of 4. "ab" takes 4 + 4 + 2 = 10 bytes, padded to 12, and the token's leading int32
// makes 16. "foo" takes 4 + 6 + 2 = 12 and needs no padding. Numbers are little-endian.
TEST(ParcelTest, WritesAndroid9Bytes) {
    Parcel token;
    token.writeInterfaceToken(String16("ab"));
    EXPECT_EQ(bytes_of(token),
              (std::vector<uint8_t>{0x00, 0x00, 0x40, 0x00, 0x02, 0x00, 0x00, 0x00, 0x61, 0x00,
                                    0x62, 0x00, 0x00, 0x00, 0x00, 0x00}));
    Parcel foo;
    foo.writeString16(String16("foo"));
    EXPECT_EQ(bytes_of(foo), (std::vector<uint8_t>{0x03, 0x00, 0x00, 0x00, 0x66, 0x00, 0x6f, 0x00,
                                                   0x6f, 0x00, 0x00, 0x00}));
    Parcel empty;
    empty.writeString16(String16());
    EXPECT_EQ(bytes_of(empty), (std::vector<uint8_t>(8, 0x00)));
    // A null string is the count -1 with nothing after it, so a reader can tell it from an empty
    // one, which has count 0, a terminator and padding.
    Parcel null;
    null.writeString16(nullptr, 0);
    EXPECT_EQ(bytes_of(null), (std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff}));
    Parcel number;
    number.writeInt64(0x0102030405060708);
    number.writeInt32(-2);
    EXPECT_EQ(bytes_of(number), (std::vector<uint8_t>{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02,
                                                      0x01, 0xfe, 0xff, 0xff, 0xff}));
}

TEST(ParcelTest, WritesOverOldBytesPadWithZerosAndGapsStayZero) {
    Parcel parcel;
    // Fills 16 bytes with 0xFF so that a padding byte left unwritten would show. Writing from
    // position 0 again must not shorten the data either: the last four bytes keep their old value.
    for (int i = 0; i < 4; ++i) parcel.writeInt32(-1);
    parcel.setDataPosition(0);
    parcel.writeString16(String16("ab"));  // 4 + 6 bytes, padded to 12
    EXPECT_EQ(bytes_of(parcel),
              (std::vector<uint8_t>{0x02, 0x00, 0x00, 0x00, 0x61, 0x00, 0x62, 0x00, 0x00, 0x00,
                                    0x00, 0x00, 0xff, 0xff, 0xff, 0xff}));
    Parcel gap;
    // Moves past the end of an empty parcel. The write then makes the data 12 bytes long, and the
    // eight skipped bytes must not expose whatever the buffer held.
    gap.setDataPosition(8);
    gap.writeInt32(7);
    EXPECT_EQ(bytes_of(gap),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0x07, 0x00, 0x00, 0x00}));
}

// A message laid out as the library sends one; |ends| are the offsets where each field ends.
std::vector<uint8_t> message_bytes(std::vector<size_t>* ends) {
    // The fields end at 16, 32, 52 and 60. The accented letter is two bytes of UTF-8 but one unit,
    // so the third field has 6 units: 4 + 12 + 2 = 18 bytes, padded to 20. The int64 then starts
    // at 52, a multiple of 4 but not of 8. Offsets are appended, so |ends| has to come in empty.
    Parcel parcel;
    parcel.writeInterfaceToken(String16("ab"));
    ends->push_back(parcel.dataSize());
    parcel.writeString16(String16("feat"));
    ends->push_back(parcel.dataSize());
    parcel.writeString16(String16("d\xC3\xA9tail"));
    ends->push_back(parcel.dataSize());
    parcel.writeInt64(-42);
    ends->push_back(parcel.dataSize());
    return bytes_of(parcel);
}

TEST(ParcelTest, ReadsBackWhatWasWritten) {
    std::vector<size_t> ends;
    const std::vector<uint8_t> bytes = message_bytes(&ends);
    Parcel parcel;
    ASSERT_EQ(parcel.setData(bytes.data(), bytes.size()), android::OK);
    // The wrong names are one of equal length and one that is a prefix of the right one, so
    // neither comparing lengths nor comparing a prefix is enough. The check reads from the current
    // position, hence the return to 0 before another try.
    EXPECT_FALSE(parcel.enforceInterface(String16("ac")));
    parcel.setDataPosition(0);
    EXPECT_FALSE(parcel.enforceInterface(String16("a")));
    parcel.setDataPosition(0);
    ASSERT_TRUE(parcel.enforceInterface(String16("ab")));
    EXPECT_EQ(parcel.readString16(), String16("feat"));
    EXPECT_EQ(parcel.readString16(), String16("d\xC3\xA9tail"));
    EXPECT_EQ(parcel.readInt64(), -42);
    EXPECT_EQ(parcel.dataPosition(), bytes.size());
    // A failed read must leave both the output and the position as they were; 7 is there to show a
    // stray write.
    int32_t past_end = 7;
    EXPECT_EQ(parcel.readInt32(&past_end), android::NOT_ENOUGH_DATA);
    EXPECT_EQ(past_end, 7);
    EXPECT_EQ(parcel.dataPosition(), bytes.size());
}

// Every cut of a message: the fields that fit read back, the first that does not fails, and
// the position never passes the data (a sanitizer build also checks the memory accesses).
TEST(ParcelTest, RefusesEveryTruncation) {
    std::vector<size_t> ends;
    const std::vector<uint8_t> bytes = message_bytes(&ends);
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        // At a cut of 0 this vector is empty and its data() may be null, which setData must still
        // accept.
        const std::vector<uint8_t> head(bytes.begin(),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        Parcel parcel;
        ASSERT_EQ(parcel.setData(head.data(), head.size()), android::OK);
        String16 feature;
        String16 detail;
        int64_t value = 0;
        // Elements of a braced list are evaluated from left to right, so the reads run in message
        // order. They all run, even after one has failed, which also tries the position check on
        // reads that follow a failure.
        const bool read[] = {
                parcel.enforceInterface(String16("ab")),
                parcel.readString16(&feature) == android::OK,
                parcel.readString16(&detail) == android::OK,
                parcel.readInt64(&value) == android::OK,
        };
        // If nothing failed this is 4, which the assertion rejects before it is used as an index
        // into ends. For a cut at 40, the fields ending at 16 and 32 fit and the one ending at 52
        // does not, so the index is 2.
        const size_t first_missing = std::find(read, read + 4, false) - read;
        ASSERT_LT(first_missing, 4u) << "cut at " << cut;
        EXPECT_GT(ends[first_missing], cut) << "cut at " << cut;
        if (first_missing > 0) {
            EXPECT_LE(ends[first_missing - 1], cut) << "cut at " << cut;
        }
        EXPECT_LE(parcel.dataPosition(), cut) << "cut at " << cut;
    }
}

TEST(ParcelTest, RefusesImpossibleStringLengths) {
    // The first two counts are also large enough to overflow 32-bit sizes: (0x7FFFFFFF + 1) * 2 is
    // 2^32, which wraps to 0, and 0x40000000 * 2 no longer fits an int32. In the fourth case one
    // unit and its terminator need 8 bytes and there are 6.
    const std::vector<std::vector<uint8_t>> cases = {
            {0xff, 0xff, 0xff, 0x7f, 0x61, 0x00, 0x00, 0x00},  // INT32_MAX units
            {0x00, 0x00, 0x00, 0x40, 0x61, 0x00, 0x00, 0x00},  // more than the data
            {0xfe, 0xff, 0xff, 0xff, 0x61, 0x00, 0x00, 0x00},  // negative, not -1
            {0x01, 0x00, 0x00, 0x00, 0x61, 0x00},              // terminator cut off
            {0xff, 0xff, 0xff, 0xff},                          // null
    };
    for (const std::vector<uint8_t>& bytes : cases) {
        Parcel parcel;
        parcel.setData(bytes.data(), bytes.size());
        size_t size = 99;
        // A malformed string gives the same answers as a null one: a null pointer with size 0,
        // UNEXPECTED_NULL, or an empty string, depending on the call used.
        EXPECT_EQ(parcel.readString16Inplace(&size), nullptr);
        EXPECT_EQ(size, 0u);
        parcel.setDataPosition(0);
        String16 value("x");
        EXPECT_EQ(parcel.readString16(&value), android::UNEXPECTED_NULL);
        parcel.setDataPosition(0);
        EXPECT_EQ(parcel.readString16(), String16());
    }
}

// Values start only at multiples of 4. A string read at an odd position would otherwise hand
// out misaligned char16_t units; every read there fails and leaves the position alone.
TEST(ParcelTest, RefusesReadsBetweenValues) {
    Parcel written;
    written.writeInterfaceToken(String16("ab"));
    written.writeString16(String16("feat"));
    written.writeInt64(7);
    written.writeInt32(9);
    const std::vector<uint8_t> bytes = bytes_of(written);
    Parcel parcel;
    ASSERT_EQ(parcel.setData(bytes.data(), bytes.size()), android::OK);
    for (size_t position = 1; position < bytes.size(); ++position) {
        if (position % 4 == 0) continue;
        // Sets the position anew before a read, so that an earlier read in the same round cannot
        // decide where the next one starts.
        const auto at = [&] {
            parcel.setDataPosition(position);
            return &parcel;
        };
        int32_t int32 = 5;
        int64_t int64 = 6;
        size_t size = 99;
        String16 string("kept");
        EXPECT_EQ(at()->readInt32(&int32), android::NOT_ENOUGH_DATA) << position;
        EXPECT_EQ(at()->readInt64(&int64), android::NOT_ENOUGH_DATA) << position;
        EXPECT_EQ(at()->readString16Inplace(&size), nullptr) << position;
        EXPECT_EQ(at()->readString16(&string), android::UNEXPECTED_NULL) << position;
        EXPECT_FALSE(at()->enforceInterface(String16("ab"))) << position;
        EXPECT_EQ(at()->readInt32(), 0) << position;
        EXPECT_EQ(at()->readInt64(), 0) << position;
        EXPECT_EQ(at()->readString16(), String16()) << position;
        EXPECT_EQ(parcel.dataPosition(), position);
        // Refused reads keep the caller's values, except that readString16Inplace sets the size to
        // 0 to go with its null pointer.
        EXPECT_EQ(int32, 5);
        EXPECT_EQ(int64, 6);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(string, String16("kept"));
    }
    // The same bytes read from a multiple of 4: the string "feat" starts at 16.
    parcel.setDataPosition(16);
    EXPECT_EQ(parcel.readString16(), String16("feat"));
    EXPECT_EQ(parcel.readInt64(), 7);
    EXPECT_EQ(parcel.readInt32(), 9);
}

// A small interface with both sides, written out by hand as the library does.
class ITest : public android::IInterface {
  public:
    // The name a binder is asked for in queryLocalInterface; asInterface trusts a match enough to
    // cast on it.
    static const String16 descriptor;
    static sp<ITest> asInterface(const sp<android::IBinder>& binder);
    virtual int answer() const = 0;
};

const String16 ITest::descriptor("test.ITest");

class BpTest : public android::BpInterface<ITest> {
  public:
    explicit BpTest(const sp<android::IBinder>& remote) : BpInterface<ITest>(remote) {}
    // Answers without any transaction. The value differs from the local object's 42, so a test can
    // tell which side it was given.
    int answer() const override { return -1; }
};

// Gives null for null, the object itself when it lives in this process, and otherwise a new proxy
// that holds the binder.
sp<ITest> ITest::asInterface(const sp<android::IBinder>& binder) {
    if (binder == nullptr) return nullptr;
    const sp<android::IInterface> local = binder->queryLocalInterface(descriptor);
    // The downcast is valid because the object answered to this interface's descriptor. The
    // returned sp takes its own reference before local gives up its one.
    if (local != nullptr) return static_cast<ITest*>(local.get());
    return new BpTest(binder);
}

class LocalTest : public android::BnInterface<ITest> {
  public:
    // The flag is written from the destructor, so it must outlive the last reference to the
    // object.
    explicit LocalTest(bool* destroyed) : destroyed_(destroyed) {}
    int answer() const override { return 42; }

  protected:
    // Protected, so the object cannot live on the stack or be deleted directly; it goes when its
    // last strong reference does.
    ~LocalTest() override { *destroyed_ = true; }

  private:
    bool* const destroyed_;
};

// A binder that implements no interface: it has no local interface to offer, so asInterface has to
// wrap it in a proxy.
class PlainBinder : public android::BBinder {
  public:
    explicit PlainBinder(bool* destroyed) : destroyed_(destroyed) {}

  protected:
    ~PlainBinder() override { *destroyed_ = true; }

  private:
    bool* const destroyed_;
};

TEST(InterfaceTest, LocalObjectsAreFoundAndProxiesHoldTheirBinder) {
    bool local_gone = false;
    {
        const sp<android::IBinder> binder = new LocalTest(&local_gone);
        const sp<ITest> local = android::interface_cast<ITest>(binder);
        ASSERT_NE(local, nullptr);
        EXPECT_EQ(local->answer(), 42);
        EXPECT_EQ(android::IInterface::asBinder(local), binder);
        EXPECT_EQ(binder->queryLocalInterface(String16("test.IOther")), nullptr);
        // The two references are binder and local, which point to one object; the lookups above
        // must not have kept any.
        EXPECT_EQ(binder->getStrongCount(), 2);
    }
    EXPECT_TRUE(local_gone);

    bool plain_gone = false;
    {
        sp<android::IBinder> binder = new PlainBinder(&plain_gone);
        sp<ITest> proxy = ITest::asInterface(binder);
        ASSERT_NE(proxy, nullptr);
        EXPECT_EQ(proxy->answer(), -1);
        EXPECT_EQ(android::IInterface::asBinder(proxy), binder);
        EXPECT_EQ(binder->getStrongCount(), 2) << "the proxy holds one reference";
        proxy.clear();
        EXPECT_EQ(binder->getStrongCount(), 1) << "and lets it go with itself";
        EXPECT_FALSE(plain_gone);
        // The count is 1 here, so an assignment that released the old pointer before taking the
        // new one would destroy the object.
        const sp<android::IBinder>& alias = binder;
        binder = alias;
        EXPECT_FALSE(plain_gone) << "self-assignment keeps the object";
    }
    EXPECT_TRUE(plain_gone);
    EXPECT_EQ(ITest::asInterface(nullptr), nullptr);
}

}  // namespace
