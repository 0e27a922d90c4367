// AsyncTransportLayer: over the dummy transport on an I/O context that the test
// runs step by step (so every completion order is chosen by the test), and over
// loopback TCP against a scripted peer.

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/nexo/transport_v2/AsyncTransportLayer.hpp>
#include <quorvel/driver/nexo/transport_v2/DummyTransportIo.hpp>
#include <quorvel/driver/nexo/transport_v2/TcpTransportIo.hpp>

#include <quorvel/driver/nexo/transport_v2/testing/RecordingClient.hpp>
#include <quorvel/driver/nexo/transport_v2/testing/ScriptedPeer.hpp>

#include <boost/asio/executor_work_guard.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <thread>

using namespace quorvel::driver;
using namespace quorvel::driver::nexo;
using namespace quorvel::driver::nexo::transport_v2;
using namespace quorvel::driver::nexo::transport_v2::test_support;
using namespace std::chrono_literals;
using common::LogLevel;
using VoidFuture = AsyncTransportLayer::VoidFuture;
using ReadFuture = AsyncTransportLayer::ReadFuture;

namespace {

// The failure class and message of an exception pointer or of a call.
struct Outcome
{
    std::string cls; // "" when there was no failure
    std::string message;
};

// Turns a captured exception into a label and its what() text. The three named classes are caught
// before std::exception, so an exception that matches one of them gets that class's label rather
// than "other". Anything that matches none of the four handlers propagates out of this function.
Outcome outcome_of(const boost::exception_ptr& error)
{
    // A null exception pointer stands for success, so the Outcome is empty: cls "" and message "".
    if (!error)
    {
        return {};
    }
    try
    {
        // The exception is rethrown only so that the catch clauses below can sort it by type.
        boost::rethrow_exception(error);
    }
    catch (const common::ERTR01& e)
    {
        return {"ERTR01", e.what()};
    }
    catch (const common::ERTR02& e)
    {
        return {"ERTR02", e.what()};
    }
    catch (const common::ERTR03& e)
    {
        return {"ERTR03", e.what()};
    }
    catch (const std::exception& e)
    {
        return {"other", e.what()};
    }
}

// Runs the call and converts whatever it throws through boost::current_exception, so the same
// labels as outcome_of apply. A call that returns normally gives an empty Outcome.
Outcome outcome_of_call(const std::function<void()>& call)
{
    try
    {
        call();
    }
    catch (...)
    {
        return outcome_of(boost::current_exception());
    }
    return {};
}

// Checks readiness under the future's own lock, which is released when the function returns. The
// polling loops below call this repeatedly while another thread may be completing the future.
template <typename T> bool ready(const std::shared_ptr<common::Future<T>>& future)
{
    auto lock = future->lock();
    return future->isReady(lock);
}

// The outcome of a completed future.
Outcome result(const std::shared_ptr<VoidFuture>& future)
{
    // The lock is held across both the readiness check and getOrThrow, so the future is read in
    // the state that was just checked.
    auto lock = future->lock();
    EXPECT_TRUE(future->isReady(lock));
    // The future's value is thrown away; only a thrown failure matters. If the future is not
    // ready, the EXPECT above has already recorded a failure.
    return outcome_of_call([&]() { future->getOrThrow(lock); });
}

// Builds the state text that the layer's log lines and dumpText() are compared with. For example,
// dump("Connecting", true, false, false, false) gives "state: [Connecting], c: [true], dc:
// [false], r: [false], w: [false]".
std::string dump(const char* state, bool c, bool dc, bool r, bool w)
{
    auto flag = [](bool v) { return v ? "true" : "false"; };
    return std::string("state: [") + state + "], c: [" + flag(c) + "], dc: [" + flag(dc) + "], r: [" + flag(r) +
           "], w: [" + flag(w) + "]";
}

// Wraps a dummy transport; can make single calls fail when they are started, and
// can make the dummy's disconnection report an error.
class FaultyIo : public ITransportIo, private ITransportIoClient
{
public:
    // The wrapped dummy runs on the test's context, so every completion it queues is stepped by
    // the test.
    explicit FaultyIo(boost::asio::io_context& io) : m_inner(io) {}

