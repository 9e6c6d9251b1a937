// The export tests' helper program run as a second process, with a pipe to
// its stdin and one from its stdout.
#pragma once
#include "pipe_child.h"

#include <string>
#include <vector>

namespace exporttest {

class Helper : public testsupport::PipeChild {
public:
    explicit Helper(const std::vector<std::string>& args) : PipeChild(with_program(args)) {}

private:
    static std::vector<std::string> with_program(const std::vector<std::string>& args) {
        std::vector<std::string> all{ENGINE_EXPORT_HELPER, PX4820_LIBRARY};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
};

}  // namespace exporttest
