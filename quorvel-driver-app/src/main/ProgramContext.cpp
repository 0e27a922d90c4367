/*
 * Runs the driver test program: ProgramContext turns each parsed option, in command-line order,
 * into a call on the Zerv C driver API, on a peer emulator or on its own state, and prints the
 * results to the console. The driver handle is created lazily by driver(), which every option and
 * background thread that needs the driver goes through, and writeConfig copies the ECR and POI
 * structures into its live configuration. Transaction settings from earlier options stay in the
 * context for later actions such as payment or cancellation. The destructor interrupts and joins
 * the background threads before it frees the peer, the driver and the C structures.
 */
#include <quorvel/driver/app/ProgramContext.hpp>
#include <quorvel/driver/app/ConsoleBlock.hpp>

#include <quorvel/driver/DriverAdapters.hpp>
#include <quorvel/driver/DriverContext.hpp>
#include <quorvel/driver/common/BoostPropertyTree.hpp>
#include <quorvel/driver/common/Exception.hpp>
#include <quorvel/driver/core/CoreExchangeService.hpp>
#include <quorvel/driver/common/Log.hpp>
#include <quorvel/driver/common/String.hpp>
#include <quorvel/driver/common/ThreadName.hpp>
#include <quorvel/driver/common/Version.hpp>

#include <boost/algorithm/string/join.hpp>
#include <boost/chrono/duration.hpp>
#include <boost/exception/diagnostic_information.hpp>

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <string>

