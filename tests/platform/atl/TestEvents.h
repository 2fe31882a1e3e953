#pragma once
// An outgoing interface and its fire helper, as a class with a connection
// point writes them.

#include "platform/atl/Atl.h"

PEXOL_DEFINE_IID(ITestEvents, 0x3C0E41A0, 0x7D52, 0x4B8E, 0x8F, 0x31, 0x60, 0x1B, 0x2E, 0x44, 0x9C, 0x10)
struct ITestEvents : IUnknown {
    STDMETHOD(OnEvent)(LONG value) = 0;

protected:
    ~ITestEvents() = default;
};

template <class T>
class CProxy_ITestEvents : public IConnectionPointImpl<T, &IID_ITestEvents> {
public:
    // Calls every sink; each is taken under the object's lock and called
    // without it. Returns how many were called.
    int Fire_OnEvent(LONG value) {
        T* pT = static_cast<T*>(this);
        int called = 0;
        for (int i = 0; i < this->m_vec.GetSize(); ++i) {
            pT->Lock();
            CComPtr<IUnknown> sink = this->m_vec.GetAt(i);
            pT->Unlock();
            if (sink) {
                static_cast<ITestEvents*>(sink.p)->OnEvent(value);
                ++called;
            }
        }
        return called;
    }
};
