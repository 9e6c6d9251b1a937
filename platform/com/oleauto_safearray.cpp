// SAFEARRAY: a descriptor with reversed bounds, a lock count and one block of
// elements that the array owns (BSTRs, variants, interface references).
#include <platform/oleauto.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "oleauto_types.h"

namespace {

// The element type sits in the four bytes before the descriptor, where
// oleaut32 keeps it for FADF_HAVEVARTYPE arrays.
constexpr size_t kPrefix = 16;

// This DWORD lies directly below the descriptor, in the prefix that alloc_descriptor reserves. An
// array made elsewhere may have no such slot, so SafeArrayGetVartype reads it only when
// FADF_HAVEVARTYPE is set.
DWORD& stored_vartype(SAFEARRAY* psa) { return reinterpret_cast<DWORD*>(psa)[-1]; }

// Puts prefix, descriptor and bounds in one zeroed block and returns a pointer past the prefix.
// pvData and cLocks therefore start at zero, and the result must be released with free_descriptor,
// not with free.
SAFEARRAY* alloc_descriptor(UINT dims, VARTYPE vt) {
    // Counting from the offset of rgsabound avoids adding the bound that SAFEARRAY already
    // contains. Two dimensions take the prefix, the fixed fields and exactly two bounds.
    size_t size = kPrefix + offsetof(SAFEARRAY, rgsabound) + dims * sizeof(SAFEARRAYBOUND);
    auto* block = static_cast<char*>(calloc(1, size));
    if (!block) return nullptr;
    auto* psa = reinterpret_cast<SAFEARRAY*>(block + kPrefix);
    psa->cDims = static_cast<USHORT>(dims);
    psa->cbElements = platform::safearray_element_size(vt);
    USHORT features = FADF_HAVEVARTYPE;
    if (vt == VT_BSTR) features |= FADF_BSTR;
    if (vt == VT_UNKNOWN) features |= FADF_UNKNOWN;
    if (vt == VT_DISPATCH) features |= FADF_DISPATCH;
    if (vt == VT_VARIANT) features |= FADF_VARIANT;
    psa->fFeatures = features;
    stored_vartype(psa) = vt;
    return psa;
}

// Steps back over the prefix to the address calloc returned. The elements and pvData are not
// touched, so a caller that has them must release them first.
void free_descriptor(SAFEARRAY* psa) { free(reinterpret_cast<char*>(psa) - kPrefix); }

// The result stays VT_EMPTY when the array does not tell its type. clear_elements then releases
// nothing and copy_into falls back to copying raw bytes.
VARTYPE element_type(SAFEARRAY* psa) {
    VARTYPE vt = VT_EMPTY;
    SafeArrayGetVartype(psa, &vt);
    return vt;
}

// Number of elements, or false when it does not fit in memory.
bool element_count(const SAFEARRAY* psa, size_t& count) {
    count = 1;
    for (USHORT i = 0; i < psa->cDims; ++i) {
        if (__builtin_mul_overflow(count, size_t(psa->rgsabound[i].cElements), &count)) return false;
    }
    return true;
}

void* element_at(SAFEARRAY* psa, size_t index) {
    return static_cast<char*>(psa->pvData) + index * psa->cbElements;
}

// Releases what elements [from, from + count) own.
void clear_elements(SAFEARRAY* psa, size_t from, size_t count) {
    VARTYPE vt = element_type(psa);
    // Only these element types own something; a byte array has nothing to release.
    if (vt != VT_BSTR && vt != VT_VARIANT && vt != VT_UNKNOWN && vt != VT_DISPATCH) return;
    for (size_t i = from; i < from + count; ++i) {
        void* e = element_at(psa, i);
        if (vt == VT_BSTR) {
            // Each slot is set to null after its release, so clearing the same element again does
            // nothing.
            SysFreeString(*static_cast<BSTR*>(e));
            *static_cast<BSTR*>(e) = nullptr;
        } else if (vt == VT_VARIANT) {
            VariantClear(static_cast<VARIANT*>(e));
        } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
            IUnknown*& unk = *static_cast<IUnknown**>(e);
            // An element that was never set is a null pointer, because new blocks are zero-filled.
            if (unk) unk->Release();
            unk = nullptr;
        }
    }
}