    const char* name() const override { return "FaultyIo"; }
    boost::asio::io_context& io() override { return m_inner.io(); }
    void connect(const TransportLayerParams& params, ITransportIoClient& client, std::int64_t id) override
    {
        // The layer's client is recorded here, and FaultyIo registers itself with the dummy in its
        // place. Every report from the dummy therefore passes through the overrides below before
        // it reaches the layer.
        m_client = &client;
        m_inner.connect(params, *this, id);
    }
    void disconnect(std::int64_t id) override
    {
        // Throws before the dummy is called, so no disconnection task is ever queued for this
        // call.
        if (failDisconnect)
        {
            QUORVEL_THROW(common::ERTR_TRANSPORT_DISCONNECT_ERROR("cannot start the disconnection"));
        }
        m_inner.disconnect(id);
    }
    void send(const std::vector<unsigned char>& data, std::int64_t id) override
    {
        // Throws before the dummy is called. The frame is never queued and no onSent report
        // follows.
        if (failSend)
        {
            QUORVEL_THROW(common::ERTR03("cannot queue the frame"));
        }
        m_inner.send(data, id);
    }
    void receive(std::vector<unsigned char>& data, std::int64_t id) override { m_inner.receive(data, id); }
    // Only a request from the client recorded at connect is forwarded. The dummy is told to detach
    // FaultyIo, because FaultyIo is the client the dummy actually holds.
    void detachClient(ITransportIoClient& client) override
    {
        if (&client == m_client)
        {
            m_inner.detachClient(*this);
        }
    }

    // The three flags are public and read on every call. Setting a flag and clearing it around one
    // call, as at 495 to 497, affects only that call.
    bool failSend = false;
    bool failDisconnect = false;
    bool reportDisconnectError = false;

private:
    // Each report is passed straight on to the client recorded by connect.
    void onConnected(boost::exception_ptr error, std::int64_t id) override { m_client->onConnected(error, id); }
    void onDisconnected(boost::exception_ptr error, std::int64_t id) override
    {
        // Replaces whatever the dummy reported, success included, with a disconnection error.
        if (reportDisconnectError)
        {
            error = QUORVEL_MAKE_EXCEPTION_PTR(common::ERTR_TRANSPORT_DISCONNECT_ERROR("socket close failed"));
        }
        m_client->onDisconnected(error, id);
    }
    void onSent(boost::exception_ptr error, std::int64_t id) override { m_client->onSent(error, id); }
    void onReceived(boost::exception_ptr error, std::int64_t id) override { m_client->onReceived(error, id); }

    DummyTransportIo m_inner;
    ITransportIoClient* m_client = nullptr;
};

// The fixture runs a layer over FaultyIo on a context that runs only when the test steps it.
// Completions therefore happen exactly where run(), runUntil() or run_one() is called.
class DummyLayerTest : public ::testing::Test
{
protected:
    // Runs what is ready now, without waiting for timers.
    void run()
    {
        // restart() is required because a context that earlier ran out of work would otherwise
        // return from poll() at once.
        io.restart();
        io.poll();
    }

    // Runs handlers (timers included) until `done` holds.
    void runUntil(const std::function<bool()>& done)
    {
        // The deadline is 5 s. Each step waits at most 10 ms for a single handler, which lets
        // timers fire between checks.
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (!done() && std::chrono::steady_clock::now() < until)
        {
            io.restart();
            io.run_one_for(10ms);
        }
        // If the deadline passes, the test fails here.
        ASSERT_TRUE(done());
    }

    // The identifier that the next operation takes, read from a probing write's log line.
    long nextIdProbe()
    {
        // The probe write is itself refused or accepted like any other write, so its outcome is
        // ignored. It also uses up one identifier, so anything issued after a probe gets a higher
        // number.
        auto future = std::make_shared<VoidFuture>("write");
        outcome_of_call([&]() { layer->write(future, Bytes{'p'}); });
        const auto lines = log.lines(LogLevel::Verbose);
        // The search runs newest first, so the probe's own line is found and not the line of an
        // earlier write.
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        {
            std::smatch m;
            // The regex captures the digits of the second bracket. For example, "[L][4]Starting to
            // write when: ..." gives 4.
            if (std::regex_search(it->message, m, std::regex(R"(^\[L\]\[(\d+)\]Starting to write when: )")))
            {
                return std::stol(m[1]);
            }
        }
        ADD_FAILURE() << "no write line";
        return -1;
    }

