// The service process: the dispatch table with the model's service name,
// ServiceMain and its control handler.
#pragma once
#include "model_case.h"

namespace multiscanner {

// Connects to the service control manager as the model's service and
// returns when the service has stopped (or the connection failed).
void RunServiceDispatcher(const ModelCase& model);

}  // namespace multiscanner
