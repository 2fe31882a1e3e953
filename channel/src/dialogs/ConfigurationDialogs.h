// CConfigurationDialogs: the channel's configuration dialogs behind the
// runtime's creation point (channel/src/IChannelDialogs.h): the connection
// and tag property sheets and the pages' resources.
#pragma once

#include <memory>

#include "channel/src/IChannelDialogs.h"

namespace sarvel {

class CConfigurationDialogs : public IChannelDialogs {
public:
    // The creator the library's start sets.
    static std::unique_ptr<IChannelDialogs> Create();

    void RegisterResources(HINSTANCE module) override;
    void UnregisterResources(HINSTANCE module) override;
    std::unique_ptr<IConnectionSheet> CreateConnectionSheet(HostConnectionRecord* connection, DWORD_PTR hostValue2,
                                                            DWORD_PTR hostValue3, BOOL isNew,
                                                            const ChannelErrorRecord& error) override;
    std::unique_ptr<IConfigurationSheet> CreateTagSheet(CChannelUnit* unit, VARIABLESTRUCT* variable, DWORD reset,
                                                        const ChannelErrorRecord& error) override;
};

}  // namespace sarvel
