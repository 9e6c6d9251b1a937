// The one-button application's scan of a press, as the hardware interface
// expects it: select, open, configure, then start, read and finish each image
// while the feeder has more.
#include "profile_scan.h"

#include <platform/files.h>
#include <platform/memory.h>
#include <platform/strings.h>
#include <platform/utf.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace onebutton {

namespace {

const wchar_t kModelName[] = L"Quorval Paxline 4820";

struct Session {
    IHardwareInterface* hw = nullptr;
    _TFSCANINFO info{};
    ScanResult result;

    bool command(_TFSCANCOMMAND cmd, const wchar_t* step) {
        _TFSTATUS status = TFHARDWARE_STATUS_OK;
        HRESULT hr = hw->ScanCommand(cmd, &info, &status);
        if (FAILED(hr) || TFStatusIsError(status)) return fail(FAILED(hr) ? hr : HRESULT(status), step);
        return true;
    }
    bool fail(HRESULT hr, const wchar_t* step) {
        if (result.failedStep.empty()) {
            result.hr = hr;
            result.failedStep = step;
        }
        return false;
    }
};

// Lines as the wrapper delivers them: padded to 4 bytes, colour in the
// blue-green-red order of device-independent bitmaps, black-and-white with 0
// as black. PNM wants unpadded lines, red first, and 1 as black. PNM has no
// field for the resolution: the files are written at the profile's.
bool write_image(FILE* f, const _TFSCANINFO& info, const std::vector<BYTE>& data) {
    errno = 0;
    if (info.Compression == 1) return std::fwrite(data.data(), 1, data.size(), f) == data.size();
    const LONG bits = info.PixelBits;
    const LONG width = info.WidthPixels;
    const LONG stride = info.WidthBytes;
    const LONG lines = stride > 0 ? LONG(data.size() / stride) : 0;
    const LONG rowBytes = (bits * width + 7) / 8;
    const char magic = bits == 1 ? '4' : bits == 8 ? '5' : '6';
    bool ok = std::fprintf(f, "P%c\n%d %d\n", magic, int(width), int(lines)) > 0;
    if (bits != 1) ok = ok && std::fprintf(f, "255\n") > 0;
    std::vector<BYTE> row(rowBytes);
    for (LONG y = 0; y < lines && ok; ++y) {
        const BYTE* in = data.data() + size_t(y) * stride;
        for (LONG x = 0; x < rowBytes; ++x) row[x] = bits == 1 ? BYTE(~in[x]) : in[x];
        if (bits == 24)
            for (LONG x = 0; x + 2 < rowBytes; x += 3) std::swap(row[x], row[x + 2]);
        ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    return ok;
}

const char kWhereToLook[] =
    "look for it in the output tray, or open the cover and take it out of the paper path, and scan it again";

std::string sheet_words(int sheet) { return "sheet " + std::to_string(sheet) + " of this scan"; }

// Whether `bytes` of the image under way are all of it: only an image of
// known size whose lines are all in counts (compressed data has no such
// measure).
bool whole_image(const _TFSCANINFO& info, size_t bytes) {
    if (info.Compression == 1 || info.Lines <= 0 || info.WidthBytes <= 0) return false;
    return bytes >= size_t(info.Lines) * size_t(info.WidthBytes);
}

}  // namespace

ScanProfile ReadProfile(const std::wstring& path, int function) {
    ScanProfile p;
    WCHAR section[16];
    swprintf_s(section, 16, L"F%d", function);
    WCHAR probe[8];
    const wchar_t* use =
        GetPrivateProfileStringW(section, nullptr, L"", probe, 8, path.c_str()) > 0 ? section : L"Default";
    p.dataType = LONG(GetPrivateProfileIntW(use, L"DataType", p.dataType, path.c_str()));
    p.resolution = LONG(GetPrivateProfileIntW(use, L"Resolution", p.resolution, path.c_str()));
    p.width = LONG(GetPrivateProfileIntW(use, L"Width", p.width, path.c_str()));
    p.length = LONG(GetPrivateProfileIntW(use, L"Length", p.length, path.c_str()));
    WCHAR settings[1024];
    GetPrivateProfileStringW(use, L"Settings", L"", settings, 1024, path.c_str());
    p.settings = platform::to_utf8(settings);
    if (p.resolution <= 0) p.resolution = 200;
    return p;
}

std::wstring ProfilePath(const std::wstring& friendlyName) {
    WCHAR programFiles[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, programFiles))) return {};
    return std::wstring(programFiles) + L"\\Lumeran\\Tapflow 4.0\\Profiles\\" + friendlyName + L".tf";
}

int FriendlyNumber(const std::wstring& friendlyName) {
    const std::wstring model = kModelName;
    if (_wcsicmp(friendlyName.c_str(), kModelName) == 0) return 0;
    const std::wstring prefix = model + L" #";
    if (friendlyName.size() <= prefix.size() || _wcsnicmp(friendlyName.c_str(), prefix.c_str(), prefix.size()) != 0)
        return -1;
    int number = 0;
    for (size_t i = prefix.size(); i < friendlyName.size(); ++i) {
        if (friendlyName[i] < L'0' || friendlyName[i] > L'9' || number > 100000) return -1;
        number = number * 10 + (friendlyName[i] - L'0');
    }
    return number;
}

