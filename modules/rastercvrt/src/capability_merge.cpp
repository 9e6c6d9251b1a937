// The current values of one document carried into another, setting kind by
// setting kind. Each source node is found in the target by its absolute
// path (NodePath); lists by BuildListXPath, which keeps the predicates that
// tell the lists of different sources apart.
#include <rastercvrt/capability_merge.h>

#include <rastercvrt/capability_document.h>

#include <module_utils/string_to_double.h>
#include <shared/win32utils.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace rastercvrt {

namespace {

// The text is emptied first, so a failed read cannot leave the value of an earlier setting in out.
bool Text(MSXML6StoreSTL& store, const wchar_t* xpath, std::wstring& out) {
    out.clear();
    return store.GetValue(xpath, out);
}

bool AttributeIs(MSXML6StoreSTL& store, const wchar_t* name, const wchar_t* value) {
    std::wstring text;
    return store.GetAttribute(name, text) && text == value;
}

// Numbers as whole millionths; false for what does not fit 64 bits. The
// product is rounded, not cut: 4.35 is a hair under 4.35 in binary, and cut
// it would leave the grid of a 0.01 step and be corrected to 4.34.
bool Millionths(const std::wstring& text, int64_t& out) {
    const double v = StringToDouble(text.c_str()) * 1000000.0;
    // The finite test also catches NaN, which would pass the comparison. The bound of 9.0e18 lies
    // below the 64-bit limit of about 9.22e18, so llround cannot overflow; texts beyond about
    // 9.0e12 are refused.
    if (!std::isfinite(v) || std::fabs(v) > 9.0e18) return false;
    out = std::llround(v);
    return true;
}

// Significant decimals of the fraction of a number of millionths.
int Decimals(int64_t millionths) {
    int64_t fraction = std::llabs(millionths % 1000000);
    // Zero has to leave here, as the loop below would strip its zeros for ever. For 250000 the
    // loop removes four zeros and leaves 2 digits, as in 0.25.
    if (fraction == 0) return 0;
    int digits = 6;
    while (fraction % 10 == 0) {
        fraction /= 10;
        --digits;
    }
    return digits;
}

// Every target list the path selects loses its items' selection (an
// imprinter item keeps its own when asked); the last one then takes the
// source list's selection, or its default.
bool CarryListSelection(MSXML6StoreSTL& source, MSXML6StoreSTL& target, const std::wstring& listPath,
                        bool keepImprinter, bool requireItems) {
    StorePosition keepTarget(target);
    // A list the target does not have is no failure; there is simply nothing to carry.
    if (!target.Select(listPath.c_str())) return true;
    do {
        StorePosition atList(target);
        if (target.Select(L"Item")) do {
                if (keepImprinter && AttributeIs(target, L"Name", L"Imprinter")) continue;
                target.RemoveAttribute(L"IsSet");
            } while (target.MoveToNextSelected());
    } while (target.MoveToNextSelected());
    // The selection is spent: the last list matched is where it ended.
    StorePosition lastList(target);
    // An empty target list counts as done, whereas an empty source list fails. By then the
    // target's old selection has already been removed.
    if (CountSelected(target, L"Item") == 0) return true;
    StorePosition keepSource(source);
    if (CountSelected(source, L"Item") == 0) return false;
    bool anySet = false;
    // Several items may be set in the source. Each is looked up in the target by its own absolute
    // path, and every match there is marked.
    if (source.Select(L"Item[@IsSet='true']")) do {
            anySet = true;
            StorePosition atItem(source);
            const std::wstring itemPath = NodePath(source);
            StorePosition beforeItems(target);
            if (target.Select(itemPath.c_str())) {
                do target.SetAttribute(L"IsSet", L"true");
                while (target.MoveToNextSelected());
            } else if (requireItems) {
                return false;
            }
        } while (source.MoveToNextSelected());
    // The default applies only if the source has no set item at all, not if its set items are
    // missing from the target.
    if (!anySet) {
        lastList.Restore();
        if (target.Select(L"Item[@IsSetByDefault='true']")) target.SetAttribute(L"IsSet", L"true");
    }
    return true;
}

// Carries the current value of each source Enum to the same setting in target. The suffix is
// placed directly after the element name in the selection, so it must be empty or an XPath
// predicate.
bool MergeEnums(MSXML6StoreSTL& source, MSXML6StoreSTL& target, const std::wstring& suffix) {
    source.MoveToRoot();
    if (!source.Select((L"//*" + suffix + L"[Enum]").c_str())) return true;
    do {
        StorePosition atSetting(source);
        StorePosition keepTarget(target);
        const std::wstring k = NodePath(source);
        std::wstring current;
        if (!Text(source, L"Enum/Value[@IsCurrent='true']", current)) continue;
        // Checked before anything is cleared: a value the target does not offer leaves the
        // target's own current value in place.
        if (CountSelected(target, (k + L"/Enum/Value[.='" + current + L"']").c_str()) == 0) continue;
        if (!target.Select((k + L"/Enum").c_str())) continue;
        StorePosition atEnum(target);
        if (!target.MoveToFirstChild()) return false;
        do target.RemoveAttribute(L"IsCurrent");
        while (target.MoveToNextSibling());
        // The clearing loop ends on the last child, so the target must return to the Enum before
        // it is searched again.
        atEnum.Restore();
        bool marked = false;
        if (source.Select(L"Enum/Value[@IsCurrent='true']")) {
            // Only the first current source value is carried over.
            const std::wstring valuePath = NodePath(source);
            std::wstring text;
            if (!target.Select(valuePath.c_str()) || !source.GetNodeText(text)) return false;
            // The path may lead to a Value with another text, so the walk goes on from there along
            // the siblings until the texts agree.
            do {
                std::wstring candidate;
                if (!target.GetNodeText(candidate)) return false;
                if (candidate == text) {
                    target.SetAttribute(L"IsCurrent", L"true");
                    marked = true;
                    break;
                }
            } while (target.MoveToNextSibling());
        }
        // The old mark is already gone, so without a match the default value takes it, where there
        // is one.
        if (!marked) {
            atEnum.Restore();
            if (target.Select(L"Value[@IsDefault='true']")) target.SetAttribute(L"IsCurrent", L"true");
        }
    } while (source.MoveToNextSelected());
    return true;
}

// Items missing from the target are passed over and its imprinter items keep their own selection,
// unlike in TransferListSelections.
bool MergeLists(MSXML6StoreSTL& source, MSXML6StoreSTL& target, const std::wstring& suffix) {
    source.MoveToRoot();
    if (!source.Select((L"//*" + suffix + L"/List").c_str())) return true;
    do {
        StorePosition atList(source);
        const std::wstring w = BuildListXPath(NodePath(source), source);
        if (!CarryListSelection(source, target, w, true, false)) return false;
    } while (source.MoveToNextSelected());
    return true;
}

// The value comes from the source but the limits and step from the target, so the result fits what
// the target allows. A target range without Minimum, Maximum or Step fails the merge.
bool MergeRanges(MSXML6StoreSTL& source, MSXML6StoreSTL& target, const std::wstring& suffix) {
    source.MoveToRoot();
    if (!source.Select((L"//*" + suffix + L"[Range]").c_str())) return true;
    do {
        StorePosition atSetting(source);
        StorePosition keepTarget(target);
        const std::wstring k = NodePath(source);
        if (!target.Select((k + L"/Range").c_str())) continue;
        if (!target.Select(L"Value")) return false;
        std::wstring minimum, maximum, step, value, corrected;
        if (!target.GetAttribute(L"Minimum", minimum) || !target.GetAttribute(L"Maximum", maximum) ||
            !target.GetAttribute(L"Step", step))
            return false;
        if (!Text(source, L"Range/Value", value)) return false;
        bool changed = false;
        if (!SnapRangeValue(value, minimum, maximum, step, corrected, changed)) return false;
        // An accepted value is written as the source's own text and is not formatted again.
        if (!target.SetNodeText(changed ? corrected.c_str() : value.c_str())) return false;
    } while (source.MoveToNextSelected());
    return true;
}

bool ReadLimit(MSXML6StoreSTL& store, const wchar_t* name, int& out) {
    std::wstring text;
    // Reading the text first tells a missing limit, which is a failure, from a limit of 0.
    if (!Text(store, name, text)) return false;
    out = store.GetValueInt(name, 0);
    return true;
}

// Carries position and size of each frame, corrected to the target's limits. Top and Left are
// settled before Length and Width, because the sizes are cut to the space left after them.
bool MergeFrames(MSXML6StoreSTL& source, MSXML6StoreSTL& target, const std::wstring& suffix) {
    source.MoveToRoot();
    if (!source.Select((L"//Frame" + suffix).c_str())) return true;
    do {
        StorePosition atFrame(source);
        StorePosition keepTarget(target);
        const std::wstring k = NodePath(source);
        if (!target.Select(k.c_str())) continue;
        // The limits belong to the document source the frame lies in.
        const size_t cut = k.find(L"ImageSources");
        if (cut == std::wstring::npos) continue;
        // Cutting the path before ImageSources leaves the document source item, whose Limits child
        // is then selected.
        if (!target.Select((k.substr(0, cut) + L"Limits").c_str())) return false;
        int maxWidth = 0, maxLength = 0, minWidth = 0, minLength = 0;
        // LongLength takes precedence, and Length serves only when it is missing.
        if (!ReadLimit(target, L"Width", maxWidth) ||
            !(ReadLimit(target, L"LongLength", maxLength) || ReadLimit(target, L"Length", maxLength)) ||
            !ReadLimit(target, L"MinWidth", minWidth) || !ReadLimit(target, L"MinLength", minLength))
            return false;
        if (!target.Select(k.c_str())) return false;

        // Writes one child of the frame and copies its OverScan attribute if the source has one.
        // The two inner positions bring both stores back to the frame for the next call.
        auto write = [&](const wchar_t* name, int value) {
            wchar_t text[32];
            FormatBuffer(text, 32, L"%d", value);
            if (!target.SetValue(name, text)) return false;
            std::wstring overScan;
            StorePosition t(target), s(source);
            if (target.Select(name) && source.Select(name) && source.GetAttribute(L"OverScan", overScan))
                target.SetAttribute(L"OverScan", overScan.c_str());
            return true;
        };
        long long top = source.GetValueInt(L"Top", -1);
        // A missing, negative or too large start becomes 0, so that the minimum length still fits
        // behind it. With a maximum of 14000 and a minimum of 1000, 12999 is kept and 13000
        // becomes 0. The 64-bit types keep the sums and differences from overflowing.
        if (top < 0 || top >= static_cast<long long>(maxLength) - minLength) top = 0;
        if (!write(L"Top", static_cast<int>(top))) return false;
        long long left = source.GetValueInt(L"Left", -1);
        if (left < 0 || left >= static_cast<long long>(maxWidth) - minWidth) left = 0;
        if (!write(L"Left", static_cast<int>(left))) return false;
        long long length = source.GetValueInt(L"Length", -1);
        // Too long is cut to the rest of the page, too short or missing is raised to the minimum:
        // with top 2000 and a maximum of 14000, a length of 13000 becomes 12000.
        if (length < minLength || top + length > maxLength) length = top + length > maxLength ? maxLength - top : minLength;
        if (!write(L"Length", static_cast<int>(length))) return false;
        long long width = source.GetValueInt(L"Width", -1);
        if (width < minWidth || left + width > maxWidth) width = left + width > maxWidth ? maxWidth - left : minWidth;
        if (!write(L"Width", static_cast<int>(width))) return false;
    } while (source.MoveToNextSelected());
    return true;
}

// Carries the gamma texts channel by channel. A channel the source lacks keeps its text in the
// target, and one the target lacks is added.
bool MergeGammas(MSXML6StoreSTL& source, MSXML6StoreSTL& target, const std::wstring& suffix) {
    source.MoveToRoot();
    if (!source.Select((L"//Gamma" + suffix + L"/EightBit").c_str())) return true;
    do {
        StorePosition atGamma(source);
        StorePosition keepTarget(target);
        if (!target.Select(NodePath(source).c_str())) continue;
        StorePosition atTarget(target);
        for (const wchar_t* channel : {L"Red", L"Green", L"Blue", L"Gray"}) {
            std::wstring text;
            if (!Text(source, channel, text)) continue;
            // Selecting or adding the previous channel moved the target off the EightBit node, and
            // the channel names are relative to that node.
            atTarget.Restore();
            if (target.Select(channel)) {
                if (!target.SetNodeText(text.c_str())) return false;
            } else {
                atTarget.Restore();
                if (!target.AddElement(channel) || !target.SetNodeText(text.c_str())) return false;
            }
        }
    } while (source.MoveToNextSelected());
    return true;
}

// Matrix and printer texts: the node's text is carried as it stands.
bool MergeTexts(MSXML6StoreSTL& source, MSXML6StoreSTL& target, const std::wstring& selection) {
    source.MoveToRoot();
    if (!source.Select(selection.c_str())) return true;
    do {
        StorePosition atNode(source);
        StorePosition keepTarget(target);
        std::wstring text;
        // A node missing from the target or without readable text is passed over; only a failed
        // write ends the merge.
        if (!target.Select(NodePath(source).c_str()) || !source.GetNodeText(text)) continue;
        if (!target.SetNodeText(text.c_str())) return false;
    } while (source.MoveToNextSelected());
    return true;
}

// Replaces the whole target node, so whatever it held below is lost and nothing is merged child by
// child.
bool MergeMultiFrames(MSXML6StoreSTL& source, MSXML6StoreSTL& target, const std::wstring& suffix) {
    source.MoveToRoot();
    if (!source.Select((L"//MultiFrames" + suffix).c_str())) return true;
    do {
        StorePosition atNode(source);
        StorePosition keepTarget(target);
        if (!target.Select(NodePath(source).c_str())) continue;
        std::wstring xml;
        MSXML6StoreSTL copy;
        // The source node is written out as XML and loaded as a document of its own, so the
        // replacement is taken from that copy's root and the walk through source is not disturbed.
        if (!source.GetNodeXML(xml) || !copy.LoadXML(xml.c_str()) || !copy.MoveToRoot()) return false;
        if (!target.ReplaceWithCopyOf(&copy)) return false;
    } while (source.MoveToNextSelected());
    return true;
}

}  // namespace

