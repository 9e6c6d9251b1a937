// adapterctl on a machine made with the machine tool: the device list, a
// duplex colour job read into PNG files with each read's metadata beside
// them, long sheets last in the tray, a settings file the adapter refuses,
// the adapter's own version when it is loaded from where it is installed,
// and a machine without a scanner.
#include "daemon_child.h"
#include "request_builder.h"
#include "test_time.h"
#include "tool_runner.h"

#include <platform/devicebus.h>
#include <platform/utf.h>
#include <shared/xmlstore.h>

#include <png.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <map>

namespace {

// A PNG file as RGB, and whether the file itself is in colour.
struct Png {
    unsigned width = 0, height = 0;
    bool colour = false;
    std::vector<unsigned char> rgb;
    // The mean of one channel over a square of the given side, in pixels.
    double Mean(unsigned x0, unsigned y0, unsigned side, unsigned channel) const {
        double sum = 0;
        for (unsigned y = y0; y < y0 + side; ++y)
            for (unsigned x = x0; x < x0 + side; ++x) sum += rgb[(size_t(y) * width + x) * 3 + channel];
        return sum / (double(side) * side);
    }
};

bool ReadPng(const std::string& path, Png* png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    png->width = image.width;
    png->height = image.height;
    png->colour = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
    image.format = PNG_FORMAT_RGB;
    png->rgb.resize(PNG_IMAGE_SIZE(image));
    const bool read = png_image_finish_read(&image, nullptr, png->rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return read;
}

// The values of one metadata document.
struct Metadata {
    std::map<std::wstring, std::wstring> address;
    long length = -1;
    long width = -1;
};

bool ReadMetadata(const std::string& path, Metadata* m) {
    MSXML6StoreSTL store;
    if (!store.LoadXML(platform::from_utf8(simtest::slurp(path)).c_str())) return false;
    for (const wchar_t* field : {L"Page", L"Side", L"ScanMode", L"ImageSource", L"Stream", L"LineOffset",
                                 L"NumberOfLines"}) {
        std::wstring value;
        if (!store.MoveToRoot() || !store.GetValue((std::wstring(L"/Result/Address/") + field).c_str(), value))
            return false;
        m->address[field] = value;
    }
    m->length = store.GetValueInt(L"/Result/ImageDimensions/Length", -1);
    m->width = store.GetValueInt(L"/Result/ImageDimensions/Width", -1);
    return true;
}

class AdapterctlTest : public MachineToolTest {
protected:
    void SetUp() override {
        MachineToolTest::SetUp();
        const ToolResult init = run({"init"});
        ASSERT_EQ(init.code, 0) << init.err;
    }
    // The multi-scanner service takes the scanners that are attached when it
    // starts, so scanners are attached before the deliverables go in.
    void Install() {
        const ToolResult installed = run({"install", "--build", BUILD_BIN_DIR});
        machine_started_ = true;
        ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
    }
    void Attach(const std::string& serial, const std::string& sheets = "chart") {
        const ToolResult attached = run({"attach-scanner", "--serial", serial, "--sheets", sheets});
        ASSERT_EQ(attached.code, 0) << attached.err;
        attached_.push_back(serial);
    }
    // With a limit, a run that outlasts it is killed and answers code -2.
    simtest::Run Adapterctl(const std::vector<std::string>& args, int limit_s = 0) {
        const std::string out = root() + "/adapterctl.out", err = root() + "/adapterctl.err";
        simtest::Run r;
        const pid_t pid = simtest::spawn_program(ADAPTERCTL_PROGRAM, args, out, err);
        if (pid < 0) return r;
        r.code = limit_s ? WaitWithin(pid, limit_s * testsupport::TestTimeScale()) : simtest::wait_exit(pid);
        r.out = simtest::slurp(out);
        r.err = simtest::slurp(err);
        return r;
    }
    static int WaitWithin(pid_t pid, int limit_s) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(limit_s);
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                kill(pid, SIGKILL);
                simtest::wait_exit(pid);
                return -2;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string WriteSettings(const std::string& name, const std::wstring& request) {
        const std::string path = root() + "/" + name;
        write_file(path, platform::to_utf8(request));
        return path;
    }
};

TEST_F(AdapterctlTest, ListsTheScannerAndReadsADuplexColourJobIntoImagesWithTheirMetadata) {
    Attach("ADCTL01");
    Install();
    const simtest::Run listed = Adapterctl({"list"});
    ASSERT_EQ(listed.code, 0) << listed.err;
    EXPECT_EQ(listed.out, "0\t" + platform::to_utf8(platform::usb_interface_path(0x0F3C, 0x0A21, L"ADCTL01")) + "\n");

    // Colour on both sides of the letter chart at 200 dpi.
    settings_test::StreamChoice duplex;
    duplex.stream = L"Color1";
    duplex.backImage = L"Back1";
    duplex.backStream = L"Color2";
    const std::string settings = WriteSettings("duplex.xml", settings_test::BuildRequest(duplex));
    const std::string folder = root() + "/job";
    const simtest::Run job = Adapterctl({"set-settings", settings, "read-job", folder});
    ASSERT_EQ(job.code, 0) << job.out << job.err;
    EXPECT_NE(job.out.find("set-settings: 0 (0x0, LLD_ERR_NONE): No Error"), std::string::npos) << job.out;

    const unsigned width = 1700, height = 2200;
    std::vector<std::string> images;
    std::map<std::string, std::vector<std::string>> reads;  // side stem -> its metadata files, in order
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".png") images.push_back(name);
        const size_t read = name.find("-read-");
        if (read != std::string::npos) reads[name.substr(0, read)].push_back(name);
    }
    std::sort(images.begin(), images.end());
    ASSERT_EQ(images, (std::vector<std::string>{"page-001-back.png", "page-001-front.png"})) << job.out;
    ASSERT_EQ(reads.size(), 2u);
    for (const auto& [stem, files] : reads) {
        SCOPED_TRACE(stem);
        Png png;
        ASSERT_TRUE(ReadPng(folder + "/" + stem + ".png", &png));
        EXPECT_EQ(png.width, width);
        EXPECT_EQ(png.height, height);
        EXPECT_TRUE(png.colour);
        // The chart's front has its red patch an inch from the left and two
        // from the top, half an inch square; its back has none.
        const bool back = stem == "page-001-back";
        const double red = png.Mean(225, 425, 50, 0), green = png.Mean(225, 425, 50, 1);
        if (back) {
            EXPECT_GT(green, 200) << "paper where the front has its red patch";
        } else {
            EXPECT_GT(red, 200);
            EXPECT_LT(green, 80) << "red, not blue: the channels are in their order";
        }
        std::vector<std::string> ordered = files;
        std::sort(ordered.begin(), ordered.end());
        long lines = 0;
        for (size_t i = 0; i < ordered.size(); ++i) {
            SCOPED_TRACE(ordered[i]);
            Metadata m;
            ASSERT_TRUE(ReadMetadata(folder + "/" + ordered[i], &m));
            EXPECT_EQ(m.address[L"Page"], L"1");
            EXPECT_EQ(m.address[L"Side"], back ? L"Back" : L"Front");
            EXPECT_EQ(m.address[L"ImageSource"], back ? L"Back1" : L"Front1");
            EXPECT_EQ(m.address[L"Stream"], back ? L"Color2" : L"Color1");
            EXPECT_EQ(m.address[L"ScanMode"], L"Duplex");
            EXPECT_EQ(m.address[L"LineOffset"], std::to_wstring(lines));
            EXPECT_EQ(m.width, long(width));
            lines += std::stol(m.address[L"NumberOfLines"]);
            EXPECT_EQ(m.length, i + 1 == ordered.size() ? long(height) : 0) << "the side's length comes with its end";
        }
        EXPECT_EQ(lines, long(height));
    }
}

