// The pages' context help: the host's help library shows the topic of the
// channel's help file.
#pragma once

#include "platform/ui/UiTypes.h"

// Help topics of the configuration pages.
inline constexpr int kHelpTopicConnection = 4;  // server browser and connection configuration pages
inline constexpr int kHelpTopicTagAddress = 5;
inline constexpr int kHelpTopicSettings = 6;

// Calls the host's QVHtmlHelpA with the values unchanged and returns its
// answer; 0 without the host's library or its function (no help, nothing
// reported). The library is the host's own copy in its installation
// folder; once loaded it stays.
int InvokeHtmlHelp(HWND window, const char* helpFile, int command, int data, int reserved, int topic);

class CWnd;

// A page's help: the topic of the application's help file, path refreshed.
void ShowPageHelp(CWnd* page, int topic);
