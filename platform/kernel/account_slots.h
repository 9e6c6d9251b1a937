// Bounds the connections each ordinary account keeps open to one server of
// the machine (the service control manager, a class's server), so that one
// account cannot take the threads and memory the machine's own need.
#pragma once
#include <platform/machine.h>

#include <map>
#include <mutex>
#include <set>
#include <string>

namespace platform {

class PLATFORM_API AccountSlots {
public:
    // `server` names the server in the one line told per refused account.
    AccountSlots(std::string server, unsigned per_account);

    // Whether a connection of account `uid` may be served: always for the
    // machine's own accounts (trusted_peer), else while the account keeps
    // fewer than per_account. A refusal is told once per account.
    bool take(unsigned uid);
    // The connection of a successful take has ended.
    void give(unsigned uid);

private:
    std::string server_;
    unsigned limit_;
    std::mutex mu_;
    std::map<unsigned, unsigned> open_;
    std::set<unsigned> told_;
};

// What each ordinary account may keep open to one server.
constexpr unsigned kConnectionsPerAccount = 128;

}  // namespace platform
