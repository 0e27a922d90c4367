// The received-message cache: which message a read takes, pruning, emptying,
// decoding of received bodies, and what wakes a waiting read.

#include "NexoStackTestSupport.hpp"

#include <quorvel/driver/common/testing/LogCapture.hpp>
#include <quorvel/driver/core/NexoStack.hpp>
#include <quorvel/driver/nexo/gsoap/NexoGsoapAppLayer.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

namespace quorvel::driver::core {
namespace {

using common::LogLevel;
using common::TimeRange;
using common::testing::LogCapture;
using namespace testing;
using nexo::InputMessage;

// Wraps a millisecond count in the TimeRange that read and readMessageTypeUntil take as their
// longest wait; ms(1000) gives a one-second bound.
TimeRange ms(long n)
{
    return TimeRange(boost::chrono::milliseconds(n));
}

// Which cached message a read takes, and what stays cached. The cache holds,
// oldest first: DisplayRequest #7, DiagnosisResponse #5, DiagnosisResponse
// without identifier, LogoutResponse #5, TransactionTick.
struct PredicateCase
{
    // Returned by the instantiation's name generator as the test-name suffix, so each row needs a
    // distinct name made only of letters, digits and underscores.
    const char* name;
    // Called inside each test run, so every run builds its own predicate object.
    std::function<ReadPredicate()> predicate;
    // Expected variantName() and serviceId of the taken message; together they also pick the one
    // entry that the drain below must not find.
    const char* takenType;
    std::uint64_t takenId;
};

class PredicateTable : public ::testing::TestWithParam<PredicateCase>
{
};

// Five messages go in and the row's predicate takes one. The rest are drained with an empty
// predicate, which the Empty row shows takes the oldest, so the drained order is the cache order.
// Example, ServiceIdSkipsOtherIdentifiers: identifier 5 passes over DisplayRequest #7 and takes
// DiagnosisResponse #5, leaving the other four.
TEST_P(PredicateTable, TakesTheOldestAcceptedMessageAndKeepsTheOthersInOrder)
{
    NexoStack stack(engine_config());
    stack.putReceived(InputMessage(nexo::DisplayRequest(), 7));
    stack.putReceived(InputMessage(nexo::DiagnosisResponse(), 5));
    stack.putReceived(InputMessage(nexo::DiagnosisResponse(), 0));
    stack.putReceived(InputMessage(nexo::LogoutResponse(), 5));
    // Cached with service identifier 0: the 5 is the tick's own field, so StrictPseudoMessage asks
    // for 5 and still expects TransactionTick #0.
    stack.putReceived(InputMessage(nexo::TransactionTick{5, "tick"}));

    const InputMessage taken = stack.read(ms(1000), GetParam().predicate());
    EXPECT_STREQ(taken.variantName(), GetParam().takenType);
    EXPECT_EQ(taken.serviceId, GetParam().takenId);

    // Every other message is still there, in arrival order.
    std::vector<std::string> rest;
    while (stack.cachedMessagesCount() > 0)
    {
        const InputMessage m = stack.read(ms(1000), ReadPredicate());
        rest.push_back(std::string(m.variantName()) + "#" + std::to_string(m.serviceId));
    }
    std::vector<std::string> expected;
    for (const char* all : {"DisplayRequest#7", "DiagnosisResponse#5", "DiagnosisResponse#0", "LogoutResponse#5",
                            "TransactionTick#0"})
    {
        // Leaves out the entry equal to the taken message's type#identifier. Example: for
        // ServiceIdAcceptsMessageWithoutIdentifier, identifier 9 matches neither #7 nor #5, so the
        // first message without identifier is taken and "DiagnosisResponse#0" is left out.
        if (std::string(all) != std::string(GetParam().takenType) + "#" + std::to_string(GetParam().takenId))
        {
            expected.push_back(all);
        }
    }
    EXPECT_EQ(rest, expected);
    // Passing over messages during a read does not count them as dropped.
    EXPECT_EQ(stack.droppedMessagesCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    NexoStackCache, PredicateTable,
    ::testing::Values(
        PredicateCase{"Empty", [] { return ReadPredicate(); }, "DisplayRequest", 7},
        PredicateCase{"Any", [] { return ReadPredicate(nexo::AnyMessagePredicate); }, "DisplayRequest", 7},
        PredicateCase{"ServiceIdZeroAcceptsAll", [] { return ReadPredicate(nexo::ServiceIdInputMessagePredicate(0)); },
                      "DisplayRequest", 7},
        PredicateCase{"ServiceIdSkipsOtherIdentifiers",
                      [] { return ReadPredicate(nexo::ServiceIdInputMessagePredicate(5)); }, "DiagnosisResponse", 5},
        PredicateCase{"ServiceIdAcceptsMessageWithoutIdentifier",
                      [] { return ReadPredicate(nexo::ServiceIdInputMessagePredicate(9)); }, "DiagnosisResponse", 0},
        PredicateCase{"StrictTypeAnyIdentifier",
                      [] { return ReadPredicate(nexo::StrictInputMessagePredicate<nexo::LogoutResponse>(0)); },
                      "LogoutResponse", 5},
        PredicateCase{"StrictOtherIdentifierFallsToMessageWithout",
                      [] { return ReadPredicate(nexo::StrictInputMessagePredicate<nexo::DiagnosisResponse>(6)); },
                      "DiagnosisResponse", 0},
        PredicateCase{"StrictOneOfTwoTypes",
                      [] {
                          return ReadPredicate(
                              nexo::StrictInputMessagePredicate<nexo::TransactionTick, nexo::LogoutResponse>(5));
                      },
                      "LogoutResponse", 5},
        PredicateCase{"StrictPseudoMessage",
                      [] { return ReadPredicate(nexo::StrictInputMessagePredicate<nexo::TransactionTick>(5)); },
                      "TransactionTick", 0}),
    [](const ::testing::TestParamInfo<PredicateCase>& info) { return std::string(info.param.name); });

TEST(NexoStackCache, TypedReadHonoursStrictServiceIdentifiers)
{
    for (const bool strict : {false, true})
    {
        SCOPED_TRACE(strict);
        nexo::NexoConfig config = engine_config();
        config.service_id.strict.set(strict);
        NexoStack stack(config);
        stack.putReceived(InputMessage(nexo::DisplayRequest(), 40));
        stack.putReceived(InputMessage(nexo::DiagnosisResponse(), 41));
        stack.putReceived(InputMessage(nexo::DiagnosisResponse(), 0));

        stack.readMessageTypeUntil<nexo::DiagnosisResponse>(ms(1000), 42);
        // Non-strict takes the first diagnosis response (#41); strict skips it
        // and takes the one without identifier.
        const InputMessage left = stack.read(ms(1000), nexo::StrictInputMessagePredicate<nexo::DiagnosisResponse>());
        // The message left is the one the typed read did not take: #0 when non-strict, #41 when
        // strict.
        EXPECT_EQ(left.serviceId, strict ? 41u : 0u);
        EXPECT_EQ(stack.cachedMessagesCount(), 1u); // the display request stays
    }
}

TEST(NexoStackCache, MessagesOlderThanTheBufferingAgeAreDroppedAtCachingAndAtRead)
{
    LogCapture capture;
    // While both messages are cached and one is read, the age is far above what these
    // steps take on a loaded machine; then it is short, and each wait below is twice it.
    NexoStack stack(engine_config());
    stack.config().timeout.cached_messages_buffering.set(60000);

    stack.putReceived(InputMessage(nexo::LoginResponse(), 1));
    stack.putReceived(InputMessage(nexo::DisplayRequest(), 1));
    // The LoginResponse is taken while the age is a minute, so it never counts as a drop.
    EXPECT_EQ(stack.read(ms(1000), nexo::StrictInputMessagePredicate<nexo::LoginResponse>()).serviceId, 1u);
    EXPECT_EQ(stack.droppedMessagesCount(), 0u);
    // From here a message cached more than 60 ms ago is pruned; the display request, cached before
    // the 120 ms sleep, now qualifies.
    stack.config().timeout.cached_messages_buffering.set(60);
    std::this_thread::sleep_for(std::chrono::milliseconds(120));

    // Caching prunes: the unread display request goes.
    stack.putReceived(InputMessage(nexo::EventNotification(), 2));
    // One drop, the DisplayRequest: the LoginResponse was already read and the new notification is
    // fresh.
    EXPECT_EQ(stack.droppedMessagesCount(), 1u);
    EXPECT_EQ(capture.messages(LogLevel::Warning),
              std::vector<std::string>{"Removing too old message which wasn't consumed by ECR. Internal message type: "
                                       "[DisplayRequest]. Total dropped messages count: [1]."});

    // A read prunes before it scans: the notification is too old to be taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    stack.putReceived(InputMessage(nexo::LogoutResponse(), 3)); // drops the notification (count 2)
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    capture.clear();
    // A 10 ms range keeps the failing read short; before it fails, it prunes the LogoutResponse,
    // cached 120 ms earlier.
    const Failure f = failure_of([&] { stack.read(ms(10), ReadPredicate()); });
    EXPECT_EQ(f.what, "Transport layer not initialized."); // the time-out found no message and no service
    EXPECT_EQ(stack.droppedMessagesCount(), 3u);
    EXPECT_TRUE(capture.contains(LogLevel::Warning, "Internal message type: [LogoutResponse]. Total dropped "
                                                    "messages count: [3]."));
    // The prune warning comes before the failure's log line, which shows that the read prunes
    // before it gives up.
    EXPECT_LT(capture.indexOf("[LogoutResponse]"), capture.indexOf("Damaging transport layer"));
}

TEST(NexoStackCache, RemoveAllCachedMessagesCountsWhatItDrops)
{
    LogCapture capture;
    NexoStack stack(engine_config());
    // Emptying an empty cache returns 0 and logs only at Verbose; the dropped total is left
    // unchanged, as the later totals show.
    EXPECT_EQ(stack.removeAllCachedMessages(), 0u);
    // The engine's threads may write their start lines at any moment: look for the line, not at the last one.
    EXPECT_EQ(capture.find(LogLevel::Verbose, "There is no cached read messages.").size(), 1u);
    EXPECT_TRUE(capture.messages(LogLevel::Warning).empty());

    stack.putReceived(InputMessage(nexo::DisplayRequest(), 1));
    stack.putReceived(InputMessage(nexo::DisplayRequest(), 2));
    // Each call returns how many messages it removed, and the total in the warning accumulates
    // across calls: 2, then 2 + 1 = 3.
    EXPECT_EQ(stack.removeAllCachedMessages(), 2u);
    stack.putReceived(InputMessage(nexo::DisplayRequest(), 3));
    EXPECT_EQ(stack.removeAllCachedMessages(), 1u);
    EXPECT_EQ(capture.messages(LogLevel::Warning),
              (std::vector<std::string>{"Removing all cached read messages: [2], total dropped messages count: [2]",
                                        "Removing all cached read messages: [1], total dropped messages count: [3]"}));
    EXPECT_EQ(stack.cachedMessagesCount(), 0u);
}

TEST(NexoStackCache, ReceivedDocumentsAreDecodedWithTheirIdentifierAndCountedInTheLog)
{
    LogCapture capture;
    NexoStack stack(engine_config());
    // Raw bytes are decoded and cached under the document's ServiceID: 47, then 48.
    stack.slot_onReceived(bytes_of(diagnosis_response(47)));
    stack.slot_onReceived(bytes_of(diagnosis_response(48)));

    const auto lines = capture.find(LogLevel::Debug, "Data received, buffered messages count: ");
    ASSERT_EQ(lines.size(), 2u);
    // The count is the number of messages cached before this one is added ([0], then [1]),
    // followed by a marker line and the raw document.
    EXPECT_EQ(lines[0].message, "Data received, buffered messages count: [0]\n\n<<<<<<< <<<<<<< <<<<<<< <<<<<<< \n" +
                                    diagnosis_response(47) + "\n");
    // rfind at position 0 can only match at the start, so this is a prefix check.
    EXPECT_EQ(lines[1].message.rfind("Data received, buffered messages count: [1]\n", 0), 0u);

    // Identifier 0 accepts the first diagnosis response, #47; its serial number comes from the
    // body built by diagnosis_response.
    const nexo::DiagnosisResponse first = stack.readMessageTypeUntil<nexo::DiagnosisResponse>(ms(1000), 0);
    EXPECT_EQ(first.poiSerialNumber, "SN-123");
    EXPECT_EQ(stack.read(ms(1000), ReadPredicate()).serviceId, 48u);
}

TEST(NexoStackCache, UndecodableBodyIsStoredFirstErrorWinsAndLaterReadsReportBrokenConnection)
{
    // What the decoder itself says about an empty document.
    nexo::InputMessage ignored;
    std::stringstream empty;
    // The expected failure comes from the decoder itself, so the comparison below holds whatever
    // the decoder reports for an empty document.
    const Failure expected = failure_of([&] { nexo::gsoap::decode(ignored, empty); });
    ASSERT_TRUE(expected.thrown);

    LogCapture capture;
    NexoStack stack(engine_config());
    stack.slot_onReceived({});                      // a length-0 frame: stored
    stack.slot_onReceived(bytes_of("<not-nexo/>")); // second error: logged, not stored
    // A valid document received after an error is stored is still decoded and cached.
    stack.slot_onReceived(bytes_of(diagnosis_response(5)));
    EXPECT_TRUE(stack.hasStoredError());
    // Both bad frames are logged as decoding errors, though only the first is stored.
    EXPECT_EQ(capture.find(LogLevel::Error, "Error caught when decoding received message: ").size(), 2u);
    EXPECT_TRUE(capture.contains(LogLevel::Debug, "Data received, buffered messages count: [0]\n\n<<<<<<< <<<<<<< "
                                                  "<<<<<<< <<<<<<< \n\n"));

    // The cached message comes first; then the decoding error.
    EXPECT_EQ(stack.read(ms(1000), ReadPredicate()).serviceId, 5u);
    // The error thrown is the first one stored, from the empty frame, so it matches the decoder's
    // own failure in class and text.
    const Failure first = failure_of([&] { stack.read(ms(1000), ReadPredicate()); });
    EXPECT_EQ(first.kind, expected.kind);
    EXPECT_EQ(first.what, expected.what);
    EXPECT_TRUE(capture.contains(LogLevel::Error, "Throwing read exception."));
    // Once the stored error has been thrown, later reads report ERTR02 instead of the decoding
    // error; two such reads are checked.
    for (int i = 0; i < 2; ++i)
    {
        const Failure later = failure_of([&] { stack.read(ms(1000), ReadPredicate()); });
        EXPECT_EQ(later.kind, "ERTR02");
        EXPECT_NE(later.diagnostic.find("ERTR02 Transport Connection Broken"), std::string::npos);
    }
    EXPECT_EQ(stack.cachedMessagesCount(), 0u);
}

TEST(NexoStackCache, CardAndChequeDataNeverReachTheReceiveLogLine)
{
    LogCapture capture;
    NexoStack stack(engine_config());
    // Three sensitive fields in one document: the receive line must carry none of their values,
    // and TrackData appears masked.
    stack.slot_onReceived(bytes_of("<SaleToPOIResponse><TrackData>4000123412341234=2512</TrackData>"
                                   "<SensitiveCardData>5555666677778888</SensitiveCardData>"
                                   "<CheckCardNumber>77001234</CheckCardNumber></SaleToPOIResponse>"));
    const auto lines = capture.find(LogLevel::Debug, "Data received");
    ASSERT_EQ(lines.size(), 1u);
    for (const char* secret : {"4000123412341234", "5555666677778888", "77001234"})
    {
        // Counts captured lines containing the value.
        EXPECT_EQ(capture.count(secret), 0u) << secret;
    }
    EXPECT_NE(lines[0].message.find("<TrackData>***</TrackData>"), std::string::npos);
}

// A cached message that a read accepts is returned although an error is
// stored after it (a terminal closes its side right after its answer); the
// error comes with the first read that accepts nothing cached, and stays
// stored after it, as the broken connection it leaves.
struct ErrorAfterMessageCase
{
    const char* name;
    // Runs after both messages are cached, so the error is stored after the message that the first
    // read takes.
    std::function<void(NexoStack&)> storeError;
    const char* expectedKind; // "decoding": the decoder's failure
};

class ErrorAfterMessage : public ::testing::TestWithParam<ErrorAfterMessageCase>
{
};

TEST_P(ErrorAfterMessage, ReadReturnsTheCachedMessageThenTheNextReadThrowsTheError)
{
    NexoStack stack(engine_config());
    stack.putReceived(InputMessage(nexo::DisplayRequest(), 7));
    stack.slot_onReceived(bytes_of(diagnosis_response(5)));
    GetParam().storeError(stack);
    ASSERT_TRUE(stack.hasStoredError());

    // Strict DiagnosisResponse with identifier 0 passes over DisplayRequest #7 and takes #5, even
    // though an error is stored.
    const InputMessage taken = stack.read(ms(1000), nexo::StrictInputMessagePredicate<nexo::DiagnosisResponse>(0));
    EXPECT_STREQ(taken.variantName(), "DiagnosisResponse");
    EXPECT_EQ(taken.serviceId, 5u);
    EXPECT_TRUE(stack.hasStoredError());

    // Nothing cached that the read accepts: the error, at once.
    const auto start = std::chrono::steady_clock::now();
    // The read is given 20 s; failing in well under 10 s shows the error is thrown without waiting
    // for the range to end.
    const Failure next =
        failure_of([&] { stack.read(ms(20000), nexo::StrictInputMessagePredicate<nexo::LogoutResponse>(0)); });
    EXPECT_LT(elapsed_ms(start), 10000);
    ASSERT_TRUE(next.thrown);
    // For a decoding error, the only check is that it is not ERTR02, since its class is whatever
    // the decoder throws.
    if (std::string(GetParam().expectedKind) == "decoding")
    {
        EXPECT_NE(next.kind, "ERTR02");
    }
    else
    {
        EXPECT_EQ(next.kind, GetParam().expectedKind);
    }

    // The display request that both reads passed over is still read; then the
    // broken connection.
    EXPECT_STREQ(stack.read(ms(1000), ReadPredicate()).variantName(), "DisplayRequest");
    // After the stored error has been thrown, a read that finds nothing cached reports the broken
    // connection.
    EXPECT_EQ(failure_of([&] { stack.read(ms(1000), ReadPredicate()); }).kind, "ERTR02");
    EXPECT_EQ(stack.cachedMessagesCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    NexoStackCache, ErrorAfterMessage,
    ::testing::Values(ErrorAfterMessageCase{"BrokenConnection", [](NexoStack& s) { s.slot_onBroken(); }, "ERTR02"},
                      ErrorAfterMessageCase{"DecodingError",
                                            [](NexoStack& s) { s.slot_onReceived(bytes_of("garbage")); },
                                            "decoding"}),
    [](const ::testing::TestParamInfo<ErrorAfterMessageCase>& info) { return std::string(info.param.name); });

// A read that waits is woken by what another thread does, long before its range ends.
struct WakeCase
{
    const char* name;
    std::function<void(NexoStack&)> act;
    const char* expectedKind; // empty: a message is returned; "decoding": the decoder's failure
};

class ReadWakeUp : public ::testing::TestWithParam<WakeCase>
{
};

TEST_P(ReadWakeUp, WaitingReadReturnsOrThrowsAtOnce)
{
    NexoStack stack(engine_config());
    // Cached through every case, since the read's predicate never accepts it; hence the count of 1
    // at the end.
    stack.putReceived(InputMessage(nexo::DisplayRequest(), 3)); // not what the read wants
    const auto start = std::chrono::steady_clock::now();
    // Acts 50 ms into the read's 20 s range, giving the read time to start waiting first.
    std::thread other([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        GetParam().act(stack);
    });
    nexo::InputMessage got;
    // got keeps its default if the read throws; failure_of records the outcome either way.
    const Failure f = failure_of([&] {
        got = stack.read(ms(20000), nexo::StrictInputMessagePredicate<nexo::DiagnosisResponse, nexo::TransactionTick>());
    });
    other.join();
    EXPECT_LT(elapsed_ms(start), 10000);
    if (std::string(GetParam().expectedKind).empty())
    {
        EXPECT_FALSE(f.thrown) << f.diagnostic;
        // Both success rows give the new message identifier 9: the decoded document's ServiceID,
        // or the identifier passed to putReceived.
        EXPECT_EQ(got.serviceId, 9u);
    }
    else if (std::string(GetParam().expectedKind) == "decoding")
    {
        EXPECT_TRUE(f.thrown);
        EXPECT_NE(f.kind, "ERTR02");
    }
    else
    {
        EXPECT_EQ(f.kind, GetParam().expectedKind);
    }
    EXPECT_EQ(stack.cachedMessagesCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    NexoStackCache, ReadWakeUp,
    ::testing::Values(
        WakeCase{"DecodedAppend", [](NexoStack& s) { s.slot_onReceived(bytes_of(diagnosis_response(9))); }, ""},
        WakeCase{"TickPutByAnotherThread",
                 [](NexoStack& s) { s.putReceived(InputMessage(nexo::TransactionTick{9, "abort"}, 9)); }, ""},
        WakeCase{"DecodingError", [](NexoStack& s) { s.slot_onReceived(bytes_of("garbage")); }, "decoding"},
        WakeCase{"BrokenConnection", [](NexoStack& s) { s.slot_onBroken(); }, "ERTR02"}),
    [](const ::testing::TestParamInfo<WakeCase>& info) { return std::string(info.param.name); });

TEST(NexoStackCache, BrokenSignalStoresOneErrorAndEmitsOnce)
{
    LogCapture capture;
    NexoStack stack(engine_config());
    int emitted = 0;
    stack.connectionBroken.connect([&] { ++emitted; });
    stack.slot_onBroken();
    // The second signal is logged, but it neither emits again nor replaces the stored error.
    stack.slot_onBroken();
    EXPECT_EQ(emitted, 1);
    EXPECT_EQ(capture.count("Transport layer broken signal received."), 2u);
    EXPECT_EQ(capture.count("Emitting connectionBroken() signal skipped because another exception already set."), 1u);
    // The stored error surfaces as ERTR02, with its text in the diagnostic information.
    const Failure f = failure_of([&] { stack.read(ms(1000), ReadPredicate()); });
    EXPECT_EQ(f.kind, "ERTR02");
    EXPECT_NE(f.diagnostic.find("ERTR02 Transport Connection Broken"), std::string::npos);
}

} // namespace
} // namespace quorvel::driver::core
