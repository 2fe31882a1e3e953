/*
 * Registers the log's toolbar, pictures and context menu under the channel's module and removes
 * them again by that module.
 */
#include "channel/src/ChannelResources.h"

#include "platform/ui/ControlTypes.h"
#include "platform/ui/Resources.h"

namespace sarvel {

// Generated from res/LogToolbar.png: the save and clear pictures, 16 x 15
// each.
ui::BitmapResource LogToolbarBitmap();

void RegisterChannelResources(HINSTANCE module) {
    // Toolbar and bitmap share one id, and the order of the commands must match the pictures:
    // save, then clear.
    ui::RegisterToolbar(module, IDR_LOG_TOOLBAR, ui::ToolbarTemplate{16, 15, {ID_LOG_SAVE, ID_LOG_CLEAR}});
    ui::RegisterBitmap(module, IDR_LOG_TOOLBAR, LogToolbarBitmap());
    ui::RegisterMenu(module, IDR_LOG_MENU,
                     ui::MenuTemplate{{{L"PopUp", 0, MF_POPUP, {{L"Copy to clipboard", ID_LOG_COPY, 0, {}}}}}});
}

void UnregisterChannelResources(HINSTANCE module) { ui::UnregisterResources(module); }

}  // namespace sarvel
