// The registry's stamp: its database's version on this process's connection,
// the predefined roots' mappings and the account that reads.
#include "registry_stamp.h"

#include <platform/winerror.h>
#include <unistd.h>

#include <atomic>

#include "registry_db.h"

namespace platform::reg {
namespace {
std::atomic<uint64_t> g_overrides{0};
}  // namespace

void note_predefined_override() { g_overrides.fetch_add(1, std::memory_order_acq_rel); }

LONG registry_stamp(Stamp* out) {
    Stamp s;
    // Taken first: a mapping made while the database is read makes the next
    // stamp differ from this one.
    s.overrides = g_overrides.load(std::memory_order_acquire);
    s.account = uint32_t(geteuid());
    LONG err = ERROR_SUCCESS;
    std::shared_ptr<Db> db = Db::current(&err);
    if (err != ERROR_SUCCESS) return err;
    if (!db) return ERROR_REGISTRY_IO_FAILED;
    err = db->stamp(&s.connection, &s.version);
    if (err != ERROR_SUCCESS) return err;
    *out = s;
    return ERROR_SUCCESS;
}

}  // namespace platform::reg
