// Reading the converter's settings into one record per stream, choosing the
// record for a band, and adjusting the settings the converter reports
// upstream.
#include <rastercvrt/converter_config.h>

#include <rastercvrt/capability_document.h>
#include <rastercvrt/tone_curve.h>

#include <module_utils/string_to_double.h>

#include <algorithm>

namespace rastercvrt {

// Turns the converter's XML settings into ConverterConfig records, then uses them to choose the
// record for a band and to rewrite the settings reported upstream. ParseConfiguration files the
// records under keys joined from document source, image source and stream IDs, with "_" as the
// general entry. GetConfig rebuilds such a key from a band's address and AdjustUpstreamSettings
// from the selected items, so the spelling of the key has to agree in all three. The helpers share
// one cursor inside each XML store, and relative paths depend on where it stands, which is why
// StorePosition objects bracket nearly every move.
const std::vector<uint8_t>& IdentityRow();

namespace {

// XPath compares strings case-sensitively, so this has to match the ModuleID attribute letter for
// letter.
const std::wstring kConverterID = L"C9B8BFF9-AD1C-49D6-8D28-3FB5587EEDF1";
// A predicate to append to an element step, as in "*" + kMarked. It is built from kConverterID,
// which therefore has to be defined above it in this file.
const std::wstring kMarked = L"[@ModuleID='" + kConverterID + L"']";

template <class... Args>
void Info(CLogMethods* log, const wchar_t* format, Args... args) {
    if (log) log->Log(LEC_INFO, false, L"Configure", format, args...);
}
template <class... Args>
void Warn(CLogMethods* log, const wchar_t* format, Args... args) {
    if (log) log->Log(LEC_WARNING, false, L"Configure", format, args...);
}

// A missing node and an empty one both give an empty string, so callers comparing with "On" read a
// missing setting as off.
std::wstring Text(MSXML6StoreSTL& store, const std::wstring& xpath) {
    std::wstring text;
    if (!store.GetValue(xpath.c_str(), text)) text.clear();
    return text;
}

// Unlike Text, this tells a missing attribute from an empty one through present, which the gender
// and pixel type lookups depend on.
std::wstring AttributeText(MSXML6StoreSTL& store, const wchar_t* name, bool& present) {
    std::wstring text;
    present = store.GetAttribute(name, text);
    return text;
}

// "first" -> 0, "second" -> 1, anything else -> fallback.
int32_t Choice(const std::wstring& text, const wchar_t* first, const wchar_t* second, int32_t fallback) {
    if (text == first) return 0;
    if (text == second) return 1;
    return fallback;
}

// Expects the cursor on the Restrictions element, whose attributes describe the whole document.
// They become one record under "_", the entry GetConfig starts from; a setting that is missing or
// not recognised is mostly held as -1.
void ParseOriginalStyle(MSXML6StoreSTL& store, ConfigurationMap& map, ConfigurationFlags& flags, CLogMethods* log) {
    Info(log, L"Parsing original style configuration");
    bool present = false;
    ConverterConfig record;
    flags.NeverInPlace = AttributeText(store, L"NeverInplace", present) == L"True";
    flags.UseEmptyBands = AttributeText(store, L"EmptyBands", present) == L"True";
    record.Alignment = store.GetAttributeInt(L"Alignment", -1);
    std::wstring gender = AttributeText(store, L"PixelGender", present);
    // ColorGender is read only when PixelGender is absent altogether. A PixelGender that is
    // present but unrecognised gives -1 without trying the other name.
    if (!present) gender = AttributeText(store, L"ColorGender", present);
    record.PixelGender = Choice(gender, L"BlackIsZero", L"WhiteIsZero", -1);
    record.PixelOrder = Choice(AttributeText(store, L"PixelOrder", present), L"LeftRight", L"RightLeft", -1);
    record.BitOrder = Choice(AttributeText(store, L"BitOrder", present), L"MSBFirst", L"LSBFirst", -1);
    const std::wstring pixels = AttributeText(store, L"PixelType", present);
    // Absent gives -1, RGB 0, BGR 1, and any other text 2, the value ReadFormat uses for
    // SingleChannel.
    record.PixelType = !present ? -1 : pixels == L"RGB" ? 0 : pixels == L"BGR" ? 1 : 2;
    record.LineOrder = Choice(AttributeText(store, L"LineOrder", present), L"TopDown", L"BottomUp", -1);
    // The kept flags cover all streams together: one record that sets a value clears the flag, and
    // nothing later in the parse sets it again.
    if (record.Alignment != -1) flags.AlignmentKept = false;
    if (record.LineOrder != -1) flags.LineOrderKept = false;
    map[L"_"] = record;
}

// The path starts at /Scanner, so the answer does not depend on the cursor. The setting must carry
// the converter's mark and its current value must be exactly "On"; otherwise the result is false.
bool Current(MSXML6StoreSTL& store, const wchar_t* setting) {
    return Text(store, std::wstring(L"/Scanner/") + setting + kMarked + L"/Enum/Value[@IsCurrent='true']") == L"On";
}

// The Format children the converter marked, examined by name.
void ReadFormat(MSXML6StoreSTL& store, ConverterConfig& record, CLogMethods* log) {
    StorePosition keep(store);
    // The path is relative, so the cursor has to be on a Format. With no marked children the
    // record keeps its defaults.
    if (!store.Select((L"*" + kMarked).c_str())) return;
    do {
        std::wstring name;
        store.GetNodeName(name);
        Info(log, L"  examining Format/%s", name.c_str());
        const std::wstring current = Text(store, L"Enum/Value[@IsCurrent='true']");
        if (name == L"Alignments") {
            // Alignments holds a number rather than a list of named values, so it is read from
            // Range/Value; without one, -1 keeps the source alignment.
            record.Alignment = store.GetValueInt(L"Range/Value", -1);
        } else if (name == L"PixelGenders") {
            // Passing the field itself as the fallback leaves it as it was when the current value
            // is missing or unknown.
            record.PixelGender = Choice(current, L"BlackIsZero", L"WhiteIsZero", record.PixelGender);
        } else if (name == L"PixelOrders") {
            record.PixelOrder = Choice(current, L"LeftRight", L"RightLeft", record.PixelOrder);
        } else if (name == L"BitOrders") {
            record.BitOrder = Choice(current, L"MSBFirst", L"LSBFirst", record.BitOrder);
        } else if (name == L"Pixels") {
            // Choice knows only two names, so the third pixel type is tested before it is called.
            record.PixelType = current == L"SingleChannel" ? 2 : Choice(current, L"RGB", L"BGR", record.PixelType);
        } else if (name == L"LineOrders") {
            record.LineOrder = Choice(current, L"TopDown", L"BottomUp", record.LineOrder);
        }
    } while (store.MoveToNextSelected());
}

// Brightness, contrast, gamma correction, levels and the Gamma element under
// the Format's ImageQuality, folded into the record's table.
void ReadTone(MSXML6StoreSTL& store, ConverterConfig& record, bool original, CLogMethods* log) {
    StorePosition keep(store);
    // ImageQuality is a sibling of Format, hence the step up. In the original style every child
    // counts; otherwise only those marked for the converter do.
    const std::wstring children = original ? L"../ImageQuality/*" : L"../ImageQuality/*" + kMarked;
    // The full 8-bit range, used when the document gives no levels.
    int white = 255, black = 0;
    XmlStoreContext* gamma = nullptr;
    if (store.Select(children.c_str())) do {
            std::wstring name;
            store.GetNodeName(name);
            Info(log, L"  examining ImageQuality/%s", name.c_str());
            if (name == L"Brightness") {
                record.Brightness = store.GetValueInt(L"Range/Value", 128);
            } else if (name == L"Contrast") {
                record.Contrast = store.GetValueInt(L"Range/Value", 128);
            } else if (name == L"GammaCorrection") {
                std::wstring text;
                // The text is converted only when the node exists, so a missing value leaves the
                // record's own default gamma in place.
                if (store.GetValue(L"Range/Value", text)) record.Gamma = StringToDouble(text.c_str());
            } else if (name == L"WhiteLevel") {
                white = store.GetValueInt(L"Range/Value", 255);
            } else if (name == L"BlackLevel") {
                black = store.GetValueInt(L"Range/Value", 0);
            } else if (name == L"Gamma") {
                // With several Gamma elements the last one wins, and the context saved for the
                // earlier one is freed first so that it does not leak.
                if (gamma) store.FreeContext(gamma);
                // The position is only remembered here, because brightness, contrast or levels may
                // follow Gamma in the document and the table needs all of them.
                gamma = store.SaveContext();
            }
        } while (store.MoveToNextSelected());
    // Without a Gamma element no table is built, though any brightness, contrast and gamma read
    // above stay in the record.
    if (!gamma) return;
    // BuildGammaTable is handed the store itself, so the cursor goes back to the Gamma element
    // first. The saved context has then done its work and is released.
    store.RestoreContext(gamma);
    store.FreeContext(gamma);
    // Brightness and contrast are cut to their low byte: 128 stays 128, while 256 would become 0.
    record.GammaTable = BuildGammaTable(store, static_cast<uint8_t>(record.Brightness & 0xFF),
                                        static_cast<uint8_t>(record.Contrast & 0xFF), record.Gamma, white, black, log);
    // A table that changes nothing is not kept; nor one for a stream whose
    // sample layout is unknown.
    const bool identity =
        record.PixelType == 2
            ? std::equal(record.GammaTable.begin(), record.GammaTable.begin() + 256, IdentityRow().begin())
            : IsIdentityTable(record.GammaTable);
    // For pixel type 2 only the first 256 entries decide. If they run 0, 1, 2 up to 255 the table
    // is dropped, whatever follows them.
    if (record.PixelType == -1 || identity) record.GammaTable.clear();
}

}  // namespace

// IDs are joined from the outside in, and a gap ends the key. Document source 1, image source 2
// and stream 3 give "1_2_3"; without the image source the key is "1" even if the stream is known,
// and without a document source it is "_".
std::wstring MakeConfigurationKey(MSXML6StoreSTL& store, CLogMethods* log) {
    Info(log, L"Generating a configuration key");
    // The ancestor axis leaves out the current node. Called on a Stream item, this finds no stream
    // ID, so AdjustUpstreamSettings adds that one itself.
    auto idOf = [&](const wchar_t* ancestor, const wchar_t* found) {
        // Each lookup has to start from the same node, so the cursor is put back before the next
        // one.
        StorePosition keep(store);
        std::wstring id;
        if (store.Select(ancestor) && store.GetAttribute(L"ID", id)) {
            Info(log, found, id.c_str());
            return id;
        }
        return std::wstring();
    };
    const std::wstring ss = idOf(L"ancestor::Item[@Name='Stream']", L"Found %s as the Stream ID");
    const std::wstring is = idOf(L"ancestor::Item[@Name='ImageSource']", L"Found %s as the ImageSource ID");
    const std::wstring ds = idOf(L"ancestor::Item[@Name='DocumentSource']", L"Found %s as the DocumentSource ID");
    std::wstring key = L"_";
    if (!ds.empty()) {
        key = ds;
        if (!is.empty()) {
            key += L"_" + is;
            if (!ss.empty()) key += L"_" + ss;
        }
    }
    Info(log, L"Returning %s as the Configuration key", key.c_str());
    return key;
}

// Flags are reset on entry, but the map is only added to: records already in it stay unless the
// same key is parsed again. The general original-style record comes first, then one record for
// each Format.
void ParseConfiguration(MSXML6StoreSTL& store, ConfigurationMap& map, ConfigurationFlags& flags, CLogMethods* log) {
    flags = ConfigurationFlags();
    store.MoveToRoot();
    bool original = false;
    {
        std::wstring rootName;
        store.GetNodeName(rootName);
        // If the root is itself Restrictions, the Select is skipped and the cursor stays there;
        // otherwise Select moves it to the child. Either way ParseOriginalStyle finds the
        // attributes on the current node.
        StorePosition keep(store);
        // The restrictions may be the document element or a child of it.
        if (rootName == L"Restrictions" || store.Select(L"Restrictions")) {
            original = true;
            ParseOriginalStyle(store, map, flags, log);
        }
    }
    Info(log, L"Parsing new style configuration");
    bool compress = false, decompress = false;
    // An original-style document leaves both compression switches false, so none of its streams
    // can become pass-through.
    if (!original) {
        flags.NeverInPlace = Current(store, L"NeverInPlace");
        flags.UseEmptyBands = Current(store, L"UseEmptyBands");
        decompress = Current(store, L"Decompress");
        compress = Current(store, L"Compress");
    }
    // Without any Format the map holds just what the original style put there, if anything.
    if (!store.Select(L"/Scanner/.//Format")) return;
    do {
        // Puts the cursor back on this Format when the loop body ends, before MoveToNextSelected
        // runs in the loop condition.
        StorePosition atFormat(store);
        std::wstring key;
        {
            StorePosition keep(store);
            key = MakeConfigurationKey(store, log);
        }
        Info(log, L"Parsing configuration for %s", key.c_str());
        ConverterConfig record;
        record.Compress = compress;
        record.Decompress = decompress;
        // A Format with no marked children keeps the record's defaults, apart from the two
        // document-wide compression switches set above.
        if (CountSelected(store, (L"*" + kMarked).c_str()) > 0) {
            if (!original) ReadFormat(store, record, log);
            // Only the low byte is kept; the coder itself holds the quality to 1..100.
            record.Quality = static_cast<uint8_t>(store.GetValueInt(L"CompressionRatio/Range/Value", 80) & 0xFF);
            record.SubSampling = static_cast<uint8_t>(
                store.GetValueInt(L"CompressionSubSamping/Enum/Value[@IsCurrent='true']", 2) & 0xFF);
            const std::wstring invert = L"../ImageQuality/Invert/Enum/Value[@IsCurrent='true']";
            const std::wstring mirror = L"../ImageQuality/Mirror/Enum/Value[@IsCurrent='true']";
            record.Invert = Text(store, invert) == L"On";
            // The second predicate narrows the same current value, so this is true only when
            // inversion is on and marked as supported by the hardware.
            const bool invertInHardware = Text(store, invert + L"[@HWSupport='true']") == L"On";
            record.Mirror = Text(store, mirror) == L"On";
            const bool mirrorInHardware = Text(store, mirror + L"[@HWSupport='true']") == L"On";
            // The document-wide switch survives only if this Format lists JPG among its
            // compressions. JPG need not be the current choice.
            record.Compress = record.Compress && Text(store, L"./Compressions/Enum/Value[.='JPG']") == L"JPG";
            // Pass-through needs compression and decompression both on, and no inversion or
            // mirroring left for the converter. Invert "On" without HWSupport, for instance, rules
            // it out and sends the stream through ReadTone instead.
            record.PassThrough = record.Compress && record.Decompress && (!record.Invert || invertInHardware) &&
                                 (!record.Mirror || mirrorInHardware);
            if (record.PassThrough) {
                // Whatever was on here is supported by the hardware, so the converter must not
                // apply it a second time.
                record.Invert = record.Mirror = false;
            } else {
                ReadTone(store, record, original, log);
            }
        }
        // A JPEG image is made on the copy path whatever the stream
        // says about alignment. The alignment follows the compression the
        // stream really gets, so it is set once Compress has been narrowed
        // to streams that offer JPG: a stream that cannot be compressed
        // keeps the alignment it asked for rather than having its lines
        // padded for a compression that never happens, and a format that
        // marks nothing for the converter, compressed under the
        // document-wide setting all the same, gets the JPEG lines'
        // alignment like every other compressed stream.
        if (record.Compress) record.Alignment = 4;
        // Of the values below 1 only -1 has a meaning, keep the source alignment; 0 or -2 is
        // logged and replaced by it.
        if (record.Alignment == 0 || record.Alignment < -1) {
            Warn(log, L"Alignment %d cannot be used - keeping the source alignment", record.Alignment);
            record.Alignment = -1;
        }
        if (record.Compress || record.Alignment != -1) flags.AlignmentKept = false;
        if (record.LineOrder != -1) flags.LineOrderKept = false;
        // Formats that yield the same key overwrite each other and the last one stays. One without
        // a document source is filed under "_" and so replaces the original-style record.
        map[key] = record;
    } while (store.MoveToNextSelected());
}

const std::vector<uint8_t>& IdentityRow() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Initialising a local static is thread-safe in C++11 and later.
    static const std::vector<uint8_t> row = [] {
        std::vector<uint8_t> r(256);
        for (int i = 0; i < 256; ++i) r[i] = static_cast<uint8_t>(i);
        return r;
    }();
    return row;
}

