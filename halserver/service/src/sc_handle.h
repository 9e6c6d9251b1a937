// A service control manager or service handle closed when it goes out of scope.
#pragma once
#include <platform/winsvc.h>

namespace kirnhal {

class ScHandle {
public:
    explicit ScHandle(SC_HANDLE h = nullptr) : m_h(h) {}
    ~ScHandle() {
        if (m_h) CloseServiceHandle(m_h);
    }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;
    SC_HANDLE get() const { return m_h; }

private:
    SC_HANDLE m_h;
};

}  // namespace kirnhal
