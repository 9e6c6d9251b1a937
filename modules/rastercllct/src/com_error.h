// Calls on the outside payload objects raise their failing HRESULT as an
// exception; every COM method of the collector catches it and answers it.
#pragma once
#include <platform/windows.h>

#include <new>

#pragma GCC visibility push(hidden)

struct ComError {
    HRESULT hr;
};

inline void Check(HRESULT hr) {
    if (FAILED(hr)) throw ComError{hr};
}

// The HRESULT of an exception caught at a COM method's edge.
template <class Body>
HRESULT AnswerOf(Body&& body) {
    try {
        return body();
    } catch (const ComError& e) {
        return e.hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

#pragma GCC visibility pop