    // Drives a fresh layer to the given state using only public calls, with run() letting the
    // dummy finish connecting.
    void reach(State state)
    {
        TransportLayerParams params;
        switch (state)
        {
        case State::Disconnected: break;
        case State::Connecting: layer->connect(params); break;
        case State::Connected:
            layer->connect(params);
            run();
            break;
        // Broken is reached by damaging a connected layer.
        case State::Broken:
            layer->connect(params);
            run();
            layer->damage();
            break;
        // A read (identifier 2) and a disconnect (identifier 3) follow the connect (identifier 1).
        // The context is not run after the disconnect, so the layer stays in Disconnecting. The
        // read and the disconnect futures are kept for later checks.
        case State::Disconnecting:
            layer->connect(params);
            run();
            pendingRead = layer->read();
            run();
            firstDisconnect = layer->disconnect();
            break;
        }
        // Because ASSERT_EQ sits in a void helper, a failure ends only reach(); the caller goes on
        // running.
        ASSERT_EQ(layer->state(), state);
    }

    // The table test also calls this between rows to wind down the previous row's layer.
    void TearDown() override
    {
        // Everything outstanding completes, then the layer goes while a thread runs the
        // context (its destructor waits for a marker on it).
        run();
        // The table shows disconnect is accepted in every state, so every layer can be driven to
        // Disconnected.
        layer->disconnect();
        runUntil([&]() { return layer->state() == State::Disconnected; });
        // The work guard keeps io.run() from returning while the queue is empty. This lets the
        // layer's destructor, running on this thread, have its marker executed on the runner
        // thread. Only after the reset is the guard dropped and the context stopped.
        auto work = boost::asio::make_work_guard(io);
        io.restart();
        std::thread runner([&]() { io.run(); });
        layer.reset();
        work.reset();
        io.stop();
        runner.join();
    }

    LogCapture log;
    boost::asio::io_context io;
    // A layer detaches itself from its I/O object for good, so each layer gets its own.
    std::unique_ptr<FaultyIo> io_ = std::make_unique<FaultyIo>(io);
    // The fault flags are set through this reference. The members rely on declaration order: io,
    // then io_, then layer, each built from the one before it.
    FaultyIo& transport = *io_;
    std::unique_ptr<AsyncTransportLayer> layer = std::make_unique<AsyncTransportLayer>(transport, "L");
    // These keep the futures from reach(Disconnecting) alive. The table compares a second
    // disconnect's future against firstDisconnect.
    std::shared_ptr<ReadFuture> pendingRead;
    std::shared_ptr<VoidFuture> firstDisconnect;
};

// One row of the table: a state, a call made in it, the expected outcome, the state that should
// follow, and the identifiers the call uses up.
struct Row
{
    State state;
    const char* call;
    const char* cls;       // failure class, "" when accepted
    std::string message;   // expected failure message
    State after;
    // A refused read or write still uses up one identifier; a refused connect and any damage use
    // up none.
    long idsTaken;         // identifiers the call used up
};

// These are the dump texts each state should show just after reach(). Disconnecting shows dc and r
// as true because reach() leaves a disconnect and a read outstanding.
const std::string DISCONNECTED = dump("Disconnected", false, false, false, false);
const std::string CONNECTING = dump("Connecting", true, false, false, false);
const std::string CONNECTED = dump("Connected", false, false, false, false);
const std::string BROKEN = dump("Broken", false, false, false, false);
const std::string DISCONNECTING = dump("Disconnecting", false, true, true, false);

// Refusal messages end with the state's dump text appended to these prefixes.
const std::string NOT_DISCONNECTED = "Connecting allowed from [Disconnected] state only, got: ";
const std::string READ_REFUSED = "Cannot read: Transport layer is not in connected state: ";

} // namespace

