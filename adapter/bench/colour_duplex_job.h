// The job the read benchmarks scan: colour on both sides at 300 dpi over the
// feeder's whole width and 14 inches, each side ending where its sheet ends,
// one sheet per session ("Single" operating mode), as a settings request.
#pragma once

#include <string>

inline constexpr wchar_t kColourDuplexJob[] =
    L"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"ADF\" IsSet=\"true\">"
    L"<OperatingModes><Enum><Value IsCurrent=\"true\">Single</Value></Enum></OperatingModes><ImageSources><List>"
    L"<Item Name=\"ImageSource\" ID=\"Front1\" IsSet=\"true\"><Streams><List><Item Name=\"Stream\" ID=\"Color1\" "
    L"IsSet=\"true\"><Frame><Top>0</Top><Left>0</Left><Width>8500</Width><Length>14000</Length></Frame>"
    L"<Resolutions><Enum><Value IsCurrent=\"true\">300</Value></Enum></Resolutions></Item></List></Streams></Item>"
    L"<Item Name=\"ImageSource\" ID=\"Back1\" IsSet=\"true\"><Streams><List><Item Name=\"Stream\" ID=\"Color2\" "
    L"IsSet=\"true\"/></List></Streams></Item></List></ImageSources></Item></List></DocumentSources></Scanner>";

// The same job at another resolution (the scanner offers 100 to 600 dpi).
inline std::wstring ColourDuplexJob(int dpi) {
    std::wstring job = kColourDuplexJob;
    const std::wstring from = L"<Value IsCurrent=\"true\">300</Value></Enum></Resolutions>";
    const size_t at = job.find(from);
    if (at != std::wstring::npos) {
        job.replace(at, from.size(),
                    L"<Value IsCurrent=\"true\">" + std::to_wstring(dpi) + L"</Value></Enum></Resolutions>");
    }
    return job;
}
