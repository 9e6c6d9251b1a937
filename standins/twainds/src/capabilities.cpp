// The stand-in source's capabilities: sets decoded from the client's
// containers, answers in containers made through the client's memory entry
// points (so the client's frees can be counted against them).
#include "source.h"

#include <cstring>
#include <stdexcept>

namespace twainds {
namespace {

// Bytes one item takes inside a container. 0 marks a type this code does not handle as a number,
// which ReadSet relies on to turn a container down before Decode sees it.
size_t ItemSize(TW_UINT16 type) {
    switch (type) {
    case TWTY_INT8:
    case TWTY_UINT8: return 1;
    case TWTY_INT16:
    case TWTY_UINT16:
    case TWTY_BOOL: return 2;
    case TWTY_INT32:
    case TWTY_UINT32:
    case TWTY_FIX32: return 4;
    default: return 0;
    }
}

// Widens one item to the int64_t form that Capability keeps: signed types keep their sign,
// unsigned ones are zero-extended, so the bytes FF FF give -1 as TWTY_INT16 and 65535 as
// TWTY_UINT16. The memcpy calls let p be unaligned.
int64_t Decode(TW_UINT16 type, const TW_UINT8* p) {
    switch (type) {
    case TWTY_INT8: return static_cast<TW_INT8>(*p);
    case TWTY_UINT8: return *p;
    case TWTY_INT16: {
        TW_INT16 v;
        memcpy(&v, p, 2);
        return v;
    }
    case TWTY_UINT16:
    case TWTY_BOOL: {
        TW_UINT16 v;
        memcpy(&v, p, 2);
        return v;
    }
    case TWTY_UINT32: {
        TW_UINT32 v;
        memcpy(&v, p, 4);
        return v;
    }
    case TWTY_FIX32: {
        TW_FIX32 f;
        memcpy(&f, p, 4);
        // Whole is signed and Frac always adds to it: -0.5 arrives as Whole -1, Frac 32768 and
        // becomes -65536 + 32768 = -32768.
        return int64_t(f.Whole) * 65536 + f.Frac;
    }
    default: {
        TW_INT32 v;
        memcpy(&v, p, 4);
        return v;
    }
    }
}

// The inverse of Decode. Other than for FIX32, the low bytes of the value are copied, which relies
// on little-endian order; a type of size 0 writes nothing.
void Encode(TW_UINT16 type, int64_t value, TW_UINT8* p) {
    if (type == TWTY_FIX32) {
        const TW_FIX32 f{static_cast<TW_INT16>(value >> 16), static_cast<TW_UINT16>(value & 0xFFFF)};
        memcpy(p, &f, 4);
        return;
    }
    const size_t n = ItemSize(type);
    const TW_UINT32 v = static_cast<TW_UINT32>(value);
    memcpy(p, &v, n);
}

// The return code tells only that the call failed; the reason stays in s.condition. Successful
// answers leave that field as it was.
TW_UINT16 Fail(Source& s, TW_UINT16 condition) {
    s.condition = condition;
    return TWRC_FAILURE;
}

// Counts only allocations that succeeded. A client that gave no allocator gets null here, which
// the callers report as TWCC_LOWMEMORY.
TW_HANDLE Allocate(Source& s, size_t size) {
    if (!s.entry.DSM_MemAllocate) return nullptr;
    TW_HANDLE h = s.entry.DSM_MemAllocate(static_cast<TW_UINT32>(size));
    if (h) ++s.script.containersAllocated;
    return h;
}

// Makes a one-value container and leaves it unlocked in cap->hContainer; from then on it is the
// client's to free.
TW_UINT16 AnswerCurrent(Source& s, const Capability& c, TW_CAPABILITY* cap) {
    TW_HANDLE h = Allocate(s, sizeof(TW_ONEVALUE));
    if (!h) return Fail(s, TWCC_LOWMEMORY);
    auto* p = static_cast<TW_UINT8*>(s.entry.DSM_MemLock(h));
    memcpy(p, &c.itemType, 2);
    Encode(c.itemType, c.current, p + offsetof(TW_ONEVALUE, Item));
    s.entry.DSM_MemUnlock(h);
    cap->ConType = TWON_ONEVALUE;
    cap->hContainer = h;
    return TWRC_SUCCESS;
}

TW_UINT16 AnswerValues(Source& s, const Capability& c, TW_CAPABILITY* cap) {
    // An enumeration or range with no allowed values has nothing to list, so it too is answered as
    // one value.
    if (c.getContainer == TWON_ONEVALUE || c.allowed.empty()) return AnswerCurrent(s, c, cap);
    const size_t item = ItemSize(c.itemType);
    if (c.getContainer == TWON_RANGE) {
        TW_HANDLE h = Allocate(s, sizeof(TW_RANGE));
        if (!h) return Fail(s, TWCC_LOWMEMORY);
        auto* p = static_cast<TW_UINT8*>(s.entry.DSM_MemLock(h));
        memcpy(p, &c.itemType, 2);
        // The step is the gap between the first two entries: allowed {50, 100, 600} answers min
        // 50, max 600, step 50. A single entry gives a raw step of 1.
        const int64_t step = c.allowed.size() > 1 ? c.allowed[1] - c.allowed[0] : 1;
        // Range fields are 32 bits wide; the item takes its own encoding in them.
        const TW_UINT16 slot = c.itemType == TWTY_FIX32 ? TWTY_FIX32 : TWTY_UINT32;
        Encode(slot, c.allowed.front(), p + offsetof(TW_RANGE, MinValue));
        Encode(slot, c.allowed.back(), p + offsetof(TW_RANGE, MaxValue));
        Encode(slot, step, p + offsetof(TW_RANGE, StepSize));
        Encode(slot, c.allowed.front(), p + offsetof(TW_RANGE, DefaultValue));
        Encode(slot, c.current, p + offsetof(TW_RANGE, CurrentValue));
        s.entry.DSM_MemUnlock(h);
        cap->ConType = TWON_RANGE;
        cap->hContainer = h;
        return TWRC_SUCCESS;
    }
    const size_t at = offsetof(TW_ENUMERATION, ItemList);
    // The size is counted from the start of ItemList, so three TWTY_UINT16 items need at + 6
    // bytes.
    TW_HANDLE h = Allocate(s, at + item * c.allowed.size());
    if (!h) return Fail(s, TWCC_LOWMEMORY);
    auto* p = static_cast<TW_UINT8*>(s.entry.DSM_MemLock(h));
    memcpy(p, &c.itemType, 2);
    TW_UINT32 count = static_cast<TW_UINT32>(c.allowed.size()), index = 0;
    for (TW_UINT32 i = 0; i < count; ++i) {
        Encode(c.itemType, c.allowed[i], p + at + i * item);
        // A current value that is not in the list leaves the index at 0.
        if (c.allowed[i] == c.current) index = i;
    }
    memcpy(p + offsetof(TW_ENUMERATION, NumItems), &count, 4);
    memcpy(p + offsetof(TW_ENUMERATION, CurrentIndex), &index, 4);
    // No separate default is kept, so the current item is reported as the default too.
    memcpy(p + offsetof(TW_ENUMERATION, DefaultIndex), &index, 4);
    s.entry.DSM_MemUnlock(h);
    cap->ConType = TWON_ENUMERATION;
    cap->hContainer = h;
    return TWRC_SUCCESS;
}

// Reads the client's container into the log; false for one the source
// cannot read.
bool ReadSet(Source& s, TW_CAPABILITY* cap, Call& call) {
    if (!cap->hContainer || !s.entry.DSM_MemLock) return false;
    auto* p = static_cast<const TW_UINT8*>(s.entry.DSM_MemLock(cap->hContainer));
    if (!p) return false;
    TW_UINT16 type;
    memcpy(&type, p, 2);
    call.itemType = type;
    bool ok = true;
    // Strings go to call.text and leave call.values empty, by which MSG_SET later knows not to
    // store them.
    if (type >= TWTY_STR32 && type <= TWTY_STR255) {
        call.text = reinterpret_cast<const char*>(p + 2);
    } else if (ItemSize(type) == 0) {
        ok = false;
    } else if (cap->ConType == TWON_ONEVALUE) {
        call.values.push_back(Decode(type, p + offsetof(TW_ONEVALUE, Item)));
    } else if (cap->ConType == TWON_ARRAY) {
        TW_UINT32 count;
        memcpy(&count, p + offsetof(TW_ARRAY, NumItems), 4);
        // At most 64 items are logged, whatever count the container claims.
        for (TW_UINT32 i = 0; i < count && i < 64; ++i)
            call.values.push_back(Decode(type, p + offsetof(TW_ARRAY, ItemList) + i * ItemSize(type)));
    } else {
        ok = false;
    }
    // Reached for unreadable containers as well, so each successful lock is paired with an unlock.
    s.entry.DSM_MemUnlock(cap->hContainer);
    return ok;
}

}  // namespace

// Needs the caller to have appended this call's entry to the log already, since the last entry is
// the one filled in.
TW_UINT16 CapabilityTriplet(Source& s, TW_UINT16 msg, TW_CAPABILITY* cap) {
    if (!cap) return Fail(s, TWCC_BADVALUE);
    Call& call = s.script.log.back();
    // Read before the refusals are looked up, so that the log holds the values of a refused set
    // too.
    if (msg == MSG_SET && !ReadSet(s, cap, call)) return Fail(s, TWCC_BADVALUE);
    // The entry for this very message goes first, then the one for every message. One whose times
    // has run down to 0 is passed over, so the general entry can still apply.
    for (TW_UINT16 key : {msg, TW_UINT16(0)}) {
        auto it = s.script.capRefusals.find({cap->Cap, key});
        if (it == s.script.capRefusals.end() || it->second.times == 0) continue;
        Refusal r = it->second;
        // Counted before the throw below, so a raised refusal uses up a turn as well: times 2
        // refuses two calls, while -1 is never lowered.
        if (it->second.times > 0) --it->second.times;
        if (r.raise) throw std::runtime_error("the source failed inside the call");
        s.condition = r.condition;
        return r.returnCode;
    }
    // Succeeds without touching the stored capabilities.
    if (msg == MSG_RESETALL) return TWRC_SUCCESS;
    auto found = s.script.caps.find(cap->Cap);
    switch (msg) {
    case MSG_GET:
        if (found == s.script.caps.end()) return Fail(s, TWCC_CAPUNSUPPORTED);
        return AnswerValues(s, found->second, cap);
    case MSG_GETCURRENT:
        if (found == s.script.caps.end()) return Fail(s, TWCC_CAPUNSUPPORTED);
        if (found->second.currentAsGet) return AnswerValues(s, found->second, cap);
        return AnswerCurrent(s, found->second, cap);
    case MSG_SET: {
        if (!call.text.empty() || call.values.empty()) return TWRC_SUCCESS;  // strings and empty lists are taken
        // Adds the capability when the source did not have it. found was looked up before that, so
        // it still tells a new entry, which takes the client's item type, from a known one, which
        // keeps its own.
        Capability& c = s.script.caps[cap->Cap];
        if (found == s.script.caps.end()) c.itemType = call.itemType;
        // Only the first item of an array becomes the current value; the rest are just logged.
        const int64_t v = call.values.front();
        if (!c.allowed.empty()) {
            bool allowed = false;
            for (int64_t a : c.allowed) allowed = allowed || a == v;
            if (!allowed) return Fail(s, TWCC_BADVALUE);
        }
        c.current = v;
        return TWRC_SUCCESS;
    }
    default:
        return Fail(s, TWCC_CAPBADOPERATION);
    }
}

}  // namespace twainds