// The result points into the caller's map, so the map has to outlive its use. It is null when no
// key matches and there is no "_" entry.
const ConverterConfig* GetConfig(const ConfigurationMap& map, const wchar_t* metadata, CLogMethods* log) {
    // Asked once a side: its lines, the whole metadata among them, are made
    // only when they are read.
    if (log && !((log->_getFeatureFlag() & LEC_INFO) && log->GetLogObject())) log = nullptr;
    if (log) log->Log(LEC_INFO, false, L"GetConfig", L"GetConfig metadata is %s", metadata ? metadata : L"");
    auto find = [&](const std::wstring& key) -> const ConverterConfig* {
        auto it = map.find(key);
        return it == map.end() ? nullptr : &it->second;
    };
    // The search runs from general to specific and each hit replaces the last. With "_", "1" and
    // "1_2_3" in the map, address 1, 2, 3 moves from "_" to "1", finds no "1_2", and still ends at
    // "1_2_3".
    const ConverterConfig* answer = find(L"_");
    MSXML6StoreSTL store;
    std::wstring ds, is, ss;
    // Null metadata, or metadata that does not load, leaves the "_" record as the answer.
    if (metadata && store.LoadXML(metadata) && store.MoveToRoot()) {
        if (store.GetValue(L"/Result/Address/DocumentSource", ds) && !ds.empty()) {
            if (log)
                log->Log(LEC_INFO, false, L"GetConfig", L"Searching %d configurations for %s",
                         static_cast<int>(map.size()), ds.c_str());
            if (const ConverterConfig* c = find(ds)) answer = c;
            if (store.GetValue(L"/Result/Address/ImageSource", is) && !is.empty()) {
                if (const ConverterConfig* c = find(ds + L"_" + is)) answer = c;
                if (store.GetValue(L"/Result/Address/Stream", ss) && !ss.empty())
                    if (const ConverterConfig* c = find(ds + L"_" + is + L"_" + ss)) answer = c;
            }
        }
    }
    // Logs the address taken from the metadata, not the key that matched; the parts stay empty
    // when the general record answers for lack of an address.
    if (log) log->Log(LEC_INFO, false, L"GetConfig", L"GetConfig found %s,%s,%s", ds.c_str(), is.c_str(), ss.c_str());
    return answer;
}

