// The process's COM security settings: checked, set once.
#include <gtest/gtest.h>

#include "platform/com/Security.h"

namespace {

// The settings belong to the whole process and can be made once, so the order matters: refused
// calls, the one that succeeds, then the repeat. Another successful CoInitializeSecurity earlier
// in the same process would break the S_OK check.
TEST(Security, SetOnceWithTheServicesArgumentsAndRefusedOtherwise) {
    // These two only lend their addresses as non-null pointers.
    int descriptor = 0;
    int list = 0;
    struct Case {
        const char* what;
        void* descriptor;
        LONG services;
        void* authList;
        DWORD authn;
        DWORD imp;
    };
    // Each row departs from the valid call in one argument, so a failure points to that argument.
    // The levels 7 and 5 lie just above the highest defined ones.
    const Case refused[] = {
        {"a security descriptor", &descriptor, -1, nullptr, RPC_C_AUTHN_LEVEL_CONNECT, RPC_C_IMP_LEVEL_IDENTIFY},
        {"an authentication-service count", nullptr, 2, nullptr, RPC_C_AUTHN_LEVEL_CONNECT, RPC_C_IMP_LEVEL_IDENTIFY},
        {"an authentication list", nullptr, -1, &list, RPC_C_AUTHN_LEVEL_CONNECT, RPC_C_IMP_LEVEL_IDENTIFY},
        {"an unknown authentication level", nullptr, -1, nullptr, 7, RPC_C_IMP_LEVEL_IDENTIFY},
        {"an unknown impersonation level", nullptr, -1, nullptr, RPC_C_AUTHN_LEVEL_CONNECT, 5},
    };
    // Refused calls set nothing: the valid call after them still succeeds.
    for (const Case& c : refused)
        EXPECT_EQ(CoInitializeSecurity(c.descriptor, c.services, nullptr, nullptr, c.authn, c.imp, c.authList,
                                       EOAC_NONE, nullptr),
                  E_INVALIDARG)
            << c.what;
    EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_CONNECT, RPC_C_IMP_LEVEL_IDENTIFY,
                                   nullptr, EOAC_NONE, nullptr),
              S_OK);
    // Same arguments as before, so the refusal can only come from being second.
    EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_CONNECT, RPC_C_IMP_LEVEL_IDENTIFY,
                                   nullptr, EOAC_NONE, nullptr),
              RPC_E_TOO_LATE);
}

}  // namespace
