// The after-boot route inside one process: the proxy's transaction, asInterface, and what a
// connection sends, against binders registered with this process's service manager.
#include <binder/Binder.h>
#include <binder/IInterface.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <utils/String16.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fixture/device.h"
#include "helpers/child.h"
#include "helpers/files.h"
#include "helpers/log_capture.h"
#include "helpers/recording_binder.h"
#include "host/test_hooks.h"
#include "service/IVelkService.h"
#include "service/whole_character_length.h"
#include "service/widen_ascii.h"
#include "velk.h"

namespace {

using android::IBinder;
using android::Parcel;
using android::sp;
using android::String16;
using test::Message;
using test::RecordingBinder;
using test::Transaction;
using test::u16;

// Written out in full, since it is part of the wire format: the expected bytes are built from it
// and decode() checks against it, so a changed name in the interface shows as a failure here. It
// has 42 characters, the length that the byte test writes.
const char kDescriptor[] = "com.quendar.android.velk.aidl.IVelkService";

// An implementation living in this process: asInterface must hand it out as it is.
class LocalVelkService : public android::BnInterface<velk::IVelkService> {
  public:
    // Makes the class concrete. The test that uses it compares pointers and sends nothing, so the
    // arguments are ignored.
    android::status_t SendMessage(const String16*, const String16*, const int64_t*) const override {
        return android::OK;
    }
};

// Reads a transaction as the service does; a malformed one decodes as value INT64_MIN + 1.
Message decode(const Transaction& t) {
    Parcel parcel;
    parcel.setData(t.data.data(), t.data.size());
    // This check also consumes the strict-mode header and the descriptor, so it must come before
    // the reads below, which then start at the feature. The marker value is INT64_MIN + 1 because
    // INT64_MIN and INT64_MAX are themselves values that a test expects to arrive.
    if (!parcel.enforceInterface(String16(kDescriptor))) return {u"", u"", INT64_MIN + 1};
    Message m;
    // The reads follow the order in which the proxy writes: feature, detail, value. Another order
    // would take one field's length for another's.
    m.feature = u16(parcel.readString16());
    m.detail = u16(parcel.readString16());
    m.value = parcel.readInt64();
    // Bytes left over mean that the sender wrote more than the service reads, so the message
    // counts as malformed even though its fields could be read.
    if (parcel.dataAvail() != 0) return {u"", u"", INT64_MIN + 1};
    return m;
}

class ServiceLinkTest : public ::testing::Test {
  protected:
    void SetUp() override { test::reset_booted_device(); }
    // The registration belongs to the process and would outlive the test: a recorder left behind
    // would answer the test that expects no service. Tests that removed the service themselves
    // pass through here again.
    void TearDown() override { host::remove_service(String16("velk")); }