ScanResult ScanToFiles(IHardwareInterface* hw, const std::wstring& friendlyName, const std::wstring& feed,
                       const ScanProfile& profile, PageFolder& folder,
                       const std::function<void(const std::string&)>& onImage,
                       const std::function<bool()>& stopRequested) {
    Session s;
    s.hw = hw;
    const int number = FriendlyNumber(friendlyName);
    if (number < 0) {
        s.fail(E_INVALIDARG, L"select");
        return s.result;
    }
    _TFSCANINFO* defaults = nullptr;
    HRESULT hr = hw->GetDefaults(&defaults);
    if (FAILED(hr)) {
        s.fail(hr, L"GetDefaults");
        return s.result;
    }
    s.info = *defaults;
    CoTaskMemFree(defaults);

    s.info.Value = number;
    if (!s.command(TFSCAN_SET_FRIENDLY_NUMBER, L"select")) return s.result;
    LONG installed = 0;
    hr = hw->IsInstalled(&installed);
    if (FAILED(hr) || !installed) {
        s.fail(FAILED(hr) ? hr : HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED), L"IsInstalled");
        return s.result;
    }
    if (!s.command(TFSCAN_INITIALIZE, L"initialize")) return s.result;

    const std::string feedText = platform::to_utf8(feed);
    tf4hal::TFTextAddress feedName(feedText.c_str());
    tf4hal::TFTextAddress settings(profile.settings.c_str());
    s.info.Value = feedName.Value();
    s.command(TFSCAN_CUSTOMIZE_EVENT, L"event");

    s.info.DataType = static_cast<_TFSCANMODE>(profile.dataType);
    s.info.Xresolution = s.info.Yresolution = profile.resolution;
    s.info.Window = {0, 0, profile.width * profile.resolution / 1000, profile.length * profile.resolution / 1000};
    s.info.ScanHardware = TFSCANHRDW_ADF;
    s.info.Value = settings.Value();
    LONG written = 0;
    hr = hw->Scan(TFSCAN_CONFIG, &s.info, 0, nullptr, &written);
    if (FAILED(hr)) s.fail(HRESULT(written), L"configure");

    // Paper is looked for before the job starts, so that an empty feeder
    // is told at once instead of after the wait for a sheet that never comes.
    if (SUCCEEDED(hr)) {
        _TFSTATUS paper = TFHARDWARE_STATUS_OK;
        hw->ScanCommand(TFSCAN_GETADFSTATUS, &s.info, &paper);
        if (paper == TFHARDWARE_STATUS_ADF_EMPTY) {
            s.fail(HRESULT(TFHARDWARE_STATUS_ADF_EMPTY), L"feeder");
            s.result.paperStatus = paper;
            hr = HRESULT(TFHARDWARE_STATUS_ADF_EMPTY);
        }
    }

    const bool duplex = s.info.Duplex != 0;
    bool started = false;       // the scanner was asked for a sheet
    bool transferFailed = false;
    bool writeFailed = false;
    int lastSheet = 0;          // the sheet of the last image written
    bool lastBack = false;      // and its side
    int failedSheet = 0;        // the sheet whose image could not be written
    bool failedBack = false;
    bool stoppedInImage = false;  // the stop came in the middle of an image
    std::vector<BYTE> buffer(size_t(s.info.MaxBufferSize > 0 ? s.info.MaxBufferSize : 64000));
    for (bool more = SUCCEEDED(hr); more;) {
        if (stopRequested && stopRequested()) {
            s.result.stopped = true;
            break;
        }
        started = true;
        std::vector<BYTE> image;
        hr = hw->Scan(TFSCAN_START, &s.info, LONG(buffer.size()), buffer.data(), &written);
        while (SUCCEEDED(hr) && written > 0) {
            image.insert(image.end(), buffer.begin(), buffer.begin() + written);
            // A stop reaches the scanner in the middle of an image, before
            // it feeds the sheets after this one; an image that is already
            // whole is still written.
            if (stopRequested && stopRequested() && !whole_image(s.info, image.size())) {
                s.result.stopped = true;
                stoppedInImage = true;
                break;
            }
            hr = hw->Scan(TFSCAN_SCAN, &s.info, LONG(buffer.size()), buffer.data(), &written);
        }
        if (stoppedInImage) break;
        if (FAILED(hr)) s.fail(hr, L"transfer");
        LONG none = 0;
        const HRESULT finish = hw->Scan(TFSCAN_FINISH, &s.info, 0, nullptr, &none);
        if (FAILED(hr)) {
            transferFailed = true;
            break;
        }
        // A finish that fails (the next sheet jammed as the scanner went on)
        // still leaves this image whole: it is written before the job ends.
        if (FAILED(finish)) {
            s.fail(finish, L"finish");
            transferFailed = true;
        }
        const bool back = s.info.ActiveSide != 0;
        const char* extension = s.info.Compression == 1 ? "jpg"
                                : s.info.PixelBits == 1 ? "pbm"
                                : s.info.PixelBits == 8 ? "pgm"
                                                        : "ppm";
        std::string path, problem;
        if (!folder.Write(int(s.info.PagesScanned), back, extension,
                          [&](FILE* f) { return write_image(f, s.info, image); }, &path, &problem)) {
            s.fail(HRESULT_FROM_WIN32(ERROR_WRITE_FAULT), L"write");
            s.result.writeProblem = problem;
            writeFailed = true;
            failedSheet = int(s.info.PagesScanned);
            failedBack = back;
            break;
        }
        lastSheet = int(s.info.PagesScanned);
        lastBack = back;
        ++s.result.images;
        onImage(path);
        if (transferFailed) break;
        _TFSTATUS adf = TFHARDWARE_STATUS_OK;
        hw->ScanCommand(TFSCAN_GETADFSTATUS, &s.info, &adf);
        more = adf == TFHARDWARE_STATUS_ADF_PAGE;
    }
    const bool failed = !s.result.failedStep.empty();
    // Whether the scanner holds images it has read and not handed over.
    bool pending = false;
    if (started && (failed || s.result.stopped) && !stoppedInImage) {
        _TFSTATUS paper = TFHARDWARE_STATUS_OK;
        hw->ScanCommand(TFSCAN_GETADFSTATUS, &s.info, &paper);
        pending = paper == TFHARDWARE_STATUS_ADF_PAGE;
        if (failed) s.result.paperStatus = paper;
    }
    // Every sheet the job fed and did not write is named, with where it is.
    std::vector<std::string>& named = s.result.sheetsNotWritten;
    // After the last sheet it handed over, the scanner may have begun to
    // feed the next one by the time it is stopped.
    auto fedAfter = [&](int sheet, bool back) {
        // The image still to come is the same sheet's back, or another sheet.
        if (pending && !(duplex && !back)) {
            named.push_back(sheet_words(sheet + 1) + " was fed and is not written: " + kWhereToLook);
            ++sheet;
        }
        // The scanner can run more than one sheet ahead of the images the
        // source has handed over, so the words cover every sheet after it.
        named.push_back(sheet_words(sheet + 1) + " may have been fed before the scan stopped, and so may the sheets "
                        "after it; each that is no longer in the tray is not written: " + kWhereToLook);
    };
    if (writeFailed) {
        named.push_back(sheet_words(failedSheet) + " went through the scanner, but " +
                        (!duplex ? "its image is" : failedBack ? "its back is" : "its front and back are") +
                        " not written: take it from the output tray and scan it again");
        fedAfter(failedSheet, failedBack);
    } else if (stoppedInImage && !(duplex && lastSheet > 0 && !lastBack)) {
        // The image given up was the next sheet's (the back of the last
        // sheet written is named below, as for a stop between images).
        named.push_back(sheet_words(lastSheet + 1) + " was being scanned when the scan stopped and is not written: " +
                        kWhereToLook);
        fedAfter(lastSheet + 1, true);
    } else if (s.result.stopped && lastSheet > 0) {
        if (duplex && !lastBack)
            named.push_back(sheet_words(lastSheet) + " went through the scanner, but its back is not written: "
                            "take it from the output tray and scan it again");
        fedAfter(lastSheet, lastBack);
    } else if (transferFailed) {
        // The sheet under way: the one after the last written, or the back
        // of the last one.
        const int sheet = duplex && lastSheet > 0 && !lastBack ? lastSheet : lastSheet + 1;
        const unsigned code = unsigned(s.result.hr);
        const bool neverFed = lastSheet == 0 && (code == TFHARDWARE_STATUS_ADF_EMPTY ||
                                                 code == TFHARDWARE_STATUS_NODOCPRESENT);
        if (!neverFed)
            named.push_back(sheet_words(sheet) + " may have been fed and is not written: if it is not in the tray, " +
                            kWhereToLook);
        // A sheet that failed as the scanner went on from a written one may
        // have had the next one fed up behind it.
        if (!neverFed && s.result.failedStep == L"finish")
            named.push_back(sheet_words(sheet + 1) + " may have been fed and is not written: if it is not in the " +
                            "tray, " + kWhereToLook);
    }
    // A job that ends early stops the scanner before the source is closed.
    if (started && (failed || s.result.stopped)) {
        _TFSTATUS cancelled = TFHARDWARE_STATUS_OK;
        hw->ScanCommand(TFSCAN_CANCELSCAN, &s.info, &cancelled);
    }
    if (failed && !started && s.result.failedStep != L"select" && s.result.failedStep != L"GetDefaults" &&
        s.result.failedStep != L"feeder") {
        _TFSTATUS paper = TFHARDWARE_STATUS_OK;
        hw->ScanCommand(TFSCAN_GETADFSTATUS, &s.info, &paper);
        s.result.paperStatus = paper;
    }
    _TFSTATUS closed = TFHARDWARE_STATUS_OK;
    hw->ScanCommand(TFSCAN_UNINITIALIZE, &s.info, &closed);
    return s.result;
}

}  // namespace onebutton