// Stores a copy of src into the element dst (which holds nothing it owns).
HRESULT copy_into(VARTYPE vt, void* dst, const void* src, ULONG size) {
    if (vt == VT_BSTR) {
        BSTR s = *static_cast<const BSTR*>(src);
        // The length comes from the BSTR itself, so an embedded NUL does not cut the copy short. A
        // null string stays null and is not an error.
        BSTR copy = s ? SysAllocStringByteLen(reinterpret_cast<LPCSTR>(s), SysStringByteLen(s)) : nullptr;
        if (s && !copy) return E_OUTOFMEMORY;
        *static_cast<BSTR*>(dst) = copy;
    } else if (vt == VT_VARIANT) {
        // VariantCopy clears its destination first, so dst must become VT_EMPTY here; otherwise
        // leftover bytes would be taken for a value to release.
        VariantInit(static_cast<VARIANT*>(dst));
        return VariantCopy(static_cast<VARIANT*>(dst), static_cast<const VARIANT*>(src));
    } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
        IUnknown* unk = *static_cast<IUnknown* const*>(src);
        if (unk) unk->AddRef();
        *static_cast<IUnknown**>(dst) = unk;
    } else {
        memcpy(dst, src, size);
    }
    return S_OK;
}

// Element index of rgIndices: rgIndices[0] is dimension 1, the fastest.
bool cell_index(const SAFEARRAY* psa, const LONG* indices, size_t& index) {
    index = 0;
    size_t stride = 1;
    for (USHORT d = 0; d < psa->cDims; ++d) {
        const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - 1 - d];
        // The subtraction is done in 64 bits so that extreme LONG values cannot wrap. With a lower
        // bound of 1, index 1 gives 0 and index 0 gives -1, which is refused.
        long long rel = static_cast<long long>(indices[d]) - b.lLbound;
        if (rel < 0 || rel >= static_cast<long long>(b.cElements)) return false;
        // For 3 elements from 0 in dimension 1 and 4 elements from 1 in dimension 2, indices {2,
        // 3} give 2 * 1 + 2 * 3 = 8.
        index += static_cast<size_t>(rel) * stride;
        stride *= b.cElements;
    }
    return true;
}

}  // namespace

extern "C" {

SAFEARRAY* WINAPI SafeArrayCreate(VARTYPE vt, UINT cDims, SAFEARRAYBOUND* rgsabound) {
    // The dimension count has to fit the USHORT cDims, and an element size of 0 marks a type that
    // arrays cannot hold.
    if (cDims == 0 || cDims > 0xFFFF || !rgsabound || platform::safearray_element_size(vt) == 0) return nullptr;
    SAFEARRAY* psa = alloc_descriptor(cDims, vt);
    if (!psa) return nullptr;
    // The caller lists dimension 1 first, while the descriptor keeps it last. cell_index and the
    // bound getters rely on this reversal.
    for (UINT i = 0; i < cDims; ++i) psa->rgsabound[cDims - 1 - i] = rgsabound[i];
    size_t count, bytes;
    // Both products are checked here, so the loops and multiplications in SafeArrayCopy and
    // SafeArrayDestroy can use them for this array without testing again.
    if (!element_count(psa, count) || __builtin_mul_overflow(count, size_t(psa->cbElements), &bytes)) {
        free_descriptor(psa);
        return nullptr;
    }
    // Zeroed memory is a valid start for the owning types: null strings, null interfaces and
    // VT_EMPTY variants. Asking for at least one byte keeps pvData non-null for an empty array, so
    // null can only mean a failed allocation.
    psa->pvData = calloc(bytes ? bytes : 1, 1);
    if (!psa->pvData) {
        free_descriptor(psa);
        return nullptr;
    }
    return psa;
}

SAFEARRAY* WINAPI SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements) {
    SAFEARRAYBOUND bound = {cElements, lLbound};
    return SafeArrayCreate(vt, 1, &bound);
}

HRESULT WINAPI SafeArrayDestroy(SAFEARRAY* psa) {
    if (!psa) return S_OK;
    // A held lock means that a pointer into the block may still be in use. Nothing is freed in
    // that case and the caller keeps the array.
    if (__atomic_load_n(&psa->cLocks, __ATOMIC_ACQUIRE) > 0) return DISP_E_ARRAYISLOCKED;
    size_t count = 0;
    element_count(psa, count);
    // The elements must be released while the block and the descriptor still exist, since
    // clear_elements reads the type, the size and pvData from them.
    if (psa->pvData) clear_elements(psa, 0, count);
    free(psa->pvData);
    free_descriptor(psa);
    return S_OK;
}

HRESULT WINAPI SafeArrayLock(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    ULONG locks = __atomic_load_n(&psa->cLocks, __ATOMIC_RELAXED);
    do {
        // A failed exchange reloads locks, so the limit is tested again on each pass. The exchange
        // is the weak form and may fail without a competing thread, which the loop also covers.
        if (locks >= 0xFFFF) return E_UNEXPECTED;
    } while (!__atomic_compare_exchange_n(&psa->cLocks, &locks, locks + 1, true, __ATOMIC_ACQ_REL,
                                          __ATOMIC_RELAXED));
    return S_OK;
}