namespace quorvel::driver::app {

using common::log_param_helper;

namespace {

constexpr const char* PROVIDER_ID = "quorvel";
constexpr const char* APP_NAME = "quorvel-driver-app";

// All value tokens joined by single spaces; an option without tokens gives an empty string, which
// is what the log lines and --echo then print.
std::string joined(const po::option& option)
{
    return boost::algorithm::join(option.value, " ");
}

/// The first value token; an option given without one fails like std::string::at.
const std::string& value(const po::option& option)
{
    return option.value.at(0);
}

/// The first value token of a numeric option as a number (checked already when the line was parsed).
std::int64_t number(const po::option& option)
{
    return numericOptionValue(option.string_key, value(option));
}

/// The same for an option of the table's int type, whose range the check keeps to int.
int intNumber(const po::option& option)
{
    return static_cast<int>(number(option));
}

/// Frees the texts of a configuration structure once.
template <typename T>
void finalise(released_holder<T>& holder, int32_t (*fini)(T*))
{
    // The released flag turns a second call into a no-op, so the destructor may call this whatever
    // happened before.
    if (!holder.released)
    {
        fini(&holder.value);
        holder.released = true;
    }
}

} // namespace

// The variables map holds only the declared defaults, because fillDefaults stores an empty command
// line. The context therefore starts from them: peer port 7777, the default address, amount 100,
// and a Purchase in Direct mode. Options given on the line take effect later, when processOption
// reaches them.
ProgramContext::ProgramContext(const ProgramOptions& options)
    : m_options(options)
    , m_peerPort(options.variables()["peer-port"].as<int>())
{
    // The init calls come first so that every field not set below starts from what init gives it,
    // and fini later sees a consistent structure.
    Zerv_EcrConfiguration_init(&m_ecrConfiguration.value);
    Zerv_PoiConfiguration_init(&m_poiConfiguration.value);
    Zerv_EcrConfiguration& ecr = m_ecrConfiguration.value;
    // Each text is a heap copy made by strmalloc; finalise in the destructor hands the structures
    // back through their fini functions.
    ecr.saleId = common::strmalloc("ECR-0");
    ecr.providerId = common::strmalloc(PROVIDER_ID);
    ecr.appName = common::strmalloc(APP_NAME);
    ecr.appVersion = common::strmalloc(common::getVersion());
    ecr.opLang = common::strmalloc("pl");
    m_poiConfiguration.value.address =
        common::strmalloc(options.variables()["address"].as<std::string>().c_str());

    Zerv_TransactionParams& params = m_transactionParams.get();
    params.type = Zerv_TransactionType_Purchase;
    params.mode = Zerv_TransactionMode_Direct;
    params.amount = options.variables()["amount"].as<std::int64_t>();
    params.currency = options.variables()["currency"].as<int>();
    // Tip and cashback start at zero, so a payment without --tip or --cashback carries neither.
    params.amountTip = 0;
    params.amountCashback = 0;
}

ProgramContext::~ProgramContext()
{
    // Threads started by close-async call driver() on this object, so they are interrupted and
    // joined before the driver is reset. A thread interrupted during its sleep returns without
    // closing the driver.
    try
    {
        m_threads.interrupt_all();
        m_threads.join_all();
    }
    catch (...)
    {
        // A destructor must not throw, so a failure while stopping the threads is only printed,
        // and the cleanup below still runs.
        std::cerr << boost::current_exception_diagnostic_information() << std::endl;
    }
    m_peer.reset();
    m_driver.reset();
    m_transactionParams.release();
    finalise(m_poiConfiguration, Zerv_PoiConfiguration_fini);
    finalise(m_ecrConfiguration, Zerv_EcrConfiguration_fini);
}

void* ProgramContext::driver()
{
    // Background threads ("AsyncCloseThr", "abort_thr") may ask first: one creation only.
    std::lock_guard<std::mutex> lock(m_driverMutex);
    if (!m_driver)
    {
        // Zerv_new gets the default log visitor and a null context pointer. A null handle throws
        // before m_driver is set, so the next call tries to create the driver again.
        void* handle = Zerv_new(api_c::defaultLogVisitor, nullptr);
        if (handle == nullptr)
        {
            QUORVEL_THROW(common::Exception("Cannot create the driver: Zerv_new has returned nullptr."));
        }
        m_driver.reset(handle);
        // The type is read from the variables map, which holds only the default, so the driver
        // starts on tcp unless a later --transport option changes it through config().
        nexo::NexoConfig& live = driver_context::get(handle)->ces().nexo().config();
        live.transport_layer.type.set(
            resolveTransportLayerType(m_options.variables()["transport"].as<std::string>()));
        // writeConfig runs while the mutex is still held, so a second thread only gets the handle
        // once its configuration has been written.
        writeConfig(live);
    }
    return m_driver.get();
}

nexo::NexoConfig& ProgramContext::config()
{
    // Creates the driver first if no option has done so yet, so any option that touches the
    // configuration also brings the driver into being.
    return driver_context::get(driver())->ces().nexo().config();
}

void ProgramContext::writeConfig(nexo::NexoConfig& live)
{
    // The ECR fields are applied first, and the transport parameters are set afterwards as one
    // block.
    driver_adapters::apply(live, m_ecrConfiguration.value);
    // Fixed defaults are built first, and each positive POI field then overrides its default. For
    // example, tc1 of 0 keeps 1000, while maxSize 65536 replaces 32768. A null POI address leaves
    // the address empty instead of keeping an earlier one.
    nexo::TransportLayerParams params;
    params.tc1Timeout = 1000;
    params.tc2Timeout = 1000;
    params.maxMessageSize = 32768;
    params.address.clear();
    const Zerv_PoiConfiguration& poi = m_poiConfiguration.value;
    if (poi.address != nullptr)
    {
        params.address = poi.address;
    }
    if (poi.maxSize > 0)
    {
        params.maxMessageSize = static_cast<std::uint64_t>(poi.maxSize);
    }
    if (poi.tc1 > 0)
    {
        params.tc1Timeout = poi.tc1;
    }
    if (poi.tc2 > 0)
    {
        params.tc2Timeout = poi.tc2;
    }
    live.setTransportLayerParams(params);
}

// Pushes POI changes, such as a new address, into the live configuration; it creates the driver if
// none exists yet.
void ProgramContext::updateConfig()
{
    writeConfig(config());
}

int ProgramContext::processOptions(const ProgramOptions& options)
{
    // help and version are looked up anywhere in the line and win over every other option: when
    // either one is present, nothing else runs and the result is 0.
    if (options.findOption("help") != options.end())
    {
        ConsoleBlock() << options.description() << std::endl;
        return 0;
    }
    if (options.findOption("version") != options.end())
    {
        ConsoleBlock() << Zerv_getVersion() << std::endl;
        return 0;
    }
    // The remaining options run in the order given. The first non-zero result stops the line and
    // becomes its result, which is how QUIT_RESULT reaches interactive().
    for (const po::option& option : options.options())
    {
        const int result = processOption(option);
        if (result != 0)
        {
            return result;
        }
    }
    return 0;
}

int ProgramContext::processOption(const po::option& option)
{
    const std::string& key = option.string_key;
    if (key.empty())
    {
        // An option with no key is logged and skipped; it returns 0, so the rest of the line still
        // runs.
        QLOG(Warning) << log_param_helper("Main") << "Option key is empty. Skipping empty option (" << joined(option)
                      << ").";
        return 0;
    }
    QLOG(Info) << log_param_helper("Main") << "Processing option: " << key << "(" << joined(option) << ").";

    if (key == "log-level")
    {
        // Only the first letter counts, and it is upper-cased. For example, "warning" gives 'W'
        // and so Warning, while an unknown letter such as 'x' falls to Verbose. An empty value
        // makes at(0) throw.
        char letter = value(option).at(0);
        if (letter >= 'a' && letter <= 'z')
        {
            letter = static_cast<char>(letter - 'a' + 'A');
        }
        common::LogLevel level = common::LogLevel::Verbose;
        switch (letter)
        {
        case 'D': level = common::LogLevel::Debug; break;
        case 'E': level = common::LogLevel::Error; break;
        case 'I': level = common::LogLevel::Info; break;
        case 'N': level = common::LogLevel::NoLog; break;
        case 'W': level = common::LogLevel::Warning; break;
        default: level = common::LogLevel::Verbose; break;
        }
        common::set_log_level(level);
        QLOG(Info) << "Log level set: " << log_param_helper(level);
        return 0;
    }
    if (key == "config-show")
    {
        nexo::NexoConfig& live = config();
        std::string xml;
        {
            // The XML is built while the tree session is held; the braces end the session before
            // the text is printed.
            auto session = live.options.tree().session();
            xml = common::ptree_to_xml(session.get(), common::XmlSettings{true, true, std::string("config")});
        }
        ConsoleBlock() << xml << std::endl;
        return 0;
    }
    if (key == "transport")
    {
        nexo::NexoConfig& live = config();
        // Changes only the live transport type; the POI address and timeouts stay as they were.
        live.transport_layer.type.set(resolveTransportLayerType(value(option)));
        return 0;
    }
    if (key == "config-set")
    {
        // The driver's error code becomes the option's result, so a failed setting stops the rest
        // of the line.
        const Zerv_Error code = Zerv_setDiagnosticOptions(driver(), value(option).c_str());
        if (code != Zerv_Error_NONE)
        {
            QLOG(Warning) << log_param_helper("Main") << "Zerv_setDiagnosticOptions has failed with: ["
                          << static_cast<int>(code) << "].";
        }
        else
        {
            QLOG(Debug) << log_param_helper("Main") << "Zerv_setDiagnosticOptions: OK";
        }
        return code;
    }
    if (key == "address")
    {
        // The new text replaces the stored POI address and is then written into the live
        // configuration, so a later --open also passes it.
        common::strmalloc(m_poiConfiguration.value.address, value(option).c_str());
        updateConfig();
        return 0;
    }
    if (key == "open")
    {
        void* handle = driver();
        // Opening passes both configuration structures. As with --close, the driver's code is the
        // result, so a failure stops the line.
        return Zerv_open(handle, &m_ecrConfiguration.value, &m_poiConfiguration.value);
    }
    if (key == "close")
    {
        return Zerv_close(driver());
    }
    if (key == "close-async")
    {
        // Given without a value, the delay stays 5000 ms.
        int delayMs = 5000;
        if (!option.value.empty())
        {
            delayMs = intNumber(option);
        }
        // The thread is added to m_threads so the destructor can stop it. Errors from the close
        // are printed inside the thread rather than escaping it.
        m_threads.create_thread([this, delayMs] {
            common::set_thread_name("AsyncCloseThr");
            try
            {
                boost::this_thread::sleep_for(boost::chrono::milliseconds(delayMs));
            }
            catch (const boost::thread_interrupted&)
            {
                return;
            }
            ConsoleBlock() << "Calling async close." << std::endl;
            try
            {
                const Zerv_Error code = Zerv_close(driver());
                ConsoleBlock() << "Async close result: [" << static_cast<int>(code) << "]." << std::endl;
            }
            catch (...)
            {
                std::cerr << boost::current_exception_diagnostic_information() << std::endl;
            }
        });
        return 0;
    }
    if (key == "currency")
    {
        m_transactionParams->currency = intNumber(option);
        updateConfig();
        return 0;
    }
    if (key == "amount" || key == "cashback" || key == "tip")
    {
        // Amounts are 64-bit: a value beyond that range fails, it never wraps.
        const std::int64_t amount = number(option);
        if (key == "amount")
        {
            m_transactionParams->amount = amount;
        }
        else if (key == "cashback")
        {
            m_transactionParams->amountCashback = amount;
        }
        else
        {
            m_transactionParams->amountTip = amount;
        }
        updateConfig();
        return 0;
    }
    if (key == "merchant-option")
    {
        m_transactionParams.assign(&Zerv_TransactionParams::merchantOption, value(option).c_str());
        updateConfig();
        return 0;
    }
    if (key == "transaction-type")
    {
        // An unknown name throws from resolveTransactionType before the assignment, so the
        // previous type is kept.
        m_transactionParams->type = resolveTransactionType(value(option));
        QLOG(Debug) << log_param_helper("Main") << "Transaction type updated: ["
                    << Zerv_TransactionType_toString(m_transactionParams->type) << "].";
        return 0;
    }
    if (key == "transaction-cashier")
    {
        m_transactionParams.assign(&Zerv_TransactionParams::cashierId, value(option).c_str());
        QLOG(Debug) << log_param_helper("Main") << "Transaction cashier (operator) id updated to: [" << value(option)
                    << "].";
        return 0;
    }
    if (key == "transaction-reference")
    {
        m_transactionParams.assign(&Zerv_TransactionParams::transactionReference, value(option).c_str());
        QLOG(Debug) << log_param_helper("Main") << "Transaction reference updated to: [" << value(option) << "].";
        return 0;
    }
    if (key == "abort")
    {
        // getCardData starts its abort thread only when this value is above 0.
        m_abortDelayMs = intNumber(option);
        QLOG(Debug) << "Abort time set to: [" << m_abortDelayMs << "] milliseconds.";
        return 0;
    }
    if (key == "abort-on-dual-callback")
    {
        // Once set, the flag stays set: no option clears it again.
        m_abortOnDualCallback = true;
        return 0;
    }
    if (key == "dual")
    {
        // --dual with no token selects Dual mode. A token is parsed into the flag by from_string,
        // so the mode follows its value.
        bool dual = true;
        if (!option.value.empty())
        {
            common::from_string(value(option), dual);
        }
        m_transactionParams->mode = dual ? Zerv_TransactionMode_Dual : Zerv_TransactionMode_Direct;
        QLOG(Debug) << log_param_helper("Main") << "Setting transaction mode to: ["
                    << Zerv_TransactionMode_toString(m_transactionParams->mode) << "].";
        return 0;
    }
    if (key == "on-transaction-started-sleep" || key == "dual-sleep")
    {
        // Both sleeps default to 100 ms when given without a value, and each option sets only its
        // own field.
        int sleepMs = 100;
        if (!option.value.empty())
        {
            sleepMs = intNumber(option);
        }
        if (key == "on-transaction-started-sleep")
        {
            m_onTransactionStartedSleepMs = sleepMs;
            QLOG(Debug) << log_param_helper("Main") << "onTransactionStatedCallback will sleep for [" << sleepMs
                        << "] milliseconds.";
        }
        else
        {
            m_dualSleepMs = sleepMs;
            QLOG(Debug) << log_param_helper("Main") << "onDualCallback will sleep for [" << sleepMs
                        << "] milliseconds.";
        }
        return 0;
    }
    if (key == "payment")
    {
        return payment();
    }
    if (key == "check")
    {
        return check(option);
    }
    if (key == "pin-change")
    {
        void* handle = driver();
        api_c::wrapper<Zerv_PinChangeResult> result;
        // The code is printed but the option returns 0, so a failed PIN change does not stop the
        // line. The same holds for the status, cancel, test, balance, activation and update
        // options below.
        const int32_t code = Zerv_pinChange(handle, &result.get());
        ConsoleBlock() << "Zerv_pinChange has returned: [" << code << "]." << std::endl;
        return 0;
    }
    if (key == "transaction-status")
    {
        void* handle = driver();
        api_c::wrapper<Zerv_LastTransactionResult> result;
        const Zerv_Error code = Zerv_getLastTransaction(handle, &result.get());
        ConsoleBlock out;
        out << "Zerv_getLastTransaction has returned: [" << static_cast<int>(code) << "]." << std::endl;
        out << "Getting last transaction state is: ["
            << Zerv_LastTransactionState_toString(result->lastTransactionState) << "]." << std::endl;
        // The full result is printed as JSON only for a finished transaction; in any other state,
        // only the state is printed.
        if (result->lastTransactionState == Zerv_LastTransactionState_Finished)
        {
            out << api_c::to_json(result.get()) << std::endl;
        }
        return 0;
    }
    if (key == "transaction-cancel")
    {
        // Both tokens are required: with fewer than two, at() throws. The amount and currency come
        // from the transaction parameters set by earlier options.
        const std::string& saleTransactionId = option.value.at(0);
        const std::string& terminalTransactionId = option.value.at(1);
        api_c::wrapper<Zerv_CancellationParams> params;
        params.assign(&Zerv_CancellationParams::ecrTransactionId, saleTransactionId.c_str());
        params.assign(&Zerv_CancellationParams::terminalTransactionId, terminalTransactionId.c_str());
        params->amount = m_transactionParams->amount;
        params->currency = m_transactionParams->currency;
        api_c::wrapper<Zerv_CancellationResult> result;
        void* handle = driver();
        const Zerv_Error code = Zerv_transactionCancellation(handle, &params.get(), &result.get());
        ConsoleBlock() << "Zerv_transactionCancellation has returned: " << log_param_helper(static_cast<int>(code))
                       << std::endl
                       << "Cancellation result:" << std::endl
                       << api_c::to_string(result.get()) << std::endl;
        return 0;
    }
    if (key == "test-connection")
    {
        void* handle = driver();
        api_c::wrapper<Zerv_TerminalStatus> status;
        const Zerv_Error code = Zerv_testConnection(handle, &status.get());
        ConsoleBlock() << "Operation result: [" << static_cast<int>(code) << "], connection status: ["
                       << Zerv_Status_toString(status->status) << "], serial number: ["
                       << (status->serialNumber != nullptr ? status->serialNumber : "") << "], pending transactions: ["
                       << status->pendingTransactions << "]." << std::endl;
        return 0;
    }
    if (key == "balance")
    {
        // No token passes a null account id. The c_str pointer stays valid during the call because
        // the option outlives it.
        const char* accountId = option.value.empty() ? nullptr : value(option).c_str();
        api_c::wrapper<Zerv_BalanceInquiryResult> result;
        void* handle = driver();
        const Zerv_Error code = Zerv_balanceInquiry(handle, accountId, &result.get());
        ConsoleBlock() << "Zerv_balanceInquiry has returned: " << log_param_helper(static_cast<int>(code)) << std::endl
                       << "Balance Inquiry result:" << std::endl
                       << api_c::to_string(result.get(), api_c::card_numbers::whole) << std::endl;
        return 0;
    }
    if (key == "activation")
    {
        void* handle = driver();
        api_c::wrapper<Zerv_TerminalActivationResult> result;
        const int32_t code = Zerv_activateTerminal(handle, 0, &result.get());
        ConsoleBlock() << "Operation result: [" << code << "]" << std::endl;
        return 0;
    }
    if (key == "update")
    {
        void* handle = driver();
        api_c::wrapper<Zerv_TerminalUpdateResult> result;
        const int32_t code = Zerv_updateTerminal(handle, 0, &result.get());
        ConsoleBlock() << "Operation result: [" << code << "]" << std::endl;
        return 0;
    }
    if (key == "get-card-data")
    {
        return getCardData();
    }
    if (key == "peer")
    {
        // The emulator takes the port from the latest --peer-port processed before this option.
        startPeer(boost::filesystem::path(value(option)));
        return 0;
    }
    if (key == "peer-port")
    {
        // Affects only emulators started afterwards; one already running keeps its port.
        m_peerPort = intNumber(option);
        return 0;
    }
    if (key == "sleep")
    {
        // The unit here is seconds, unlike the millisecond delays above, and the whole line blocks
        // meanwhile.
        boost::this_thread::sleep_for(boost::chrono::seconds(intNumber(option)));
        return 0;
    }
    if (key == "echo")
    {
        ConsoleBlock() << joined(option) << std::endl;
        return 0;
    }
    if (key == "interactive")
    {
        // Reads further lines from standard input, and each line is handled as a full option list
        // of its own.
        interactive();
        return 0;
    }
    if (key == "quit")
    {
        // interactive() compares the result of each line with this value to end its loop.
        return QUIT_RESULT;
    }
    QLOG(Error) << log_param_helper("Main") << "Unsupported option: [" << key << "].";
    // Any other key fails with 1, which stops the rest of the line.
    return 1;
}

int ProgramContext::getCardData()
{
    api_c::wrapper<Zerv_CardData> cardData;
    // When no abort delay is set, this stays an empty thread object, so TaskJoin has nothing to
    // join.
    boost::thread abortTask;
    if (m_abortDelayMs > 0)
    {
        const std::int32_t delayMs = m_abortDelayMs;
        abortTask = boost::thread([this, delayMs] {
            common::set_thread_name("abort_thr");
            try
            {
                boost::this_thread::sleep_for(boost::chrono::milliseconds(delayMs));
                // driver() may create the handle here if the main thread has not done so yet. An
                // interrupt during the sleep ends the thread without aborting.
                const int32_t code = Zerv_abortGettingCardData(driver());
                ConsoleBlock() << "Zerv_abortGettingCardData returned: [" << code << "]." << std::endl;
            }
            catch (const boost::thread_interrupted&)
            {
            }
            catch (...)
            {
                std::cerr << boost::current_exception_diagnostic_information() << std::endl;
            }
        });
    }
    // Declared after abortTask, TaskJoin is destroyed first and joins the abort thread on every
    // way out, including when Zerv_getCardData throws. It does not interrupt the thread: with an
    // abort delay of 3000 ms and card data after 1000 ms, the function waits until the abort call
    // has been made.
    struct TaskJoin
    {
        boost::thread& task;
        ~TaskJoin()
        {
            if (task.joinable())
            {
                task.join();
            }
        }
    } taskJoin{abortTask};
    void* handle = driver();
    const int32_t code = Zerv_getCardData(handle, &cardData.get());
    ConsoleBlock() << "Operation result: [" << code << "]" << std::endl
                   << "Card data: " << std::endl
                   << api_c::to_string(cardData.get(), api_c::card_numbers::whole) << std::endl;
    // Returns 0 whatever code the driver gave; the code is only printed.
    return 0;
}

void ProgramContext::startPeer(const boost::filesystem::path& scenario)
{
    // An emulator that a new one replaces is waited for first: its failure is
    // reported and kept for the program's result, never lost.
    if (m_peer)
    {
        try
        {
            m_peer->wait();
        }
        catch (...)
        {
            std::cerr << "Replaced peer emulator has failed: " << boost::current_exception_diagnostic_information()
                      << std::endl;
            m_replacedPeerFailed = true;
        }
        m_peer.reset();
    }
    nexo::diagnostics::PeerOptions peerOptions;
    // The address is fixed text followed by ':' and the current m_peerPort. The long tc1 timeout
    // lets the emulator wait for its client.
    peerOptions.transportLayerParams.address = "dummy_address:" + std::to_string(m_peerPort);
    peerOptions.transportLayerParams.tc1Timeout = 60000;
    m_peer = nexo::diagnostics::make_peer_from_file(peerOptions, scenario);
}

void ProgramContext::interactive()
{
    std::string line;
    // Stops at end of input or on a quit. A line that throws while being parsed or run ends the
    // loop through the exception.
    while (std::getline(std::cin, line))
    {
        const ProgramOptions lineOptions(line);
        if (processOptions(lineOptions) == QUIT_RESULT)
        {
            return;
        }
    }
}

} // namespace quorvel::driver::app
