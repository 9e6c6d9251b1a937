// Installing, starting, stopping and deleting the service through the
// service control manager. Failures are not reported: the program's exit
// code is 0 whatever happens.
#pragma once
#include "model_case.h"

#include <string>

namespace multiscanner {

// Creates the service (own process + interactive, automatic start, normal
// error control, the quoted image path, LocalSystem) and, when that
// succeeded, starts it. An installed service is left as it is.
void InstallService(const ModelCase& model, const std::wstring& program_path);
void StartInstalledService(const ModelCase& model);
void StopService(const ModelCase& model);
// Stop control, then delete.
void StopAndDeleteService(const ModelCase& model);

}  // namespace multiscanner
