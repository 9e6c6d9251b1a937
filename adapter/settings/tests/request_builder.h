// Builds settings requests for the tests: one document source with one image
// source and stream set, and whatever else a case adds.
#pragma once
#include <string>

namespace settings_test {

struct StreamChoice {
    std::wstring source = L"ADF";          // document source ID
    std::wstring image = L"Front1";        // image source ID
    std::wstring stream = L"Mono1";        // stream ID
    std::wstring resolution = L"200";
    std::wstring frame = L"<Top>0</Top><Left>0</Left><Width>8500</Width><Length>11000</Length>";
    std::wstring streamExtra;              // more settings inside the stream
    std::wstring imageExtra;               // more items of the image source list
    std::wstring sourceExtra;              // more settings inside the document source
    std::wstring backImage;                // a second image source ID set with backStream
    std::wstring backStream;
};

inline std::wstring Enum(const std::wstring& name, const std::wstring& value) {
    return L"<" + name + L"><Enum><Value IsCurrent=\"true\">" + value + L"</Value></Enum></" + name + L">";
}

inline std::wstring RangeOf(const std::wstring& name, const std::wstring& value) {
    return L"<" + name + L"><Range><Value>" + value + L"</Value></Range></" + name + L">";
}

inline std::wstring BuildRequest(const StreamChoice& c) {
    std::wstring streams = L"<Streams><List><Item Name=\"Stream\" ID=\"" + c.stream + L"\" IsSet=\"true\"><Frame>" +
                           c.frame + L"</Frame>" + Enum(L"Resolutions", c.resolution) + c.streamExtra +
                           L"</Item></List></Streams>";
    std::wstring images = L"<Item Name=\"ImageSource\" ID=\"" + c.image + L"\" IsSet=\"true\">" + streams + L"</Item>";
    if (!c.backImage.empty()) {
        images += L"<Item Name=\"ImageSource\" ID=\"" + c.backImage + L"\" IsSet=\"true\">";
        if (!c.backStream.empty()) {
            images += L"<Streams><List><Item Name=\"Stream\" ID=\"" + c.backStream +
                      L"\" IsSet=\"true\"/></List></Streams>";
        }
        images += L"</Item>";
    }
    return L"<Scanner><DocumentSources><List><Item Name=\"DocumentSource\" ID=\"" + c.source +
           L"\" IsSet=\"true\">" + c.sourceExtra + L"<ImageSources><List>" + images + c.imageExtra +
           L"</List></ImageSources></Item></List></DocumentSources></Scanner>";
}

}  // namespace settings_test