HRESULT WINAPI SafeArrayUnlock(SAFEARRAY* psa) {
    if (!psa) return E_INVALIDARG;
    ULONG locks = __atomic_load_n(&psa->cLocks, __ATOMIC_RELAXED);
    do {
        // An unlock without a matching lock is refused. Counting down from 0 would wrap to a huge
        // count and make SafeArrayDestroy and SafeArrayRedim see the array as locked.
        if (locks == 0) return E_UNEXPECTED;
    } while (!__atomic_compare_exchange_n(&psa->cLocks, &locks, locks - 1, true, __ATOMIC_ACQ_REL,
                                          __ATOMIC_RELAXED));
    return S_OK;
}

HRESULT WINAPI SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
    if (!psa || !ppvData) return E_INVALIDARG;
    // Success takes one lock, which the caller gives back through SafeArrayUnaccessData. When the
    // lock fails, the caller gets a null pointer along with the error.
    HRESULT hr = SafeArrayLock(psa);
    *ppvData = SUCCEEDED(hr) ? psa->pvData : nullptr;
    return hr;
}

HRESULT WINAPI SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

HRESULT WINAPI SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound) {
    if (!psa || !plLbound) return E_INVALIDARG;
    // Dimensions are numbered from 1. Number 1 is the last stored bound and number cDims is
    // rgsabound[0].
    if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
    *plLbound = psa->rgsabound[psa->cDims - nDim].lLbound;
    return S_OK;
}

HRESULT WINAPI SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound) {
    if (!psa || !plUbound) return E_INVALIDARG;
    if (nDim == 0 || nDim > psa->cDims) return DISP_E_BADINDEX;
    // The upper bound is inclusive: 5 elements from -2 end at 2. An empty dimension ends one below
    // its lower bound, so 0 elements from 0 give -1.
    const SAFEARRAYBOUND& b = psa->rgsabound[psa->cDims - nDim];
    *plUbound = static_cast<LONG>(static_cast<long long>(b.lLbound) + b.cElements - 1);
    return S_OK;
}

UINT WINAPI SafeArrayGetDim(SAFEARRAY* psa) { return psa ? psa->cDims : 0; }

UINT WINAPI SafeArrayGetElemsize(SAFEARRAY* psa) { return psa ? psa->cbElements : 0; }

HRESULT WINAPI SafeArrayGetVartype(SAFEARRAY* psa, VARTYPE* pvt) {
    if (!psa || !pvt) return E_INVALIDARG;
    // The stored type is the most exact answer. Without it only the four owning types can be told
    // from their feature flags, and other arrays get E_INVALIDARG.
    if (psa->fFeatures & FADF_HAVEVARTYPE) *pvt = static_cast<VARTYPE>(stored_vartype(psa));
    else if (psa->fFeatures & FADF_BSTR) *pvt = VT_BSTR;
    else if (psa->fFeatures & FADF_UNKNOWN) *pvt = VT_UNKNOWN;
    else if (psa->fFeatures & FADF_DISPATCH) *pvt = VT_DISPATCH;
    else if (psa->fFeatures & FADF_VARIANT) *pvt = VT_VARIANT;
    else return E_INVALIDARG;
    return S_OK;
}

HRESULT WINAPI SafeArrayPutElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    if (!psa || !rgIndices) return E_INVALIDARG;
    VARTYPE vt = element_type(psa);
    // For these types pv is the BSTR or interface pointer itself, so null is a legal value to
    // store. For the others pv points to the value and must not be null.
    bool pointer_value = vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH;
    if (!pv && !pointer_value) return E_INVALIDARG;
    size_t index;
    if (!cell_index(psa, rgIndices, index)) return DISP_E_BADINDEX;
    // The lock makes SafeArrayDestroy and SafeArrayRedim refuse the array while the element is
    // being replaced, for example from code that a Release call runs.
    HRESULT hr = SafeArrayLock(psa);
    if (FAILED(hr)) return hr;
    void* e = element_at(psa, index);
    if (vt == VT_VARIANT) {
        hr = VariantCopy(static_cast<VARIANT*>(e), static_cast<const VARIANT*>(pv));
    } else if (pointer_value) {
        // The array's element is replaced by a copy of the value itself.
        union {
            BSTR bstr;
            IUnknown* unk;
        } value, fresh;
        if (vt == VT_BSTR) value.bstr = static_cast<BSTR>(pv);
        else value.unk = static_cast<IUnknown*>(pv);
        // The new value is acquired before the old one is released. A failed copy leaves the
        // element as it was, and storing the interface that is already there cannot drop its last
        // reference in between.
        hr = copy_into(vt, &fresh, &value, psa->cbElements);
        if (SUCCEEDED(hr)) {
            clear_elements(psa, index, 1);
            memcpy(e, &fresh, sizeof(void*));
        }
    } else {
        memcpy(e, pv, psa->cbElements);
    }
    SafeArrayUnlock(psa);
    return hr;
}