// Brings value into the range and down to the step grid. When nothing has to change, corrected is
// left untouched and the caller must go on with its own text; false means a number could not be
// held in millionths.
bool SnapRangeValue(const std::wstring& value, const std::wstring& minimum, const std::wstring& maximum,
                    const std::wstring& step, std::wstring& corrected, bool& changed) {
    int64_t v = 0, lo = 0, hi = 0, s = 0;
    changed = false;
    if (!Millionths(value, v) || !Millionths(minimum, lo) || !Millionths(maximum, hi) || !Millionths(step, s))
        return false;
    int64_t c = v;
    // The limits come before the step, and a value above the maximum becomes the maximum itself,
    // even if that lies off the grid.
    if (v < lo) {
        c = lo;
    } else if (v > hi) {
        c = hi;
    } else if (s > 0 && (v - lo) % s != 0) {
        // The grid starts at the minimum, not at 0, and the division rounds down: with minimum 100
        // and step 50, 305 gives 100 + 50 x 4 = 300. The test for s > 0 above also keeps a step of
        // 0 out of the remainder.
        c = lo + s * ((v - lo) / s);
    }
    if (c == v) return true;
    changed = true;
    wchar_t text[64];
    // A fraction in the step or the minimum calls for as many decimals as the finer of the two:
    // step 0.01 and minimum 0.5 give two, so 4.34 is written in full.
    if (s % 1000000 != 0 || lo % 1000000 != 0) {
        int decimals = std::max(1, std::max(Decimals(s), Decimals(lo)));
        FormatBuffer(text, 64, L"%#.*f", decimals, static_cast<double>(c) / 1000000.0);
    } else {
        FormatBuffer(text, 64, L"%lld", static_cast<long long>(c / 1000000));
    }
    corrected = text;
    return true;
}

