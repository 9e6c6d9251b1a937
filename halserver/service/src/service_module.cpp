// The service module and COM class of the HAL server, over its scanner object.
#include "service_module_impl.h"

namespace kirnhal {

template class CKirnHALServiceModuleT<CKirnHALScanner>;
template class CHALScannnerT<CKirnHALScanner>;

}  // namespace kirnhal