HRESULT WINAPI SafeArrayGetElement(SAFEARRAY* psa, LONG* rgIndices, void* pv) {
    if (!psa || !rgIndices || !pv) return E_INVALIDARG;
    size_t index;
    if (!cell_index(psa, rgIndices, index)) return DISP_E_BADINDEX;
    HRESULT hr = SafeArrayLock(psa);
    if (FAILED(hr)) return hr;
    // The caller receives its own copy and must release it. What pv held before is overwritten
    // without being released, so it should own nothing on entry.
    hr = copy_into(element_type(psa), pv, element_at(psa, index), psa->cbElements);
    SafeArrayUnlock(psa);
    return hr;
}

HRESULT WINAPI SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
    if (!ppsaOut) return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (!psa) return S_OK;
    VARTYPE vt = element_type(psa);
    // The new descriptor starts with a lock count of 0, so copying a locked array gives an
    // unlocked one.
    SAFEARRAY* copy = alloc_descriptor(psa->cDims, vt);
    if (!copy) return E_OUTOFMEMORY;
    // Both sides keep the bounds reversed, so they are copied in stored order.
    memcpy(copy->rgsabound, psa->rgsabound, psa->cDims * sizeof(SAFEARRAYBOUND));
    size_t count = 0;
    element_count(psa, count);
    size_t bytes = count * psa->cbElements;
    copy->pvData = calloc(bytes ? bytes : 1, 1);
    if (!copy->pvData) {
        free_descriptor(copy);
        return E_OUTOFMEMORY;
    }
    for (size_t i = 0; i < count; ++i) {
        HRESULT hr = copy_into(vt, element_at(copy, i), element_at(psa, i), psa->cbElements);
        if (FAILED(hr)) {
            // The block was zeroed, so elements not reached yet are empty and SafeArrayDestroy
            // releases just the copies made so far.
            SafeArrayDestroy(copy);
            return hr;
        }
    }
    *ppsaOut = copy;
    return S_OK;
}

HRESULT WINAPI SafeArrayRedim(SAFEARRAY* psa, SAFEARRAYBOUND* psaboundNew) {
    if (!psa || !psaboundNew) return E_INVALIDARG;
    if (__atomic_load_n(&psa->cLocks, __ATOMIC_ACQUIRE) > 0 || (psa->fFeatures & FADF_FIXEDSIZE))
        return DISP_E_ARRAYISLOCKED;
    // The changed dimension is the slowest one, so the elements that stay
    // keep their places and only the tail of the block changes.
    size_t slab = 1;
    // A slab is the number of elements for one step of the slowest dimension. Shrinking 3 x 4 to 3
    // x 2 gives slab 3, old_count 12 and new_count 6, so elements 6 to 11 are cleared.
    for (USHORT i = 1; i < psa->cDims; ++i) slab *= psa->rgsabound[i].cElements;
    size_t old_count = slab * psa->rgsabound[0].cElements;
    size_t new_count, bytes;
    if (__builtin_mul_overflow(slab, size_t(psaboundNew->cElements), &new_count) ||
        __builtin_mul_overflow(new_count, size_t(psa->cbElements), &bytes))
        return E_OUTOFMEMORY;
    // This has to come before realloc, which may give away the memory holding the pointers to
    // release.
    if (new_count < old_count) clear_elements(psa, new_count, old_count - new_count);
    void* data = realloc(psa->pvData, bytes ? bytes : 1);
    if (!data) return E_OUTOFMEMORY;
    psa->pvData = data;
    // New elements must be zero, because realloc leaves them undefined and later clears would take
    // the contents for owned pointers.
    if (new_count > old_count)
        memset(element_at(psa, old_count), 0, (new_count - old_count) * psa->cbElements);
    // The bound changes last, once the block matches it, so an early return leaves the old bounds
    // in force.
    psa->rgsabound[0] = *psaboundNew;
    return S_OK;
}

}  // extern "C"
