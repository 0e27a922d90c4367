/* A Windows cash-register application in C11, end to end: it loads
 * quorvel-driver.dll at run time (LoadLibraryA, the functions by name with
 * GetProcAddress), creates a driver instance with a log callback, opens a
 * session against the terminal at the address given as its only argument,
 * pays 12.50 EUR in direct mode and closes. The terminal is the emulator
 * playing the shipped direct-payment scenario (run-end-to-end.sh starts it).
 * Exits with 0 when every check passes. */

#include <quorvel/driver/ZervApi.h>

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../c/checks.h"

/* The functions the application takes from the DLL. */
typedef void (*log_callback_fn)(void* userData, Zerv_LogLevel level, const char* text);
typedef void* (*new_fn)(log_callback_fn logCallback, void* userData);
typedef Zerv_Error (*destroy_fn)(void* handle);
typedef Zerv_Error (*open_fn)(void* handle, const Zerv_EcrConfiguration* ecr, const Zerv_PoiConfiguration* poi);
typedef Zerv_Error (*close_fn)(void* handle);
typedef int32_t (*process_transaction_fn)(void* handle, Zerv_TransactionParams* params,
                                          Zerv_ITransactionHandler* handler, void* userData,
                                          Zerv_TransactionResult* result);
typedef int32_t (*ecr_fn)(Zerv_EcrConfiguration* s);
typedef int32_t (*poi_fn)(Zerv_PoiConfiguration* s);
typedef int32_t (*params_fn)(Zerv_TransactionParams* s);
typedef int32_t (*result_fn)(Zerv_TransactionResult* s);
typedef const char* (*version_fn)(void);

static FARPROC function(HMODULE library, const char* name) {
    FARPROC found = GetProcAddress(library, name);
    if (found == NULL) {
        fprintf(stderr, "quorvel-driver.dll exports no %s\n", name);
        exit(2);
    }
    return found;
}

/* The address becomes the function's own type by way of void (*)(void), the
 * type that matches every function type. */
#define LOAD(type, library, name) ((type)(void (*)(void))function(library, name))

/* ------------------------------------------------------------------ log lines */

static volatile LONG logLines = 0;
static volatile LONG paymentLogged = 0;

/* Runs on the instance's log thread: every log line of the process. */
static void on_log(void* userData, Zerv_LogLevel level, const char* text) {
    (void)level;
    InterlockedIncrement((volatile LONG*)userData);
    if (text != NULL && strstr(text, "Zerv_processTransaction()") != NULL) {
        InterlockedExchange(&paymentLogged, 1);
    }
    if (text != NULL) {
        printf("%s\n", text);
    }
}

/* --------------------------------------------------------- payment callbacks */

static int startedCalls = 0;
static int startedWithRuntime = 0;

static int32_t on_started(void* handle, void* userData, Zerv_ITransactionRuntime* runtime) {
    (void)handle;
    ++*(int*)userData;
    startedWithRuntime = runtime != NULL && runtime->abort != NULL;
    return 0;
}

static int32_t on_status(void* handle, void* userData, Zerv_TransactionStatus status) {
    (void)handle;
    (void)userData;
    (void)status;
    return 0;
}

