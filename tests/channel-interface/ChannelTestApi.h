#pragma once
// What the test server program, the test client program and the tests of
// the channel interface share: the test provider's class and what its
// objects answer (ChannelTestServer.cpp).
//
// The provider: GetState reports the state last given to ChangeLanguage
// (as a number) or received through its own IChannelProviderCallback;
// SetKeepAlive fires OnKeepAlive with that state to its sinks and returns
// the call's result; RegisterConnection refuses the name "fail".
//
// A connection: RegisterVariables refuses an empty name per item (E_INVALIDARG)
// and fails whole, still handing back an array, for the name "fail whole";
// unknown handles give E_HANDLE; AddCyclicRead and ReadAsync fire their
// callback from another thread and return only after it was delivered;
// ReadAsync's value for handle h is ValueFor(h); WriteAsync fires
// OnWriteComplete with the values, qualities and times written;
// its own IConnectionCallback::OnStateChange keeps the state and fires it on.
// For the benchmark, AddCyclicRead with the read cycle kBurstCycle fires
// OnDataChange dwTransactionId times in a row on the calling thread.

#include "channel-interface/Ottwyn.h"

inline constexpr CLSID CLSID_ChannelTestProvider = {
    0x4E1A7C30, 0x52B8, 0x4C61, {0x9A, 0x0D, 0x7E, 0x33, 0x12, 0x5B, 0x60, 0x01}};
#define PEXOL_CHANNEL_TEST_APPID L"{4E1A7C31-52B8-4C61-9A0D-7E33125B6001}"
// The service's provider class, which the interface library must not offer.
inline constexpr CLSID CLSID_ServiceChannelProvider = {
    0x799AF5F6, 0x8F0F, 0x4CA1, {0xAF, 0xA2, 0x4F, 0xE6, 0xA8, 0xAF, 0x3F, 0x21}};

inline constexpr DWORD kBurstCycle = 0xFFFFFFFF;

// The read value of a handle: the kinds a value can have, by handle % 4.
enum ValueKind { kDoubleValue = 0, kTextValue = 1, kIntegerArray = 2, kTextArray = 3 };
