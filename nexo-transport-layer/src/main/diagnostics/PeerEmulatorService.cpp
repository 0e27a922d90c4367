/*
 * Runs a parsed peer scenario on a thread of its own and hands its outcome back through a promise.
 * make_peer builds a PeerController from the options and the listing and stores it in the impl;
 * runImpl then starts the thread. runScenario connects the transport, runs every command in order,
 * and sets either the promise's value or the caught exception. wait blocks on that promise and
 * rethrows any failure, and the destructor interrupts and joins the thread. The controller must be
 * in place before runImpl, because the new thread reads it at once.
 */
#include <quorvel/driver/nexo/diagnostics/PeerEmulatorService.hpp>

#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/common/File.hpp>
#include <quorvel/driver/common/Log.hpp>
#include <quorvel/driver/common/ThreadName.hpp>
#include <quorvel/driver/nexo/diagnostics/PeerController.hpp>

#include <boost/exception/diagnostic_information.hpp>
#include <boost/thread/future.hpp>
#include <boost/thread/thread.hpp>

namespace quorvel::driver::nexo {
namespace diagnostics {

class PeerEmulatorServiceImpl
{
public:
    std::unique_ptr<PeerController> m_controller;
    boost::thread m_thread;
    boost::promise<void> m_promise;
};

namespace {

const common::log_param_helper<const char*> TAG("PeerEmulator");

void runScenario(PeerEmulatorServiceImpl* impl)
{
    try
    {
        common::set_thread_name("peer-emu-srv");
        QLOG(Debug) << TAG << "Thread started.";
        PeerController& controller = *impl->m_controller;
        // The connect comes before any command, so a failed connection reaches wait as the
        // promise's exception.
        controller.transport().connect(controller.transportLayerParams());
        // nextCommand returns null after the last command, which ends the loop.
        while (const ICommand* command = controller.nextCommand())
        {
            controller.run(command);
        }
        impl->m_promise.set_value();
        QLOG(Debug) << TAG << "Promise value set.";
    }
    catch (...)
    {
        QLOG(Warning) << TAG << "Peer controller has failed: " << boost::current_exception_diagnostic_information();
        try
        {
            impl->m_promise.set_exception(boost::current_exception());
        }
        catch (...)
        {
            // Already fulfilled: the outcome stands.
        }
    }
}

} // namespace

PeerEmulatorService::PeerEmulatorService(std::unique_ptr<PeerEmulatorServiceImpl> impl) : m_impl(std::move(impl))
{
}

PeerEmulatorService::~PeerEmulatorService()
{
    QLOG(Debug) << TAG << "Waiting for implementation thread.join()...";
    // Joining itself would end the process with a thread-library error that does
    // not say why; refuse it with a clear reason instead.
    QUORVEL_ASSERT(m_impl->m_thread.get_id() != boost::this_thread::get_id(),
                   "The peer emulator service is destroyed from its own scenario thread, which cannot join itself.");
    // The interrupt ends a sleep or the check made before each command. runScenario's catch-all
    // catches the resulting interruption and stores it as the promise's exception.
    m_impl->m_thread.interrupt();
    // The thread is not joinable if runImpl never started it.
    if (m_impl->m_thread.joinable())
    {
        m_impl->m_thread.join();
    }
    QLOG(Debug) << TAG << "Waiting for implementation thread.join()...done.";
}

void PeerEmulatorService::wait()
{
    // Rethrows whatever exception runScenario stored.
    m_impl->m_promise.get_future().get();
}

std::unique_ptr<PeerEmulatorService> make_peer(const PeerOptions& options, const std::string& listing,
                                               const boost::filesystem::path& base)
{
    auto service = std::make_unique<PeerEmulatorService>(std::make_unique<PeerEmulatorServiceImpl>());
    // The listing is parsed here, so a parse error throws before any thread exists.
    service->impl().m_controller = std::make_unique<PeerController>(options, listing, base);
    runImpl(&service->impl());
    return service;
}

std::unique_ptr<PeerEmulatorService> make_peer(int port, const std::string& listing,
                                               const boost::filesystem::path& base)
{
    PeerOptions options;
    options.setPort(port);
    return make_peer(options, listing, base);
}

std::unique_ptr<PeerEmulatorService> make_peer_from_file(const PeerOptions& options, boost::filesystem::path file)
{
    QLOG(Info) << TAG << "Loading peer listing from: " << file;
    const std::string listing = common::load_string_file(file);
    // The file is passed as the base, so includes resolve relative to its directory.
    return make_peer(options, listing, file);
}

std::unique_ptr<PeerEmulatorService> make_peer_from_file(int port, boost::filesystem::path file)
{
    PeerOptions options;
    options.setPort(port);
    return make_peer_from_file(options, std::move(file));
}

} // namespace diagnostics

void runImpl(diagnostics::PeerEmulatorServiceImpl* impl)
{
    // The raw pointer stays valid because the destructor joins this thread before the service
    // releases the impl.
    impl->m_thread = boost::thread([impl] { diagnostics::runScenario(impl); });
}

} // namespace quorvel::driver::nexo
