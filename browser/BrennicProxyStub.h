#pragma once
// The proxies and stubs of the browser's interfaces, one table for the
// interface library's class object and registration.

#include <cstddef>

#include "platform/com/ProxyStub.h"

namespace Brennic {

// ICOpcUaBrowser and IOPCUaConnectionParam.
const com::ProxyStubEntry* BrennicProxyStubEntries(size_t& count);

}  // namespace Brennic
