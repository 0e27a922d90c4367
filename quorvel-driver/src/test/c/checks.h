/* Checks of the C test programs: each failed check prints where and what it
 * found, and counts in `failures`; the program exits non-zero when any failed. */
#ifndef QUORVEL_DRIVER_TEST_C_CHECKS_H
#define QUORVEL_DRIVER_TEST_C_CHECKS_H

#include <stdio.h>
#include <string.h>

/* static gives each source file that includes this header its own counter, so a program's total
   covers only the checks in the same file, as in the C test shown. */
static int failures = 0;

/* The do-while(0) wrapper makes the macro one statement that takes a semicolon, even inside an
   unbraced if; #condition prints the checked expression as written. */
#define CHECK(condition)                                                                  \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                                   \
        }                                                                                 \
    } while (0)

/* Each argument is evaluated once into a local with a trailing underscore, which keeps it from
   clashing with the caller's names; the cast to long lets sizes, offsets and enumerations share
   one comparison and one %ld format. */
#define CHECK_EQ_LONG(actual, expected)                                                      \
    do {                                                                                     \
        long actualValue_ = (long)(actual);                                                  \
        long expectedValue_ = (long)(expected);                                              \
        if (actualValue_ != expectedValue_) {                                                \
            fprintf(stderr, "%s:%d: %s is %ld, expected %ld\n", __FILE__, __LINE__, #actual, \
                    actualValue_, expectedValue_);                                           \
            ++failures;                                                                      \
        }                                                                                    \
    } while (0)

/* A NULL result is counted as a failure and printed as "(null)" instead of reaching strcmp;
   expected is evaluated a second time only when a failure is printed. */
#define CHECK_TEXT(actual, expected)                                                           \
    do {                                                                                       \
        const char* actualText_ = (actual);                                                    \
        if (actualText_ == NULL || strcmp(actualText_, (expected)) != 0) {                     \
            fprintf(stderr, "%s:%d: %s is \"%s\", expected \"%s\"\n", __FILE__, __LINE__,      \
                    #actual, actualText_ != NULL ? actualText_ : "(null)", (expected));        \
            ++failures;                                                                        \
        }                                                                                      \
    } while (0)

/* Passes when expected occurs anywhere in actual; an empty expected text passes for any non-NULL
   actual, as strstr finds it at the start. */
#define CHECK_CONTAINS(actual, expected)                                                              \
    do {                                                                                              \
        const char* actualText_ = (actual);                                                           \
        if (actualText_ == NULL || strstr(actualText_, (expected)) == NULL) {                         \
            fprintf(stderr, "%s:%d: %s is \"%s\", expected it to contain \"%s\"\n", __FILE__, __LINE__, \
                    #actual, actualText_ != NULL ? actualText_ : "(null)", (expected));               \
            ++failures;                                                                               \
        }                                                                                             \
    } while (0)

/* The exit code of a test program at its end: 1, after the count of failed
 * checks on standard error, when any failed; otherwise 0, after `passed` on
 * standard output. */
static inline int checks_exit_code(const char* passed) {
    /* One failure is enough to give 1; the exit code does not carry the count. */
    if (failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("%s\n", passed);
    return 0;
}

#endif
