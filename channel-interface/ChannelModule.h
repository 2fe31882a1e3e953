#pragma once
// The module of the interface library: it holds no objects of its own, its
// one class is the proxy/stub class of the channel interface. It registers
// the interfaces, that class and the type library, and removes them again.

#include "platform/atl/ProxyStubModule.h"

namespace Ottwyn {

class CChannelModule : public ATL::CProxyStubDllModuleT<CChannelModule> {
public:
    DECLARE_REGISTRY_APPID_RESOURCEID(101, "{131F4A93-F7ED-4271-A6EF-4AB55EB8A651}")

    // The channel interface's proxy/stub class and the type library beside
    // this library.
    static const ATL::InterfaceLibrary& Library();
};

}  // namespace Ottwyn
