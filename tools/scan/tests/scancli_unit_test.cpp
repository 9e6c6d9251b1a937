// scancli's parts that do not need a scanner: the command line, the error
// words, the output folder and the page writer.
#include "error_words.h"
#include "options.h"
#include "output_folder.h"
#include "page_writer.h"

#include <gtest/gtest.h>

#include <png.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace scancli;

namespace {

namespace fs = std::filesystem;

// Owns a fresh folder for one test and deletes it on destruction. Tests hold it as a local, so the
// folder goes away even when a failed ASSERT returns early.
struct TempDir {
    TempDir() {
        // mkdtemp writes the chosen name over the X's, so the template must be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/scancli-unit-XXXXXX";
        path = mkdtemp(tmpl);
        chmod(path.c_str(), 0755);  // so that an unprivileged child can reach inside
    }
    ~TempDir() {
        std::error_code ec;
        // A test may leave folders without write permission, and an ordinary user cannot delete
        // entries from those. Each entry gets its permissions back before the iterator steps into
        // it, and the removal follows.
        for (auto& e : fs::recursive_directory_iterator(path, ec)) chmod(e.path().c_str(), 0755);
        fs::remove_all(path, ec);
    }
    std::string path;
};

// Truncates and rewrites in place: a file already there stays the same file with new content. The
// test of earlier images depends on that.
void touch(const std::string& file, const std::string& text = "x") { std::ofstream(file) << text; }

// Runs parse_options on a command line given without the program name, which goes in as argv[0].
// The pointers refer to strings in args, which lives until the return. No null pointer closes
// argv, so the count alone bounds it.
ParseResult parse(std::vector<std::string> args, Options* o) {
    std::vector<const char*> argv{"scancli"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    return parse_options(int(argv.size()), argv.data(), o);
}

// The accepted rows sit on the limits and the refused ones just past them, or are spellings a
// lenient converter would take. 0x12c, 3e2 and 0000000000300 all come to 300, which is in range,
// so those rows are refused for their form and not for their value.
TEST(ScancliOptions, NumbersAreTakenOnlyInPlainDecimalWithinTheirRange) {
    struct Case {
        std::vector<std::string> args;
        bool accepted;
        const char* message;  // expected part of the problem when refused
    } cases[] = {
        {{"--dpi", "300"}, true, ""},
        {{"--dpi", "50"}, true, ""},
        {{"--dpi", "600"}, true, ""},
        {{"--dpi", "0x12c"}, false, "--dpi takes a whole number 50 to 600, not '0x12c'"},
        {{"--dpi", "3e2"}, false, "--dpi takes a whole number 50 to 600"},
        {{"--dpi", "+300"}, false, "--dpi takes a whole number 50 to 600"},
        {{"--dpi", " 300"}, false, "--dpi takes a whole number"},
        {{"--dpi", "300 "}, false, "--dpi takes a whole number"},
        {{"--dpi", "300.0"}, false, "--dpi takes a whole number"},
        {{"--dpi", "-300"}, false, "--dpi takes a whole number"},
        {{"--dpi", "49"}, false, "--dpi takes a whole number"},
        {{"--dpi", "601"}, false, "--dpi takes a whole number"},
        {{"--dpi", "0000000000300"}, false, "--dpi takes a whole number"},
        {{"--width", "8.5"}, true, ""},
        {{"--width", "1"}, true, ""},
        {{"--width", "8.6"}, false, "--width takes inches from 1 to 8.5, not '8.6'"},
        {{"--width", "0x8"}, false, "--width takes inches from 1 to 8.5"},
        {{"--width", "8e0"}, false, "--width takes inches from 1 to 8.5"},
        {{"--width", ".5"}, false, "--width takes inches from 1 to 8.5"},
        {{"--width", "8."}, false, "--width takes inches from 1 to 8.5"},
        {{"--width", "inf"}, false, "--width takes inches from 1 to 8.5"},
        {{"--length", "14"}, true, ""},
        {{"--length", "14.01"}, false, "--length takes inches from 1 to 14, not '14.01'"},
        {{"--length", "0.9"}, false, "--length takes inches from 1 to 14"},
        {{"--mode", "sepia"}, false, "--mode takes color or gray"},
        {{"--serial"}, false, "bad argument '--serial'"},
        {{"--frobnicate"}, false, "bad argument '--frobnicate'"},
    };
    for (const Case& c : cases) {
        // A new Options for each case, so that a value set by one cannot hide a failure in the
        // next.
        Options o;
        const ParseResult r = parse(c.args, &o);
        // Names the case in a failure message. Some rows have a single argument, so the second is
        // looked at only after the size check.
        const std::string shown = c.args[0] + (c.args.size() > 1 ? " '" + c.args[1] + "'" : "");
        EXPECT_EQ(r.code, c.accepted ? kExitDone : kExitUsage) << shown;
        if (!c.accepted) {
            // A search and not a comparison, because several rows give just the start of the
            // expected text.
            EXPECT_NE(r.problem.find(c.message), std::string::npos) << shown << ": " << r.problem;
        }
    }
}

TEST(ScancliOptions, AcceptedValuesReachTheOptions) {
    Options o;
    const ParseResult r = parse({"--dpi", "150", "--width", "4.25", "--length", "11", "--mode", "gray", "--duplex",
                                 "--serial", "S1", "--out", "x"},
                                &o);
    // Stops here on a refusal, as the values below would then say nothing.
    ASSERT_EQ(r.code, kExitDone) << r.problem;
    EXPECT_EQ(o.dpi, 150);
    EXPECT_DOUBLE_EQ(o.width, 4.25);
    EXPECT_DOUBLE_EQ(o.length, 11.0);
    EXPECT_FALSE(o.color);
    EXPECT_TRUE(o.duplex);
    EXPECT_EQ(o.serial, "S1");
    EXPECT_EQ(o.out, "x");
    // Parses into the Options already filled above; just the help flag of the result is looked at.
    EXPECT_TRUE(parse({"--help"}, &o).help);
}

TEST(ScancliErrorWords, EveryPairHasItsOwnWordsAndUnknownPairsSaySo) {
    size_t count = 0;
    const ErrorWords* table = error_table(&count);
    // Pins the size of the table, so a row added or removed there needs this number changed too.
    ASSERT_EQ(count, 17u);
    // Sets drop duplicates, so each reaches the size of the table only if no pair and no wording
    // occurs twice.
    std::set<std::pair<int, uint32_t>> pairs;
    std::set<std::string> words;
    for (size_t i = 0; i < count; ++i) {
        pairs.insert({table[i].short_code, table[i].long_code});
        words.insert(table[i].words);
        // Looks each row up by its own codes. A second row with the same pair but other words
        // would fail here as well as in the count.
        EXPECT_STREQ(error_meaning(table[i].short_code, table[i].long_code), table[i].words);
    }
    EXPECT_EQ(pairs.size(), count);
    EXPECT_EQ(words.size(), count);
    // rfind with position 0 can match only at the very start, so a result of 0 means the text
    // begins with these words. What follows the dash is left open.
    EXPECT_EQ(describe_error(103, 2013).rfind("error (103, 2013): paper jam — ", 0), 0u);
    EXPECT_EQ(describe_error(104, 2014).rfind("error (104, 2014): cover open — ", 0), 0u);
    EXPECT_EQ(describe_error(105, 2015).rfind("error (105, 2015): no paper — ", 0), 0u);
    EXPECT_EQ(describe_error(155, 2019).rfind("error (155, 2019): no device — ", 0), 0u);
    EXPECT_EQ(describe_error(150, 2000).rfind("error (150, 2000): scanner busy — ", 0), 0u);
    EXPECT_EQ(describe_error(9, 9).rfind("error (9, 9): unknown error", 0), 0u);
    // The long code alone does not decide: 2999 is shared by three faults.
    EXPECT_STRNE(error_meaning(123, 2999), error_meaning(168, 2999));
}

TEST(ScancliOutputFolder, MissingFoldersAreCreatedAndRemovedAgainWhenNothingWasWritten) {
    TempDir t;
    OutputFolder out;
    std::string problem;
    ASSERT_TRUE(out.prepare(t.path + "/a/b/c", &problem)) << problem;
    EXPECT_TRUE(fs::is_directory(t.path + "/a/b/c"));
    // The sheet number is padded to three digits, 7 becoming 007, and true selects the back.
    EXPECT_EQ(out.image_path(7, true), t.path + "/a/b/c/sheet-007-back.png");
    // prepare had to create a, b and c. All three are empty, so the removal goes up through a and
    // stops at the test's own folder, which was there before.
    out.remove_if_created_and_empty();
    EXPECT_FALSE(fs::exists(t.path + "/a"));

    // A folder that gained a file stays, and so do the folders around it.
    ASSERT_TRUE(out.prepare(t.path + "/a/b", &problem)) << problem;
    touch(t.path + "/a/b/kept.txt");
    // b now holds a file, so it is not empty, and neither is a, which holds b.
    out.remove_if_created_and_empty();
    EXPECT_TRUE(fs::exists(t.path + "/a/b/kept.txt"));

    // A folder that existed before is never removed.
    fs::create_directories(t.path + "/there");
    // The same object is prepared a third time. What it created for the earlier paths must not
    // make it treat this folder as its own.
    ASSERT_TRUE(out.prepare(t.path + "/there", &problem)) << problem;
    out.remove_if_created_and_empty();
    EXPECT_TRUE(fs::is_directory(t.path + "/there"));
}

TEST(ScancliOutputFolder, AFolderRemovedRenamedOrReplacedDuringTheScanIsNoLongerUsable) {
    TempDir t;
    const std::string dir = t.path + "/out";
    struct Case {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"removed", [&] { fs::remove_all(dir); }},
        {"renamed", [&] { fs::rename(dir, t.path + "/moved"); }},
        {"replaced by a folder of its name", [&] {
             // The hard case: after the change a writable folder exists under the expected name,
             // so a check that the path exists would pass. The folder must be recognised as a
             // different one from the one prepared.
             fs::rename(dir, t.path + "/moved");
             fs::create_directories(dir);
         }},
    };
    for (const auto& c : cases) {
        // Two of the cases move the folder to this name, so what an earlier one left is cleared
        // before the next.
        fs::remove_all(t.path + "/moved");
        OutputFolder out;
        std::string problem;
        ASSERT_TRUE(out.prepare(dir, &problem)) << problem;
        // Asked before the change too, so that the refusal afterwards can be put down to the
        // change.
        EXPECT_TRUE(out.still_usable(&problem)) << problem;
        c.change();
        EXPECT_FALSE(out.still_usable(&problem)) << c.what;
        EXPECT_NE(problem.find("it was removed or renamed during the scan"), std::string::npos) << problem;
        // The replacing case leaves a new folder here; it goes so that each case starts with the
        // folder missing. In the other two there is nothing to remove, which is no error.
        fs::remove_all(dir);
    }
}

TEST(ScancliOutputFolder, AFileInTheWayIsRefusedWithTheReason) {
    TempDir t;
    touch(t.path + "/file");
    struct Case {
        std::string out, message;
    } cases[] = {
        {t.path + "/file", "cannot use output folder " + t.path + "/file: it is a file, not a folder"},
        {t.path + "/file/sub/dir", "cannot use output folder " + t.path + "/file/sub/dir: " + t.path +
                                       "/file is a file, not a folder"},
    };
    for (const Case& c : cases) {
        OutputFolder out;
        std::string problem;
        EXPECT_FALSE(out.prepare(c.out, &problem)) << c.out;
        // The whole text is compared. In the second row the path asked for is sub/dir below the
        // file, and the message must name the file that blocks it as well as the path.
        EXPECT_EQ(problem, c.message);
    }
    EXPECT_TRUE(fs::is_regular_file(t.path + "/file"));
}

// As an ordinary user, a folder without write permission is refused, and a
// folder that cannot be created under it too. Root ignores permission bits,
// so under root the check runs in a child that drops to "nobody".
TEST(ScancliOutputFolder, AFolderWithoutWritePermissionIsRefused) {
    TempDir t;
    const std::string ro = t.path + "/ro";
    fs::create_directories(ro);
    // Read and enter, but no write: the folder can be listed, yet nothing can be created in it.
    chmod(ro.c_str(), 0555);
    // Dropping from root with setuid cannot be undone, so it happens in a child process and the
    // test process keeps its rights for cleaning up.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once the user is no longer root, setgid to another group would be
        // refused. An ordinary user skips the drop, since the permission bits already hold for it.
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
        OutputFolder a, b;
        std::string pa, pb;
        const bool refused_existing = !a.prepare(ro, &pa) && pa == "cannot write into output folder " + ro +
                                                                        ": Permission denied";
        const bool refused_new = !b.prepare(ro + "/new", &pb) &&
                                 pb == "cannot create output folder " + ro + "/new: " + ro + "/new: Permission denied";
        // The exit status carries the result to the parent. _exit skips destructors and the
        // flushing of copied output buffers; a normal return would run the child's copy of TempDir
        // against the folder the parent still uses and let the child go on as a second test run.
        _exit(refused_existing ? (refused_new ? 0 : 2) : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child ended by a signal has no exit status to read, so this is settled before the status
    // is compared.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: existing folder accepted, 2: new folder accepted, 10: no setuid";
}

TEST(ScancliOutputFolder, EarlierImagesStayAndOnlyThoseOfTheSchemeNotReplacedAreCounted) {
    TempDir t;
    // Names that count as images of the scheme: front or back, png or jpg, three digits or more.
    // The 1234 also sets the highest number, from which the run goes on.
    const std::vector<std::string> scheme = {"sheet-001-front.png", "sheet-001-back.png", "sheet-1234-front.png",
                                             "sheet-003-front.jpg", "sheet-003-back.jpg"};
    // Near misses, each off in one respect: too few digits, something added before or after,
    // another side, a capital letter, another extension. None may count.
    const std::vector<std::string> other = {"letter.txt", "sheet-01-front.png", "sheet-001-front.png.bak",
                                            "sheet-002-front.png.part", "sheet-001-side.png", "Sheet-001-front.png",
                                            "my-sheet-001-front.png", "sheet-001-front.jpeg", "sheet-001-front.tif"};
    for (const auto& n : scheme) touch(t.path + "/" + n);
    for (const auto& n : other) touch(t.path + "/" + n);
    OutputFolder out;
    std::string problem;
    ASSERT_TRUE(out.prepare(t.path, &problem)) << problem;
    EXPECT_EQ(out.earlier_images(), scheme.size());
    EXPECT_EQ(out.earlier_images_kept(), scheme.size());
    // A side written over its name is a file of its own; one rewritten in
    // place is still the earlier file.
    touch(t.path + "/new.part");
    // rename puts a different file under the earlier name, so that one of the five no longer
    // counts as kept.
    fs::rename(t.path + "/new.part", t.path + "/sheet-001-front.png");
    // Writing through the existing name changes the content but not the file's identity, so it
    // still counts as kept. A check by content or size would get this wrong.
    touch(t.path + "/sheet-001-back.png", "rewritten");
    EXPECT_EQ(out.earlier_images_kept(), scheme.size() - 1);
    // Five images less the one replaced makes 4. The highest number found is 1234, so the run's
    // sheet 1 is stored as 1235 and its names cannot meet the earlier ones.
    EXPECT_EQ(out.earlier_images_note(), "4 images in " + t.path +
                                             " are from before this run, kept as they were; this run numbered its "
                                             "sheets on from sheet-1235");
    // This run's sheets come after the highest number there.
    EXPECT_EQ(out.image_path(1, true), t.path + "/sheet-1235-back.png");
    for (const auto& n : scheme) EXPECT_TRUE(fs::exists(t.path + "/" + n)) << n;
    for (const auto& n : other) EXPECT_TRUE(fs::exists(t.path + "/" + n)) << n;

    // A folder with no earlier images gives an empty note, and its numbering starts at 001.
    OutputFolder fresh;
    ASSERT_TRUE(fresh.prepare(t.path + "/new", &problem)) << problem;
    EXPECT_EQ(fresh.earlier_images_note(), "");
    EXPECT_EQ(fresh.image_path(1, false), t.path + "/new/sheet-001-front.png");
}

// A side never takes the place of a file: not at its temporary name, and
// not at its final name when one came there during the scan.
TEST(ScancliOutputFolder, ASideReplacesNoFileThatHoldsItsNames) {
    TempDir t;
    const std::string final_path = t.path + "/sheet-001-front.png", temporary = OutputFolder::temporary_path(final_path);
    touch(temporary, "the user's");
    // Cleared first, so that the EEXIST read below must come from this call and not from an
    // earlier one.
    errno = 0;
    EXPECT_EQ(OutputFolder::open_temporary(temporary), nullptr);
    EXPECT_EQ(errno, EEXIST);
    fs::remove(temporary);
    FILE* f = OutputFolder::open_temporary(temporary);
    ASSERT_NE(f, nullptr);
    fputs("this run's", f);
    fclose(f);
    touch(final_path, "came meanwhile");
    // A plain rename would silently replace the file that arrived. place must fail instead and
    // leave the temporary file where it is, as the second attempt below still needs it.
    EXPECT_FALSE(OutputFolder::place(temporary, final_path));
    EXPECT_EQ(errno, EEXIST);
    // Reads the file back, since a refusal alone would not show that its content survived.
    std::ifstream kept(final_path);
    std::string text((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "came meanwhile");
    fs::remove(final_path);
    EXPECT_TRUE(OutputFolder::place(temporary, final_path));
    EXPECT_FALSE(fs::exists(temporary));
}

// Decodes a whole PNG with libpng's simplified reader. The format is left as the file has it, so
// gray gives one byte a pixel and colour three, and 1-bit samples are widened to 0 or 255. Returns
// false if the file cannot be opened or decoded.
bool read_png_size(const std::string& file, unsigned* w, unsigned* h, std::vector<uint8_t>* pixels) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return false;
    *w = image.width;
    *h = image.height;
    pixels->resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means rows packed without gaps, which lets callers index the result as y *
    // width * channels + x.
    const bool ok = png_image_finish_read(&image, nullptr, pixels->data(), 0, nullptr);
    png_image_free(&image);
    return ok;
}

// Builds an 8-bit colour page whose bytes can be worked out again from index and seed, so tests
// need no copy to compare with. The sum wraps at 256: with seed 2, byte 40 is 282 - 256 = 26. The
// buffer comes from the writer, so storage of written pages can come round again.
PageImage test_page(PageWriter& writer, const std::string& path, uint32_t width, uint32_t lines, uint8_t seed) {
    PageImage p;
    p.pixels = writer.take_buffer(size_t(width) * lines * 3);
    for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = uint8_t(i * 7 + seed);
    p.width = width;
    p.lines = lines;
    p.color = true;
    p.path = path;
    return p;
}

TEST(ScancliPageWriter, QueuedPagesAreWrittenWholeLosslesslyUnderTheirFinalNames) {
    TempDir t;
    // Atomic, so that the count holds even if callbacks run on other threads than the test's. It
    // is declared before the writer and so outlives it, which the reference captured by the
    // callback needs.
    std::atomic<int> reported{0};
    PageWriter writer(2, kPngFast, [&](const PageImage& p) {
        // Reported only once the final name is in place.
        EXPECT_TRUE(fs::exists(p.path));
        EXPECT_FALSE(fs::exists(OutputFolder::temporary_path(p.path)));
        ++reported;
    });
    // Each page has its own height, 40 to 45 lines, and its own seed, so pages mixed up between
    // files would show in both size and pixels.
    for (int i = 0; i < 6; ++i)
        writer.submit(test_page(writer, t.path + "/p" + std::to_string(i) + ".png", 64, 40 + i, uint8_t(i)));
    // The files are opened only after finish has returned, because submit alone does not promise
    // that a page is on disk.
    ASSERT_TRUE(writer.finish()) << writer.problem();
    EXPECT_EQ(reported.load(), 6);
    for (int i = 0; i < 6; ++i) {
        unsigned w = 0, h = 0;
        std::vector<uint8_t> pixels;
        const std::string file = t.path + "/p" + std::to_string(i) + ".png";
        ASSERT_TRUE(read_png_size(file, &w, &h, &pixels)) << file;
        EXPECT_EQ(w, 64u);
        EXPECT_EQ(h, 40u + i);
        // The size is compared first and the loop runs only while same holds, so a short or long
        // result fails without reading past the expected data.
        bool same = pixels.size() == size_t(w) * h * 3;
        for (size_t k = 0; same && k < pixels.size(); ++k) same = pixels[k] == uint8_t(k * 7 + i);
        EXPECT_TRUE(same) << file;
        EXPECT_FALSE(fs::exists(OutputFolder::temporary_path(file)));
    }
}

// A page written with its resolution carries it as PNG's pixels per metre;
// one without, none.
TEST(ScancliPageWriter, APageCarriesItsResolution) {
    TempDir t;
    // An inch is 0.0254 m, so the values are dpi / 0.0254 rounded: 300 / 0.0254 is 11811.02,
    // giving 11811. A dpi of 0 stands for no resolution, and the file must then carry none.
    const struct {
        int dpi;
        png_uint_32 ppm;
    } cases[] = {{100, 3937}, {300, 11811}, {600, 23622}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dpi);
        PageImage p;
        p.width = 4;
        p.lines = 2;
        p.color = false;
        p.dpi = c.dpi;
        // 4 pixels by 2 lines at one byte each make the 8 bytes a gray page of this size needs.
        p.pixels.assign(8, 0x80);
        p.path = t.path + "/r" + std::to_string(c.dpi) + ".png";
        std::string problem;
        ASSERT_TRUE(write_png_file(p, kPngFast, &problem)) << problem;
        FILE* f = fopen(p.path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // The full libpng interface is used here because the simplified one in read_png_size does
        // not hand out the resolution.
        png_structp read = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(read);
        // libpng reports a read error by jumping back to this point with a nonzero value, which
        // fails the assertion. It has to be set before the first call that reads, or an error
        // would abort the whole test program.
        ASSERT_FALSE(setjmp(png_jmpbuf(read)));
        png_init_io(read, f);
        png_read_info(read, info);
        png_uint_32 x = 0, y = 0;
        int unit = -1;
        // png_get_pHYs returns 0 when the file has no such entry, which is what the row with dpi 0
        // expects.
        EXPECT_EQ(png_get_pHYs(read, info, &x, &y, &unit) != 0, c.dpi > 0);
        if (c.dpi > 0) {
            EXPECT_EQ(x, c.ppm);
            EXPECT_EQ(y, c.ppm);
            EXPECT_EQ(unit, PNG_RESOLUTION_METER);
        }
        png_destroy_read_struct(&read, &info, nullptr);
        fclose(f);
    }
}

TEST(ScancliPageWriter, EveryKindOfPageDecodesToItsPixelsAtEverySetting) {
    TempDir t;
    struct Kind {
        const char* name;
        bool color;
        int bits;
        uint32_t width;
    };
    // Line art 13 pixels wide: its lines end inside a byte.
    const Kind kinds[] = {{"colour", true, 8, 37}, {"gray", false, 8, 37}, {"line art", false, 1, 13}};
    const PngCompression settings[] = {kPngFast, kPngDefault, {1, PngFilter::None, false}};
    // Goes up with each page, so the nine combinations of kind and setting each get a file of
    // their own.
    int n = 0;
    for (const Kind& k : kinds) {
        for (const PngCompression& c : settings) {
            PageImage p;
            p.width = k.width;
            p.lines = 9;
            p.color = k.color;
            p.bits = k.bits;
            p.path = t.path + "/p" + std::to_string(n++) + ".png";
            // Bytes in one line. Line art packs eight pixels to a byte and rounds up: 13 pixels
            // take (13 + 7) / 8 = 2 bytes, with 3 bits unused. Colour at 37 pixels takes 111
            // bytes, gray 37.
            const size_t stride = k.bits == 1 ? (k.width + 7) / 8 : size_t(k.width) * (k.color ? 3 : 1);
            p.pixels.resize(stride * p.lines);
            // Flat runs, steps and rows alike, as scanned paper has.
            for (size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = uint8_t((i / 5) * 37 + (i % stride < 6 ? 0 : i));
            std::string problem;
            ASSERT_TRUE(write_png_file(p, c, &problem)) << k.name << ": " << problem;
            unsigned w = 0, h = 0;
            std::vector<uint8_t> decoded;
            ASSERT_TRUE(read_png_size(p.path, &w, &h, &decoded)) << k.name;
            ASSERT_EQ(w, k.width) << k.name;
            ASSERT_EQ(h, p.lines) << k.name;
            const size_t channels = k.color ? 3 : 1;
            ASSERT_EQ(decoded.size(), size_t(w) * h * channels) << k.name;
            for (uint32_t y = 0; y < h; ++y) {
                // Goes by pixels and not by stored bytes, so the unused bits at the end of a line
                // art row are not compared.
                for (uint32_t x = 0; x < w * channels; ++x) {
                    const uint8_t* line = &p.pixels[y * stride];
                    // The leftmost pixel of line art is the highest bit of its byte. Pixel 10 is
                    // in byte 1, shifted right by 7 - 2 = 5; a set bit is expected as 255 and a
                    // clear one as 0.
                    const uint8_t want = k.bits == 1 ? ((line[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0) : line[x];
                    ASSERT_EQ(decoded[y * w * channels + x], want) << k.name << " at " << x << "," << y;
                }
            }
        }
    }
    // A page whose buffer is shorter than its size is refused, and no file
    // of either name stays.
    PageImage shortPage;
    shortPage.width = 16;
    shortPage.lines = 4;
    // One byte short of the 192 that 16 by 4 pixels take in colour. Color and bits keep their
    // defaults, and the case depends on those meaning three bytes a pixel: as 8-bit gray the page
    // would need just 64 and the buffer would be long enough.
    shortPage.pixels.resize(16 * 4 * 3 - 1);
    shortPage.path = t.path + "/short.png";
    std::string problem;
    EXPECT_FALSE(write_png_file(shortPage, kPngFast, &problem));
    EXPECT_NE(problem.find("fewer bytes"), std::string::npos) << problem;
    EXPECT_FALSE(fs::exists(shortPage.path));
    EXPECT_FALSE(fs::exists(OutputFolder::temporary_path(shortPage.path)));
}

TEST(ScancliPageWriter, AFailedWriteLeavesNeitherNameAndDropsTheRest) {
    TempDir t;
    int reported = 0;
    PageWriter writer(1, kPngFast, [&](const PageImage&) { ++reported; });
    writer.submit(test_page(writer, t.path + "/missing/p0.png", 16, 4, 0));
    // Nothing is wrong with this page itself. It must be dropped because the one before it failed,
    // whether the failure comes before or after this submit.
    writer.submit(test_page(writer, t.path + "/p1.png", 16, 4, 1));
    EXPECT_FALSE(writer.finish());
    // The message names the .part file, because the temporary name is the one opened first and the
    // folder for it does not exist.
    EXPECT_NE(writer.problem().find("cannot write " + t.path + "/missing/p0.png.part: No such file or directory"),
              std::string::npos)
        << writer.problem();
    EXPECT_EQ(reported, 0);
    EXPECT_FALSE(fs::exists(t.path + "/p1.png"));
    EXPECT_TRUE(fs::is_empty(t.path));
}

TEST(ScancliPageWriter, DrainWaitsForEveryQueuedPageAndTellsAFailure) {
    TempDir t;
    std::atomic<int> written{0};
    PageWriter writer(2, kPngFast, [&](const PageImage&) { ++written; });
    // These pages are far larger than in the other tests, 640 * 480 * 3 = 921600 bytes, so a drain
    // that returned too early would be likely to find them unfinished.
    for (int i = 0; i < 2; ++i)
        writer.submit(test_page(writer, t.path + "/p" + std::to_string(i) + ".png", 640, 480, uint8_t(i)));
    EXPECT_TRUE(writer.drain());
    // The count is read right after drain, so the callbacks too must be done by the time it
    // returns, not just the files.
    EXPECT_EQ(written.load(), 2);
    EXPECT_TRUE(fs::exists(t.path + "/p1.png"));
    // The writer stays for more, and a page that cannot be written is
    // told by the next drain.
    writer.submit(test_page(writer, t.path + "/missing/p2.png", 16, 4, 2));
    EXPECT_FALSE(writer.drain());
    EXPECT_NE(writer.problem().find("/missing/p2.png.part"), std::string::npos) << writer.problem();
    // The failure lasts: having been told by drain, it still makes finish return false.
    EXPECT_FALSE(writer.finish());
}

TEST(ScancliPageWriter, BuffersOfWrittenPagesAreReused) {
    TempDir t;
    // A null callback is allowed, for a caller that does not need to hear of written pages.
    PageWriter writer(1, kPngDefault, nullptr);
    PageImage first = test_page(writer, t.path + "/a.png", 32, 8, 0);
    // Noted before the page is handed over. Moving a vector keeps its storage, so the address
    // stays the same on the way through the writer, whereas a copy would break the comparison
    // below.
    const uint8_t* storage = first.pixels.data();
    writer.submit(std::move(first));
    ASSERT_TRUE(writer.finish());
    // After finish the spare buffer is still there to take.
    const std::vector<uint8_t> again = writer.take_buffer(32 * 8 * 3);
    EXPECT_EQ(again.data(), storage);
}

}  // namespace
