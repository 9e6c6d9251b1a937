// The IKirnHAL proxy and stub on the platform's call path (and the pair of
// IKirnHALEvents, so that a client's sink reaches the server's connection
// point). Both sides of a
// cross-process IKirnHAL call register them once: the HAL server before it
// registers its class objects, every client before it activates the server.
#pragma once
#include <platform/rpc.h>

// Registers the pairs for IKirnHAL and IKirnHALEvents in this process. Idempotent and safe from
// any thread; answers the platform's registration result.
HRESULT KirnHALRegisterProxyStub();

// The pairs themselves, for the proxy/stub library that the registry names.
platform::RpcProxyStubEntry KirnHALProxyStubEntry();
platform::RpcProxyStubEntry KirnHALEventsProxyStubEntry();
