// Counting each ordinary account's connections to a server of the machine.
#include "account_slots.h"

#include <cstdio>

#include "root.h"

namespace platform {

AccountSlots::AccountSlots(std::string server, unsigned per_account)
    : server_(std::move(server)), limit_(per_account) {}

bool AccountSlots::take(unsigned uid) {
    if (trusted_peer(uid)) return true;
    std::lock_guard lock(mu_);
    // An account not yet counted starts at 0. With a limit of 2, the third take finds 2 and leaves
    // the count unchanged, so a refused connection must not be given back.
    unsigned& n = open_[uid];
    if (n < limit_) {
        ++n;
        return true;
    }
    if (told_.insert(uid).second)
        fprintf(stderr, "platform: account %u keeps %u connections to %s, its most; further ones are refused\n", uid,
                limit_, server_.c_str());
    return false;
}

void AccountSlots::give(unsigned uid) {
    if (trusted_peer(uid)) return;
    std::lock_guard lock(mu_);
    auto it = open_.find(uid);
    // Dropping the entry at zero keeps the map to accounts with open connections; the test before
    // the decrement stops the unsigned count from wrapping.
    if (it != open_.end() && it->second > 0 && --it->second == 0) open_.erase(it);
}

}  // namespace platform