    // Registers a fresh recorder under the name that the library looks up; its transactions end
    // with the given status. The caller's pointer keeps the recorder readable after the service is
    // removed.
    sp<RecordingBinder> register_recorder(android::status_t answer = android::OK) {
        sp<RecordingBinder> recorder = new RecordingBinder(answer);
        // EXPECT and not ASSERT, as a fatal assertion can't be used in a function that returns a
        // value.
        EXPECT_EQ(android::defaultServiceManager()->addService(String16("velk"), recorder),
                  android::OK);
        return recorder;
    }
};

// Appends the lowest byte first: 42 becomes 2a 00 00 00, and 0x00400000 becomes 00 00 40 00.
void append_le32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Compares the whole parcel byte by byte, so that a change in the order, width or padding of a
// field shows even if the proxy and decode() would still agree with each other.
TEST_F(ServiceLinkTest, ProxyWritesTheFourFieldsAsOneWayTransactionOne) {
    const sp<RecordingBinder> recorder = new RecordingBinder;
    const sp<velk::IVelkService> proxy = velk::IVelkService::asInterface(recorder);
    const String16 feature("ABCD"), detail("ok");
    const int64_t value = -42;
    proxy->SendMessage(&feature, &detail, &value);

    std::vector<uint8_t> expected;
    append_le32(&expected, 0x00400000);  // strict-mode header
    append_le32(&expected, 42);          // the descriptor: 42 UTF-16 units, a zero unit, padding
    for (const char c : std::string(kDescriptor)) {
        // The descriptor is plain ASCII, so a UTF-16 unit is the character followed by a zero
        // byte.
        expected.push_back(static_cast<uint8_t>(c));
        expected.push_back(0);
    }
    // Two bytes end the string and two pad it: 42 units and the zero unit take 86 bytes, and a
    // parcel rounds up to a multiple of four, here 88.
    expected.insert(expected.end(), {0, 0, 0, 0});
    const std::vector<uint8_t> tail = {
            4,    0,    0,    0,    'A',  0,    'B',  0,    'C', 0, 'D', 0, 0, 0, 0, 0,  // "ABCD"
            2,    0,    0,    0,    'o',  0,    'k',  0,    0,   0, 0,   0,              // "ok"
            0xd6, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,                              // -42
    };
    expected.insert(expected.end(), tail.begin(), tail.end());

    const std::vector<Transaction> transactions = recorder->transactions();
    ASSERT_EQ(transactions.size(), 1U);
    // Code 1 is the first call code that binder leaves to interfaces, and flag 1 marks a one-way
    // call, for which the proxy passes no reply parcel.
    EXPECT_EQ(transactions[0].code, 1U);
    EXPECT_EQ(transactions[0].flags, 1U);
    EXPECT_FALSE(transactions[0].has_reply);
    EXPECT_EQ(transactions[0].data, expected);
}

TEST_F(ServiceLinkTest, ProxyWritesZeroForAnAbsentValueAndKeepsAnEmptyDetail) {
    const sp<RecordingBinder> recorder = new RecordingBinder;
    const sp<velk::IVelkService> proxy = velk::IVelkService::asInterface(recorder);
    const String16 feature("ABCD"), empty("");
    proxy->SendMessage(&feature, &empty, nullptr);
    const std::vector<Transaction> transactions = recorder->transactions();
    ASSERT_EQ(transactions.size(), 1U);
    EXPECT_EQ(decode(transactions[0]), (Message{u"ABCD", u"", 0}));
}

TEST_F(ServiceLinkTest, AsInterfaceProxiesOnlyRemoteBinders) {
    EXPECT_EQ(velk::IVelkService::asInterface(nullptr), nullptr);

    const sp<LocalVelkService> local = new LocalVelkService;
    // A binder that implements the interface in this process is returned itself, so calls to it go
    // through no parcel.
    EXPECT_EQ(velk::IVelkService::asInterface(local).get(), local.get());

    const sp<RecordingBinder> remote = new RecordingBinder;
    const sp<velk::IVelkService> first = velk::IVelkService::asInterface(remote);
    const sp<velk::IVelkService> second = velk::IVelkService::asInterface(remote);
    ASSERT_NE(first, nullptr);
    // Both proxies are still held here, so different addresses prove different objects:
    // asInterface keeps no proxy for reuse.
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(android::IInterface::asBinder(first).get(), remote.get());
    EXPECT_EQ(u16(first->getInterfaceDescriptor()), u16(String16(kDescriptor)));
}

// The bounds count UTF-8 bytes, 4 for the feature and 700 for the detail. With 699 letters and a
// two-byte character the detail has 701 bytes; the cut at 700 would split that character, so 699
// letters arrive. With 698 letters it fits exactly and arrives whole.
TEST_F(ServiceLinkTest, ConnectionSendsBoundedWholeCharacters) {
    const std::string d700(700, 'd');
    const std::u16string u700(700, u'd');
    const struct {
        const char* feature;
        std::string detail;
        long value;
        Message expected;
    } cases[] = {
            {"ABCD", "ok", -42, {u"ABCD", u"ok", -42}},
            {"ABCDE", "five letters", 1, {u"ABCD", u"five letters", 1}},
            {"AB", "short code", 2, {u"AB", u"short code", 2}},
            {"ABCD", "", -1, {u"ABCD", u"", -1}},
            {"ABCD", "x", LONG_MAX, {u"ABCD", u"x", INT64_MAX}},
            {"ABCD", "x", LONG_MIN, {u"ABCD", u"x", INT64_MIN}},
            {"ABCD", d700, 3, {u"ABCD", u700, 3}},
            {"ABCD", d700 + "e", 4, {u"ABCD", u700, 4}},
            // A bound inside a character keeps what comes before it.
            {"ABCD",
             std::string(699, 'd') + "\xc3\xa9",
             5,
             {u"ABCD", std::u16string(699, u'd'), 5}},
            {"ABCD",
             std::string(698, 'd') + "\xc3\xa9",
             6,
             {u"ABCD", std::u16string(698, u'd') + u"\u00e9", 6}},
            {"AB\xe2\x82\xac", "euro", 7, {u"AB", u"euro", 7}},
            {"A\xe2\x82\xac", "euro", 8, {u"A\u20ac", u"euro", 8}},
            {"\xf0\x9f\x98\x80", "emoji", 9, {u"\U0001F600", u"emoji", 9}},
            // Not cut, only malformed: converted as it stands, which empties it.
            {"ABCD", "ab\xc3", 10, {u"ABCD", u"", 10}},
            {"A\xe2", "x", 11, {u"", u"x", 11}},
    };
    for (const auto& c : cases) {
        const sp<RecordingBinder> recorder = register_recorder();
        EXPECT_EQ(velk_send_message(c.feature, c.detail.c_str(), c.value), 0);
        // Removed before the assertions, so that a failing case leaves nothing registered and the
        // next one registers its own recorder.
        host::remove_service(String16("velk"));
        const std::vector<Transaction> transactions = recorder->transactions();
        ASSERT_EQ(transactions.size(), 1U) << c.feature;
        EXPECT_EQ(decode(transactions[0]), c.expected) << "detail of " << c.detail.size();
    }
}

std::string repeated(const std::string& part, size_t times) {
    std::string whole;
    for (size_t i = 0; i < times; ++i) whole += part;
    return whole;
}

// A field as the connection converted every field before the ASCII road: the UTF-8
// conversion, the bound moved back to the end of a whole character.
String16 through_utf8(const std::string& text, size_t bound) {
    const size_t size = strnlen(text.c_str(), bound);
    return String16(text.data(),
                    size == bound ? velk::whole_character_length(text.data(), size) : size);
}

// Whether the connection takes the ASCII road for |text| bounded at |bound|.
bool widens(const std::string& text, size_t bound) {
    std::vector<char16_t> units(bound);
    return velk::widen_ascii(text.data(), strnlen(text.c_str(), bound), units.data());
}

TEST_F(ServiceLinkTest, AsciiAndUtf8RoadsPutTheSameBytesOnTheWire) {
    std::string every_ascii_byte;
    for (int i = 0; i < 700; ++i) every_ascii_byte += static_cast<char>(1 + i % 127);
    const std::string d699(699, 'd'), d700(700, 'd');
    const struct {
        const char* what;
        std::string feature;
        std::string detail;
        bool ascii_feature;
        bool ascii_detail;
    } cases[] = {
            {"ascii", "ABCD", "sensor reading", true, true},
            {"every ASCII byte", "\x01~\x7f ", every_ascii_byte, true, true},
            {"a two-byte character", "TEMP", "caf\xc3\xa9", true, false},
            {"a feature of three characters", "\xe2\x82\xacX", "x", false, true},
            {"700 bytes", "LONG", d700, true, true},
            {"701 bytes, cut at the bound", "LONG", d700 + "e", true, true},
            {"a character just past the bound", "LONG", d700 + "\xc3\xa9", true, true},
            {"a character across the bound", "LONG", d699 + "\xc3\xa9", true, false},
            {"a character that ends at the bound", "LONG", d699.substr(1) + "\xc3\xa9", true,
             false},
            {"a two-byte character first", "LONG", "\xc3\xa9" + d699.substr(1), true, false},
            {"a two-byte character in every ten", "WIDE", repeated("dddddddd\xc3\xa9", 70), true,
             false},
            {"a lone continuation byte near the end", "LONG", d699.substr(9) + "\x80" + "dddddddd",
             true, false},
            {"empty detail", "ABCD", "", true, true},
            {"a short feature", "AB", "short", true, true},
            {"a short feature cut inside its character", "A\xe2", "x", false, true},
            {"a five-letter feature", "ABCDE", "five", true, true},
            {"a feature with a character across its bound", "ABC\xc3\xa9", "x", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(widens(c.feature, 4), c.ascii_feature);
        EXPECT_EQ(widens(c.detail, 700), c.ascii_detail);

        const sp<RecordingBinder> recorder = register_recorder();
        EXPECT_EQ(velk_send_message(c.feature.c_str(), c.detail.c_str(), -3), 0);
        host::remove_service(String16("velk"));
        const sp<RecordingBinder> utf8_side = new RecordingBinder;
        const String16 feature = through_utf8(c.feature, 4), detail = through_utf8(c.detail, 700);
        const int64_t value = -3;
        velk::IVelkService::asInterface(utf8_side)->SendMessage(&feature, &detail, &value);

        const std::vector<Transaction> sent = recorder->transactions();
        const std::vector<Transaction> expected = utf8_side->transactions();
        ASSERT_EQ(sent.size(), 1U);
        ASSERT_EQ(expected.size(), 1U);
        EXPECT_EQ(sent[0].data, expected[0].data);
    }
}

// Sixteen bytes a step, then the rest: a byte of 0x80 or more anywhere refuses the whole
// text, in a block or after the last; every other byte, NUL too, becomes the unit of its value.
TEST(WidenAsciiTest, RefusesAnyHighByteAndWidensEveryOther) {
    for (const size_t size : {0, 1, 15, 16, 17, 31, 32, 33, 700}) {
        std::string text;
        std::u16string units;
        for (size_t i = 0; i < size; ++i) {
            text += static_cast<char>(i % 128);
            units += static_cast<char16_t>(i % 128);
        }
        std::u16string widened(size, u'\xFFFF');
        EXPECT_TRUE(velk::widen_ascii(text.data(), size, &widened[0])) << size;
        EXPECT_EQ(widened, units) << size;
        for (size_t at = 0; at < size; ++at) {
            for (const char high : {'\x80', '\xC3', '\xFF'}) {
                std::string refused = text;
                refused[at] = high;
                EXPECT_FALSE(velk::widen_ascii(refused.data(), size, &widened[0]))
                        << std::hex << (static_cast<unsigned>(high) & 0xFF) << std::dec << " at "
                        << at << " of " << size;
            }
        }
    }
}

TEST_F(ServiceLinkTest, NullDetailArrivesEmpty) {
    const sp<RecordingBinder> recorder = register_recorder();
    EXPECT_EQ(velk_send_message("ABCD", nullptr, 5), 0);
    ASSERT_EQ(recorder->transactions().size(), 1U);
    EXPECT_EQ(decode(recorder->transactions()[0]), (Message{u"ABCD", u"", 5}));
}

TEST_F(ServiceLinkTest, EveryMessageLooksUpAndDropsItsOwnProxy) {
    const sp<RecordingBinder> recorder = register_recorder();
    // The count at rest, with the references of this test and of the registration. A proxy that
    // outlived its message would raise it.
    const int32_t idle_refs = recorder->getStrongCount();
    const uint64_t lookups = host::service_lookups();
    test::LogCapture log;
    EXPECT_EQ(velk_send_message("ONE1", "first", 1), 0);
    EXPECT_EQ(recorder->getStrongCount(), idle_refs);
    EXPECT_EQ(velk_send_message("TWO2", "second", 2), 0);
    EXPECT_EQ(recorder->getStrongCount(), idle_refs);
    EXPECT_EQ(host::service_lookups() - lookups, 2U);
    const std::vector<Transaction> transactions = recorder->transactions();
    ASSERT_EQ(transactions.size(), 2U);
    // The second message found no proxy of the first one still holding the binder.
    EXPECT_EQ(transactions[1].strong_refs, transactions[0].strong_refs);
    // Shows that the count does see a proxy while a message is being sent; without this, the equal
    // counts above would prove little.
    EXPECT_GT(transactions[0].strong_refs, idle_refs);
    EXPECT_TRUE(log.records().empty()) << test::to_string(log.records());
    EXPECT_EQ(test::read_file(test::spool_path()), "");
}

// Whatever the failure, the caller gets -14, which is -EFAULT, and the binder status appears in
// the log line alone.
TEST_F(ServiceLinkTest, TheBinderStatusOfTheTransactionIsTheResult) {
    const struct {
        android::status_t status;
        std::string transcript;
    } cases[] = {
            {android::OK, "0\n"},
            {android::FAILED_TRANSACTION,
             "-14\nE/VELK-LIB: Unable to send message: FAILED_TRANSACTION (-2147483646)\n"},
            {android::DEAD_OBJECT, "-14\nE/VELK-LIB: Unable to send message: DEAD_OBJECT (-32)\n"},
            {android::UNKNOWN_TRANSACTION,
             "-14\nE/VELK-LIB: Unable to send message: UNKNOWN_TRANSACTION (-74)\n"},
            // A number without a name, as a driver descriptor gone bad gives.
            {-EBADF, "-14\nE/VELK-LIB: Unable to send message: status -9\n"},
    };
    for (const auto& c : cases) {
        const sp<RecordingBinder> recorder = register_recorder(c.status);
        // A new capture per case, so that the transcript holds the lines of this send and none
        // from the case before.
        test::LogCapture log;
        const int result = velk_send_message("ABCD", "x", 1);
        host::remove_service(String16("velk"));
        EXPECT_EQ(std::to_string(result) + "\n" + test::to_string(log.records()), c.transcript);
        // One transaction even after a failure: the library doesn't try again.
        EXPECT_EQ(recorder->transactions().size(), 1U) << c.transcript;
    }
    EXPECT_EQ(test::read_file(test::spool_path()), "") << "a refused send never spools";
}

TEST_F(ServiceLinkTest, NoServiceGivesEfaultAndNeverSpools) {
    test::LogCapture log;
    const uint64_t lookups = host::service_lookups();
    EXPECT_EQ(velk_send_message("ABCD", "x", 1), -EFAULT);
    // Asked once, not waited for: the waiting lookup would ask again and again for 5 s.
    EXPECT_EQ(host::service_lookups() - lookups, 1U);
    EXPECT_EQ(test::to_string(log.records()), "E/VELK-LIB: Unable to connect\n");
    EXPECT_EQ(test::read_file(test::spool_path()), "");
}

TEST_F(ServiceLinkTest, NoServiceManagerIsReportedUnderTheClientsTag) {
    rmdir(test::device_path("binder").c_str());
    // Run in a child so that the hook and the log tag set below, both process-wide state, don't
    // reach the tests that follow in this process.
    const std::string transcript = test::in_child([] {
        // The host's switch: Android 9's defaultServiceManager() never answers empty, it waits
        // for a service manager to run; only the switch reaches the library's check.
        host::set_empty_service_manager_while_none_runs(true);
        test::LogCapture log;
        const int before_init = velk_send_message("ABCD", "x", 1);
        // Called between two equal sends, so the transcript shows what the tag changes: the line
        // about the service manager moves to the client's tag, while the library's own line keeps
        // VELK-LIB.
        velk_log_init("client");
        const int after_init = velk_send_message("ABCD", "x", 1);
        return std::to_string(before_init) + " " + std::to_string(after_init) + "\n" +
               test::to_string(log.records());
    });
    EXPECT_EQ(transcript,
              "-14 -14\n"
              "E/VELK-LIB: Unable to access defaultServiceManager\n"
              "E/VELK-LIB: Unable to connect\n"
              "E/client: Unable to access defaultServiceManager\n"
              "E/VELK-LIB: Unable to connect\n");
}

}  // namespace
