#include <quorvel/driver/common/ThreadName.hpp>

#ifdef _WIN32

#include <windows.h>

#include <algorithm>
#include <cstring>

namespace quorvel::driver::common {

namespace {

// Longest name kept, without the terminating NUL; longer names are cut.
constexpr std::size_t MAX_THREAD_NAME_LENGTH = 255;

// Each thread's own name; Windows keeps no thread name that every version
// could read back. A plain array, destroyed by nothing: with the emulated
// thread-local storage of this build, a thread's storage is freed before the
// destructors of its objects would run, so an object with a destructor here
// would be destroyed in freed memory when the thread ends.
thread_local char tls_thread_name[MAX_THREAD_NAME_LENGTH + 1];

} // namespace

void set_thread_name(const std::string& name)
{
    const std::size_t length = std::min(name.size(), MAX_THREAD_NAME_LENGTH);
    std::memmove(tls_thread_name, name.data(), length);
    tls_thread_name[length] = '\0';
}

std::string get_thread_name()
{
    if (tls_thread_name[0] != '\0')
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
