// Capability values: the 16.16 number type, unit conversion, and building and
// reading the containers that carry capabilities to and from the source.
#include <tf4hal/TWAINSession.h>

#include <cstring>

namespace tf4hal {

// Turns capability values into the containers a source reads, and its answers back into values.
// Callers work in inches and dots per inch; conversion to and from the session's unit happens
// here, on the way out and on the way in. A set encodes one value into a fresh memory block, sends
// it and frees it. A get lets the source pick the container, copies the values out within the
// block's bounds, frees the block and then converts. The feeder query combines both, because a
// source may report only its current setting.
TW_HANDLE SessionMemAllocate(TW_UINT32 size);
void SessionMemFree(TW_HANDLE handle);
TW_MEMREF SessionMemLock(TW_HANDLE handle);
void SessionMemUnlock(TW_HANDLE handle);

// The shift rounds down, so the fraction is never negative: -1.5 is raw -98304 and splits into
// whole -2 and fraction 32768, that is -2 + 0.5.
TW_FIX32 FixValue::ToFix32() const {
    if (!fixed_) return TW_FIX32{static_cast<TW_INT16>(raw_), 0};
    return TW_FIX32{static_cast<TW_INT16>(raw_ >> 16), static_cast<TW_UINT16>(raw_ & 0xFFFF)};
}

FixValue FixValue::operator+(FixValue o) const {
    if (!fixed_ && !o.fixed_) return FixValue(raw_ + o.raw_);
    return Fixed(aligned() + o.aligned());
}

FixValue FixValue::operator-(FixValue o) const {
    if (!fixed_ && !o.fixed_) return FixValue(raw_ - o.raw_);
    return Fixed(aligned() - o.aligned());
}

// Two whole numbers stay whole. Otherwise both sides are 16.16 and the product carries 32 fraction
// bits, so 16 are shifted out: 1.5 * 2 is 98304 * 131072 >> 16 = 196608, which is 3.0.
FixValue FixValue::operator*(FixValue o) const {
    if (!fixed_ && !o.fixed_) return FixValue(raw_ * o.raw_);
    return Fixed((aligned() * o.aligned()) >> 16);
}

// The result is 16.16 even for two whole numbers, so 1 / 6 gives raw 10922 and not 0. A zero
// divisor gives 0 and no trap.
FixValue FixValue::operator/(FixValue o) const {
    int64_t divisor = o.aligned();
    if (divisor == 0) return Fixed(0);
    return Fixed(aligned() * 65536 / divisor);
}

CapKind CapKindOf(TW_UINT16 cap) {
    switch (cap) {
    case ICAP_PHYSICALWIDTH:
    case ICAP_PHYSICALHEIGHT:
    case ICAP_MINIMUMHEIGHT:
    case ICAP_MINIMUMWIDTH:
        return CapKind::Length;
    case ICAP_XRESOLUTION:
    case ICAP_YRESOLUTION:
    case ICAP_XNATIVERESOLUTION:
    case ICAP_YNATIVERESOLUTION:
        return CapKind::Resolution;
    default:
        return CapKind::Plain;
    }
}

// 2.54 has no exact 16.16 form, so the metric factors are applied as a whole multiplication
// followed by a division: 11 inches become 2794 / 100 = 27.94 cm. A unit that is not listed, such
// as pixels, gives 0.
FixValue InchesToUnit(FixValue inches, TW_UINT16 unit) {
    switch (unit) {
    case TWUN_INCHES: return inches * FixValue(1);
    case TWUN_CENTIMETERS: return inches * FixValue(254) / FixValue(100);
    case TWUN_PICAS: return inches * FixValue(6);
    case TWUN_POINTS: return inches * FixValue(72);
    case TWUN_TWIPS: return inches * FixValue(1440);
    case TWUN_MILLIMETERS: return inches * FixValue(254) / FixValue(10);
    default: return FixValue(0);
    }
}

FixValue UnitToInches(FixValue value, TW_UINT16 unit) {
    switch (unit) {
    case TWUN_INCHES: return value * FixValue(1);
    case TWUN_CENTIMETERS: return value * FixValue(100) / FixValue(254);
    case TWUN_PICAS: return value / FixValue(6);
    case TWUN_POINTS: return value / FixValue(72);
    case TWUN_TWIPS: return value / FixValue(1440);
    case TWUN_MILLIMETERS: return value * FixValue(10) / FixValue(254);
    default: return FixValue(0);
    }
}

namespace {

// Zero doubles as the answer for types not handled here, such as strings; SetCap and the reader
// both rely on it to turn them away.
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

// Writes one item of the given type; false for a type a capability set
// cannot carry.
bool EncodeItem(TW_UINT16 type, FixValue value, TW_UINT8* out) {
    // Integer types keep only the low bits that fit, without a range check.
    int64_t n = value.ToInt();
    switch (type) {
    case TWTY_INT8:
    case TWTY_UINT8: *out = static_cast<TW_UINT8>(n); return true;
    case TWTY_INT16:
    case TWTY_UINT16: {
        TW_UINT16 v = static_cast<TW_UINT16>(n);
        memcpy(out, &v, 2);
        return true;
    }
    case TWTY_BOOL: {
        // The raw value is tested, not the whole part, so a fraction such as 0.5 also counts as
        // true.
        TW_UINT16 v = value.Raw() != 0 ? 1 : 0;
        memcpy(out, &v, 2);
        return true;
    }
    case TWTY_INT32:
    case TWTY_UINT32: {
        TW_UINT32 v = static_cast<TW_UINT32>(n);
        memcpy(out, &v, 4);
        return true;
    }
    case TWTY_FIX32: {
        TW_FIX32 f = value.ToFix32();
        memcpy(out, &f, 4);
        return true;
    }
    default: return false;
    }
}

// The caller must already know that the type has an item size and that the bytes lie inside the
// block: an unknown type would be read as a four-byte FIX32. Copying avoids unaligned access, as
// items need not sit on their natural boundary.
FixValue DecodeItem(TW_UINT16 type, const TW_UINT8* in) {
    switch (type) {
    case TWTY_INT8: return FixValue(static_cast<TW_INT8>(*in));
    case TWTY_UINT8: return FixValue(*in);
    case TWTY_INT16: {
        TW_INT16 v;
        memcpy(&v, in, 2);
        return FixValue(v);
    }
    case TWTY_UINT16: {
        TW_UINT16 v;
        memcpy(&v, in, 2);
        return FixValue(v);
    }
    case TWTY_BOOL: {
        TW_UINT16 v;
        memcpy(&v, in, 2);
        return FixValue(v != 0 ? 1 : 0);
    }
    case TWTY_INT32: {
        TW_INT32 v;
        memcpy(&v, in, 4);
        return FixValue(v);
    }
    case TWTY_UINT32: {
        TW_UINT32 v;
        memcpy(&v, in, 4);
        return FixValue(v);
    }
    default: {  // TWTY_FIX32
        TW_FIX32 f;
        memcpy(&f, in, 4);
        return FixValue(f);
    }
    }
}

// Resolutions are counts per unit, so they convert the opposite way to lengths: 300 per inch is
// 300 * 100 / 254, about 118.11 per centimetre. FromSource mirrors this, and the two must stay
// inverse.
FixValue ToSource(TW_UINT16 cap, FixValue v, TW_UINT16 unit) {
    switch (CapKindOf(cap)) {
    case CapKind::Length: return InchesToUnit(v, unit);
    case CapKind::Resolution: return UnitToInches(v, unit);
    default: return v;
    }
}

FixValue FromSource(TW_UINT16 cap, FixValue v, TW_UINT16 unit) {
    switch (CapKindOf(cap)) {
    case CapKind::Length: return UnitToInches(v, unit);
    case CapKind::Resolution: return InchesToUnit(v, unit);
    default: return v;
    }
}

// A range lists its grid from the minimum upwards; no more than this many
// values are taken from a source's range.
constexpr size_t kMaxRangeValues = 65536;

}  // namespace

TW_UINT32 CTWAINSession::CapabilityCall(TW_UINT16 msg, TW_CAPABILITY* cap) {
    return Triplet(DG_CONTROL, DAT_CAPABILITY, msg, cap);
}

// Works only in state 4, with the source open and not enabled, while the reads below also work in
// later states. The value comes in inches or dots per inch where the capability is a length or a
// resolution.
TW_UINT32 CTWAINSession::SetCap(TW_UINT16 cap, TW_UINT16 itemType, TW_UINT16 conType, bool empty, FixValue value) {
    if (state_ != 4) return kTWSeqError;
    if (ItemSize(itemType) == 0 || (conType != TWON_ONEVALUE && conType != TWON_ARRAY)) return kTWBadValue;
    // A range is larger than either container built here, so one size serves both. The block
    // starts zeroed, which leaves the bytes after a short item at 0.
    TW_HANDLE h = SessionMemAllocate(sizeof(TW_RANGE));
    if (!h) return kTWLowMemory;
    auto* block = static_cast<TW_UINT8*>(SessionMemLock(h));
    if (!block) {
        SessionMemFree(h);
        return kTWLowMemory;
    }
    FixValue item = ToSource(cap, value, unit_);
    memcpy(block, &itemType, 2);
    if (conType == TWON_ONEVALUE) {
        EncodeItem(itemType, item, block + offsetof(TW_ONEVALUE, Item));
    } else {
        // An empty array still gets an item written behind the header, but the count of 0 keeps it
        // out of the list.
        TW_UINT32 count = empty ? 0 : 1;
        memcpy(block + offsetof(TW_ARRAY, NumItems), &count, 4);
        EncodeItem(itemType, item, block + offsetof(TW_ARRAY, ItemList));
    }
    SessionMemUnlock(h);
    TW_CAPABILITY capability{cap, conType, h};
    TW_UINT32 r = CapabilityCall(MSG_SET, &capability);
    // The block stays the session's own after a set and is freed whatever the source answered.
    SessionMemFree(h);
    return r;
}

TW_UINT32 CTWAINSession::SetHalftone(const char* name, TW_UINT16 stringType) {
    if (state_ != 4) return kTWSeqError;
    size_t limit;
    switch (stringType) {
    case TWTY_STR32: limit = 32; break;
    case TWTY_STR64: limit = 64; break;
    case TWTY_STR128: limit = 128; break;
    case TWTY_STR255: limit = 255; break;
    default: return kTWBadValue;
    }
    size_t length = name ? strlen(name) : 0;
    if (length > limit) return kTWSeqError;
    // Two bytes for the item type, the longest name and its terminating zero: 35 bytes for a
    // 32-character string.
    TW_HANDLE h = SessionMemAllocate(static_cast<TW_UINT32>(limit + 3));
    if (!h) return kTWLowMemory;
    auto* block = static_cast<TW_UINT8*>(SessionMemLock(h));
    if (!block) {
        SessionMemFree(h);
        return kTWLowMemory;
    }
    memcpy(block, &stringType, 2);
    if (length) memcpy(block + 2, name, length);
    block[2 + length] = 0;
    SessionMemUnlock(h);
    TW_CAPABILITY capability{ICAP_HALFTONES, TWON_ONEVALUE, h};
    TW_UINT32 r = CapabilityCall(MSG_SET, &capability);
    SessionMemFree(h);
    return r;
}

// Reads the container a source answered with. The container is the source's
// memory: every count and index in it is checked against the block's size
// before anything is read.
TW_UINT32 CTWAINSession::ReadCapContainer(TW_UINT16 msg, TW_UINT16 cap, TW_UINT16* itemType,
                                          std::vector<FixValue>* values, FixValue* current, bool currentOnly,
                                          TW_UINT16* conType) {
    // The source chooses the container type and allocates the block; from here on this method must
    // free it on every path, also when a failed call left one behind.
    TW_CAPABILITY capability{cap, TWON_DONTCARE16, nullptr};
    TW_UINT32 r = CapabilityCall(msg, &capability);
    if (r != 0) {
        SessionMemFree(capability.hContainer);
        return r;
    }
    if (!capability.hContainer) return kTWBummer;
    if (conType) *conType = capability.ConType;
    auto* block = static_cast<const TW_UINT8*>(SessionMemLock(capability.hContainer));
    if (!block) {
        SessionMemFree(capability.hContainer);
        return kTWLowMemory;
    }
    const size_t size = GlobalSize(capability.hContainer);
    // A field beyond the block reads as 0, which for an item count ends in the bad value answer
    // below.
    auto u32 = [&](size_t offset) {
        TW_UINT32 v = 0;
        if (offset + 4 <= size) memcpy(&v, block + offset, 4);
        return v;
    };
    // Type 0 is TWTY_INT8, so a block too short for a type is not caught here but by the size
    // checks of each container.
    TW_UINT16 type = 0;
    if (size >= 2) memcpy(&type, block, 2);
    *itemType = type;
    const size_t itemSize = ItemSize(type);
    // Dividing the space left avoids the overflow that multiplying a count from the source could
    // cause. With 22 bytes, offset 6 and 4-byte items, up to four items fit.
    auto fits = [&](size_t offset, size_t count) {
        return itemSize != 0 && offset <= size && count <= (size - offset) / itemSize;
    };
    r = 0;
    FixValue now;
    std::vector<FixValue> list;
    switch (capability.ConType) {
    case TWON_ONEVALUE:
        if (!fits(offsetof(TW_ONEVALUE, Item), 1)) {
            r = kTWBadValue;
            break;
        }
        now = DecodeItem(type, block + offsetof(TW_ONEVALUE, Item));
        list.push_back(now);
        break;
    case TWON_ARRAY:
    case TWON_ENUMERATION: {
        bool isArray = capability.ConType == TWON_ARRAY;
        size_t itemsAt = isArray ? offsetof(TW_ARRAY, ItemList) : offsetof(TW_ENUMERATION, ItemList);
        // The item count sits at the same offset in arrays and enumerations. An array has no
        // current index, so its first item stands as the current value.
        TW_UINT32 count = u32(offsetof(TW_ARRAY, NumItems));
        TW_UINT32 index = isArray ? 0 : u32(offsetof(TW_ENUMERATION, CurrentIndex));
        if (count == 0 || index >= count) {
            r = kTWBadValue;
            break;
        }
        if (!currentOnly && count == 0xFFFFFFFFu) {
            r = kTWLowMemory;
            break;
        }
        // A current-only read needs just the items up to the index: index 2 requires three to fit,
        // whatever the count claims.
        if (!fits(itemsAt, currentOnly ? index + size_t(1) : count)) {
            r = kTWBadValue;
            break;
        }
        now = DecodeItem(type, block + itemsAt + index * itemSize);
        if (!currentOnly)
            for (TW_UINT32 i = 0; i < count; ++i) list.push_back(DecodeItem(type, block + itemsAt + i * itemSize));
        break;
    }
    case TWON_RANGE: {
        if (itemSize == 0 || size < sizeof(TW_RANGE)) {
            r = kTWBadValue;
            break;
        }
        FixValue lo = DecodeItem(type, block + offsetof(TW_RANGE, MinValue));
        FixValue hi = DecodeItem(type, block + offsetof(TW_RANGE, MaxValue));
        FixValue step = DecodeItem(type, block + offsetof(TW_RANGE, StepSize));
        now = DecodeItem(type, block + offsetof(TW_RANGE, CurrentValue));
        if (!currentOnly) {
            // A step of zero or less would never reach the maximum, and the loop below would stop
            // only at its value limit.
            if (now < lo || hi < now || step.Raw() <= 0) {
                r = kTWBadValue;
                break;
            }
            // All four fields were decoded with one type, so their raw values share a scale. A
            // maximum off the grid is not listed: 100 to 350 in steps of 100 gives 100, 200, 300.
            // The 64-bit counter can step past a 32-bit maximum without wrapping.
            for (int64_t v = lo.Raw(); v <= hi.Raw() && list.size() < kMaxRangeValues; v += step.Raw())
                list.push_back(lo.IsFixed() ? FixValue::Fixed(v) : FixValue(v));
        }
        break;
    }
    default:
        r = kTWBadValue;
        break;
    }
    SessionMemUnlock(capability.hContainer);
    SessionMemFree(capability.hContainer);
    // On failure the value outputs stay untouched, though the item type and container type may
    // already have been written.
    if (r != 0) return r;
    *current = FromSource(cap, now, unit_);
    if (values) {
        values->clear();
        for (const FixValue& v : list) values->push_back(FromSource(cap, v, unit_));
    }
    return 0;
}

TW_UINT32 CTWAINSession::GetCapCurrent(TW_UINT16 cap, TW_UINT16* itemType, FixValue* value) {
    if (state_ < 4) return kTWSeqError;
    return ReadCapContainer(MSG_GETCURRENT, cap, itemType, nullptr, value, true, nullptr);
}

TW_UINT32 CTWAINSession::GetCapValues(TW_UINT16 cap, TW_UINT16* itemType, std::vector<FixValue>* values,
                                      FixValue* current) {
    if (state_ < 4) return kTWSeqError;
    return ReadCapContainer(MSG_GET, cap, itemType, values, current, false, nullptr);
}

TW_UINT32 CTWAINSession::GetFeederValues(std::vector<FixValue>* values) {
    if (state_ < 4) return kTWSeqError;
    values->clear();
    TW_UINT16 type = 0, conType = 0;
    FixValue current;
    std::vector<FixValue> listed;
    TW_UINT32 r = ReadCapContainer(MSG_GET, CAP_FEEDERENABLED, &type, &listed, &current, false, &conType);
    if (r != 0) return r;
    if (type != TWTY_BOOL) return kTWBadValue;
    // An enumeration already lists what the feeder setting can take; an array or a range is
    // refused.
    if (conType == TWON_ENUMERATION) {
        *values = listed;
        return 0;
    }
    if (conType != TWON_ONEVALUE) return kTWBadValue;
    // A one-value source says only where it stands: try the other value to
    // learn whether it can change, then put it back.
    const FixValue c = current;
    values->push_back(c);
    // Decoding reduced the value to 0 or 1, so this is its opposite.
    const FixValue other(c.Raw() != 0 ? 0 : 1);
    if (SetCap(CAP_FEEDERENABLED, TWTY_BOOL, TWON_ONEVALUE, false, other) == TWRC_FAILURE) return kTWBummer;
    TW_UINT16 probedType = 0;
    FixValue probed;
    TW_UINT32 g = GetCapCurrent(CAP_FEEDERENABLED, &probedType, &probed);
    if (g == TWRC_FAILURE) return kTWBummer;
    // A source that ignored the probe still reads as c, and the single entry tells Configure that
    // the feeder setting is fixed.
    if (g == 0 && !(probed == c)) values->push_back(probed);
    if (SetCap(CAP_FEEDERENABLED, TWTY_BOOL, TWON_ONEVALUE, false, c) == TWRC_FAILURE) return kTWBummer;
    return 0;
}

}  // namespace tf4hal
