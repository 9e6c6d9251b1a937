// The folder the one-button application writes its pages into: checked
// before any paper moves, and never a file in it replaced. A scan numbers
// its pages on from the highest page number the folder holds, so that a
// second scan (or a second press) keeps the first one's files.
#pragma once
#include <cstdio>
#include <functional>
#include <string>

namespace onebutton {

class PageFolder {
public:
    // Makes the folder (and missing parents) when it is not there, and
    // makes sure it is a folder that takes a new file, with room for a page.
    // False with the reason in *problem.
    bool Prepare(const std::string& dir, std::string* problem);
    const std::string& Path() const { return dir_; }

    // The highest page number the folder held when Prepare looked.
    int NumberedBefore() const { return numberedBefore_; }

    // Writes one page's file under "page<NNN>_<side>.<ext>", NNN being the
    // folder's highest number when Prepare looked plus `page`; a name that
    // another program took meanwhile moves this page (and the ones after it)
    // on to the next free number. `fill` writes the file's bytes and says
    // whether it could. The file is written under a temporary name first
    // and removed again when it cannot be finished. True with the path in
    // *path; false with the reason in *problem.
    bool Write(int page, bool back, const char* extension, const std::function<bool(FILE*)>& fill,
               std::string* path, std::string* problem);

    // Whether a name is one of the application's page files or their
    // temporary files; *number is its page number.
    static bool IsPageName(const std::string& name, int* number);

private:
    std::string dir_;
    int numberedBefore_ = 0;
    int movedOn_ = 0;  // numbers given up to names another program took
};

}  // namespace onebutton