// Every call in every state: accepted or refused with its class and text, the state
// afterwards, and how many identifiers it used up.
TEST_F(DummyLayerTest, StateByCallTable)
{
    // Identifiers used by reach(): connect 1; in Disconnecting also a read and a disconnect.
    auto used = [](State s) { return s == State::Disconnected ? 0L : s == State::Disconnecting ? 3L : 1L; };
    // The id in the message is one more than what reach() used. For example, Disconnecting uses 3,
    // so the refused write is [4].
    auto writeRefused = [](std::int64_t id, const char* state) {
        return "[" + std::to_string(id) + "]Cannot write: Transport layer is not in connected state: [" + state + "].";
    };
    const std::vector<Row> rows = {
        {State::Disconnected, "connect", "", "", State::Connecting, 1},
        {State::Connecting, "connect", "ERTR01", NOT_DISCONNECTED + CONNECTING, State::Connecting, 0},
        {State::Connected, "connect", "ERTR01", NOT_DISCONNECTED + CONNECTED, State::Connected, 0},
        {State::Broken, "connect", "ERTR01", NOT_DISCONNECTED + BROKEN, State::Broken, 0},
        {State::Disconnecting, "connect", "ERTR01", NOT_DISCONNECTED + DISCONNECTING, State::Disconnecting, 0},

        {State::Disconnected, "read", "ERTR02", READ_REFUSED + DISCONNECTED, State::Disconnected, 1},
        {State::Connecting, "read", "ERTR02", READ_REFUSED + CONNECTING, State::Connecting, 1},
        {State::Connected, "read", "", "", State::Connected, 1},
        {State::Broken, "read", "ERTR02", READ_REFUSED + BROKEN, State::Broken, 1},
        {State::Disconnecting, "read", "ERTR02", READ_REFUSED + DISCONNECTING, State::Disconnecting, 1},

        {State::Disconnected, "write", "ERTR02", writeRefused(1, "Disconnected"), State::Disconnected, 1},
        {State::Connecting, "write", "ERTR02", writeRefused(2, "Connecting"), State::Connecting, 1},
        {State::Connected, "write", "", "", State::Connected, 1},
        {State::Broken, "write", "ERTR02", writeRefused(2, "Broken"), State::Broken, 1},
        {State::Disconnecting, "write", "ERTR02", writeRefused(4, "Disconnecting"), State::Disconnecting, 1},

        {State::Disconnected, "disconnect", "", "", State::Disconnected, 1},
        {State::Connecting, "disconnect", "", "", State::Disconnecting, 1},
        {State::Connected, "disconnect", "", "", State::Disconnecting, 1},
        {State::Broken, "disconnect", "", "", State::Disconnecting, 1},
        {State::Disconnecting, "disconnect", "", "", State::Disconnecting, 1},

        {State::Disconnected, "damage", "", "", State::Disconnected, 0},
        {State::Connecting, "damage", "", "", State::Broken, 0},
        {State::Connected, "damage", "", "", State::Broken, 0},
        {State::Broken, "damage", "", "", State::Broken, 0},
        {State::Disconnecting, "damage", "", "", State::Disconnecting, 0},
    };

    // Each row starts from a fresh layer whose identifiers begin at 1.
    for (const Row& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << row.call << " in " << row.state);
        // On the first pass this winds down the fixture's own layer; on later passes it winds down
        // the previous row's layer.
        TearDown();
        // The log is cleared so that the count, find and contains checks below see only this row's
        // lines.
        log.clear();
        // A new I/O object is needed for each row, because the old layer has detached itself from
        // the previous one for good.
        io_ = std::make_unique<FaultyIo>(io);
        layer = std::make_unique<AsyncTransportLayer>(*io_, "L");
        pendingRead.reset();
        firstDisconnect.reset();
        reach(row.state);

        std::shared_ptr<VoidFuture> returned;
        const Outcome outcome = outcome_of_call([&]() {
            const std::string call = row.call;
            if (call == "connect")
            {
                returned = layer->connect(TransportLayerParams());
            }
            else if (call == "read")
            {
                layer->read();
            }
            else if (call == "write")
            {
                auto future = std::make_shared<VoidFuture>("write");
                layer->write(future, Bytes{'x'});
            }
            else if (call == "disconnect")
            {
                returned = layer->disconnect();
            }
            else
            {
                layer->damage();
            }
        });
        EXPECT_EQ(outcome.cls, row.cls);
        EXPECT_EQ(outcome.message, row.message);
        EXPECT_EQ(layer->state(), row.after);
        // The probe's own identifier shows how many were used. For example, a write in
        // Disconnecting gives 3 + 1 + 1 = 5.
        EXPECT_EQ(nextIdProbe(), used(row.state) + row.idsTaken + 1);

        const std::string call = row.call;
        // Disconnecting an already disconnected layer returns a named future that has already
        // succeeded, without calling the I/O object.
        if (call == "disconnect" && row.state == State::Disconnected)
        {
            ASSERT_TRUE(returned);
            EXPECT_STREQ(returned->name(), "disconnect-already-in-disconnected-state");
            EXPECT_EQ(result(returned).cls, "");
            run();
            EXPECT_EQ(log.count("onDisconnected() called"), 0U) << "the I/O object is not called";
        }
        if (call == "disconnect" && row.state == State::Disconnecting)
        {
            // A second disconnect during a disconnection hands back the very same future object.
            EXPECT_EQ(returned, firstDisconnect) << "one disconnection, one future";
            EXPECT_TRUE(log.contains(LogLevel::Verbose, "Already in Disconnecting state, providing already "
                                                        "initialized m_clientDisconnectionFuture."));
        }
        if (call == "damage")
        {
            // Damage is accepted only from Connecting or Connected. In every other state a warning
            // is logged and the state is unchanged.
            const bool refused = row.state != State::Connecting && row.state != State::Connected;
            const auto warnings =
                log.find(LogLevel::Warning, "[L]Cannot damage transport layer: Current state doesn't allow damaging: ");
            ASSERT_EQ(warnings.size(), refused ? 1U : 0U);
            EXPECT_TRUE(log.contains(LogLevel::Info, "[L]Damaging transport layer requested, when: state: ["));
            if (refused)
            {
                // The warning is compared from "state: [" onward, which is exactly the dump of the
                // refused state.
                EXPECT_EQ(warnings[0].message.substr(warnings[0].message.find("state: [")),
                          row.state == State::Disconnected ? DISCONNECTED
                          : row.state == State::Broken     ? BROKEN
                                                           : DISCONNECTING);
            }
            else
            {
                EXPECT_TRUE(log.contains(LogLevel::Debug, "]: Damage requested."));
            }
        }
    }
}