// Runs the kinds in turn and stops at the first that fails; what the earlier ones wrote stays in
// the target. Both stores start from the root and their former positions are not kept.
bool MergeCurrentValues(MSXML6StoreSTL& source, MSXML6StoreSTL& target, const std::wstring& suffix) {
    source.MoveToRoot();
    target.MoveToRoot();
    return MergeEnums(source, target, suffix) && MergeLists(source, target, suffix) &&
           MergeRanges(source, target, suffix) && MergeFrames(source, target, suffix) &&
           MergeGammas(source, target, suffix) &&
           MergeTexts(source, target, L"//Matrix" + suffix + L"/TwelveBitMatrix") &&
           MergeTexts(source, target, L"//PrinterEscString" + suffix) && MergeMultiFrames(source, target, suffix);
}

// Carries only the choice of document source, image source and stream. Each set item must exist in
// the target, or the transfer fails, and no imprinter item is spared.
bool TransferListSelections(MSXML6StoreSTL& source, MSXML6StoreSTL& target) {
    source.MoveToRoot();
    target.MoveToRoot();
    if (!source.Select(L"//*/List[Item[@Name='Stream' or @Name='ImageSource' or @Name = 'DocumentSource']]"))
        return true;
    do {
        StorePosition atList(source);
        const std::wstring w = BuildListXPath(NodePath(source), source);
        if (!CarryListSelection(source, target, w, false, true)) return false;
    } while (source.MoveToNextSelected());
    return true;
}

}  // namespace rastercvrt
