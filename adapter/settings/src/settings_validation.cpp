// Checking a settings request against the supported form and applying it.
#include <adapter_settings/scanner_settings.h>

#include <module_utils/string_to_double.h>
#include <shared/win32utils.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "store_helpers.h"

using namespace settings_detail;
using namespace settings_result;

namespace {

// Requests far beyond the size of the whole capability document are refused
// before parsing: each element costs a path and a selection.
constexpr size_t kMaxRequestCharacters = 4u << 20;

// Range numbers are compared as millionths in 64 bits. Values that do not fit
// (and not-a-number) land beyond the matching end, so they are corrected
// rather than converted with undefined results.
int64_t Scaled(const std::wstring& text) {
    // Six decimals survive: 0.25 becomes 250000 and 2.5 becomes 2500000. The final cast cuts
    // toward zero, so digits past the sixth place are dropped.
    double value = StringToDouble(text.c_str()) * 1000000.0;
    // Not-a-number has to be caught first, because both comparisons below are false for it and it
    // would reach the cast. As the smallest integer, a request value of this kind counts as below
    // the minimum and is corrected upward.
    if (std::isnan(value)) return INT64_MIN;
    // The bound sits a little under the 64-bit limit of about 9.22e18, so whatever gets past both
    // tests fits the cast.
    if (value >= 9.0e18) return INT64_MAX;
    if (value <= -9.0e18) return INT64_MIN;
    return static_cast<int64_t>(value);
}

// Decimal places of a scaled number; a whole number counts as 6.
int DecimalPlaces(int64_t scaled) {
    // The remainder takes the sign of the number, so it is made positive before its digits are
    // counted. For -0.25 the remainder is -250000; stripping four zeros leaves 25 and the count
    // falls from 6 to 2.
    int64_t fraction = scaled % 1000000;
    if (fraction < 0) fraction = -fraction;
    if (fraction == 0) return 6;
    int places = 6;
    // Ends because the fraction is known to be non-zero here; a zero would divide by ten for ever.
    while (fraction % 10 == 0) {
        fraction /= 10;
        --places;
    }
    return places;
}

std::wstring RangeText(int64_t value, int64_t minimum, int64_t step) {
    std::wstring text;
    // With a whole step and a whole minimum, the values on the grid are whole too, so integer text
    // loses nothing for them.
    if (step % 1000000 == 0 && minimum % 1000000 == 0) {
        return FormatWString(text, L"%lld", static_cast<long long>(value / 1000000));
    }
    // The finer of the two decides. A whole number counts as 6, so a whole minimum beside a
    // fractional step gives six places: step 0.5 from minimum 1 writes 1500000 as 1.500000.
    int places = std::max(std::max(DecimalPlaces(step), DecimalPlaces(minimum)), 1);
    std::wstring format;
    // The doubled percent sign leaves a real one behind, so two places produce the format %.2f for
    // the next call.
    FormatWString(format, L"%%.%df", places);
    return FormatWString(text, format.c_str(), static_cast<double>(value) / 1000000.0);
}

// The failure of a pass: the code, logged once by the caller.
struct Refusal {
    // Becomes the return value of CheckRequest. The log line has already been written by the
    // refuse helper when this is thrown.
    DWORD code;
};

}  // namespace