TEST_F(DummyLayerTest, IdentifiersAndTheLinesThatShowThem)
{
    // Identifiers in this test: connect takes 1 and the read takes 2. State-change lines carry no
    // identifier.
    layer->connect(TransportLayerParams());
    EXPECT_TRUE(log.contains(LogLevel::Debug, "[L]State [Disconnected] -> [Connecting]: Initializing connect operation"));
    run();
    auto read = layer->read();
    // The callback line is written before the transition, so it still shows the Connecting dump.
    EXPECT_TRUE(log.contains(LogLevel::Verbose, "[L][1]onConnected() callback received, error: [false], " + CONNECTING));
    EXPECT_TRUE(log.contains(LogLevel::Debug, "[L]State [Connecting] -> [Connected]: onConnected() without error."));
    EXPECT_TRUE(log.contains(LogLevel::Verbose, "[L][2]Starting read: " + CONNECTED));
    // A pending read shows up as r: [true] in the dump.
    EXPECT_EQ(layer->dumpText(), dump("Connected", false, false, true, false));
}

// The read is reported before the I/O object's disconnection: the disconnection
// completes only with the second report.
TEST_F(DummyLayerTest, DisconnectWithPendingReadReadReportedFirst)
{
    reach(State::Connected);
    auto read = layer->read();
    run();
    auto disconnected = layer->disconnect();
    EXPECT_EQ(layer->state(), State::Disconnecting);

    // Running one handler at a time fixes the order: disconnect task, then cancelled receive, then
    // the disconnection report.
    io.restart();
    io.run_one(); // the dummy's disconnect task: cancels the receive, queues its report
    io.run_one(); // the cancelled receive
    ASSERT_TRUE(ready(read));
    {
        auto lock = read->lock();
        const Outcome failed = outcome_of_call([&]() { read->getOrThrow(lock); });
        EXPECT_EQ(failed.cls, "ERTR02");
    }
    // The read's failure does not finish the disconnection, because the disconnect report is still
    // outstanding.
    EXPECT_EQ(layer->state(), State::Disconnecting) << "a read error while disconnecting changes nothing";
    EXPECT_FALSE(ready(disconnected));

    io.run_one(); // onDisconnected
    EXPECT_EQ(layer->state(), State::Disconnected);
    EXPECT_EQ(result(disconnected).cls, "");
    // The [3] in the line is the disconnect's identifier; connect took 1 and the read took 2.
    EXPECT_TRUE(log.contains(LogLevel::Debug, "[L]State [Disconnecting] -> [Disconnected]: [3]State disconnecting, "
                                              "m_disconnectFuture is ready and no connect-read-write futures."));
}

