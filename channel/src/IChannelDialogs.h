// The configuration dialogs as the channel's runtime sees them, and the
// point where the library's start says which dialogs the runtime gets. The
// dialogs (channel/src/dialogs) live above the runtime: their pages use the
// unit, the language modules and the diagnostics, so the runtime knows them
// only through these interfaces and includes none of their headers.
#pragma once

#include <memory>

#include "platform/host/HostChannel.h"

struct ICOpcUaBrowser;
class CChannelUnit;

namespace sarvel {

// A property sheet the unit shows modally for the host.
class IConfigurationSheet {
public:
    virtual ~IConfigurationSheet() = default;

    // A page that could not be made: the sheet is not shown, and the host
    // gets the sheet's error record.
    virtual bool ConstructionError() const = 0;
    virtual const ChannelErrorRecord& ErrorRecord() const = 0;
    // Whether the sheet's window is open (its modal loop runs).
    virtual bool IsOpen() const = 0;
    virtual void DoModal() = 0;
    // The host changed its language while the sheet is open.
    virtual void ChangeLanguage(DWORD language) = 0;
};

// The connection sheet: the server browser or the connection's
// configuration, and the settings.
class IConnectionSheet : public IConfigurationSheet {
public:
    // The tag browser the pages browse with, for the span of the sheet.
    virtual void SetBrowser(ICOpcUaBrowser* browser) = 0;
};

class IChannelDialogs {
public:
    virtual ~IChannelDialogs() = default;

    // The pages' templates, menus and pictures, registered under the
    // library's module while the library runs.
    virtual void RegisterResources(HINSTANCE module) = 0;
    virtual void UnregisterResources(HINSTANCE module) = 0;

    // Null when the sheet cannot be made.
    virtual std::unique_ptr<IConnectionSheet> CreateConnectionSheet(HostConnectionRecord* connection,
                                                                    DWORD_PTR hostValue2, DWORD_PTR hostValue3,
                                                                    BOOL isNew, const ChannelErrorRecord& error) = 0;
    virtual std::unique_ptr<IConfigurationSheet> CreateTagSheet(CChannelUnit* unit, VARIABLESTRUCT* variable,
                                                                DWORD reset, const ChannelErrorRecord& error) = 0;
};

// Makes the dialogs. The library's start sets it once, before the
// application starts. While none is set (a test of the runtime alone), no
// resources are registered and the unit answers an edit as for a sheet it
// cannot make.
using ChannelDialogsCreator = std::unique_ptr<IChannelDialogs> (*)();
void SetChannelDialogsCreator(ChannelDialogsCreator creator);
std::unique_ptr<IChannelDialogs> CreateChannelDialogs();

}  // namespace sarvel
