// Path and text helpers the service program and the tag browser share.
#pragma once

#include <list>
#include <string>

// Creates the folders above the file path, outermost first; only folders
// whose path is longer than minimumLength are tried. Created folders and
// failures are reported through the information trace. Always true.
bool CreateMissingFolders(const std::wstring& path, size_t minimumLength);

// The path before its last separator ("/" or "\"); empty without one.
std::wstring ParentPath(const std::wstring& path);

// Appends every non-empty token of text, in order, to tokens; runs of
// separator characters are skipped.
void SplitTokens(const std::wstring& text, const std::wstring& separators, std::list<std::wstring>& tokens);