TEST_F(DummyLayerTest, DamageWhileConnectingMakesTheLateConnectFail)
{
    // The damage happens before the dummy's connect report has run.
    auto connected = layer->connect(TransportLayerParams());
    layer->damage();
    EXPECT_EQ(layer->state(), State::Broken);
    // When the report arrives the layer is Broken, so the connect future fails with ERTR01 and the
    // state stays Broken.
    run();
    EXPECT_EQ(result(connected).message,
              "[1]Connecting callback allowed when state is: [Connecting] state only, got: [Broken].");
    EXPECT_EQ(result(connected).cls, "ERTR01");
    EXPECT_EQ(layer->state(), State::Broken);
    EXPECT_TRUE(log.contains(LogLevel::Warning, "[L][1]onConnected() callback occurred when: " + BROKEN));
    // A broken layer still accepts disconnect and ends in Disconnected.
    auto disconnected = layer->disconnect();
    run();
    EXPECT_EQ(result(disconnected).cls, "");
    EXPECT_EQ(layer->state(), State::Disconnected);
}

TEST_F(DummyLayerTest, ConnectReportedAfterDisconnectBeganFails)
{
    auto connected = layer->connect(TransportLayerParams());
    // The disconnect is made before the connect report, so that report arrives in Disconnecting
    // and its future fails.
    auto disconnected = layer->disconnect();
    run();
    EXPECT_EQ(result(connected).message,
              "[1]Connecting callback allowed when state is: [Connecting] state only, got: [Disconnecting].");
    EXPECT_EQ(result(disconnected).cls, "");
    EXPECT_EQ(layer->state(), State::Disconnected);
    // A disconnected layer connects again.
    auto again = layer->connect(TransportLayerParams());
    run();
    EXPECT_EQ(result(again).cls, "");
    EXPECT_EQ(layer->state(), State::Connected);
}

TEST_F(DummyLayerTest, SendThatFailsToStartClearsThePendingWrite)
{
    reach(State::Connected);
    // The send throws as it starts, so the write future is completed with that exception during
    // write() itself, with no run() needed. The write takes identifier 2.
    transport.failSend = true;
    auto first = std::make_shared<VoidFuture>("write");
    layer->write(first, Bytes{'a'});
    EXPECT_EQ(result(first).message, "cannot queue the frame");
    EXPECT_TRUE(log.contains(LogLevel::Error, "[L][2]Failed to initialize transportIo::send()"));
    EXPECT_EQ(layer->dumpText(), CONNECTED) << "no write left pending";

    transport.failSend = false;
    auto second = std::make_shared<VoidFuture>("write");
    Bytes body{'b'};
    layer->write(second, std::move(body));
    EXPECT_TRUE(body.empty()) << "the body is moved in";
    // runUntil lets timers fire as well as ready handlers, until the second write completes.
    runUntil([&]() { return ready(second); });
    EXPECT_EQ(result(second).cls, "");

    auto disconnected = layer->disconnect();
    runUntil([&]() { return ready(disconnected); });
    EXPECT_EQ(layer->state(), State::Disconnected);
}

TEST_F(DummyLayerTest, DisconnectThatFailsToStartForcesDisconnected)
{
    reach(State::Connected);
    // The flag is cleared right after the call, so only this one disconnect fails to start.
    transport.failDisconnect = true;
    auto failed = layer->disconnect();
    transport.failDisconnect = false;
    EXPECT_STREQ(failed->name(), "disconnect-initialization-failed");
    EXPECT_EQ(result(failed).message, "cannot start the disconnection");
    // When the transport's disconnect throws as it starts, the layer is put in Disconnected at
    // once and the returned future carries the transport's message.
    EXPECT_EQ(layer->state(), State::Disconnected);
    EXPECT_TRUE(log.contains(LogLevel::Error, "[L][2]Transport layer implementation: disconnect() has failed. "
                                              "Forcing disconnected state. Causing exception: "));
    EXPECT_TRUE(log.contains(LogLevel::Debug, "[2]Disconnected state set due to transport layer disconnect "
                                              "invocation internal error."));
}

