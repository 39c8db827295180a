// Everything at once, from many threads of one process: messages on both routes while the boot
// property flips underneath, both log writers, the client tag and the factory flag. Built with
// ThreadSanitizer (preset tsan), this is where a data race of the library would show; in every
// build it checks that no message is lost, doubled or torn on either route (its writes to the
// spool cut short, so that only the lock keeps records whole).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fixture/device.h"
#include "fixture/property_service.h"
#include "fixture/service_process.h"
#include "helpers/child.h"
#include "helpers/files.h"
#include "helpers/log_capture.h"
#include "helpers/spool_writes.h"
#include "logging/log_channel.h"
#include "velk.h"

namespace {

constexpr int kSenders = 7;
// Small enough that the service's lines fit its output pipe while nobody reads it.
constexpr int kMessagesPerSender = 64;
constexpr int kWriters = 2;  // of each log writer
constexpr int kTagSetters = 2;
constexpr int kFactoryProbers = 2;
constexpr int kRounds = 2000;  // of each thread that is not a sender
constexpr int kLevels[] = {3, 4, 5, 6, 7};
// The tags that velk_log_init is given: static, so that they outlive every line.
const char* const kTags[] = {"TAG-A", "TAG-B", nullptr};

struct Message {
    std::string feature;
    std::string detail;
    long value;
};

Message message_of(int sender, int index) {
    return {std::string("S") + static_cast<char>('A' + sender) + "00",
            "sender " + std::to_string(sender) + " message " + std::to_string(index),
            sender * 1000L + index};
}

std::string spool_record(const Message& m) {
    return m.feature + '\x1f' + m.detail + '\x1f' + std::to_string(m.value) + '\n';
}

std::string service_line_prefix(const Message& m) {
    return "{\"feature\":\"" + m.feature + "\",\"detail\":\"" + m.detail +
           "\",\"value\":" + std::to_string(m.value) + ",";
}

// The priority that a line of each level gets while nothing else runs; none for a level whose
// lines are dropped. Lines written all at once must get the same.
std::map<int, int> priorities_alone() {
    std::map<int, int> priorities;
    for (const int level : kLevels) {
        const test::LogCapture log;
        libvelk_log_write(level, "alone");
        const std::vector<test::LogRecord> records = log.records();
        if (!records.empty()) priorities[level] = records[0].priority;
    }
    return priorities;
}

// Every record is a whole line of one of the writers, with that writer's tag and priority.
std::string check_records(const std::vector<test::LogRecord>& records,
                          const std::map<int, int>& priorities) {
    std::map<std::string, test::LogRecord> expected;
    for (int writer = 0; writer < kWriters; ++writer) {
        for (int round = 0; round < kRounds; ++round) {
            const auto priority = priorities.find(kLevels[round % 5]);
            if (priority == priorities.end()) continue;
            const std::string id = std::to_string(writer) + "/" + std::to_string(round);
            expected["client " + id] = {priority->second, "", "client " + id};
            expected["library " + id] = {priority->second, "VELK-LIB", "library " + id};
        }
    }
    std::string problems;
    std::set<std::string> seen;
    for (const test::LogRecord& record : records) {
        const auto found = expected.find(record.text);
        const bool client = record.text.rfind("client ", 0) == 0;
        const bool tag_ok =
                client ? record.tag == "TAG-A" || record.tag == "TAG-B" || record.tag == "VELK-LIB"
                       : record.tag == "VELK-LIB";
        if (found == expected.end() || !tag_ok || record.priority != found->second.priority ||
            !seen.insert(record.text).second) {
            problems += "unexpected record " + test::to_string(record) + "\n";
        }
    }
    if (seen.size() != expected.size()) {
        problems += std::to_string(expected.size() - seen.size()) + " records missing\n";
    }
    return problems;
}

// In a process of its own as the whitelisted UID (in_child_as), so that before boot messages are
// spooled; the boot property flips through |property_service|, as only the area's owner sets it.
// Returns "" when every call gave what it may give, else what went wrong.
std::string everything_at_once(const test::PropertyService& property_service) {
    // A record in several writes: only the lock keeps the other senders out between them.
    test::cut_spool_writes(8);
    const std::map<int, int> priorities = priorities_alone();
    test::LogCapture log;

    std::atomic<bool> go{false};
    std::atomic<int> senders_left{kSenders};
    std::atomic<int> sends_done{0};
    std::atomic<int> bad_sends{0}, bad_probes{0}, bad_flips{0}, flips{0};
    const auto wait_for_go = [&] {
        while (!go.load()) std::this_thread::yield();
    };

    std::vector<std::thread> threads;
    for (int sender = 0; sender < kSenders; ++sender) {
        threads.emplace_back([&, sender] {
            // Each half of the messages starts only once the boot property has flipped once
            // more, so that both routes are taken however slowly a thread starts (under an
            // emulator, the flipper may start after every sender is done).
            const auto wait_for_flips = [&](int count) {
                while (flips.load() < count) std::this_thread::yield();
            };
            wait_for_flips(1);
            for (int index = 0; index < kMessagesPerSender; ++index) {
                if (index == kMessagesPerSender / 2) wait_for_flips(2);
                const Message m = message_of(sender, index);
                // Either route ends in 0 here: the service is up and the spool is there.
                if (velk_send_message(m.feature.c_str(), m.detail.c_str(), m.value) != 0) {
                    ++bad_sends;
                }
                ++sends_done;
            }
            --senders_left;
        });
    }
    threads.emplace_back([&] {
        wait_for_go();
        // Flips for as long as anyone sends. Each state holds until some send has surely seen
        // it: at most one send per sender is under way when the count is read, so once more
        // than that have ended since, one of them began after the flip.
        for (bool booted = false; senders_left.load() > 0; booted = !booted) {
            if (property_service.set("sys.boot_completed", booted ? "1" : "0") != 0) {
                ++bad_flips;
            }
            ++flips;
            const int before = sends_done.load();
            while (senders_left.load() > 0 && sends_done.load() <= before + kSenders) {
                std::this_thread::yield();
            }
        }
    });
    for (int writer = 0; writer < kWriters; ++writer) {
        threads.emplace_back([&, writer] {
            wait_for_go();
            for (int round = 0; round < kRounds; ++round) {
                velk_log_write(kLevels[round % 5], "client %d/%d", writer, round);
            }
        });
        threads.emplace_back([&, writer] {
            wait_for_go();
            for (int round = 0; round < kRounds; ++round) {
                libvelk_log_write(kLevels[round % 5], "library %d/%d", writer, round);
            }
        });
    }
    for (int setter = 0; setter < kTagSetters; ++setter) {
        threads.emplace_back([&, setter] {
            wait_for_go();
            for (int round = 0; round < kRounds; ++round) {
                velk_log_init(kTags[(round + setter) % 3]);
            }
        });
    }
    for (int prober = 0; prober < kFactoryProbers; ++prober) {
        threads.emplace_back([&] {
            wait_for_go();
            for (int round = 0; round < kRounds; ++round) {
                if (is_factory_binary() != 0) ++bad_probes;
            }
        });
    }
    go = true;
    for (std::thread& thread : threads) thread.join();

    std::string problems = check_records(log.records(), priorities);
    if (bad_sends > 0) problems += std::to_string(bad_sends) + " sends failed\n";
    if (bad_flips > 0) problems += std::to_string(bad_flips) + " property sets failed\n";
    if (bad_probes > 0) problems += std::to_string(bad_probes) + " factory probes said 1\n";
    return problems;
}

TEST(ConcurrencyTest, EverythingAtOnce) {
    test::reset_booted_device();
    test::ServiceProcess service;
    ASSERT_TRUE(service.ready()) << service.errors();

    const test::PropertyService property_service;
    EXPECT_EQ(test::in_child_as(1203, [&] { return everything_at_once(property_service); }), "");

    // Every message went exactly one way, whole: a record of the spool or a line of the
    // service, never both, never neither.
    std::map<std::string, int> routes;  // message id -> how often it arrived
    std::map<std::string, std::string> records, lines;
    for (int sender = 0; sender < kSenders; ++sender) {
        for (int index = 0; index < kMessagesPerSender; ++index) {
            const Message m = message_of(sender, index);
            records[spool_record(m)] = m.detail;
            lines[service_line_prefix(m)] = m.detail;
            routes[m.detail] = 0;
        }
    }
    const std::string spool = test::read_file(test::spool_path());
    size_t spooled = 0;
    for (size_t start = 0; start < spool.size();) {
        const size_t end = spool.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "the spool ends inside a record";
        const std::string record = spool.substr(start, end + 1 - start);
        const auto found = records.find(record);
        ASSERT_NE(found, records.end()) << "not a whole record: " << record;
        ++routes[found->second];
        ++spooled;
        start = end + 1;
    }
    const size_t sent = routes.size() - spooled;
    const std::vector<std::string> received = service.wait_for_lines(sent);
    for (const std::string& line : received) {
        const auto found = lines.find(line.substr(0, line.find("\"uid\"")));
        ASSERT_NE(found, lines.end()) << "not a line of a message: " << line;
        ++routes[found->second];
    }
    for (const auto& [message, count] : routes) EXPECT_EQ(count, 1) << message;
    EXPECT_GT(spooled, 0U) << "no message took the pre-boot route";
    EXPECT_GT(received.size(), 0U) << "no message took the after-boot route";
    EXPECT_EQ(service.errors().find("refused"), std::string::npos) << service.errors();
}

}  // namespace
