// libFuzzer target: every byte sequence a terminal could send goes through
// decode(). A decoded message or a thrown exception are both fine; a crash,
// a sanitizer report, a leak or a hang is a bug.

#include <quorvel/driver/nexo/gsoap/NexoGsoapAppLayer.hpp>

#include <quorvel/driver/common/Log.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    // Failures are expected by the million: building their log lines would
    // only slow the search down.
    quorvel::driver::common::set_log_level(quorvel::driver::common::LogLevel::NoLog);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::stringstream in(std::string(reinterpret_cast<const char*>(data), size));
    quorvel::driver::nexo::InputMessage out;
    try
    {
        quorvel::driver::nexo::gsoap::decode(out, in);
    }
    catch (const std::exception&)
    {
    }
    return 0;
}
