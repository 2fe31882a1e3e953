// Telegram bytes from outside: decoding either gives a telegram or a clear
// error, never a crash or an over-read; a decoded telegram encodes to bytes
// that decode to the same encoding again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>

#include "service/texts/Telegram.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    OPCUAQDX::DefaultObjectFactory factory;
    std::shared_ptr<OPCUAQDX::Telegram> telegram;
    try {
        CObjectStream reader(&factory, data, size);
        reader.ReadObject(telegram);
    } catch (const std::exception&) {
        return 0;
    }
    CObjectStream writer;
    writer.WriteObject(telegram);
    CObjectStream again(&factory, writer.GetBytes());
    std::shared_ptr<OPCUAQDX::Telegram> back;
    again.ReadObject(back);
    CObjectStream rewriter;
    rewriter.WriteObject(back);
    if (rewriter.GetBytes() != writer.GetBytes())
        std::abort();
    return 0;
}
