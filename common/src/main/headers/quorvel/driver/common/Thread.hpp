#pragma once

#include <boost/thread/thread.hpp>

#include <cstddef>
#include <utility>

namespace quorvel::driver::common {

/// Stack size of every thread the driver starts, whatever the host's default.
/// The transport thread decodes what the terminal sends, and the XML reader
/// recurses once per level of nesting down to its limit of 10000 levels (about
/// 80 bytes a level on Linux and 128 on Windows, more in a sanitizer build),
/// with two codec contexts of about 164 KB each on the stack meanwhile. A host
/// whose threads have 1 MiB (MSVC's default reserve, `ulimit -s 1024`) would
/// overflow at a few thousand levels; 8 MiB holds the limit several times over.
/// Only address space is reserved: pages are taken as the stack grows.
///
/// Not started here, so not of this size: on Windows, boost.asio's own timer
/// thread, one for each I/O context that has a timer, with the 64 KiB that asio
/// commits within the host's default reserve. It only waits for the next due
/// time and wakes the context's thread, on which the handlers run.
constexpr std::size_t THREAD_STACK_SIZE = std::size_t{8} * 1024 * 1024;

/// Starts a thread of the driver that runs `f`, with THREAD_STACK_SIZE.
template <typename F>
boost::thread start_thread(F&& f)
{
    boost::thread::attributes attributes;
    attributes.set_stack_size(THREAD_STACK_SIZE);
    return boost::thread(attributes, std::forward<F>(f));
}

} // namespace quorvel::driver::common