namespace {

// Appends name/Range/Value with text under the store's current node.
bool AppendRangeValue(MSXML6StoreSTL& store, const wchar_t* name, const wchar_t* text) {
    StorePosition keep(store);
    // Each AddElement works under the element added before it, which nests the three and puts the
    // text in the innermost. The chain stops at the first failure.
    return store.AddElement(name) && store.AddElement(L"Range") && store.AddElement(L"Value") &&
           store.SetNodeText(text);
}

// Expects the cursor on a Stream item. The values for brightness, contrast and levels are the same
// ones ReadTone assumes when a setting has no value.
void NeutralTone(MSXML6StoreSTL& out) {
    {
        // The inner scope brings the cursor back to the stream, so that the Select below finds
        // ImageQuality as its child.
        StorePosition keep(out);
        if (out.AddElement(L"ImageQuality")) AppendRangeValue(out, L"Brightness", L"128");
    }
    StorePosition keep(out);
    if (!out.Select(L"ImageQuality")) return;
    AppendRangeValue(out, L"Contrast", L"128");
    AppendRangeValue(out, L"GammaCorrection", L"1.0");
    AppendRangeValue(out, L"BlackLevel", L"0");
    AppendRangeValue(out, L"WhiteLevel", L"255");
}

// The requested tone of the input's streams under the scope, for a mono
// scan that is the only selection: the upstream modules apply it.
void RequestedMonoTone(MSXML6StoreSTL& out, MSXML6StoreSTL& in) {
    StorePosition keep(out);
    if (!out.MoveToParent()) return;  // the stream list
    std::wstring scope = NodePath(out);
    // Up to the image-source list, then the document-source list, while
    // exactly one item of the list climbed to is selected.
    for (int level = 0; level < 2; ++level) {
        // The scope widens only while the list reached has a single selected item. With one image
        // source selected but two document sources, it stops at the image-source list.
        if (!out.Select(L"../../..") || CountSelected(out, L"Item[@IsSet='true']") != 1) break;
        scope = NodePath(out);
    }
    StorePosition keepIn(in);
    // The path was taken from the output document and is applied to the input, so both need the
    // same item structure.
    if (!in.Select((scope + L"/.//Item[@Name='Stream']").c_str())) return;
    do {
        StorePosition atStream(in);
        const std::wstring path = NodePath(in);
        StorePosition beforeOut(out);
        // A stream that the output does not have is skipped. The position objects still run their
        // destructors on continue, so the loop can go on to the next one.
        if (!out.Select(path.c_str())) continue;
        StorePosition atOutStream(out);
        // An existing ImageQuality is reused; one is added under the stream only when there is
        // none.
        if (!out.Select(L"ImageQuality")) {
            atOutStream.Restore();
            if (!out.AddElement(L"ImageQuality")) continue;
        }
        StorePosition atQuality(out);
        for (const wchar_t* name :
             {L"Brightness", L"Contrast", L"GammaCorrection", L"Gamma", L"BlackLevel", L"WhiteLevel"}) {
            // The previous pass may have left the input cursor on a tone setting, while this path
            // is relative to the stream.
            atStream.Restore();
            if (!in.Select((std::wstring(L"ImageQuality/") + name).c_str())) continue;
            atQuality.Restore();
            // Replacing a setting that is already there, and appending only when it is missing,
            // keeps it from appearing twice.
            if (out.Select(name)) {
                out.ReplaceWithCopyOf(&in);
            } else {
                atQuality.Restore();
                out.AppendCopyOf(&in);
            }
        }
    } while (in.MoveToNextSelected());
}

}  // namespace

