// The library's hand-written proxy held against the one that the interface compiler generates
// from aidl/: for the same messages both send the same transaction code, flags and parcel bytes,
// and the generated service stub reads back what the library sent.
#include <binder/Binder.h>
#include <binder/IInterface.h>
#include <binder/Parcel.h>
#include <binder/Status.h>
#include <com/quendar/android/velk/aidl/BnVelkService.h>
#include <com/quendar/android/velk/aidl/IVelkService.h>
#include <gtest/gtest.h>
#include <utils/String16.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "helpers/recording_binder.h"
#include "service/BpVelkService.h"
#include "service/IVelkService.h"

namespace {

namespace generated = com::quendar::android::velk::aidl;

using android::IBinder;
using android::Parcel;
using android::sp;
using android::String16;
using test::Message;
using test::RecordingBinder;
using test::Transaction;
using test::u16;

// What a framework service built from the interface file receives.
class ReceivingService : public generated::BnVelkService {
  public:
    const std::vector<Message>& received() const { return received_; }

    // The generated stub calls this once it has accepted the token and read the three arguments,
    // so what is stored here has been through a parcel.
    android::binder::Status SendMessage(const String16& featureCode, const String16& detail,
                                        int64_t value) override {
        received_.push_back({u16(featureCode), u16(detail), value});
        return android::binder::Status::ok();
    }

  private:
    // Needs no lock: the tests call the service in their own process, on the thread that later
    // reads the list.
    std::vector<Message> received_;
};

// Messages as the library's connection hands them to its proxy: a 4-byte feature code and at
// most 700 bytes of detail, both already converted.
struct Case {
    const char* name;
    std::string feature;
    std::string detail;
    int64_t value;
};

// Makes details of an exact byte length: the two-byte character taken 350 times is 700 bytes of
// UTF-8 but only 350 UTF-16 units.
std::string repeated(const std::string& s, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += s;
    return result;
}

// Both message tests walk this one table, so a new row is checked against the generated proxy and
// the generated stub alike. In the utf8 row the feature is 3 + 1 = 4 bytes yet 2 UTF-16 units, and
// the last character of the detail takes 4 bytes and becomes a surrogate pair.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
            {"ascii", "TEMP", "sensor reading", 42},
            {"utf8", "\xe2\x82\xacX", "caf\xc3\xa9 \xe2\x98\x95 \xf0\x9d\x84\x9e", -7},
            {"empty detail", "BOOT", "", 0},
            {"int64 min", "MINV", "min", std::numeric_limits<int64_t>::min()},
            {"int64 max", "MAXV", "max", std::numeric_limits<int64_t>::max()},
            {"700-byte detail", "LONG", std::string(700, 'd'), 700},
            {"700 bytes of 2-byte characters", "WIDE", repeated("\xc3\xa9", 350), -1},
            {"odd unit count pads", "ODD1", "abc", 1},
    };
    return table;
}

// Each proxy writes to a recorder of its own, in the same order, so entry i of both lists belongs
// to row i of the table.
TEST(GeneratedProxyTest, SendsWhatTheLibraryProxySends) {
    const sp<RecordingBinder> to_library = new RecordingBinder;
    const sp<RecordingBinder> to_generated = new RecordingBinder;
    const sp<velk::IVelkService> library = velk::IVelkService::asInterface(to_library);
    // A plain BBinder has no local interface to offer, so the generated asInterface wraps it in a
    // proxy and the calls really are marshalled.
    const sp<generated::IVelkService> aidl = generated::IVelkService::asInterface(to_generated);
    ASSERT_NE(library, nullptr);
    ASSERT_NE(aidl, nullptr);
    // The descriptor is what the interface token carries; if the two differed, the generated stub
    // would refuse the library's messages.
    EXPECT_EQ(u16(library->getInterfaceDescriptor()), u16(aidl->getInterfaceDescriptor()));

    for (const Case& c : cases()) {
        // The constructor converts UTF-8 to UTF-16, and the length it takes counts bytes, not
        // characters.
        const String16 feature(c.feature.data(), c.feature.size());
        const String16 detail(c.detail.data(), c.detail.size());
        EXPECT_EQ(library->SendMessage(&feature, &detail, &c.value), android::OK) << c.name;
        EXPECT_TRUE(aidl->SendMessage(feature, detail, c.value).isOk()) << c.name;
    }

    // transactions() returns a copy; binding it to a const reference keeps that copy alive to the
    // end of the test.
    const std::vector<Transaction>& mine = to_library->transactions();
    const std::vector<Transaction>& theirs = to_generated->transactions();
    // Fatal checks, because the loop below indexes both lists by the table's size. They also show
    // that each message made exactly one transaction.
    ASSERT_EQ(mine.size(), cases().size());
    ASSERT_EQ(theirs.size(), cases().size());
    for (size_t i = 0; i < cases().size(); ++i) {
        SCOPED_TRACE(cases()[i].name);
        EXPECT_EQ(mine[i].code, theirs[i].code);
        EXPECT_EQ(mine[i].flags, theirs[i].flags);
        EXPECT_EQ(mine[i].data, theirs[i].data);
        // Checking the generated side against the constants is enough, as the library's side was
        // just found equal to it.
        EXPECT_EQ(theirs[i].code, static_cast<uint32_t>(IBinder::FIRST_CALL_TRANSACTION));
        EXPECT_EQ(theirs[i].flags, static_cast<uint32_t>(IBinder::FLAG_ONEWAY));
    }
}

TEST(GeneratedProxyTest, GeneratedStubReadsWhatTheLibrarySends) {
    const sp<ReceivingService> service = new ReceivingService;
    // The proxy is built directly because the service is local and both interfaces share a
    // descriptor: a lookup by descriptor could find the service object itself, and then no parcel
    // would be written.
    const sp<velk::IVelkService> library =
            new velk::BpVelkService(android::IInterface::asBinder(service));

    std::vector<Message> sent;
    for (const Case& c : cases()) {
        const String16 feature(c.feature.data(), c.feature.size());
        const String16 detail(c.detail.data(), c.detail.size());
        library->SendMessage(&feature, &detail, &c.value);
        sent.push_back({u16(feature), u16(detail), c.value});
    }
    const String16 feature("NOVL"), detail("absent value");
    // The library takes the value by pointer, and a null one must reach the service as 0. The
    // generated proxy takes it by value, so the table has no row for this.
    library->SendMessage(&feature, &detail, nullptr);
    sent.push_back({u"NOVL", u"absent value", 0});

    // No wait is needed: a transaction on a local binder runs to its end inside the call, even
    // when flagged one-way.
    EXPECT_EQ(service->received(), sent);
}

// Apart from the token the parcel has the shape of a good message, two strings and an int64, so
// the refusal can only come from the token. The status is visible despite the one-way flag because
// the binder is local.
TEST(GeneratedProxyTest, GeneratedStubRefusesAnotherInterfaceToken) {
    const sp<ReceivingService> service = new ReceivingService;
    Parcel data;
    data.writeInterfaceToken(String16("com.quendar.android.velk.aidl.IOtherService"));
    data.writeString16(String16("ABCD"));
    data.writeString16(String16("detail"));
    data.writeInt64(1);
    EXPECT_EQ(android::IInterface::asBinder(service)->transact(IBinder::FIRST_CALL_TRANSACTION,
                                                               data, nullptr, IBinder::FLAG_ONEWAY),
              android::BAD_TYPE);
    EXPECT_TRUE(service->received().empty());
}

}  // namespace
