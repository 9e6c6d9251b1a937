// Keeps an XML store's position across a scope that moves around in it.
#pragma once
#include <shared/xmlstore.h>

#pragma GCC visibility push(hidden)

class XmlContextGuard {
public:
    explicit XmlContextGuard(XmlStoreRoot* store)
        : m_store(store), m_context(store ? store->SaveContext() : nullptr) {}
    ~XmlContextGuard() {
        if (m_context) {
            m_store->RestoreContext(m_context);
            m_store->FreeContext(m_context);
        }
    }
    XmlContextGuard(const XmlContextGuard&) = delete;
    XmlContextGuard& operator=(const XmlContextGuard&) = delete;

private:
    XmlStoreRoot* m_store;
    XmlStoreContext* m_context;
};

#pragma GCC visibility pop
