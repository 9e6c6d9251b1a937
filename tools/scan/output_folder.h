// The folder a front-end writes its images into: checked before any paper
// moves, never cleared nor any file in it replaced, and
// removed again when this run created it and put nothing in it.
#pragma once
#include <cstdio>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace scancli {

class OutputFolder {
public:
    // Makes sure the folder exists (creating it and any missing parents),
    // is a folder and can take new files, with room on its disk for a side.
    // False with the reason in *problem.
    bool prepare(const std::string& dir, std::string* problem);

    const std::string& path() const { return dir_; }
    // The final and temporary names of one side's image. A run's sheets are
    // numbered on from the highest sheet number the folder held when
    // prepare() looked, so that no file of an earlier run, or of the
    // user's, is ever replaced.
    std::string image_path(int sheet, bool back) const;
    static std::string temporary_path(const std::string& final_path);
    // Makes the temporary file of a side, never one that is there already;
    // nullptr with errno set when it cannot.
    static FILE* open_temporary(const std::string& temporary);
    // Gives the written temporary file its final name, never in place of a
    // file that has come there meanwhile; false with errno set (EEXIST then).
    static bool place(const std::string& temporary, const std::string& final_path);

    // The scheme's images the folder held when prepare() looked, and of
    // those the ones still there as they were (not replaced by this run).
    size_t earlier_images() const { return earlier_.size(); }
    size_t earlier_images_kept() const;
    // One line for the user when images from before this run are still in
    // the folder, so that a folder holding more sheets than were scanned
    // does not pass for one run's output; empty when there are none.
    std::string earlier_images_note() const;

    // After a run that wrote nothing: removes the folders prepare() created,
    // deepest first, as long as they are empty.
    void remove_if_created_and_empty();

    // Whether the folder prepare() made ready is still that folder, with
    // room on its disk for a side; false with the reason in *problem. Cheap
    // enough to ask while sheets are read.
    bool still_usable(std::string* problem) const;

    // Whether a file name is one of the scheme's images or temporary files.
    static bool is_scheme_name(const std::string& name, bool* temporary);

private:
    std::string dir_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::vector<std::string> created_;  // outermost first
    std::map<std::string, ino_t> earlier_;  // name -> the file it was
    int numbered_before_ = 0;  // the highest sheet number the folder held
    void note_earlier_images();
    bool has_room(std::string* problem) const;
};

}  // namespace scancli
