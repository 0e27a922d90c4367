/* A Windows cash-register application in C11 as hosts of the driver are built:
 * linked with a stack reserve of 1 MiB (MSVC's default, which the threads of
 * the process get unless they ask for their own size) and ending by returning
 * from main. It plays the payment terminal itself, on a thread of its own that
 * listens on a free loopback port. The mode, its only argument:
 *
 *   deep-nesting  the terminal answers the login of an open with a document
 *                 nested as deep as the driver's XML reader reads, one level
 *                 deeper, and far deeper: the process lives on, each such open
 *                 returns its code, and the next open of the same instance
 *                 against a plain answer succeeds and closes;
 *   exit          one session opened and closed, the instance destroyed and
 *                 main returns: the process must end (run-windows-program.sh
 *                 turns a hang into a failure; with its heap checks, a
 *                 destructor that ran on an ending thread's freed storage
 *                 fails the run too); loaded at run time, the DLL is gone
 *                 after FreeLibrary;
 *   leave-open, leave-closed, unload-open
 *                 main returns with an instance that the application did not
 *                 destroy (see LEAVINGS): the process must end all the same;
 *   handles [cycles]
 *                 instances created, opened, closed and destroyed one after
 *                 another (60 cycles by default): the process's handles must
 *                 not grow with them; events that the program opens and
 *                 closes first must show in the count.
 *
 * Built twice: linked with the DLL's import library, and, with
 * QUORVEL_LOAD_DRIVER_AT_RUN_TIME, loading the DLL with LoadLibraryA and
 * unloading it with FreeLibrary before main returns. Exits with 0 when every
 * check passes. */

#include <quorvel/driver/ZervApi.h>

#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../c/checks.h"

/* ------------------------------------------------------------------- driver */

typedef void (*log_callback_fn)(void* userData, Zerv_LogLevel level, const char* text);

/* The driver's functions the application calls. */
typedef struct Driver {
    void* (*create)(log_callback_fn logCallback, void* userData);
    Zerv_Error (*destroy)(void* handle);
    Zerv_Error (*open)(void* handle, const Zerv_EcrConfiguration* ecr, const Zerv_PoiConfiguration* poi);
    Zerv_Error (*close)(void* handle);
    const char* (*errorText)(Zerv_Error value);
} Driver;

#ifdef QUORVEL_LOAD_DRIVER_AT_RUN_TIME

static HMODULE library = NULL;

/* A function of the DLL as void (*)(void), the type that converts to every
 * function type; NULL when the DLL exports no such name. */
static void (*library_function(const char* name))(void) {
    void (*found)(void) = (void (*)(void))GetProcAddress(library, name);
    if (found == NULL) {
        fprintf(stderr, "quorvel-driver.dll exports no %s\n", name);
    }
    return found;
}

static int load_driver(Driver* driver) {
    library = LoadLibraryA("quorvel-driver.dll");
    if (library == NULL) {
        fprintf(stderr, "LoadLibraryA(quorvel-driver.dll) has failed: %lu\n", (unsigned long)GetLastError());
        return 0;
    }
    driver->create = (void* (*)(log_callback_fn, void*))library_function("Zerv_new");
    driver->destroy = (Zerv_Error(*)(void*))library_function("Zerv_destroy");
    driver->open = (Zerv_Error(*)(void*, const Zerv_EcrConfiguration*, const Zerv_PoiConfiguration*))
        library_function("Zerv_open");
    driver->close = (Zerv_Error(*)(void*))library_function("Zerv_close");
    driver->errorText = (const char* (*)(Zerv_Error))library_function("Zerv_Error_toString");
    return driver->create != NULL && driver->destroy != NULL && driver->open != NULL && driver->close != NULL &&
           driver->errorText != NULL;
}

/* FreeLibrary returns (also with instances alive, which keep the DLL loaded;
 * the program calls nothing of it afterwards); 1 when the DLL is still loaded
 * after it. */
