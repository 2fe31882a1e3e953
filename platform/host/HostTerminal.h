// The live table on a terminal, through ncurses: draws DrawScreen's lines
// (colour where the terminal has it) and turns keys into moves of the
// selection and commands. The terminal is the program's while it lives.
#pragma once

#include <string>
#include <vector>

#include "platform/host/HostScreen.h"

namespace host {

class TerminalScreen : public ScreenFront {
public:
    TerminalScreen();
    ~TerminalScreen() override;
    TerminalScreen(const TerminalScreen&) = delete;
    TerminalScreen& operator=(const TerminalScreen&) = delete;

    std::vector<ScreenCommand> Update(const ScreenState& state) override;

private:
    void Key(int key, const ScreenState& state, std::vector<ScreenCommand>& commands);
    void PromptKey(int key, const ScreenState& state, std::vector<ScreenCommand>& commands);

    ScreenView view_;
    bool colour_ = false;
    bool prompting_ = false;
    size_t promptTag_ = 0;
    std::string typed_;
};

}  // namespace host
