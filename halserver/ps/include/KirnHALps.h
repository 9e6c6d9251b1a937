// The IKirnHAL proxy and stub on the platform's call path. Both sides of a
// cross-process IKirnHAL call register them once: the HAL server before it
// registers its class objects, every client before it activates the server.
#pragma once
#include <platform/rpc.h>

// Registers the pair for IKirnHAL in this process. Idempotent and safe from
// any thread; answers the platform's registration result.
HRESULT KirnHALRegisterProxyStub();

// The pair itself, for the proxy/stub library that the registry names.
platform::RpcProxyStubEntry KirnHALProxyStubEntry();
