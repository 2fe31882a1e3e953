#pragma once
// The proxies and stubs of the channel interface, one table for the
// interface library's class object and registration.

#include <cstddef>

#include "platform/com/ProxyStub.h"

namespace Ottwyn {

// The five interfaces by identifier: IConnection, IChannelProviderCallback,
// IConnectionCallback, IConnectionAttributes, IChannelProvider.
const com::ProxyStubEntry* ChannelProxyStubEntries(size_t& count);

}  // namespace Ottwyn