// A sheet that fills the frame, last in the tray, ends its job as soon as
// it is read (it once held the job 5 minutes and then failed it), simplex
// and duplex, up to the longest document the scanner takes.
TEST_F(AdapterctlTest, ALongSheetLastInTheTrayIsReadAndEndsTheJob) {
    struct Row {
        const char* serial;
        const char* sheet;
        int length;  // thousandths of an inch
        bool duplex;
    };
    const Row rows[] = {{"ADCTL03", "chart:legal", 14000, false},
                        {"ADCTL04", "long:14.5in", 14500, true},
                        {"ADCTL05", "long:36in", 36000, true}};
    for (const Row& row : rows) Attach(row.serial, row.sheet);
    Install();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sheet);
        settings_test::StreamChoice choice;
        choice.stream = L"Gray1";
        choice.resolution = L"100";
        choice.frame = L"<Top>0</Top><Left>0</Left><Width>8500</Width><Length>" + std::to_wstring(row.length) +
                       L"</Length>";
        if (row.duplex) {
            choice.backImage = L"Back1";
            choice.backStream = L"Gray2";
        }
        const std::string settings = WriteSettings("long.xml", settings_test::BuildRequest(choice));
        const std::string folder = root() + "/" + row.serial;
        const std::string device = platform::to_utf8(platform::usb_interface_path(0x0F3C, 0x0A21,
                                                                                    platform::from_utf8(row.serial)));
        const simtest::Run job = Adapterctl({"--device", device, "set-settings", settings, "read-job", folder}, 30);
        ASSERT_NE(job.code, -2) << "the job did not end within 30 s: " << job.out << job.err;
        ASSERT_EQ(job.code, 0) << job.out << job.err;
        std::vector<std::string> images;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".png") images.push_back(entry.path().filename().string());
        EXPECT_EQ(images.size(), row.duplex ? 2u : 1u) << job.out;
        Png png;
        ASSERT_TRUE(ReadPng(folder + "/page-001-front.png", &png));
        EXPECT_EQ(png.height, unsigned(row.length / 10)) << "the whole frame at 100 dpi";
    }
}