static int unload_driver(void) {
    printf("FreeLibrary(quorvel-driver.dll)\n");
    CHECK(FreeLibrary(library));
    const int loaded = GetModuleHandleA("quorvel-driver.dll") != NULL;
    printf("FreeLibrary has returned; the DLL is %s\n", loaded ? "still loaded" : "unloaded");
    return loaded;
}

static const int UNLOADS_AT_RUN_TIME = 1;

#else

static int load_driver(Driver* driver) {
    driver->create = Zerv_new;
    driver->destroy = Zerv_destroy;
    driver->open = Zerv_open;
    driver->close = Zerv_close;
    driver->errorText = Zerv_Error_toString;
    return 1;
}

/* Linked: the DLL stays until the process ends. */
static int unload_driver(void) {
    return 1;
}

static const int UNLOADS_AT_RUN_TIME = 0;

#endif

/* Log lines that tell of a broken connection, counted by on_log. */
static volatile LONG brokenLines = 0;

/* Runs on the instance's log thread: the warnings and errors of the process
 * show in the test's output (cut short: they may quote what was received). */
static void on_log(void* userData, Zerv_LogLevel level, const char* text) {
    (void)userData;
    if (text == NULL) {
        return;
    }
    if (strstr(text, "broken") != NULL || strstr(text, "Broken") != NULL) {
        InterlockedIncrement(&brokenLines);
    }
    if (level >= Zerv_LogLevel_Warning) {
        printf("driver: %.1000s\n", text);
    }
}

/* A log callback that takes the lines and shows none (the many cycles of the
 * handle count would repeat the same warnings). */
static void on_log_quietly(void* userData, Zerv_LogLevel level, const char* text) {
    (void)userData;
    (void)level;
    (void)text;
}

/* ----------------------------------------------------------------- terminal */

/* The documents of the terminal, as the shipped scenarios' emulator sends them.
 * The login answer is cut after its Response element, where the nested
 * elements of the deep answers go. */
