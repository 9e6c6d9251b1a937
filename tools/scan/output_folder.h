// The folder scancli writes its images into: checked before any paper moves,
// cleared of an earlier run's images when this run's first sheet is fed, and
// removed again when this run created it and put nothing in it.
#pragma once
#include <string>
#include <vector>

namespace scancli {

class OutputFolder {
public:
    // Makes sure the folder exists (creating it and any missing parents),
    // is a folder and can take new files. False with the reason in *problem.
    bool prepare(const std::string& dir, std::string* problem);

    const std::string& path() const { return dir_; }
    // The final and temporary names of one side's image.
    std::string image_path(int sheet, bool back) const;
    static std::string temporary_path(const std::string& final_path);

    // Removes the images (and unfinished temporary files) of the naming
    // scheme that an earlier run left; the count removed in *removed.
    bool clear_earlier_images(int* removed, std::string* problem);

    // After a run that wrote nothing: removes the folders prepare() created,
    // deepest first, as long as they are empty.
    void remove_if_created_and_empty();

    // Whether a file name is one of the scheme's images or temporary files.
    static bool is_scheme_name(const std::string& name, bool* temporary);

private:
    std::string dir_;
    std::vector<std::string> created_;  // outermost first
};

}  // namespace scancli