// The longest line the adapter delivers, colour at 600 dpi across the
// widest frame the feeder takes, fits in the job's first read, short as
// that read is kept for a stop's sake: the side comes whole.
TEST_F(AdapterctlTest, AColourSideAt600DpiAcrossTheWidestFrameIsReadWhole) {
    Attach("ADCTL06", "chart:8.5x1in");
    Install();
    settings_test::StreamChoice choice;
    choice.stream = L"Color1";
    choice.resolution = L"600";
    choice.frame = L"<Top>0</Top><Left>0</Left><Width>8500</Width><Length>1000</Length>";
    const std::string settings = WriteSettings("wide.xml", settings_test::BuildRequest(choice));
    const std::string folder = root() + "/wide";
    const simtest::Run job = Adapterctl({"set-settings", settings, "read-job", folder}, 60);
    ASSERT_EQ(job.code, 0) << job.out << job.err;
    Metadata first;
    ASSERT_TRUE(ReadMetadata(folder + "/page-001-front-read-001.xml", &first));
    EXPECT_EQ(first.width, 5100) << "the widest frame, at 600 dpi";
    EXPECT_NE(first.address[L"NumberOfLines"], L"0");
    Png png;
    ASSERT_TRUE(ReadPng(folder + "/page-001-front.png", &png));
    EXPECT_EQ(png.width, 5100u);
    EXPECT_GE(png.height, 600u) << "the inch of paper, whole: " << job.out;
}

// With overscan on for the length, a sheet is read whole up to the longest
// document the feeder takes: a 20 in sheet at a length of 20 in once stopped
// as a jam at 14 in, and a legal sheet lost the last of its length.
TEST_F(AdapterctlTest, WithOverscanOnASheetIsReadWholeUpToTheLongestDocument) {
    struct Row {
        const char* serial;
        const char* sheet;
        int length;  // thousandths of an inch
    };
    const Row rows[] = {{"ADCTL07", "long:20in", 20000}, {"ADCTL08", "chart:legal", 14000}};
    for (const Row& row : rows) Attach(row.serial, row.sheet);
    Install();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sheet);
        settings_test::StreamChoice choice;
        choice.stream = L"Gray1";
        choice.resolution = L"100";
        choice.frame = L"<Top>0</Top><Left>0</Left><Width>8500</Width><Length OverScan=\"On\">" +
                       std::to_wstring(row.length) + L"</Length>";
        const std::string settings = WriteSettings("overscan.xml", settings_test::BuildRequest(choice));
        const std::string folder = root() + "/" + row.serial;
        const std::string device = platform::to_utf8(platform::usb_interface_path(0x0F3C, 0x0A21,
                                                                                    platform::from_utf8(row.serial)));
        const simtest::Run job = Adapterctl({"--device", device, "set-settings", settings, "read-job", folder}, 60);
        ASSERT_NE(job.code, -2) << "the job did not end within 60 s: " << job.out << job.err;
        ASSERT_EQ(job.code, 0) << job.out << job.err;
        EXPECT_NE(job.out.find("set-settings: 0 (0x0, LLD_ERR_NONE): No Error"), std::string::npos) << job.out;
        Png png;
        ASSERT_TRUE(ReadPng(folder + "/page-001-front.png", &png)) << job.out;
        EXPECT_GE(png.height, unsigned(row.length / 10)) << "the whole sheet at 100 dpi";
        EXPECT_LE(png.height, unsigned(row.length / 10 + 180 * 100 / 600)) << "and at most its bottom overscan";
    }
}