// Works on a parsed copy of the supported form: CheckRequest edits the copy, UpdateCurrentFrom
// derives the rest from it, and the member store is replaced last. Returns LLD_ERR_NONE when the
// request was taken as sent, LLD_ERR_VALUE_ADJUSTED when it was taken with corrections, and
// another code when it was refused.
DWORD CKirnScannerSettingsBase::SetCurrent(const wchar_t* request) {
    ATL::CComBSTR supportedText;
    MSXML6StoreBSTR work;
    if (!m_Supported.GetXML(supportedText) || !work.LoadXML(supportedText.c_str()) || !work.MoveToRoot()) {
        _LogFmtError(L"SetCurrent cannot parse strXML");
        return LLD_ERR_UNRESPONSIVE;
    }
    RemoveModuleItems(work);
    MSXML6StoreBSTR requestStore;
    // The null test must come before the length test, which would read through the pointer. A
    // null, oversized or unparsable request gets the same code; exactly 4194304 characters still
    // pass.
    if (!request || std::wcslen(request) > kMaxRequestCharacters || !requestStore.LoadXML(request) ||
        !requestStore.MoveToRoot()) {
        _LogFmtError(L"SetCurrent cannot parse strSettings");
        return LLD_ERR_INVALID_XML;
    }

    // A refusal leaves the power times as they were, like everything else.
    ScannerSettingsProcessState& shared = GetScannerSettingsProcessState();
    uint16_t savedSleep, savedOff;
    {
        // The lock covers just the copying. It is released before CheckRequest runs and taken
        // again by the restore helper.
        std::lock_guard guard(shared.lock);
        savedSleep = shared.nvm.PowerSavingTime;
        savedOff = shared.nvm.PowerOffTime;
    }
    auto restorePowerTimes = [&]() {
        std::lock_guard guard(shared.lock);
        shared.nvm.PowerSavingTime = savedSleep;
        shared.nvm.PowerOffTime = savedOff;
    };

    DWORD result = CheckRequest(work, requestStore);
    // An adjusted value is a success with a note, so both codes go on to be applied. For the
    // others the edited copy is simply dropped with this call; the power times need restoring
    // because they live outside it.
    if (result != LLD_ERR_NONE && result != LLD_ERR_VALUE_ADJUSTED) {
        restorePowerTimes();
        return result;
    }

    // The examined copy becomes the supported form only together with the
    // current form and windows derived from it, so a request that cannot be
    // converted leaves every form as it was.
    ATL::CComBSTR newText;
    MSXML6StoreBSTR candidate;
    // The edited copy is written out and parsed again, so that what UpdateCurrentFrom sees comes
    // from the same text that is later loaded into the member store.
    if (!work.GetXML(newText) || !candidate.LoadXML(newText.c_str())) {
        _LogFmtError(L"SetCurrent failed to parse new settings - %s", newText.c_str());
        restorePowerTimes();
        Reset();
        return LLD_ERR_UNRESPONSIVE;
    }
    if (!UpdateCurrentFrom(candidate)) {
        _LogFmtError(L"SetCurrent failed because UpdateCurrent() failed");
        restorePowerTimes();
        return LLD_ERR_UNRESPONSIVE;
    }
    // Replaced only after UpdateCurrentFrom has succeeded. Doing this earlier would leave a new
    // supported form beside an old current form when the update fails.
    m_Supported.Close();
    m_Supported.Initialize();
    m_Supported.LoadXML(newText.c_str());
    return result;
}