TEST_F(DummyLayerTest, DisconnectionReportedWithAnErrorStillEndsDisconnected)
{
    reach(State::Connected);
    // The dummy's disconnection succeeds, but FaultyIo reports it with an error. The layer logs
    // that error and still completes the client's future without failure.
    transport.reportDisconnectError = true;
    auto disconnected = layer->disconnect();
    run();
    EXPECT_EQ(result(disconnected).cls, "") << "the client's disconnection succeeds";
    EXPECT_EQ(layer->state(), State::Disconnected);
    EXPECT_TRUE(log.contains(LogLevel::Debug, "[L][2]onDisconnected() called, error: [true], when: "));
    const auto errors = log.find(LogLevel::Error, "[L][2]Disconnection error: ");
    ASSERT_EQ(errors.size(), 1U);
    EXPECT_NE(errors[0].message.find("socket close failed"), std::string::npos);
}

TEST(AsyncTransportLayerStateTest, PrintsNamesAndRefusesOtherValues)
{
    std::ostringstream out;
    out << State::Disconnected << State::Connecting << State::Connected << State::Broken << State::Disconnecting;
    EXPECT_EQ(out.str(), "DisconnectedConnectingConnectedBrokenDisconnecting");
    std::ostringstream bad;
    // Printing the value 6, which lies outside the five enumerators, throws instead of printing.
    const Outcome refused = outcome_of_call([&]() { bad << static_cast<State>(6); });
    EXPECT_EQ(refused.message, "Unexpected state value: 6");
}

// A layer destroyed while its I/O object still holds a receive for it: after the
// bounded wait it detaches, and the late report reaches nothing.
TEST(AsyncTransportLayerLifetimeTest, DestroyedWithAReadPendingDropsTheLateReport)
{
    LogCapture log;
    // The context runs apart from the test here, so the test polls with short sleeps.
    IoThread thread;
    DummyTransportIo transport(thread.io());
    auto layer = std::make_unique<AsyncTransportLayer>(transport, "L");
    auto connected = layer->connect(TransportLayerParams());
    // The loop waits at most about 1 s (500 × 2 ms) for the connection.
    for (int i = 0; i < 500 && layer->state() != State::Connected; ++i)
    {
        std::this_thread::sleep_for(2ms);
    }
    auto read = layer->read();
    layer.reset(); // about 5 s: the read never completes by itself
    EXPECT_TRUE(log.contains(LogLevel::Error, "[L]~AsyncTransportLayer(): Futures wait failure: 1"));
    EXPECT_TRUE(log.contains(LogLevel::Debug, "[L]~AsyncTransportLayer(): Syncing io context... done with success."));
    // The detached dummy cancelled its receive; the report went nowhere.
    boost::asio::post(thread.io(), []() {});
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(ready(read));
}

// The fixture runs a layer over a TCP client transport connected to a scripted local peer. The
// context runs on its own thread, so checks poll with short sleeps.
class TcpLayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TransportLayerParams params;
        params.address = peer->address();
        auto connected = layer->connect(params);
        // The loop waits at most about 5 s (2500 × 2 ms).
        for (int i = 0; i < 2500 && !ready(connected); ++i)
        {
            std::this_thread::sleep_for(2ms);
        }
        ASSERT_EQ(result(connected).cls, "");
        // The peer must have seen exactly the one connection made by this layer.
        ASSERT_TRUE(peer->waitForConnections(1));
    }

    void TearDown() override
    {
        auto disconnected = layer->disconnect();
        for (int i = 0; i < 2500 && !ready(disconnected); ++i)
        {
            std::this_thread::sleep_for(2ms);
        }
        // The layer is destroyed before the members declared above it: the transport, the thread
        // and the peer.
        layer.reset();
    }

    LogCapture log;
    IoThread thread;
    std::unique_ptr<ScriptedPeer> peer = ScriptedPeer::listen();
    TcpTransportIo transport{thread.io(), TcpTransportIo::Client};
    std::unique_ptr<AsyncTransportLayer> layer = std::make_unique<AsyncTransportLayer>(transport, "L");
};