// Returns false if either document cannot be loaded or no stream is selected. The output string is
// handed over only in the last step, so those early exits leave it untouched.
bool AdjustUpstreamSettings(const ConfigurationMap& map, const std::wstring& baseOutput, const wchar_t* input,
                            std::wstring& output, CLogMethods* log) {
    MSXML6StoreSTL out, in;
    if (!input || !out.LoadXML(baseOutput.c_str()) || !out.MoveToRoot() || !in.LoadXML(input) || !in.MoveToRoot())
        return false;
    // A stream counts only if its image source and document source are selected too.
    if (!out.Select(L"/.//Item[@Name='DocumentSource' and @IsSet='true']/.//Item[@Name='ImageSource' and "
                    L"@IsSet='true']/.//Item[@Name='Stream' and @IsSet='true']"))
        return false;
    do {
        StorePosition atStream(out);
        std::wstring id, type;
        out.GetAttribute(L"ID", id);
        out.GetAttribute(L"Type", type);
        std::wstring key;
        {
            StorePosition keep(out);
            // The cursor is on the Stream item, so the generated key ends at the image source:
            // "1_2" with stream ID 3 becomes "1_2_3", the form ParseConfiguration stores.
            key = MakeConfigurationKey(out, log) + L"_" + id;
        }
        bool passThrough = false;
        auto it = map.find(key);
        // Only the exact key counts here. Unlike GetConfig there is no falling back to a more
        // general record, and a stream without its own is not pass-through.
        if (it != map.end()) {
            if (log) log->Log(LEC_INFO, false, L"Control", L"Found a configuration for DS_IS_SS==%s", key.c_str());
            passThrough = it->second.PassThrough;
        }
        // Taken before the item may be removed, since the path is needed again to find it in the
        // input and to count the selection.
        const std::wstring path = NodePath(out);
        // A converted stream that is not Mono gets neutral tone, and a pass-through stream gets
        // the input's own item. A converted Mono stream matches neither branch and is left to the
        // check below.
        if (!passThrough && type != L"Mono") {
            NeutralTone(out);
        } else if (passThrough) {
            StorePosition keepIn(in);
            if (in.Select(path.c_str())) {
                StorePosition keep(out);
                // The copy is made only once the old item is gone, so the stream is not listed
                // twice.
                if (out.RemoveNode()) out.AppendCopyOf(&in);
            }
        }
        // Counts the selected items at any depth under the stream's list, this one included, so 1
        // means that it is the only selection there.
        if (type == L"Mono" && CountSelected(out, (path + L"/..//Item[@IsSet='true']").c_str()) == 1)
            RequestedMonoTone(out, in);
    } while (out.MoveToNextSelected());
    // Runs after the loop, so that the marks are gone from the whole document before it is written
    // out.
    RemoveAttributeEverywhere(out, L"ModuleID");
    return out.GetXML(output);
}

}  // namespace rastercvrt
