#pragma once
// The interface and class of the test in-process server (TestServer.cpp),
// built twice: as the "user" library (value 1) and the "machine" one (2).

#include "platform/com/Unknown.h"

PEXOL_DEFINE_IID(ITestValue, 0x5A1E0D31, 0x29B7, 0x4C7E, 0x9A, 0x11, 0x3D, 0x55, 0x0B, 0x6E, 0x21, 0x01)
struct ITestValue : IUnknown {
    STDMETHOD(GetValue)(LONG* value) = 0;

protected:
    ~ITestValue() = default;
};

inline constexpr CLSID CLSID_TestThing = {0x5A1E0D32, 0x29B7, 0x4C7E, {0x9A, 0x11, 0x3D, 0x55, 0x0B, 0x6E, 0x21, 0x02}};
