/*
 * Stresses one OptionsContainer from five threads at once. One writer flips two options between
 * two known values, and one merger parses text into a tree and merges it into the shared tree
 * while holding its session. Two readers check that every value they read is one of the written
 * ones, and one thread repeatedly copies the container and reads through an option bound to the
 * copy. Any read outside the known values counts as bad, and the test expects none once all
 * threads are joined.
 */
#include <quorvel/driver/common/BoostPropertyTree.hpp>
#include <quorvel/driver/common/Option.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::driver::common {
namespace {

// Readers, writers, a merge under the tree's session and a copy of the container
// run at the same time on one option tree; every read sees a whole value.
TEST(OptionConcurrent, ReadsWritesMergesAndCopiesShareOneTree)
{
    OptionsContainer options;
    Option<int, true, true> tc1(&options, "transport_layer.params.tc1", 1000);
    Option<std::string, true, true> address(&options, "transport_layer.params.address", "127.0.0.1:7777");
    // This option has no default, and the merge thread alternately puts true and 0 under its path.
    // try_get and is_set therefore race with the merge; their results are not checked, only that
    // the calls run alongside it.
    Option<bool, false, true> flag(&options, "diagnosis.flag");

    constexpr int ROUNDS = 2000;
    std::atomic<int> badReads{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < ROUNDS; ++i)
        {
            tc1.set(1000 + i % 2);
            address.set(i % 2 ? "127.0.0.1:7777" : "10.0.0.1:9000");
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < ROUNDS; ++i)
        {
            boost::property_tree::ptree parsed;
            ptree_from_any(parsed, i % 2 ? "diagnosis.flag=true" : "diagnosis.flag=0");
            // The session is held across ptree_update, so the whole merge happens inside one
            // session of the shared tree.
            auto session = options.tree().session();
            ptree_update(parsed, *session);
        }
    });
    for (int reader = 0; reader < 2; ++reader)
    {
        threads.emplace_back([&] {
            for (int i = 0; i < ROUNDS; ++i)
            {
                const int value = tc1.get();
                const std::string text = address.get();
                if ((value != 1000 && value != 1001) || (text != "127.0.0.1:7777" && text != "10.0.0.1:9000"))
                {
                    ++badReads;
                }
                flag.try_get();
                flag.is_set();
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < ROUNDS / 10; ++i)
        {
            OptionsContainer copy(options);
            // The copied tree already holds 1000 or 1001 from the source, and the check expects
            // that value to win over the default of 5 given here.
            Option<int, true, true> copiedTc1(&copy, "transport_layer.params.tc1", 5);
            if (copiedTc1.get() != 1000 && copiedTc1.get() != 1001)
            {
                ++badReads;
            }
        }
    });
    for (auto& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(0, badReads.load());
}

} // namespace
} // namespace quorvel::driver::common