static char* text(const char* value) {
    char* copy = malloc(strlen(value) + 1);
    if (copy == NULL) {
        abort();
    }
    strcpy(copy, value);
    return copy;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <terminal address ip:port>\n", argv[0]);
        return 2;
    }
    /* Results show at once, also when the program is stopped. */
    setvbuf(stdout, NULL, _IONBF, 0);

    HMODULE library = LoadLibraryA("quorvel-driver.dll");
    if (library == NULL) {
        fprintf(stderr, "LoadLibraryA(quorvel-driver.dll) has failed: %lu\n", (unsigned long)GetLastError());
        return 2;
    }
    new_fn zervNew = LOAD(new_fn, library, "Zerv_new");
    destroy_fn zervDestroy = LOAD(destroy_fn, library, "Zerv_destroy");
    open_fn zervOpen = LOAD(open_fn, library, "Zerv_open");
    close_fn zervClose = LOAD(close_fn, library, "Zerv_close");
    process_transaction_fn processTransaction = LOAD(process_transaction_fn, library, "Zerv_processTransaction");
    version_fn getVersion = LOAD(version_fn, library, "Zerv_getVersion");
    ecr_fn ecrInit = LOAD(ecr_fn, library, "Zerv_EcrConfiguration_init");
    ecr_fn ecrFini = LOAD(ecr_fn, library, "Zerv_EcrConfiguration_fini");
    poi_fn poiInit = LOAD(poi_fn, library, "Zerv_PoiConfiguration_init");
    poi_fn poiFini = LOAD(poi_fn, library, "Zerv_PoiConfiguration_fini");
    params_fn paramsInit = LOAD(params_fn, library, "Zerv_TransactionParams_init");
    params_fn paramsFini = LOAD(params_fn, library, "Zerv_TransactionParams_fini");
    result_fn resultInit = LOAD(result_fn, library, "Zerv_TransactionResult_init");
    result_fn resultFini = LOAD(result_fn, library, "Zerv_TransactionResult_fini");

    CHECK_CONTAINS(getVersion(), "20.1");

    void* handle = zervNew(on_log, (void*)&logLines);
    CHECK(handle != NULL);
    if (handle == NULL) {
        return 1;
    }

    /* Open: the sale system's identity and the terminal's address, short time-outs. */
    Zerv_EcrConfiguration ecr;
    Zerv_PoiConfiguration poi;
    CHECK_EQ_LONG(ecrInit(&ecr), 0);
    CHECK_EQ_LONG(poiInit(&poi), 0);
    ecr.saleId = text("ECR-WIN-1");
    ecr.providerId = text("quorvel");
    ecr.appName = text("windows-end-to-end");
    ecr.appVersion = text("1.0");
    ecr.opLang = text("en");
    poi.address = text(argv[1]);
    poi.tc1 = 3000;
    poi.tc2 = 3000;
    const Zerv_Error opened = zervOpen(handle, &ecr, &poi);
    CHECK_EQ_LONG(opened, Zerv_Error_NONE);

    if (opened == Zerv_Error_NONE) {
        /* A direct purchase of 12.50 EUR; the terminal approves it. */
        Zerv_TransactionParams params;
        Zerv_TransactionResult result;
        CHECK_EQ_LONG(paramsInit(&params), 0);
        CHECK_EQ_LONG(resultInit(&result), 0);
        params.type = Zerv_TransactionType_Purchase;
        params.mode = Zerv_TransactionMode_Direct;
        params.amount = 1250;
        params.currency = 978;
        params.ecrTransactionId = text("ecr-1001");
        Zerv_ITransactionHandler handler = {on_started, on_status, NULL};

        CHECK_EQ_LONG(processTransaction(handle, &params, &handler, &startedCalls, &result), Zerv_Error_NONE);
        CHECK_EQ_LONG(startedCalls, 1);
        CHECK(startedWithRuntime);
        CHECK_EQ_LONG(result.status, Zerv_Status_Ok);
        CHECK_EQ_LONG(result.finalTransactionParams.amount, 1250);
        CHECK_EQ_LONG(result.finalTransactionParams.currency, 978);
        CHECK_CONTAINS(result.authorizationCode, "A12345");
        CHECK_CONTAINS(result.cardData.extractedPan, "476173******0119");
        CHECK_CONTAINS(result.cashierReceipt, "MERCHANT COPY");
        CHECK_CONTAINS(result.customerReceipt, "CUSTOMER COPY");
        printf("Payment: status %d, approval %s\n", (int)result.status,
               result.authorizationCode != NULL ? result.authorizationCode : "(null)");
        CHECK_EQ_LONG(resultFini(&result), 0);
        CHECK_EQ_LONG(paramsFini(&params), 0);

        /* The log thread delivers the lines in its own time, behind the calls
         * on a busy machine, and a destroy gives it only a short while to
         * deliver what is still queued: the payment's line is awaited here
         * (for 30 s at most). */
        for (int waited = 0; waited < 3000 && InterlockedCompareExchange(&paymentLogged, 0, 0) == 0; ++waited) {
            Sleep(10);
        }

        CHECK_EQ_LONG(zervClose(handle), Zerv_Error_NONE);
    }
    CHECK_EQ_LONG(zervDestroy(handle), Zerv_Error_NONE);
    CHECK_EQ_LONG(ecrFini(&ecr), 0);
    CHECK_EQ_LONG(poiFini(&poi), 0);

    /* The instance's log thread delivered the process's lines, the payment's among them. */
    CHECK(InterlockedCompareExchange(&logLines, 0, 0) > 0);
    CHECK(InterlockedCompareExchange(&paymentLogged, 0, 0) == 1);

    /* No instance is left: the DLL may go. */
    CHECK(FreeLibrary(library));

    return checks_exit_code("End to end: all checks passed");
}
