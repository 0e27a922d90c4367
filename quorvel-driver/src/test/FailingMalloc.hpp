#pragma once

// Makes malloc fail on demand. The test program links with --wrap=malloc, so
// every malloc call of the statically linked driver code (and of the tests)
// goes through a wrapper that returns NULL for the chosen call. Arm it only
// while no other thread of the test program allocates with malloc: the count
// is shared by all threads.

namespace quorvel::driver::testing {

class FailingMalloc {
public:
    // The next `succeeding` allocations work; the one after returns NULL; later ones work again.
    explicit FailingMalloc(int succeeding);
    ~FailingMalloc();

    FailingMalloc(const FailingMalloc&) = delete;
    FailingMalloc& operator=(const FailingMalloc&) = delete;

    // Whether the failing allocation has happened.
    bool failed() const;
};

}  // namespace quorvel::driver::testing
