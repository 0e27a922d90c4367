#include <quorvel/driver/common/LogSinks.hpp>
#include <quorvel/driver/common/ThreadName.hpp>

#include <boost/thread/thread.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace quorvel::driver::common;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

LogSignal& log_signal() {
    return LogContext::instance().logSignal();
}

// What a writer received, readable from the test thread.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> texts;
    std::vector<std::string> threads;

    void add(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex);
        texts.push_back(text);
        threads.push_back(get_thread_name());
        changed.notify_all();
    }

    bool waitFor(size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return texts.size() >= count; });
    }

    size_t size() {
        std::lock_guard<std::mutex> lock(mutex);
        return texts.size();
    }
};

// A string buffer that standard error can be pointed at while another thread writes.
class LockedStringBuf : public std::streambuf {
public:
    std::string text() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }

protected:
    std::streamsize xsputn(const char* data, std::streamsize count) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_text.append(data, static_cast<size_t>(count));
        return count;
    }
    int_type overflow(int_type ch) override {
        if (!traits_type::eq_int_type(ch, traits_type::eof())) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_text.push_back(traits_type::to_char_type(ch));
        }
        return traits_type::not_eof(ch);
    }

private:
    std::mutex m_mutex;
    std::string m_text;
};

// Keeps only the entries of this test: other threads of the process may log too.
async_log_processor::formatter_type message_formatter(const std::string& prefix) {
    return [prefix](std::stringstream& out, const LogEntry& entry) {
        if (entry.message.compare(0, prefix.size(), prefix) == 0) {
            out << entry.message;
        }
    };
}

async_log_processor::writer_type collecting_writer(Received& received) {
    return [&received](std::stringstream& out, const LogEntry&) {
        const std::string text = out.str();
        if (!text.empty()) {
            received.add(text);
        }
    };
}

TEST(AsyncLogProcessor, ManyProducersKeepTheirOrderAndLoseNothing) {
    constexpr int PRODUCERS = 8;
    constexpr int PER_PRODUCER = 2000;
    Received received;
    auto processor = std::make_unique<async_log_processor>(message_formatter("order-"), collecting_writer(received));
    processor->connect(log_signal());

    std::vector<std::thread> producers;
    for (int p = 0; p < PRODUCERS; ++p) {
        producers.emplace_back([p] {
            for (int i = 0; i < PER_PRODUCER; ++i) {
                QLOG(Info) << "order-" << p << ":" << i;
            }
        });
    }
    for (auto& producer : producers) {
        producer.join();
    }
    ASSERT_TRUE(received.waitFor(PRODUCERS * PER_PRODUCER, 60s)) << received.size();
    processor.reset();

    std::map<int, int> next;
    for (const std::string& text : received.texts) {
        int p = 0;
        int i = 0;
        ASSERT_EQ(2, std::sscanf(text.c_str(), "order-%d:%d", &p, &i)) << text;
        EXPECT_EQ(next[p], i) << "producer " << p;
        next[p] = i + 1;
    }
    EXPECT_EQ(static_cast<size_t>(PRODUCERS * PER_PRODUCER), received.texts.size());
    for (const std::string& thread : received.threads) {
        ASSERT_EQ("async_log", thread);
    }
}

// The destructor gives the worker a short while to take what is queued before it stops
// it. How many entries get through in that fixed while depends on how much of the
// processor a loaded machine grants the worker, so what is checked is order and
// completeness: what reaches the writer is the queued entries from the first on, each
// whole, in order, none twice (on an idle machine, all of them). That the destructor
// does wait for the queue is shown by the next test.
TEST(AsyncLogProcessor, DestructorDeliversTheQueueFromItsHeadInOrder) {
    constexpr int QUEUED = 20;
    Received received;
    {
        async_log_processor processor(message_formatter("drain-"), collecting_writer(received));
        for (int i = 0; i < QUEUED; ++i) {
            processor.onLog(LogEntry(LogLevel::Info, i, "t", nullptr, "drain-" + std::to_string(i)));
        }
    }
    const std::vector<std::string> delivered = received.texts;
    ASSERT_LE(delivered.size(), static_cast<size_t>(QUEUED));
    for (size_t i = 0; i < delivered.size(); ++i) {
        EXPECT_EQ("drain-" + std::to_string(i), delivered[i]);
    }
}