// Goes through the request section by section and writes the accepted or corrected values into
// work. Bad values with an obvious substitute are corrected and noted in result; the rest throw a
// Refusal, which ends the pass. On a refusal work may be half edited, so the caller must discard
// it.
DWORD CKirnScannerSettingsBase::CheckRequest(MSXML6StoreBSTR& work, MSXML6StoreBSTR& request) {
    DWORD result = LLD_ERR_NONE;
    // Can be called repeatedly; the code stays the same however many values are corrected.
    auto adjusted = [&]() { result = LLD_ERR_VALUE_ADJUSTED; };
    auto refuse = [&](DWORD code, const wchar_t* format, const std::wstring& what) -> Refusal {
        _LogFmtError(format, what.c_str());
        return Refusal{code};
    };

    // Runs body for every element of the request that xpath selects and whose
    // path the working copy holds, with work on the first element of that path.
    auto forEach = [&](const wchar_t* xpath, auto&& body) {
        PositionGuard keepRequest(request);
        // A section that the request leaves out is not an error: its body does not run and work
        // keeps the values it had.
        if (!request.Select(xpath)) return;
        do {
            PositionGuard atElement(request);
            std::wstring path = ToString(GetNodePath(request));
            if (!work.Select(path.c_str())) {
                _LogFmtInfo(L"SetCurrent skipping %s", path.c_str());
                // In a do-while loop this jumps to the condition, so the next element is still
                // tried. The inner guard is destroyed before that, which puts request back on the
                // selected element before MoveToNextSelected is called.
                continue;
            }
            body(path);
        } while (request.MoveToNextSelected());
    };
    // Calls body on each child of the store's current node; the store is
    // back on that node afterwards.
    auto forEachChild = [](MSXML6StoreBSTR& store, auto&& body) {
        PositionGuard back(store);
        // False means that there were no children at all. Stopping early still returns true, so
        // callers can use the result to tell an empty node from a finished walk.
        if (!store.MoveToFirstChild()) return false;
        do {
            if (!body()) break;
        } while (store.MoveToNextSibling());
        return true;
    };

    try {
        // Enums: the first value the request marks current, else the default.
        forEach(L"//Enum", [&](const std::wstring& path) {
            // The old mark has to go before the new one is set, or the enum could end up with two
            // current values. An enum without children in the supported form is treated as a fault
            // of that form, not of the request.
            if (!forEachChild(work, [&] { work.RemoveAttribute(L"IsCurrent"); return true; })) {
                throw refuse(LLD_ERR_UNRESPONSIVE, L"SetCurrent failed because of bad Supported settings XML - %s", path);
            }
            bool made = false;
            bool hasItems = forEachChild(request, [&] {
                if (!AttributeIs(request, L"IsCurrent", L"true")) return true;
                // Reached on a second marked value after one has been accepted: the first stays,
                // the walk ends and the result is noted as adjusted. If the first marked value
                // matched nothing, made is still false and the next marked one gets its turn.
                if (made) {
                    _LogFmtError(L"SetCurrent failed because of bad Enum (more then one current value)- %s", path.c_str());
                    adjusted();
                    return false;
                }
                std::wstring valuePath = ToString(GetNodePath(request));
                {
                    // Selecting moves work away from the enum. The guard returns it, since the
                    // walk below must start from the enum's own children.
                    PositionGuard back(work);
                    if (!work.Select(valuePath.c_str())) {
                        throw refuse(LLD_ERR_INVALID_XML, L"SetCurrent failed because of bad Enum (bad tag)- %s", valuePath);
                    }
                }
                std::wstring wanted;
                if (!ReadNodeText(request, wanted)) {
                    throw refuse(LLD_ERR_INVALID_XML, L"SetCurrent failed because of bad Enum (bad value)- %s", valuePath);
                }
                forEachChild(work, [&] {
                    std::wstring offered;
                    if (!ReadNodeText(work, offered)) {
                        throw refuse(LLD_ERR_UNRESPONSIVE, L"SetCurrent failed because bad Supported settings XML- %s",
                                     valuePath);
                    }
                    // An exact, case-sensitive comparison. A marked value that is not offered does
                    // not refuse the request; it leaves made false, and the default is used if no
                    // later value matches.
                    if (offered != wanted) return true;
                    work.SetAttribute(L"IsCurrent", L"true");
                    made = true;
                    return false;
                });
                return true;
            });
            if (!hasItems) throw refuse(LLD_ERR_INVALID_XML, L"SetCurrent failed because of bad Enum (no items)- %s", path);
            if (!made) {
                _LogFmtError(L"SetCurrent failed because of bad Enum (no current value)- %s", path.c_str());
                forEachChild(work, [&] {
                    // The attribute counts by being present, whatever it says. If no value carries
                    // it, the enum is left without a current value, and the result is noted as
                    // adjusted all the same.
                    if (!HasAttribute(work, L"IsDefault")) return true;
                    work.SetAttribute(L"IsCurrent", L"true");
                    return false;
                });
                adjusted();
            }
        });

        // Lists: the items the request sets, else the default item.
        forEach(L"//List", [&](const std::wstring& path) {
            // Clears the marks of the previous settings first, so items that this request does not
            // set end up unset.
            if (!forEachChild(work, [&] {
                    work.RemoveAttribute(L"IsSet");
                    work.RemoveAttribute(L"IsSelected");
                    return true;
                })) {
                throw refuse(LLD_ERR_UNRESPONSIVE, L"SetCurrent failed because of bad Supported settings XML - %s", path);
            }
            bool anySet = false;
            bool hasItems = forEachChild(request, [&] {
                std::wstring itemPath = ToString(GetNodePath(request));
                if (AttributeIs(request, L"IsSet", L"true")) {
                    PositionGuard back(work);
                    // A set item that the supported form lacks refuses the whole request, while an
                    // unset unknown item is passed over.
                    if (!work.Select(itemPath.c_str())) {
                        throw refuse(LLD_ERR_INVALID_XML, L"SetCurrent failed because of bad List (bad tag)- %s", itemPath);
                    }
                    if (!HasAttribute(request, L"ID")) {
                        throw refuse(LLD_ERR_INVALID_XML, L"SetCurrent failed because of bad List (no ID)- %s", itemPath);
                    }
                    work.SetAttribute(L"IsSet", L"true");
                    anySet = true;
                }
                std::wstring name;
                // The selection mark is kept for these three item names only, and independently of
                // IsSet. An unknown path is ignored here.
                if (ReadAttribute(request, L"Name", name) &&
                    (name == L"Stream" || name == L"ImageSource" || name == L"DocumentSource") &&
                    AttributeIs(request, L"IsSelected", L"true")) {
                    PositionGuard back(work);
                    if (work.Select(itemPath.c_str())) work.SetAttribute(L"IsSelected", L"true");
                }
                return true;
            });
            if (!hasItems) throw refuse(LLD_ERR_INVALID_XML, L"SetCurrent failed because of bad List (no items)- %s", path);
            // Falls back to the first item with IsSetByDefault. Unlike the enum fallback, this
            // does not mark the result as adjusted.
            if (!anySet) {
                forEachChild(work, [&] {
                    if (!HasAttribute(work, L"IsSetByDefault")) return true;
                    work.SetAttribute(L"IsSet", L"true");
                    return false;
                });
            }
        });

        // Ranges: values inside the limits on the step grid; others corrected.
        forEach(L"//Range", [&](const std::wstring& path) {
            if (!work.Select((path + L"/Value").c_str())) {
                throw refuse(LLD_ERR_UNRESPONSIVE, L"SetCurrent failed because of bad Supported settings XML - %s", path);
            }
            std::wstring minText, maxText, stepText;
            // The limits are attributes of the Value node selected above, and work stays on that
            // node, so the corrected text is later written to it.
            if (!ReadAttribute(work, L"Minimum", minText)) {
                throw refuse(LLD_ERR_UNRESPONSIVE, L"SetCurrent failed because of bad Supported settings XML(Min) - %s", path);
            }
            if (!ReadAttribute(work, L"Maximum", maxText)) {
                throw refuse(LLD_ERR_UNRESPONSIVE, L"SetCurrent failed because of bad Supported settings XML(Max) - %s", path);
            }
            if (!ReadAttribute(work, L"Step", stepText)) {
                throw refuse(LLD_ERR_UNRESPONSIVE, L"SetCurrent failed because of bad Supported settings XML(Step) - %s",
                             path);
            }
            std::wstring valueText;
            if (!ReadValue(request, L"Value", valueText)) {
                throw refuse(LLD_ERR_INVALID_XML, L"SetCurrent failed because of bad Range (no value)- %s", path);
            }
            const int64_t minimum = Scaled(minText), maximum = Scaled(maxText), step = Scaled(stepText);
            const int64_t value = Scaled(valueText);
            int64_t stored = value;
            // A step of zero or less means no grid, and testing that first avoids a remainder by
            // zero. With minimum 0 and step 5, a value of 12 leaves remainder 2 and is off the
            // grid.
            bool onGrid = step <= 0 || (value >= minimum && (value - minimum) % step == 0);
            if (value < minimum || value > maximum || !onGrid) {
                _LogFmtError(L"SetCurrent failed because of bad Range (value out of range)- %s", path.c_str());
                adjusted();
                // The last branch is reached only by values inside the limits but off the grid, so
                // step is positive there. It rounds down to the grid: minimum 0.5, step 0.25 and
                // value 1.1 hold two full steps, which gives 1.00.
                if (value < minimum) stored = minimum;
                else if (value > maximum) stored = maximum;
                else stored = minimum + (value - minimum) / step * step;
            }
            // The stored text is always the number as read, written out again,
            // so every later reader (integer or decimal) sees the same value.
            if (!work.SetNodeText(RangeText(stored, minimum, step).c_str())) {
                throw refuse(LLD_ERR_UNRESPONSIVE, L"SetCurrent failed because SetString failed- %s", path);
            }
        });

        // Frames: inside the paper limits of their document source.
        forEach(L"//Frame", [&](const std::wstring& path) {
            // The limits node is found by cutting the frame's path at ImageSources and putting
            // Limits in its place, so both share the same parent.
            size_t cut = path.find(L"ImageSources");
            std::wstring limitsPath = path.substr(0, cut) + L"Limits";
            if (!work.Select(limitsPath.c_str())) {
                throw refuse(LLD_ERR_UNRESPONSIVE, L"SetCurrent failed because of bad Supported settings XML - %s", path);
            }
            // Here and below, -1 stands for a number that could not be read; a supported form
            // lacking one of these limits refuses the request.
            const int64_t W = work.GetValueInt(L"Width", -1);
            if (W == -1) throw refuse(LLD_ERR_UNRESPONSIVE, L"SetCurrent failed because of bad Supported settings(Frame.Width) - %s", path);
            // LongLength wins over Length when it is present, so the longer limit applies to the
            // checks below.
            int64_t L = work.GetValueInt(L"LongLength", -1);
            if (L == -1) L = work.GetValueInt(L"Length", -1);
            if (L == -1) throw refuse(LLD_ERR_UNRESPONSIVE, L"SetCurrent failed because of bad Supported settings(Frame.Length) - %s", path);
            const int64_t minW = work.GetValueInt(L"MinWidth", -1);
            if (minW == -1) throw refuse(LLD_ERR_UNRESPONSIVE, L"SetCurrent failed because of bad Supported settings(Frame.MinWidth) - %s", path);
            const int64_t minL = work.GetValueInt(L"MinLength", -1);
            if (minL == -1) throw refuse(LLD_ERR_UNRESPONSIVE, L"SetCurrent failed because of bad Supported settings(Frame.MinLength) - %s", path);
            // Back from the limits to the frame, because the four writes further down use child
            // names relative to it.
            if (!work.Select(path.c_str())) {
                throw refuse(LLD_ERR_UNRESPONSIVE, L"SetCurrent failed because of bad Supported settings - %s", path);
            }
            // 64-bit sums: a caller's huge value must not wrap into range.
            int64_t top = request.GetValueInt(L"Top", -1);
            // A missing coordinate reads as -1 and so fails its check below; it is corrected like
            // a bad value instead of refusing the request.
            int64_t left = request.GetValueInt(L"Left", -1);
            int64_t length = request.GetValueInt(L"Length", -1);
            int64_t width = request.GetValueInt(L"Width", -1);
            // The start must leave more than the minimum length. With L 14000 and minL 1000, a top
            // of 12999 passes while 13000 is reset to 0.
            if (top < 0 || top >= L - minL) {
                _LogFmtError(L"SetCurrent failed because of bad Frame.Top value - %s", path.c_str());
                adjusted();
                top = 0;
            }
            if (left < 0 || left >= W - minW) {
                _LogFmtError(L"SetCurrent failed because of bad Frame.Left value - %s", path.c_str());
                adjusted();
                left = 0;
            }
            // Must follow the correction of top, which it uses. With L 14000 and top 2000, a
            // length of 13000 would end at 15000 and is cut to 12000; one that is merely too short
            // is raised to minL.
            if (length < minL || length + top > L) {
                _LogFmtError(L"SetCurrent failed because of bad Frame.Length value - %s", path.c_str());
                adjusted();
                length = length + top > L ? L - top : minL;
            }
            // The same rule across the page, using the corrected left.
            if (width < minW || width + left > W) {
                _LogFmtError(L"SetCurrent failed because of bad Frame.Width value - %s", path.c_str());
                adjusted();
                width = width + left > W ? W - left : minW;
            }
            const struct {
                const wchar_t* child;
                int64_t value;
                const wchar_t* message;
            } writes[] = {{L"Top", top, L"SetCurrent failed to set Frame.Top - %s"},
                          {L"Left", left, L"SetCurrent failed to set Frame.Left - %s"},
                          {L"Length", length, L"SetCurrent failed to set Frame.Length - %s"},
                          {L"Width", width, L"SetCurrent failed to set Frame.Width - %s"}};
            for (const auto& write : writes) {
                if (!work.SetValueInt(write.child, static_cast<int>(write.value))) {
                    throw refuse(LLD_ERR_UNRESPONSIVE, write.message, path);
                }
            }
            // Overscan choices, taken from the request's frame on its own.
            ATL::CComBSTR frameXml;
            MSXML6StoreBSTR frame;
            if (!request.GetNodeXML(frameXml) || !frame.LoadXML(frameXml.c_str())) {
                throw refuse(LLD_ERR_INVALID_XML, L"SetCurrent cannot parse strSettings%s", L"");
            }
            for (const wchar_t* child : {L"Top", L"Left", L"Width", L"Length"}) {
                if (!frame.Select((std::wstring(L"/*/") + child).c_str())) continue;
                std::wstring overscan;
                // Without the attribute, the mark in work stays as it is. An empty one is stored
                // as Off, and an unknown word is skipped without counting as an adjustment.
                if (!ReadAttribute(frame, L"OverScan", overscan)) continue;
                if (!overscan.empty() && overscan != L"Off" && overscan != L"On" && overscan != L"Auto") continue;
                PositionGuard back(work);
                if (work.Select((path + L"/" + child).c_str())) {
                    work.SetAttribute(L"OverScan", overscan.empty() ? L"Off" : overscan.c_str());
                }
            }
        });

        // Tables: copied as sent once they parse.
        forEach(L"//Gamma/EightBit", [&](const std::wstring& path) {
            for (const wchar_t* colour : {L"Red", L"Green", L"Blue", L"Gray"}) {
                std::wstring table;
                // Colours are independent: one that the request omits keeps the table already in
                // work.
                if (!ReadValue(request, colour, table)) continue;
                BYTE slot[kGammaSlotBytes];
                // The parsed bytes are thrown away; the call serves as a check, and the text
                // itself is what gets stored.
                if (!ParseGamma(table.c_str(), slot)) {
                    std::wstring message = std::wstring(L"SetCurrent failed to parse ") + colour + L" Gamma table - %s";
                    throw refuse(LLD_ERR_INVALID_XML_VALUE, message.c_str(), table);
                }
                PositionGuard back(work);
                if (!work.Select(path.c_str()) || !work.SetValue(colour, table.c_str())) {
                    std::wstring message = std::wstring(L"SetCurrent failed to set ") + colour + L" Gamma table - %s";
                    throw refuse(LLD_ERR_UNRESPONSIVE, message.c_str(), table);
                }
            }
        });
        forEach(L"//Matrix/TwelveBitMatrix", [&](const std::wstring&) {
            std::wstring text;
            // Unreadable matrix text leaves the old matrix in place, whereas the printer string
            // below refuses the request in the same case.
            if (!ReadNodeText(request, text)) return;
            WORD matrix[kMatrixValues];
            if (!ParseMatrix(text.c_str(), matrix)) {
                throw refuse(LLD_ERR_INVALID_XML_VALUE, L"SetCurrent failed to parse 3x3 Matrix - %s", text);
            }
            if (!work.SetNodeText(text.c_str())) {
                throw refuse(LLD_ERR_UNRESPONSIVE, L"SetCurrent failed to set 3x3 Matrix - %s", text);
            }
        });
        forEach(L"//PrinterEscString", [&](const std::wstring& path) {
            std::wstring text;
            if (!ReadNodeText(request, text) || !work.SetNodeText(text.c_str())) {
                throw refuse(LLD_ERR_UNRESPONSIVE, L"SetCurrent failed to PrinterEscString - %s", path);
            }
        });

        // Power times take effect in the shared copy at once.
        if (!work.Select(L"//SleepTimeout/Range/Value")) {
            throw refuse(LLD_ERR_UNRESPONSIVE,
                         L"SetCurrent failed because cannot find Timeout node in Supported settings%s", L"");
        }
        // Read from work after the range pass, so this is the corrected value, or the existing one
        // when the request does not mention it.
        int sleep = work.GetNodeInt(-1);
        if (sleep < 0) {
            throw refuse(LLD_ERR_UNRESPONSIVE,
                         L"SetCurrent failed because cannot find Timeout value in Supported settings%s", L"");
        }
        StorePowerSavingTime(sleep);
        // The off time may be absent from the supported form, unlike the sleep time. A refusal
        // below comes after the sleep time was stored, which is one reason SetCurrent saves both
        // beforehand.
        if (work.Select(L"//OffTimeout/Range/Value")) {
            int off = work.GetNodeInt(-1);
            if (off < 0) {
                throw refuse(LLD_ERR_UNRESPONSIVE,
                             L"SetCurrent failed because cannot find Timeout value in Supported settings%s", L"");
            }
            StorePowerOffTime(off);
        }

        // Eject direction of the tray when both sources are set.
        if (request.Select(L"//Item[@Name=\"DocumentSource\"][@IsSet=\"true\"]")) {
            // Selections come in document order. With a single set source chosen stays null and
            // nothing is changed; with two, the second is taken if it is the Feeder, otherwise the
            // first.
            XmlStoreContext* first = request.SaveContext();
            XmlStoreContext* chosen = nullptr;
            if (request.MoveToNextSelected()) {
                chosen = AttributeIs(request, L"Type", L"Feeder") ? request.SaveContext() : first;
            }
            if (chosen) {
                request.RestoreContext(chosen);
                std::wstring direction;
                if (ReadValue(request, L"EjectDirection/Enum/Value[@IsCurrent=\"true\"]", direction) &&
                    direction == L"Back" &&
                    work.Select(L"//Item[@Name=\"DocumentSource\"][@ID=\"Tray\"]/EjectDirection/Enum")) {
                    // When the chosen source ejects to the Back, the tray is switched to Front.
                    // Only the first two values are looked at, and a successful change of either
                    // mark makes the result adjusted.
                    int seen = 0;
                    forEachChild(work, [&] {
                        std::wstring value;
                        ReadNodeText(work, value);
                        if (value == L"Front" && work.SetAttribute(L"IsCurrent", L"true")) adjusted();
                        else if (value == L"Back" && work.RemoveAttribute(L"IsCurrent")) adjusted();
                        return ++seen < 2;
                    });
                }
                // The chosen context may be the same pointer as the first one, which is freed
                // below; without this test it would be freed twice.
                if (chosen != first) request.FreeContext(chosen);
            }
            request.FreeContext(first);
        }
    } catch (const Refusal& refusal) {
        // Corrections noted before the refusal are forgotten: the refusal's code is returned in
        // place of result.
        return refusal.code;
    }
    return result;
}
