// Probing data sources: one fresh connection per registered DSN, to learn
// which are reachable and set the availability flags accordingly.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "scrivane/dbpool/connstring.h"
#include "scrivane/dbpool/diagnostics.h"
#include "scrivane/dbpool/login.h"
#include "scrivane/dbpool/pool.h"
#include "scrivane/platform/sleep.h"

namespace scrivane {

namespace {

// Pause after a failed probe whose DSN stays in the working set; it is skipped when no attempt
// follows.
constexpr int ProbePauseMs = 3000;
// Size of the message buffer handed to SQLError; the last byte is forced to a terminator after the
// call.
constexpr SQLSMALLINT MessageCapacity = 2048;
// Driver answer that no further attempt can change.
constexpr SQLINTEGER NativeNoRetry = 17809;

// Handles for probing one DSN, kept in probeConnections across calls and reused; either may still
// be null while the record is being built.
struct ProbeConnection {
    SQLHENV henv = SQL_NULL_HENV;
    SQLHDBC hdbc = SQL_NULL_HDBC;
};

// Frees the connection handle before the environment it was allocated on, then the record; it is
// also the value releaser of probeConnections, so null is accepted.
void ReleaseProbeConnection(void* value) {
    auto* probe = static_cast<ProbeConnection*>(value);
    if (probe == nullptr) return;
    if (probe->hdbc != SQL_NULL_HDBC) SQLFreeConnect(probe->hdbc);
    if (probe->henv != SQL_NULL_HENV) SQLFreeEnv(probe->henv);
    delete probe;
}

ProbeConnection* NewProbeConnection() {
    auto* probe = new (std::nothrow) ProbeConnection;
    if (probe == nullptr) return nullptr;
    if (!OdbcSucceeded(SQLAllocEnv(&probe->henv))) {
        // Reset so the releaser does not free a handle the failed allocation did not produce.
        probe->henv = SQL_NULL_HENV;
        ReleaseProbeConnection(probe);
        return nullptr;
    }
    // The ODBC version is set before a connection handle is allocated on the environment; its
    // result is not checked.
    SQLSetEnvAttr(probe->henv, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!OdbcSucceeded(SQLAllocConnect(probe->henv, &probe->hdbc))) {
        probe->hdbc = SQL_NULL_HDBC;
        ReleaseProbeConnection(probe);
        return nullptr;
    }
    return probe;
}

}  // namespace

namespace {

// What a probe needs of one DSN, copied so that probing runs without the pool
// lock while connections may be registered or removed.
struct ProbeTarget {
    // Owned copies; each is null where the registered connection had none.
    char* dsn = nullptr;
    char* user = nullptr;
    char* password = nullptr;
};

// Value releaser of the working set; the password goes through DbFreeSecretText instead of free.
void ReleaseProbeTarget(void* value) {
    auto* target = static_cast<ProbeTarget*>(value);
    if (target == nullptr) return;
    free(target->dsn);
    free(target->user);
    DbFreeSecretText(target->password);
    delete target;
}

// Null in gives null out without marking failure; only a failed strdup sets *failed, so callers
// must check the flag, not the result.
char* CopyOrNull(const char* text, bool* failed) {
    if (text == nullptr) return nullptr;
    char* copy = strdup(text);
    if (copy == nullptr) *failed = true;
    return copy;
}

}  // namespace

// Each attempt probes the next DSN of the working set, cycling back to the start when the
// iteration ends; a DSN leaves the set on success or on NativeNoRetry. Returns 0 when the set
// empties before the attempts run out, and -1 when not initialised, on an allocation failure, when
// a connect could not be composed, or after any failed probe.
int DbPool::probeDataSources(int attempts, Dictionary* report) {
    if (initialised == 0) return -1;
    // Probes are serialised among themselves, never against checkouts or
    // registration: a connect may take up to the login timeout and a failed
    // one is followed by a pause.
    std::lock_guard<std::mutex> probing(probeLock_);
    // Case-insensitive keys, so DSNs differing only in case share one target and one probe.
    Dictionary* pending = Dictionary::create(DictCaseInsensitive, ReleaseProbeTarget);
    if (pending == nullptr) return -1;
    int dsnCount = 0;
    {
        std::lock_guard<platform::RecursiveLock> guard(poolLock);
        for (int32_t i = 0; i < totalConnections; ++i) {
            DbConnection* c = connections[i].load();
            if (c == nullptr || c->dsn == nullptr) continue;
            bool failed = false;
            auto* target = new (std::nothrow) ProbeTarget;
            if (target != nullptr) {
                target->dsn = CopyOrNull(c->dsn, &failed);
                target->user = CopyOrNull(c->user, &failed);
                target->password = CopyOrNull(c->password, &failed);
            }
            // The last registered connection of a DSN supplies its credentials.
            int inserted = target == nullptr || failed ? -1 : pending->insert(c->dsn, target, DictCopyKey | DictOwnValue);
            // A failed copy or insert abandons the whole probe; the target is freed here since the
            // set did not take it.
            if (inserted < 0) {
                ReleaseProbeTarget(target);
                Dictionary::destroy(pending);
                return -1;
            }
            if (inserted == 0) ++dsnCount;
        }
    }
    // Every DSN gets at least one attempt: with three DSNs and attempts 1, attempts becomes 3.
    if (attempts < dsnCount) attempts = dsnCount;

    int result = 0;
    pending->start(nullptr);
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (pending->entryCount == 0) {
            result = 0;
            break;
        }
        void* value = nullptr;
        const char* key = pending->next(&value);
        // End of the iteration: start again from the first remaining entry so failed DSNs are
        // retried in turn.
        if (key == nullptr) {
            pending->start(nullptr);
            key = pending->next(&value);
            if (key == nullptr) {
                result = 0;
                break;
            }
        }
        // The key belongs to the working set, which may drop it below.
        char* dsn = strdup(key);
        auto* target = static_cast<ProbeTarget*>(value);
        // Created lazily and kept after this call; if creation fails, probe stays null and the run
        // ends below with -1.
        if (probeConnections == nullptr) {
            probeConnections = Dictionary::create(DictCaseInsensitive, ReleaseProbeConnection);
        }
        ProbeConnection* probe = nullptr;
        if (probeConnections != nullptr && dsn != nullptr) {
            probe = static_cast<ProbeConnection*>(probeConnections->find(dsn));
            if (probe == nullptr) {
                probe = NewProbeConnection();
                if (probe != nullptr && probeConnections->insert(dsn, probe, DictCopyKey | DictOwnValue) < 0) {
                    ReleaseProbeConnection(probe);
                    probe = nullptr;
                }
            }
        }
        bool composed = false;
        SQLRETURN rc = SQL_ERROR;
        if (probe != nullptr) {
            rc = DbDriverConnect(probe->henv, probe->hdbc, target->dsn, target->user, target->password,
                                 applicationName, loginTimeout, replyTimeout, &composed);
        }
        // Reached as well when dsn could not be copied or no probe handle exists.
        if (!composed) {
            free(dsn);
            result = -1;
            break;
        }

        if (OdbcSucceeded(rc)) {
            // Disconnect so the same handles can be reused by the next probe of this DSN.
            SQLDisconnect(probe->hdbc);
            if (report != nullptr) report->insert(dsn, const_cast<char*>("OK"), DictCopyKey | DictCopyValue);
            setDataSourceAvailability(1, dsn, 1, 1);
            // Safe after the key is dropped, because dsn is this loop's own copy.
            pending->remove(dsn);
            free(dsn);
            continue;
        }

        result = -1;
        SQLCHAR state[6] = {0};
        SQLINTEGER native = 0;
        SQLCHAR message[MessageCapacity];
        SQLSMALLINT length = 0;
        message[0] = '\0';
        if (!OdbcSucceeded(SQLError(SQL_NULL_HENV, probe->hdbc, SQL_NULL_HSTMT, state, &native, message,
                                    MessageCapacity, &length))) {
            // A failed SQLError is reported with an IM state, which the branch below treats like a
            // driver that could not be loaded.
            memcpy(state, "IM000", 6);
            native = 0;
            snprintf(reinterpret_cast<char*>(message), MessageCapacity, "%s", DbTextProbeSqlErrorFailed);
        }
        message[MessageCapacity - 1] = '\0';
        if (report != nullptr) {
            // The password is masked before the message leaves this function.
            DbMaskSecret(reinterpret_cast<char*>(message), target->password);
            report->insert(dsn, message, DictCopyKey | DictCopyValue);
        }
        if (native == NativeNoRetry) {
            setDataSourceAvailability(0, dsn, 1, 1);
            pending->remove(dsn);
        } else if (state[0] == 'I' && state[1] == 'M') {
            // The driver could not even be loaded: keep connections that are
            // already open in service.
            setDataSourceAvailability(0, dsn, 1, 0);
        } else {
            setDataSourceAvailability(0, dsn, 1, 1);
            // Pause only when another attempt follows: with attempts 3, attempt index 2 does not
            // pause.
            if (attempts - attempt > 1) platform::SleepMs(ProbePauseMs);
        }
        free(dsn);
    }
    // Frees every remaining target; probeConnections and its handles survive for later calls.
    Dictionary::destroy(pending);
    return result;
}

}  // namespace scrivane
