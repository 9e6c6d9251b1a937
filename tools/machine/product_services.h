// The services an installation replaces the programs of: found by their
// program's path, stopped before their files are replaced and registered
// anew, and started again afterwards, so that a reinstall on a started
// machine leaves every one of them installed and running.
#pragma once
#include <string>
#include <vector>

namespace machine {

// The names of the installed services (the service database's keys).
std::vector<std::wstring> service_names();
// The installed services whose program has the file name of one of these
// programs (Windows paths; names compared without regard to case), in the
// order of the programs.
std::vector<std::wstring> services_of_programs(const std::vector<std::wstring>& programs);
// Those of the named services that run (or are starting or stopping).
std::vector<std::wstring> running_services(const std::vector<std::wstring>& names);
// Stops each service in turn and waits until it has stopped; false after
// saying which one did not.
bool stop_services(const std::vector<std::wstring>& names);
// Starts each service in turn and waits until it runs; false after saying
// which one did not.
bool start_services(const std::vector<std::wstring>& names);

}  // namespace machine