static const char LOGIN_ANSWER_HEAD[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SaleToPOIResponse>\n"
    "<MessageHeader MessageClass=\"Service\" MessageCategory=\"Login\" MessageType=\"Response\""
    " SaleID=\"SALE-1\" POIID=\"POI-1\"/>\n"
    "<LoginResponse>\n"
    "<Response Result=\"Success\"></Response>";
static const char LOGIN_ANSWER_TAIL[] =
    "\n<POISystemData>\n"
    "<DateTime>2024-05-02T09:30:00Z</DateTime>\n"
    "<POISoftware ProviderIdentification=\"quorvel\" ApplicationName=\"windows-host-test\" SoftwareVersion=\"1.0\"/>\n"
    "<POISoftware ProviderIdentification=\"quorvel\" ApplicationName=\"sale-to-poi-protocol\" SoftwareVersion=\"1.0\"/>\n"
    "</POISystemData>\n"
    "</LoginResponse>\n"
    "</SaleToPOIResponse>\n";
/* The ping configuration: the extended data is the base64 of
 * <Response><Action>PingConfig</Action><Timeout>3600000</Timeout></Response>,
 * a heartbeat period of one hour. */
static const char ADMIN_ANSWER[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SaleToPOIResponse>\n"
    "<MessageHeader MessageClass=\"Service\" MessageCategory=\"Admin\" MessageType=\"Response\""
    " SaleID=\"SALE-1\" POIID=\"POI-1\"/>\n"
    "<AdminResponse>\n"
    "<Response Result=\"Success\">\n"
    "<AdditionalResponse>PFJlc3BvbnNlPjxBY3Rpb24+UGluZ0NvbmZpZzwvQWN0aW9uPjxUaW1lb3V0PjM2MDAwMDA8L1RpbWVvdXQ+PC9SZXNwb25zZT4="
    "</AdditionalResponse>\n"
    "</Response>\n"
    "</AdminResponse>\n"
    "</SaleToPOIResponse>\n";
static const char LOGOUT_ANSWER[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<SaleToPOIResponse>\n"
    "<MessageHeader MessageClass=\"Service\" MessageCategory=\"Logout\" MessageType=\"Response\""
    " SaleID=\"SALE-1\" POIID=\"POI-1\"/>\n"
    "<LogoutResponse>\n"
    "<Response Result=\"Success\"/>\n"
    "</LogoutResponse>\n"
    "</SaleToPOIResponse>\n";

/* Largest request the terminal reads; a longer frame ends the connection. */
#define MAX_REQUEST_SIZE (1024UL * 1024UL)

/* The terminal thread's own stack: explicit, whatever the process's default. */
#define TERMINAL_STACK_SIZE (8U * 1024U * 1024U)

typedef struct Terminal {
    SOCKET listener;
    char address[32];
    HANDLE thread;
    /* Levels of <a> elements after the Response of the next login answers; 0
     * for the plain answer. Set by the application between its opens. */
    volatile LONG loginNesting;
    volatile LONG nestedLoginsAnswered;
    volatile LONG logoutsAnswered;
    volatile LONG stop;
} Terminal;

/* Sends the `size` bytes at `bytes`, or receives that many into them; 0 when
 * the connection ends or fails first. */
static int transfer_all(SOCKET connection, char* bytes, size_t size, int receiving) {
    while (size > 0) {
        const int chunk = size > 65536 ? 65536 : (int)size;
        const int done = receiving ? recv(connection, bytes, chunk, 0) : send(connection, bytes, chunk, 0);
        if (done <= 0) {
            return 0;
        }
        bytes += done;
        size -= (size_t)done;
    }
    return 1;
}

/* One frame: the body's length as 4 bytes big-endian, then the body. */
static int send_frame(SOCKET connection, const char* body, size_t size) {
    unsigned char* frame = malloc(size + 4);
    if (frame == NULL) {
        abort();
    }
    frame[0] = (unsigned char)(size >> 24);
    frame[1] = (unsigned char)(size >> 16);
    frame[2] = (unsigned char)(size >> 8);
    frame[3] = (unsigned char)size;
    memcpy(frame + 4, body, size);
    const int sent = transfer_all(connection, (char*)frame, size + 4, 0);
    free(frame);
    return sent;
}

static int send_text(SOCKET connection, const char* text) {
    return send_frame(connection, text, strlen(text));
}

/* The login answer with `levels` nested <a> elements after its Response: the
 * deepest lies levels + 2 deep. */
static int send_login_answer(SOCKET connection, size_t levels) {
    const size_t head = strlen(LOGIN_ANSWER_HEAD);
    const size_t tail = strlen(LOGIN_ANSWER_TAIL);
    const size_t size = head + levels * 7 + tail;
    char* document = malloc(size);
    if (document == NULL) {
        abort();
    }
    char* at = document;
    memcpy(at, LOGIN_ANSWER_HEAD, head);
    at += head;
    for (size_t i = 0; i < levels; ++i, at += 3) {
        memcpy(at, "<a>", 3);
    }
    for (size_t i = 0; i < levels; ++i, at += 4) {
        memcpy(at, "</a>", 4);
    }
    memcpy(at, LOGIN_ANSWER_TAIL, tail);
    const int sent = send_frame(connection, document, size);
    free(document);
    return sent;
}

/* Reads one frame of the sale system and answers it; 0 when the connection
 * has ended (or is to end). Empty frames (the heartbeat) need no answer. */
static int answer_one_request(Terminal* terminal, SOCKET connection) {
    unsigned char header[4];
    if (!transfer_all(connection, (char*)header, sizeof header, 1)) {
        return 0;
    }
    const unsigned long size = ((unsigned long)header[0] << 24) | ((unsigned long)header[1] << 16) |
                               ((unsigned long)header[2] << 8) | (unsigned long)header[3];
    if (size == 0) {
        return 1;
    }
    if (size > MAX_REQUEST_SIZE) {
        fprintf(stderr, "terminal: a request of %lu bytes\n", size);
        return 0;
    }
    char* request = malloc(size + 1);
    if (request == NULL) {
        abort();
    }
    int ok = transfer_all(connection, request, size, 1);
    request[ok ? size : 0] = '\0';
    if (ok && strstr(request, "<LoginRequest") != NULL) {
        /* Counted before the answer goes: the application reads the counts
         * once its call, which the answer ends, has returned. */
        const LONG levels = InterlockedCompareExchange(&terminal->loginNesting, 0, 0);
        if (levels > 0) {
            InterlockedIncrement(&terminal->nestedLoginsAnswered);
        }
        ok = send_login_answer(connection, (size_t)levels);
    } else if (ok && strstr(request, "<AdminRequest") != NULL) {
        ok = send_text(connection, ADMIN_ANSWER);
    } else if (ok && strstr(request, "<LogoutRequest") != NULL) {
        InterlockedIncrement(&terminal->logoutsAnswered);
        ok = send_text(connection, LOGOUT_ANSWER);
    }
    free(request);
    return ok;
}

/* The terminal serves one connection at a time, the latest: a new connection
 * of the sale system replaces the one before. It looks for the stop request
 * every 50 ms. */
static DWORD WINAPI terminal_run(LPVOID argument) {
    Terminal* terminal = argument;
    SOCKET connection = INVALID_SOCKET;
    while (InterlockedCompareExchange(&terminal->stop, 0, 0) == 0) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(terminal->listener, &readable);
        if (connection != INVALID_SOCKET) {
            FD_SET(connection, &readable);
        }
        struct timeval wait = {0, 50000};
        if (select(0, &readable, NULL, NULL, &wait) == SOCKET_ERROR) {
            fprintf(stderr, "terminal: select has failed: %d\n", WSAGetLastError());
            break;
        }
        if (connection != INVALID_SOCKET && FD_ISSET(connection, &readable) &&
            !answer_one_request(terminal, connection)) {
            closesocket(connection);
            connection = INVALID_SOCKET;
        }
        if (FD_ISSET(terminal->listener, &readable)) {
            const SOCKET accepted = accept(terminal->listener, NULL, NULL);
            if (accepted != INVALID_SOCKET) {
                if (connection != INVALID_SOCKET) {
                    closesocket(connection);
                }
                connection = accepted;
            }
        }
    }
    if (connection != INVALID_SOCKET) {
        closesocket(connection);
    }
    return 0;
}

/* Listens on a free port of 127.0.0.1 and starts the terminal's thread. */
static int terminal_start(Terminal* terminal) {
    memset(terminal, 0, sizeof *terminal);
    terminal->listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (terminal->listener == INVALID_SOCKET) {
        fprintf(stderr, "socket has failed: %d\n", WSAGetLastError());
        return 0;
    }
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    int length = (int)sizeof address;
    if (bind(terminal->listener, (struct sockaddr*)&address, sizeof address) == SOCKET_ERROR ||
        listen(terminal->listener, 4) == SOCKET_ERROR ||
        getsockname(terminal->listener, (struct sockaddr*)&address, &length) == SOCKET_ERROR) {
        fprintf(stderr, "the terminal cannot listen: %d\n", WSAGetLastError());
        closesocket(terminal->listener);
        return 0;
    }
    snprintf(terminal->address, sizeof terminal->address, "127.0.0.1:%u", (unsigned)ntohs(address.sin_port));
    terminal->thread =
        CreateThread(NULL, TERMINAL_STACK_SIZE, terminal_run, terminal, STACK_SIZE_PARAM_IS_A_RESERVATION, NULL);
    if (terminal->thread == NULL) {
        fprintf(stderr, "CreateThread has failed: %lu\n", (unsigned long)GetLastError());
        closesocket(terminal->listener);
        return 0;
    }
    printf("terminal on %s\n", terminal->address);
    return 1;
}

static void terminal_stop(Terminal* terminal) {
    InterlockedExchange(&terminal->stop, 1);
    WaitForSingleObject(terminal->thread, INFINITE);
    CloseHandle(terminal->thread);
    closesocket(terminal->listener);
}

/* ----------------------------------------------------------------- sessions */

static char saleId[] = "SALE-1";
static char poiId[] = "POI-1";
static char providerId[] = "quorvel";
static char appName[] = "windows-host-test";
static char appVersion[] = "1.0";
static char opLang[] = "en";

/* Opens a session of `handle` against the terminal. */
static Zerv_Error open_session(const Driver* driver, void* handle, Terminal* terminal) {
    Zerv_EcrConfiguration ecr;
    Zerv_PoiConfiguration poi;
    memset(&ecr, 0, sizeof ecr);
    memset(&poi, 0, sizeof poi);
    ecr.saleId = saleId;
    ecr.poiId = poiId;
    ecr.providerId = providerId;
    ecr.appName = appName;
    ecr.appVersion = appVersion;
    ecr.opLang = opLang;
    poi.address = terminal->address;
    poi.tc1 = 5000;
    poi.tc2 = 10000;
    return driver->open(handle, &ecr, &poi);
}

/* The driver's XML reader reads elements down to 10000 levels deep and rejects
 * a document that goes deeper; reading recurses once a level, on the thread of
 * the driver that decodes what arrives, whose stack must hold that in a
 * process whose default is 1 MiB. An unknown element at the limit is passed
 * over and the login succeeds; a deeper document fails the open, reported as
 * an internal error (the strict parse that rejects it gives no format reason). */
static void deep_nesting(const Driver* driver, Terminal* terminal) {
    static const struct {
        const char* name;
        LONG levels;
        Zerv_Error expected;
    } cases[] = {
        {"deepest element 10000 levels deep (the reader's limit)", 9998, Zerv_Error_NONE},
        {"deepest element 10001 levels deep", 9999, Zerv_Error_INTERNAL},
        {"deepest element 100002 levels deep", 100000, Zerv_Error_INTERNAL},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        printf("-- %s\n", cases[i].name);
        void* handle = driver->create(on_log, NULL);
        CHECK(handle != NULL);
        if (handle == NULL) {
            return;
        }
        const LONG answeredBefore = InterlockedCompareExchange(&terminal->nestedLoginsAnswered, 0, 0);
        InterlockedExchange(&terminal->loginNesting, cases[i].levels);
        const Zerv_Error opened = open_session(driver, handle, terminal);
        printf("open: %d %s\n", (int)opened, driver->errorText(opened));
        CHECK_EQ_LONG(opened, cases[i].expected);
        CHECK_EQ_LONG(InterlockedCompareExchange(&terminal->nestedLoginsAnswered, 0, 0), answeredBefore + 1);

        /* The instance still works: a plain login answer opens the next session. */
        InterlockedExchange(&terminal->loginNesting, 0);
        CHECK_EQ_LONG(open_session(driver, handle, terminal), Zerv_Error_NONE);
        CHECK_EQ_LONG(driver->close(handle), Zerv_Error_NONE);
        CHECK_EQ_LONG(driver->destroy(handle), Zerv_Error_NONE);
    }
}

/* A session as an application has it before it ends: opened, closed with its
 * logout answered, the instance destroyed. */
static void one_session(const Driver* driver, Terminal* terminal) {
    void* handle = driver->create(on_log, NULL);
    CHECK(handle != NULL);
    if (handle == NULL) {
        return;
    }
    CHECK_EQ_LONG(open_session(driver, handle, terminal), Zerv_Error_NONE);
    CHECK_EQ_LONG(driver->close(handle), Zerv_Error_NONE);
    CHECK_EQ_LONG(InterlockedCompareExchange(&terminal->logoutsAnswered, 0, 0), 1);
    CHECK_EQ_LONG(driver->destroy(handle), Zerv_Error_NONE);
}

/* How an application may end with an instance that it did not destroy. The
 * process's other threads, the driver's too, are gone by the time the DLL
 * learns that the process ends; tearing the instance down then would wait
 * for them forever. */
typedef struct Leaving {
    const char* mode;
    /* The session is closed before main returns. */
    int closes;
    /* FreeLibrary with the instance alive, before the terminal goes (loaded
     * at run time only): it returns, and the DLL stays loaded as long as the
     * instance, whose threads go on to handle the connection that the
     * terminal then ends. */
    int unloads;
} Leaving;

static const Leaving LEAVINGS[] = {
    {"leave-open", 0, 0},
    {"leave-closed", 1, 0},
    {"unload-open", 0, 1},
};

static const Leaving* find_leaving(const char* mode) {
    for (size_t i = 0; i < sizeof LEAVINGS / sizeof LEAVINGS[0]; ++i) {
        if (strcmp(LEAVINGS[i].mode, mode) == 0) {
            return &LEAVINGS[i];
        }
    }
    return NULL;
}

/* An instance with an open session, closed or not as `leaving` says, that the
 * application never destroys; main returns after this. */
static void leave_instance(const Driver* driver, Terminal* terminal, const Leaving* leaving) {
    void* handle = driver->create(on_log, NULL);
    CHECK(handle != NULL);
    if (handle == NULL) {
        return;
    }
    CHECK_EQ_LONG(open_session(driver, handle, terminal), Zerv_Error_NONE);
    if (leaving->closes) {
        CHECK_EQ_LONG(driver->close(handle), Zerv_Error_NONE);
    }
    if (!leaving->unloads) {
        printf("main returns with the instance alive\n");
        return;
    }
    const LONG brokenBefore = InterlockedCompareExchange(&brokenLines, 0, 0);
    CHECK(unload_driver());
    terminal_stop(terminal);
    /* The instance's threads run on in the DLL: they find the connection
     * ended and log it (waited for at most 10 s). */
    for (int i = 0; i < 200 && InterlockedCompareExchange(&brokenLines, 0, 0) == brokenBefore; ++i) {
        Sleep(50);
    }
    CHECK(InterlockedCompareExchange(&brokenLines, 0, 0) > brokenBefore);
    printf("main returns with the instance alive and the DLL freed by the application\n");
}

/* The handles of the process. GetProcessHandleCount reports none under wine,
 * so each handle value up to a bound far above what the process uses is
 * probed (values are multiples of 4, the lowest free one handed out first). */
static long count_handles(void) {
    long count = 0;
    for (ULONG_PTR value = 4; value <= 0x10000; value += 4) {
        DWORD flags;
        if (GetHandleInformation((HANDLE)value, &flags)) {
            ++count;
        }
    }
    return count;
}

/* Events that handle_count_follows_handles opens, and the tries it makes. */
#define PROBE_EVENTS 8L
#define PROBE_TRIES 10

/* Whether count_handles follows the process's handles: events opened here
 * must raise the count by exactly their number, and closing them must bring
 * it back (a probe that found nothing, or everything, would show the cycles
 * flat). The process's other threads (the terminal's, wine's own) may open or
 * close a handle meanwhile, mostly while the process starts: a try that sees
 * that is made again, a little later. */
static int handle_count_follows_handles(void) {
    long before = 0;
    long opened = 0;
    long closed = 0;
    for (int attempt = 1; attempt <= PROBE_TRIES; ++attempt) {
        HANDLE events[PROBE_EVENTS];
        before = count_handles();
        long created = 0;
        DWORD error = 0;
        while (created < PROBE_EVENTS) {
            events[created] = CreateEventW(NULL, TRUE, FALSE, NULL);
            if (events[created] == NULL) {
                error = GetLastError();
                break;
            }
            ++created;
        }
        opened = count_handles();
        for (long i = 0; i < created; ++i) {
            CloseHandle(events[i]);
        }
        closed = count_handles();
        if (created != PROBE_EVENTS) {
            fprintf(stderr, "CreateEventW has failed with %lu\n", (unsigned long)error);
            return 0;
        }
        printf("%ld handles, %ld with %ld events opened, %ld once they are closed\n", before, opened,
               PROBE_EVENTS, closed);
        if (opened - before == PROBE_EVENTS && closed == before) {
            return 1;
        }
        Sleep(50);
    }
    fprintf(stderr,
            "the handle count does not follow the process's handles: in %d tries, %ld events opened did not move "
            "it by their number and back (last: from %ld to %ld, closed %ld)\n",
            PROBE_TRIES, PROBE_EVENTS, before, opened, closed);
    return 0;
}

/* Cycles before the first count of handles. */
#define WARM_UP_CYCLES 10L

/* An instance created, opened, closed and destroyed `cycles` times: each cycle
 * builds and ends the whole instance (threads, sockets, locks, its log
 * delivery). The handles are counted once the first cycles have warmed up
 * what the process keeps (the C runtime's and the system's own), and again at
 * the end: they must stay as they were, give or take a few. A handle lost per
 * instance shows as one per cycle; one lost only when two threads meet on a
 * lock, as a handle every few cycles. The count itself is checked first
 * (handle_count_follows_handles). */
static void handle_cycles(const Driver* driver, Terminal* terminal, long cycles) {
    const long slack = 3;
    long before = 0;
    const int count_follows_handles = handle_count_follows_handles();
    CHECK(count_follows_handles);
    if (!count_follows_handles) {
        return;
    }
    for (long cycle = 1; cycle <= cycles; ++cycle) {
        void* handle = driver->create(on_log_quietly, NULL);
        CHECK(handle != NULL);
        if (handle == NULL) {
            return;
        }
        const Zerv_Error opened = open_session(driver, handle, terminal);
        const Zerv_Error closed = driver->close(handle);
        const Zerv_Error destroyed = driver->destroy(handle);
        if (opened != Zerv_Error_NONE || closed != Zerv_Error_NONE || destroyed != Zerv_Error_NONE) {
            fprintf(stderr, "cycle %ld: open %d, close %d, destroy %d\n", cycle, (int)opened, (int)closed,
                    (int)destroyed);
            CHECK(0);
            return;
        }
        if (cycle == WARM_UP_CYCLES) {
            before = count_handles();
            printf("%ld handles after %ld cycles\n", before, cycle);
        }
    }
    const long after = count_handles();
    printf("%ld handles after %ld cycles\n", after, cycles);
    CHECK(after - before <= slack);
}

static int usage(const char* program) {
    fprintf(stderr, "usage: %s deep-nesting|exit|leave-open|leave-closed|unload-open|handles [cycles]\n",
            program);
    return 2;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        return usage(argv[0]);
    }
    const char* mode = argv[1];
    const int deep = strcmp(mode, "deep-nesting") == 0;
    const int exits = strcmp(mode, "exit") == 0;
    const int handles = strcmp(mode, "handles") == 0;
    const Leaving* leaving = find_leaving(mode);
    long cycles = 60;
    if (handles && argc == 3) {
        cycles = strtol(argv[2], NULL, 10);
    }
    if ((argc != 2 && !handles) || argc > 3 || (!deep && !exits && !handles && leaving == NULL) ||
        cycles <= WARM_UP_CYCLES || (leaving != NULL && leaving->unloads && !UNLOADS_AT_RUN_TIME)) {
        return usage(argv[0]);
    }
    /* Results show at once, also when the program is stopped. */
    setvbuf(stdout, NULL, _IONBF, 0);

    WSADATA winsock;
    if (WSAStartup(MAKEWORD(2, 2), &winsock) != 0) {
        fprintf(stderr, "WSAStartup has failed\n");
        return 2;
    }
    Driver driver;
    Terminal terminal;
    if (!load_driver(&driver) || !terminal_start(&terminal)) {
        return 2;
    }
    if (leaving != NULL) {
        leave_instance(&driver, &terminal, leaving);
        return checks_exit_code("all checks passed; main returns");
    }
    if (deep) {
        deep_nesting(&driver, &terminal);
    } else if (handles) {
        handle_cycles(&driver, &terminal, cycles);
    } else {
        one_session(&driver, &terminal);
    }
    terminal_stop(&terminal);
    /* No instance is left: loaded at run time, the DLL goes. */
    if (UNLOADS_AT_RUN_TIME) {
        CHECK(!unload_driver());
    }
    WSACleanup();

    return checks_exit_code("all checks passed; main returns");
}