// While entries are queued, the destructor waits its short while (ten 5 ms steps) before
// it stops the worker, and not longer. The worker is held in the writer of the first
// entry until it is asked to stop, so the queue cannot empty: the wait runs to its end,
// and the time from the start of the destruction to the stop request is at least that
// wait, which a loaded machine can only lengthen.
TEST(AsyncLogProcessor, DestructorWaitsAShortWhileForTheQueueThenStopsTheWorker) {
    std::atomic<int> calls{0};
    std::promise<void> entered;
    Clock::time_point stopRequested{};
    auto processor = std::make_unique<async_log_processor>(
        message_formatter("held-"), [&](std::stringstream&, const LogEntry&) {
            if (calls++ == 0) {
                entered.set_value();
                const auto deadline = Clock::now() + 60s;
                while (!boost::this_thread::interruption_requested() && Clock::now() < deadline) {
                    std::this_thread::sleep_for(1ms);
                }
                stopRequested = Clock::now();
            }
        });
    for (int i = 0; i < 5; ++i) {
        processor->onLog(LogEntry(LogLevel::Info, i, "t", nullptr, "held-" + std::to_string(i)));
    }
    entered.get_future().wait();
    const auto destructionBegins = Clock::now();
    processor.reset();
    const auto waitedMs = std::chrono::duration_cast<std::chrono::milliseconds>(stopRequested - destructionBegins);
    EXPECT_GE(waitedMs.count(), 50);
    // The stop came from the destructor, not from the writer giving up.
    EXPECT_LT(waitedMs.count(), 30000);
    // The entries still queued were dropped.
    EXPECT_EQ(1, calls.load());
}

TEST(AsyncLogProcessor, DestroyingWithABlockedWriterWaitsForItAndDropsTheRest) {
    std::atomic<int> calls{0};
    std::promise<void> entered;
    const auto start = Clock::now();
    {
        async_log_processor processor(message_formatter("blocked-"),
                                      [&](std::stringstream&, const LogEntry&) {
                                          if (calls++ == 0) {
                                              entered.set_value();
                                              std::this_thread::sleep_for(1s);
                                          }
                                      });
        for (int i = 0; i < 5; ++i) {
            processor.onLog(LogEntry(LogLevel::Info, i, "t", nullptr, "blocked-" + std::to_string(i)));
        }
        entered.get_future().wait();
    }
    // The destructor returned only after the blocked call had finished...
    EXPECT_GE(Clock::now() - start, 1s);
    // ...and the entries behind it were dropped.
    EXPECT_EQ(1, calls.load());
}

TEST(AsyncLogProcessor, FailingFormatterOrWriterIsReportedAndTheWorkerGoesOn) {
    LockedStringBuf captured;
    std::streambuf* old = std::cerr.rdbuf(&captured);
    Received received;
    {
        async_log_processor processor(
            [](std::stringstream& out, const LogEntry& entry) {
                if (entry.message == "bad-format") {
                    throw std::runtime_error("formatter-broke");
                }
                out << entry.message;
            },
            [&received](std::stringstream& out, const LogEntry& entry) {
                if (entry.message == "bad-write") {
                    throw std::runtime_error("writer-broke");
                }
                received.add(out.str());
            });
        for (const char* message : {"one", "bad-format", "two", "bad-write", "three"}) {
            processor.onLog(LogEntry(LogLevel::Info, 0, "t", nullptr, message));
        }
        EXPECT_TRUE(received.waitFor(3, 10s));
    }
    std::cerr.rdbuf(old);
    EXPECT_EQ((std::vector<std::string>{"one", "two", "three"}), received.texts);
    const std::string err = captured.text();
    EXPECT_NE(std::string::npos, err.find("# quorvel-driver-core: log exception: "));
    EXPECT_NE(std::string::npos, err.find("formatter-broke"));
    EXPECT_NE(std::string::npos, err.find("writer-broke"));

    // Missing formatter or writer: reported the same way, nothing reaches anybody.
    LockedStringBuf capturedAgain;
    old = std::cerr.rdbuf(&capturedAgain);
    {
        async_log_processor processor(nullptr, nullptr);
        processor.onLog(LogEntry(LogLevel::Info, 0, "t", nullptr, "x"));
        for (int i = 0; i < 2000 && capturedAgain.text().empty(); ++i) {
            std::this_thread::sleep_for(5ms);
        }
    }
    std::cerr.rdbuf(old);
    EXPECT_NE(std::string::npos, capturedAgain.text().find("# quorvel-driver-core: log exception: "));
}