TEST_F(AdapterctlTest, ARefusedSettingsFileGivesTheAdaptersCodeAndLeavesTheSettingsAsTheyWere) {
    Attach("ADCTL02");
    Install();
    struct Refusal {
        const char* name;
        std::wstring request;
        std::string words;
    };
    settings_test::StreamChoice unknown;
    unknown.stream = L"Color7";
    const Refusal refusals[] = {
        {"no XML at all", L"<Scanner><DocumentSources>",
         "32772 (0x8004, LLD_ERR_INVALID_XML): An invalid XML string has been passed to the LLD."},
        {"a stream the scanner lacks", settings_test::BuildRequest(unknown),
         "32772 (0x8004, LLD_ERR_INVALID_XML): An invalid XML string has been passed to the LLD."},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        const std::string bad = WriteSettings("bad.xml", r.request);
        const simtest::Run run =
            Adapterctl({"--keep-going", "current-settings", "set-settings", bad, "current-settings"});
        EXPECT_EQ(run.code, 1) << run.out << run.err;
        EXPECT_NE(run.err.find("adapterctl: set-settings " + bad + ": refused: the adapter answered " + r.words),
                  std::string::npos)
            << run.err;
        // Out: the current settings, the result document, the current settings.
        const std::string result = "<Result><ErrorCode>32772</ErrorCode>";
        const size_t at = run.out.find("\n" + result);
        ASSERT_NE(at, std::string::npos) << run.out;
        const size_t after = run.out.find('\n', at + 1);
        ASSERT_NE(after, std::string::npos);
        const std::string before = run.out.substr(0, at + 1);
        EXPECT_EQ(before.rfind("<Scanner", 0), 0u) << before;
        EXPECT_EQ(run.out.substr(after + 1), before) << "the refused file changed the current settings";
    }
}

// A host of its own that finds the adapter where it is installed, with no
// copy beside the host: the adapter must find its own file through the
// maker's common files to tell its version.
TEST_F(AdapterctlTest, TheInstalledAdapterTellsItsOwnVersionInAnyHost) {
    Attach("ADCTL02");
    Install();
    const std::string host = root() + "/host";
    std::filesystem::create_directories(host);
    std::filesystem::copy_file(ADAPTERCTL_PROGRAM, host + "/adapterctl");
    const std::string out = root() + "/host.out", err = root() + "/host.err";
    const pid_t pid = simtest::spawn_program(
        host + "/adapterctl",
        {"--adapter", "C:\\Program Files\\Common Files\\Lumeran\\PX4820Ad.dll", "info", "supported-settings"}, out,
        err);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(simtest::wait_exit(pid), 0) << simtest::slurp(err);
    const std::string documents = simtest::slurp(out);
    const std::string version = ADAPTER_FILE_VERSION;
    EXPECT_NE(documents.find("<DriverVersion><![CDATA[" + version + "]]></DriverVersion>"), std::string::npos)
        << documents;
    EXPECT_NE(documents.find("<DriverVersion>" + version + "</DriverVersion>"), std::string::npos) << documents;
    EXPECT_EQ(documents.find("X, X, X, X</DriverVersion>"), std::string::npos) << documents;
    EXPECT_EQ(documents.find("X, X, X, X]]></DriverVersion>"), std::string::npos) << documents;
}

TEST_F(AdapterctlTest, WithoutAScannerTheListSaysSoAndDeviceCommandsFailClearly) {
    Install();
    const simtest::Run listed = Adapterctl({"list"});
    EXPECT_EQ(listed.code, 0) << listed.err;
    EXPECT_EQ(listed.out, "no scanner is attached\n");

    const simtest::Run status = Adapterctl({"status"});
    EXPECT_EQ(status.code, 1);
    EXPECT_EQ(status.err, "adapterctl: status: no scanner is attached (the adapter's device list is empty)\n");

    // A named scanner that is not there: the adapter's own answer.
    const std::string path = platform::to_utf8(platform::usb_interface_path(0x0F3C, 0x0A21, L"ADCTL09"));
    const simtest::Run named = Adapterctl({"--device", path, "current-settings"});
    EXPECT_EQ(named.code, 1);
    EXPECT_EQ(named.err, "adapterctl: current-settings: cannot open " + path +
                             ": the adapter answered 32768 (0x8000, LLD_ERR_CONNECT_FAILED): Cannot connect to the "
                             "scanner. (no scanner of that path is in the adapter's device list)\n");

    EXPECT_EQ(Adapterctl({"--help"}).code, 0);
    const simtest::Run wrong = Adapterctl({"read-job"});
    EXPECT_EQ(wrong.code, 2);
    EXPECT_EQ(wrong.err, "adapterctl: read-job needs a folder (adapterctl --help shows the options)\n");
}

}  // namespace
