/*
 * Holds one creator function in a file-local pointer; each request calls it, or yields null while
 * none is set.
 */
#include "channel/src/IChannelDialogs.h"

namespace sarvel {
namespace {

ChannelDialogsCreator g_creator = nullptr;

}  // namespace

void SetChannelDialogsCreator(ChannelDialogsCreator creator) { g_creator = creator; }

std::unique_ptr<IChannelDialogs> CreateChannelDialogs() { return g_creator ? g_creator() : nullptr; }

}  // namespace sarvel
