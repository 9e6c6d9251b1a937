// The proxies a HAL client needs for the interfaces that cross to the server.
#include <KirnHALps.h>

void RegisterClientProxies() { KirnHALRegisterProxyStub(); }