// Processors are created, connected, disconnected and destroyed while other threads
// emit without pause. Each writer works on memory freed right after its processor:
// a writer call after destruction would be caught (flag, and ASan/TSan).
TEST(AsyncLogProcessor, WriterIsNeverCalledAfterDestructionWhileOthersEmit) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> emitters;
    for (int t = 0; t < 4; ++t) {
        emitters.emplace_back([&stop, t] {
            long i = 0;
            while (!stop.load()) {
                QLOG(Debug) << "churn-" << t << ":" << i++;
            }
        });
    }
    std::atomic<int> lateCalls{0};
    for (int round = 0; round < 40; ++round) {
        struct Sink {
            std::atomic<bool> destroyed{false};
            std::atomic<int> calls{0};
        };
        auto sink = std::make_unique<Sink>();
        Sink* raw = sink.get();
        auto processor = std::make_unique<async_log_processor>(
            [](std::stringstream& out, const LogEntry& entry) { out << entry.message; },
            [raw, &lateCalls](std::stringstream&, const LogEntry&) {
                if (raw->destroyed.load()) {
                    ++lateCalls;
                }
                ++raw->calls;
            });
        boost::signals2::connection connection = processor->connect(log_signal());
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
        connection.disconnect();
        processor.reset();
        raw->destroyed = true;
        std::this_thread::sleep_for(1ms);
        sink.reset();
    }
    stop = true;
    for (auto& emitter : emitters) {
        emitter.join();
    }
    EXPECT_EQ(0, lateCalls.load());
}

// Destroying a processor from inside its own writer must not join its own thread: the
// processor is released, the queue dropped, the writer never called again, and the
// worker ends by itself once the writer returns.
TEST(AsyncLogProcessor, DestroyedFromInsideItsOwnWriter) {
    std::atomic<int> calls{0};
    std::promise<void> destroyed;
    std::unique_ptr<async_log_processor> processor;
    std::mutex processorMutex;
    processor = std::make_unique<async_log_processor>(
        [](std::stringstream& out, const LogEntry& entry) { out << entry.message; },
        [&](std::stringstream&, const LogEntry&) {
            if (calls++ == 0) {
                std::unique_ptr<async_log_processor> self;
                {
                    std::lock_guard<std::mutex> lock(processorMutex);
                    self = std::move(processor);
                }
                self.reset();
                destroyed.set_value();
            }
        });
    {
        std::lock_guard<std::mutex> lock(processorMutex);
        for (int i = 0; i < 10; ++i) {
            processor->onLog(LogEntry(LogLevel::Info, i, "t", nullptr, "self-" + std::to_string(i)));
        }
    }
    ASSERT_EQ(std::future_status::ready, destroyed.get_future().wait_for(10s));
    // Give the detached worker time to notice and end; nothing more is written.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(1, calls.load());
    std::lock_guard<std::mutex> lock(processorMutex);
    EXPECT_EQ(nullptr, processor);
}

} // namespace
