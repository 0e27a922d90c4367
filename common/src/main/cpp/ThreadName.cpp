#include <quorvel/driver/common/ThreadName.hpp>

#ifdef _WIN32

#include <windows.h>

namespace quorvel::driver::common {

namespace {

// Each thread's own name, built on its first use and destroyed when the thread
// ends; Windows keeps no thread name that every version could read back.
thread_local std::string tls_thread_name;

} // namespace

void set_thread_name(const std::string& name)
{
    if (&name != &tls_thread_name)
    {
        tls_thread_name = name;
    }
}

std::string get_thread_name()
{
    if (!tls_thread_name.empty())
    {
        return tls_thread_name;
    }
    return std::to_string(static_cast<unsigned long>(GetCurrentThreadId()));
}

} // namespace quorvel::driver::common

#else

#include <pthread.h>

#include <cerrno>
#include <iostream>
#include <sstream>
#include <thread>

namespace quorvel::driver::common {

namespace {

// Longest thread name the operating system keeps, without the terminating NUL.
constexpr std::size_t MAX_THREAD_NAME_LENGTH = 15;

const char* describe(int error)
{
    return error == ERANGE ? "ERANGE" : "[no description]";
}

} // namespace

void set_thread_name(const std::string& name)
{
    const std::string cut = name.substr(0, MAX_THREAD_NAME_LENGTH);
    const int error = pthread_setname_np(pthread_self(), cut.c_str());
    if (error != 0)
    {
        std::cerr << "setThreadName: Cannot set thread name: [" << cut << "] pthread_setname_np has failed with: ["
                  << error << "]: " << describe(error) << std::endl;
    }
}

std::string get_thread_name()
{
    char buffer[32] = {};
    std::string name;
    const int error = pthread_getname_np(pthread_self(), buffer, sizeof(buffer));
    if (error != 0)
    {
        std::cerr << "getThreadName: Cannot get thread name: pthread_getname_np has failed with: [" << error << "], "
                  << describe(error) << std::endl;
        name = "unknown_thread";
    }
    else
    {
        buffer[sizeof(buffer) - 1] = '\0';
        name = buffer;
    }
    if (name.empty())
    {
        std::ostringstream id;
        id << std::hex << std::this_thread::get_id();
        return id.str();
    }
    return name;
}

} // namespace quorvel::driver::common

#endif