// The TCP transport reports its disconnection before the aborted receive: the
// disconnection completes with the read's report.
TEST_F(TcpLayerTest, DisconnectWithPendingReadDisconnectionReportedFirst)
{
    // Identifiers: connect 1, read 2, disconnect 3.
    auto read = layer->read();
    auto disconnected = layer->disconnect();
    for (int i = 0; i < 2500 && !ready(disconnected); ++i)
    {
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(ready(disconnected));
    EXPECT_TRUE(ready(read));
    EXPECT_EQ(layer->state(), State::Disconnected);
    // indexOf gives each line's position in the capture. The read's line coming later shows that
    // TCP reports the disconnection first.
    const long disconnectedAt = log.indexOf("[L][3]onDisconnected() called, error: [false]");
    const long readAt = log.indexOf("[L][2]Data received when: ");
    ASSERT_GE(disconnectedAt, 0);
    EXPECT_GT(readAt, disconnectedAt);
    EXPECT_TRUE(log.contains(LogLevel::Debug, "[L]State [Disconnecting] -> [Disconnected]: [2]State disconnecting"));
}

TEST_F(TcpLayerTest, ReadAfterDamageStillDeliversAndEmptyFrameGivesEmptyBody)
{
    auto read = layer->read();
    layer->damage();
    // Two frames are sent: an empty one followed by "after damage". The pending read receives the
    // first, so its body is empty.
    ASSERT_TRUE(peer->send(concat({frame(""), frame("after damage")})));
    for (int i = 0; i < 2500 && !ready(read); ++i)
    {
        std::this_thread::sleep_for(2ms);
    }
    auto lock = read->lock();
    EXPECT_TRUE(read->getOrThrow(lock).empty());
    // The future's lock is released before the layer is called again.
    lock.unlock();
    // Delivering data does not repair the layer: it stays Broken and refuses new reads.
    EXPECT_EQ(layer->state(), State::Broken);
    EXPECT_EQ(outcome_of_call([&]() { layer->read(); }).message, READ_REFUSED + BROKEN);
}

TEST_F(TcpLayerTest, PeerCloseBreaksTheLayer)
{
    auto read = layer->read();
    // The peer closing makes the pending receive end with an error, which moves a connected layer
    // to Broken.
    peer->close();
    for (int i = 0; i < 2500 && !ready(read); ++i)
    {
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(ready(read));
    EXPECT_EQ(layer->state(), State::Broken);
    EXPECT_TRUE(log.contains(LogLevel::Debug, "[L]State [Connected] -> [Broken]: onReceived() provides error and "
                                              "state connected."));
    auto future = std::make_shared<VoidFuture>("write");
    EXPECT_EQ(outcome_of_call([&]() { layer->write(future, Bytes{'x'}); }).message,
              "[3]Cannot write: Transport layer is not in connected state: [Broken].");
    const Outcome read_refused = outcome_of_call([&]() { layer->read(); });
    EXPECT_EQ(read_refused.cls, "ERTR02");
    EXPECT_EQ(read_refused.message, READ_REFUSED + BROKEN);
}

TEST(TcpLayerConnectTest, AddressThatCannotBeParsedLeavesTheLayerDisconnected)
{
    LogCapture log;
    IoThread thread;
    TcpTransportIo transport(thread.io(), TcpTransportIo::Client);
    AsyncTransportLayer layer(transport, "L");
    TransportLayerParams params;
    // An address with no port is given. The TCP transport's connect throws synchronously, and the
    // layer stays Disconnected with nothing pending.
    params.address = "127.0.0.1";
    EXPECT_NE(outcome_of_call([&]() { layer.connect(params); }).cls, "");
    EXPECT_EQ(layer.dumpText(), DISCONNECTED);
    // Nothing is left pending: a disconnect completes at once.
    auto disconnected = layer.disconnect();
    EXPECT_EQ(result(disconnected).cls, "");
}
