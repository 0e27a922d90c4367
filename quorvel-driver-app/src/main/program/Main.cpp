// The demo program: runs its options one after the other against one driver
// instance, optionally with the terminal emulator playing the other side.

#include <quorvel/driver/app/ProgramContext.hpp>
#include <quorvel/driver/app/ProgramOptions.hpp>

#include <quorvel/driver/common/Log.hpp>
#include <quorvel/driver/common/ThreadName.hpp>
#include <quorvel/driver/common/Version.hpp>

#include <boost/exception/diagnostic_information.hpp>

#include <iostream>
#include <memory>

// Parses the arguments, builds one ProgramContext from them and runs the options in order; the
// first non-zero result becomes the exit code. An emulator still running is waited for, and a
// replaced emulator's failure turns a result of 0 into 1. Any exception is written to standard
// error with its diagnostic information, and the run exits with 1.
int main(int argc, char** argv)
{
    using namespace quorvel::driver;
    // Declared outside the try so that the catch block can still destroy the context, and the
    // driver it holds, before returning.
    std::unique_ptr<app::ProgramContext> context;
    try
    {
        common::set_thread_name("quorvel-main");
        std::cout << "Quorvel driver app v" << common::getDetailedVersion() << ", GĘŚLA JAŹŃ I ŻÓŁĆ!" << std::endl;
        auto options = std::make_unique<app::ProgramOptions>(argc, argv);
        context = std::make_unique<app::ProgramContext>(*options);
        int result = context->processOptions(*options);
        if (context->peer() != nullptr)
        {
            QLOG(Debug) << "Waiting for peer emulator.";
            // Blocks until the emulator of the last peer option ends, so the program does not exit
            // while it still plays its scenario.
            context->peer()->wait();
        }
        if (result == 0 && context->replacedPeerFailed())
        {
            result = 1;
        }
        QLOG(Info) << "All done [" << result << "].";
        context.reset();
        options.reset();
        return result;
    }
    catch (...)
    {
        std::cerr << boost::current_exception_diagnostic_information() << std::endl;
        context.reset();
        return 1;
    }
}
