#include <quorvel/driver/nexo/diagnostics/PeerController.hpp>

#include <quorvel/driver/common/Errors.hpp>
#include <quorvel/driver/common/Log.hpp>
#include <quorvel/driver/common/String.hpp>
#include <quorvel/driver/common/Timer.hpp>
#include <quorvel/driver/nexo/transport_v1/sync/sync_transport_layer_factory.hpp>

#include <boost/asio/error.hpp>
#include <boost/chrono/ceil.hpp>
#include <boost/chrono/duration.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/thread/thread.hpp>

#include <algorithm>
#include <sstream>

namespace quorvel::driver::nexo::diagnostics {

using common::Exception;
using common::log_param_helper;
using common::to_string;

namespace {

const log_param_helper<const char*> TAG("NexoPeerController");

using Clock = boost::chrono::steady_clock;

/// Whole milliseconds left until `deadline`, rounded up; 0 once it has passed.
int remainingMs(Clock::time_point deadline)
{
    const auto left = boost::chrono::ceil<boost::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

/// Whether a failed receive only ran out of the command's own time with nothing
/// received; a closed, reset or timed-out connection is not the peer's silence,
/// and neither is a frame of which a part arrived. A frame that stopped short
/// counts its bytes: whether its read ran into the command's deadline or the
/// body's own time-out, the peer did send. A receive time-out says so by its
/// class. A socket read names its error code: only the read's abort at the
/// command's deadline is silence, while a time-out that the socket itself
/// reports (keep-alive) means the peer is gone. A failure without either is
/// silence unless the receive ended the transport's connection: the transports
/// without a network fail every receive that has nothing to answer, whether or
/// not they count as connected.
bool receiveTimedOut(const Exception& failure, bool wasConnected, ISyncTransportLayer& transport)
{
    if (const auto* received = boost::get_error_info<tag_frame_bytes_received>(failure))
    {
        if (*received > 0)
        {
            return false;
        }
    }
    if (dynamic_cast<const common::ERTR_RECEIVE_TIMEOUT*>(&failure) != nullptr)
    {
        return true;
    }
    if (const auto* code = boost::get_error_info<common::tag_error_code>(failure))
    {
        return code->code() == boost::asio::error::operation_aborted;
    }
    return !wasConnected || transport.connected();
}

std::string joined(const std::vector<std::string>& names)
{
    return common::join(names.begin(), names.end(), ", ");
}

} // namespace

PeerController::PeerController(const PeerOptions& options, const std::string& listing,
                               const boost::filesystem::path& base)
    : PeerController(sync_transport_layer_factory::create(options.syncTransportType), options, listing, base)
{
}

PeerController::PeerController(std::unique_ptr<ISyncTransportLayer> transport, const PeerOptions& options,
                               const std::string& listing, const boost::filesystem::path& base)
    : m_transport(std::move(transport))
    , m_options(options)
    , m_actor(options.actor)
    , m_variables(options.variables)
{
    std::istringstream text(listing);
    m_commands = parseListing(text, base);
    QLOG(Debug) << TAG << "Peer is ready to process [" << m_commands.size() << "] commands.";
}

PeerController::~PeerController() = default;

bool PeerController::active() const
{
    return m_ifStack.empty() || m_ifStack.back();
}

const ICommand* PeerController::nextCommand()
{
    if (m_nextCommand >= m_commands.size())
    {
        return nullptr;
    }
    return m_commands[m_nextCommand++].get();
}

void PeerController::run(const ICommand* command)
{
    boost::this_thread::interruption_point();
    if (command == nullptr)
    {
        return;
    }
    if (auto c = dynamic_cast<const DefaultActorCommand*>(command))
    {
        run(c);
    }
    else if (auto c = dynamic_cast<const DefaultValueCommand*>(command))
    {
        if (active())
        {
            // A value from the options or from an earlier line wins.
            m_variables.emplace(c->m_name, c->m_value);
        }
    }
    else if (auto c = dynamic_cast<const ActorsCommand*>(command))
    {
        run(c);
    }
    else if (auto c = dynamic_cast<const EchoCommand*>(command))
    {
        run(c);
    }
    else if (auto c = dynamic_cast<const SleepCommand*>(command))
    {
        run(c);
    }
    else if (auto c = dynamic_cast<const IfBeginCommand*>(command))
    {
        if (active())
        {
            const auto variable = m_variables.find(c->m_name);
            const bool value = variable != m_variables.end() && variable->second;
            m_ifStack.push_back(value != c->m_negated);
        }
        else
        {
            m_ifStack.push_back(false);
        }
    }
    else if (dynamic_cast<const IfEndCommand*>(command) != nullptr)
    {
        if (m_ifStack.empty())
        {
            QLOG(Warning) << TAG << "Ignoring fi: there is no open if block.";
        }
        else
        {
            m_ifStack.pop_back();
        }
    }
    else if (auto c = dynamic_cast<const SendCommand*>(command))
    {
        run(c);
    }
    else if (auto c = dynamic_cast<const AssertNoMessagesCommand*>(command))
    {
        run(c);
    }
}

void PeerController::run(const DefaultActorCommand* command)
{
    if (!active() || !m_actor.empty())
    {
        return;
    }
    m_actor = command->m_actor;
    QLOG(Debug) << TAG << "Setting the actor name to default: " << m_actor;
}

void PeerController::run(const ActorsCommand* command)
{
    if (!active())
    {
        return;
    }
    m_allowedActors = command->m_actors;
    QLOG(Debug) << TAG << "Actors restricted to: " << joined(m_allowedActors);
}

void PeerController::run(const EchoCommand* command)
{
    if (!active())
    {
        return;
    }
    QLOG(Info) << TAG << command->m_text;
}

void PeerController::run(const SleepCommand* command)
{
    if (!active())
    {
        return;
    }
    QLOG(Info) << TAG << "Sleeping [" << command->m_milliseconds << "] milliseconds";
    // An interruption point: destroying the service ends the sleep at once.
    boost::this_thread::sleep_for(boost::chrono::milliseconds(command->m_milliseconds));
}

void PeerController::checkActor(const std::string& actor) const
{
    if (!m_allowedActors.empty()
        && std::find(m_allowedActors.begin(), m_allowedActors.end(), actor) == m_allowedActors.end())
    {
        QUORVEL_THROW(Exception(to_string("Actors restriction has failed: actor name [", actor,
                                          "] is missing in allowed actors list: [", joined(m_allowedActors), "].")));
    }
}

int PeerController::timeoutOf(int commandTimeoutMs) const
{
    return commandTimeoutMs >= 1 ? commandTimeoutMs : m_options.defaultTimeoutMs;
}

void PeerController::run(const SendCommand* command)
{
    if (!active())
    {
        return;
    }
    checkActor(command->m_actor);

    if (command->m_actor == m_actor)
    {
        if (command->m_anyContent)
        {
            QUORVEL_THROW(Exception(to_string("Actor [", m_actor, "] has unspecified content to send.")));
        }
        if (m_sendingDisallowed)
        {
            QUORVEL_THROW(Exception(to_string("Actor [", m_actor, "] sending messages disallowed set.")));
        }
        const std::vector<uint8_t> bytes(command->m_content.begin(), command->m_content.end());
        QLOG(Debug) << TAG << "Actor [" << m_actor << "] sends [" << bytes.size() << "] bytes.";
        m_transport->send(bytes);
        return;
    }

    const int timeoutMs = timeoutOf(command->m_timeoutMs);
    QLOG(Debug) << TAG << "Actor [" << m_actor << "] waits for message incoming in [" << timeoutMs
                << "] milliseconds.";
    const common::Timer timer;
    // One deadline for the whole wait: empty frames (the sale system's heartbeat)
    // are skipped without granting the time-out again.
    const Clock::time_point deadline = Clock::now() + boost::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        const int leftMs = remainingMs(deadline);
        if (leftMs == 0)
        {
            QUORVEL_THROW(common::ERTR_RECEIVE_TIMEOUT(to_string("Actor [", m_actor, "]: No message from [",
                                                                 command->m_actor, "] in [", timeoutMs,
                                                                 "] milliseconds, only empty ones."))
                          << common::tag_timeout_ms(timeoutMs));
        }
        const std::vector<uint8_t> message = m_transport->receive(leftMs);
        QLOG(Debug) << TAG << "Actor [" << m_actor << "] received [" << message.size() << "] bytes in ["
                    << timer.milliseconds().count() << "] milliseconds.";
        if (message.empty())
        {
            QLOG(Debug) << TAG << "Actor [" << m_actor << "]: Message is empty, ignoring and waiting again.";
            continue;
        }
        if (!command->m_keyword.empty()
            && std::search(message.begin(), message.end(), command->m_keyword.begin(), command->m_keyword.end())
                   == message.end())
        {
            QUORVEL_THROW(Exception(to_string("Content sent by [", command->m_actor, "] to [", m_actor,
                                              "] doesn't contains required keyword: [", command->m_keyword, "]."))
                          << common::tag_xml(std::string(message.begin(), message.end())));
        }
        return;
    }
}

void PeerController::run(const AssertNoMessagesCommand* command)
{
    if (!active())
    {
        return;
    }
    checkActor(command->m_actor);

    if (command->m_actor == m_actor)
    {
        m_sendingDisallowed = true;
        QLOG(Debug) << TAG << "Actor [" << m_actor << "]: Sending messages is disallowed from now.";
        return;
    }

    const int timeoutMs = timeoutOf(command->m_timeoutMs);
    QLOG(Debug) << TAG << "Actor [" << m_actor << "] should not receive any message in [" << timeoutMs
                << "] milliseconds.";
    const common::Timer timer;
    const Clock::time_point deadline = Clock::now() + boost::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        int leftMs = remainingMs(deadline);
        std::vector<uint8_t> message;
        if (leftMs > 0)
        {
            const bool wasConnected = m_transport->connected();
            try
            {
                message = m_transport->receive(leftMs);
            }
            catch (const Exception& failure)
            {
                // Only a receive that ran out of time with nothing received is
                // silence: a lost connection or a frame that stopped short fails
                // the command instead of passing as an absent message.
                if (!receiveTimedOut(failure, wasConnected, *m_transport))
                {
                    throw;
                }
                leftMs = 0;
            }
        }
        if (leftMs == 0)
        {
            QLOG(Debug) << TAG << "Actor [" << m_actor << "] didn't received any data in ["
                        << timer.milliseconds().count() << "] milliseconds: OK.";
            return;
        }
        QLOG(Debug) << TAG << "Actor [" << m_actor << "] received [" << message.size() << "] bytes in ["
                    << timer.milliseconds().count() << "] milliseconds.";
        if (!message.empty())
        {
            QUORVEL_THROW(Exception(to_string("Actor [", m_actor, "]: Received ", log_param_helper(message.size()),
                                              " bytes: Expecting no data here.")));
        }
        QLOG(Debug) << TAG << "Actor [" << m_actor << "]: Message is empty, ignoring and waiting again.";
    }
}

} // namespace quorvel::driver::nexo::diagnostics
