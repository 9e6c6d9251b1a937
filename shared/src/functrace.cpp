// The function trace: entry line, parameter lines and the exit line with the
// bound result and the registered output parameters.
#include <shared/functrace.h>

#include <cstdint>
#include <cwchar>

namespace {

// What the single conversion of an output parameter's format expects.
enum class ArgKind { None, Int32, Int64, Double, WideString, Pointer, Invalid };

// Reads a wide printf format and returns what its one argument must be. More
// than one argument, '*' widths, %n or a narrow string conversion are refused:
// the trace hands each format exactly one value, and a format that wants
// something else would read past it.
ArgKind classify(const wchar_t* format) {
    // Follows a conversion from flags through width, precision and size prefix to its letter. kind
    // also records that one was seen: "%5.2f" gives Double, "100%%" gives None, and "%d %d" is
    // Invalid at its second conversion.
    ArgKind kind = ArgKind::None;
    for (const wchar_t* p = format; *p; ++p) {
        if (*p != L'%') continue;
        ++p;
        if (*p == L'%') continue;
        while (*p && wcschr(L"-+ #0", *p)) ++p;
        while (*p >= L'0' && *p <= L'9') ++p;
        if (*p == L'*') return ArgKind::Invalid;
        if (*p == L'.') {
            ++p;
            if (*p == L'*') return ArgKind::Invalid;
            while (*p >= L'0' && *p <= L'9') ++p;
        }
        bool wide64 = false, narrow = false, wideStr = false;
        if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') {
            wide64 = true;
            p += 3;
        } else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') {
            p += 3;
        } else if (p[0] == L'l' && p[1] == L'l') {
            wide64 = true;
            p += 2;
        } else if (p[0] == L'h' && p[1] == L'h') {
            p += 2;
        } else if (*p == L'I' || *p == L'z' || *p == L't' || *p == L'j') {
            wide64 = true;
            ++p;
        } else if (*p == L'h') {
            narrow = true;
            ++p;
        } else if (*p == L'l' || *p == L'w') {
            wideStr = true;
            ++p;
        } else if (*p == L'L') {
            ++p;
        }
        if (!*p || kind != ArgKind::None) return ArgKind::Invalid;
        switch (*p) {
        case L'd': case L'i': case L'u': case L'x': case L'X': case L'o': case L'c': case L'C':
            kind = wide64 ? ArgKind::Int64 : ArgKind::Int32;
            break;
        case L'f': case L'F': case L'e': case L'E': case L'g': case L'G': case L'a': case L'A':
            kind = ArgKind::Double;
            break;
        // In the wide formats of the Windows runtime %s takes a wide string and %hs a narrow one.
        // %S is the reverse and needs an l or w prefix to count as wide.
        case L's':
            kind = narrow ? ArgKind::Invalid : ArgKind::WideString;
            break;
        case L'S':
            kind = wideStr ? ArgKind::WideString : ArgKind::Invalid;
            break;
        case L'p':
            kind = ArgKind::Pointer;
            break;
        default:
            return ArgKind::Invalid;
        }
        if (kind == ArgKind::Invalid) return kind;
    }
    return kind;
}

}  // namespace

// The feature names are held as pointers and used again by the destructor, so they must outlive
// the trace object.
CFuncTrace::CFuncTrace(const wchar_t* functionName, CLogInterface* log, const std::wstring* featureName,
                       const int* featureLevel, const std::wstring* dataFeatureName, const int* dataLevel)
    : m_log(log),
      m_featureName(featureName),
      m_dataFeatureName(dataFeatureName),
      m_featureLevel(featureLevel),
      m_functionName(functionName ? functionName : L""),
      m_dataLevel(dataLevel) {
    if (CLogInterface::ReadLevel(m_featureLevel) & LEC_INFO) {
        Write(LEC_INFO, m_featureName, std::wstring(m_functionName) + L" Entered.");
    }
}

// Common path of the trace lines. Without a log object nothing is written, and a null feature goes
// out as an empty name. The stamp is taken when the line is written, so the exit line carries the
// time of leaving.
void CFuncTrace::Write(DWORD level, const std::wstring* feature, const std::wstring& text) {
    if (!m_log) return;
    std::wstring stamp;
    CLogInterface::GetTimeStamp(m_log, stamp);
    m_log->Log(level, GetCurrentProcessId(), GetCurrentThreadId(), stamp.c_str(), feature ? feature->c_str() : L"",
               text.c_str());
}

void CFuncTrace::LogParamsV(const wchar_t* format, va_list args) {
    // Tested before formatting, so that a trace without data lines does not pay for it. The caller
    // starts and ends args.
    if (!DataTracing()) return;
    std::wstring text;
    CLogInterface::FormatStringV(text, format, args);
    Write(LEC_INFO, m_dataFeatureName, std::wstring(m_functionName) + L": " + text);
}

void CFuncTrace::LogParams(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    LogParamsV(format, args);
    va_end(args);
}

// Each binder keeps only the address of the result; AppendReturn reads it in the destructor, after
// the function has set it. The variable must therefore be declared before the trace object, so
// that it is destroyed later. A null format binds without writing a parameter line.
#define FUNCTRACE_BINDER(Name, Type, Member)                   \
    void CFuncTrace::Name(Type* result, const wchar_t* format, ...) { \
        Member = result;                                       \
        if (!format) return;                                   \
        va_list args;                                          \
        va_start(args, format);                                \
        LogParamsV(format, args);                              \
        va_end(args);                                          \
    }

FUNCTRACE_BINDER(SetReturnHR, HRESULT, m_pHR)
FUNCTRACE_BINDER(SetReturnBool, bool, m_pBool)
FUNCTRACE_BINDER(SetReturnInt, int, m_pInt)
FUNCTRACE_BINDER(SetReturnString, std::wstring, m_pString)
FUNCTRACE_BINDER(SetReturnPtr, void*, m_pPtr)
FUNCTRACE_BINDER(SetReturnDword, DWORD, m_pDword)
#undef FUNCTRACE_BINDER

void CFuncTrace::AddOutputParams(const wchar_t* format, void* value, FuncTraceParamType type, ...) {
    // Like the results, the values are kept as addresses and read at exit. Keys begin at 0 on
    // every call, so a second call replaces the entries of the first from there on.
    if (!format || !value) return;
    m_outputParams[0] = OutputParam{format, static_cast<int>(type), value};
    va_list args;
    va_start(args, type);
    // The rest of the list is triples of format, address and type, closed by a null format
    // pointer, since no count is passed. Two further triples get keys 1 and 2.
    for (int key = 1;; ++key) {
        const wchar_t* nextFormat = va_arg(args, const wchar_t*);
        if (!nextFormat) break;
        void* nextValue = va_arg(args, void*);
        if (!nextValue) break;
        int nextType = va_arg(args, int);
        m_outputParams[key] = OutputParam{nextFormat, nextType, nextValue};
    }
    va_end(args);
}

// Appends one parameter; false when its format cannot take its value.
bool CFuncTrace::AppendParam(std::wstring& line, const OutputParam& param) {
    // An unknown type is noted in the line and counts as handled: its value cannot be read without
    // knowing its size, but the following parameters are still printed.
    if (param.type < FT_UCHAR || param.type > FT_WSZ) {
        line += L"[Unknown Param Type]";
        return true;
    }
    ArgKind kind = classify(param.format);
    if (kind == ArgKind::Invalid) return false;
    std::wstring text;
    const void* v = param.value;
    // Relies on the order of the enumeration: everything up to FT_LONG is treated as an integer
    // type. A type added to this group also needs a case below, or it would print as 0.
    bool integral = param.type <= FT_LONG || param.type == FT_INT64 || param.type == FT_PTR;
    if (integral) {
        long long n = 0;
        switch (param.type) {
        // Each value is read at its own width and sign: the byte 0xFF becomes 255 as FT_BYTE and
        // -1 as FT_CHAR.
        case FT_UCHAR: case FT_BYTE: n = *static_cast<const uint8_t*>(v); break;
        case FT_CHAR: n = *static_cast<const int8_t*>(v); break;
        case FT_WORD: n = *static_cast<const uint16_t*>(v); break;
        case FT_SHORT: n = *static_cast<const int16_t*>(v); break;
        case FT_DWORD: n = *static_cast<const uint32_t*>(v); break;
        case FT_LONG: n = *static_cast<const int32_t*>(v); break;
        case FT_INT64: n = *static_cast<const int64_t*>(v); break;
        case FT_PTR: n = static_cast<long long>(*static_cast<const uintptr_t*>(v)); break;
        }
        // The argument passed must have the size the format reads. With %u, an FT_DWORD of
        // 0xFFFFFFFF is cast to int -1, whose 32 bits still print as 4294967295. An FT_INT64 keeps
        // only its low 32 bits with such a format.
        switch (kind) {
        case ArgKind::None: CLogInterface::FormatString(m_log, text, param.format); break;
        case ArgKind::Int32: CLogInterface::FormatString(m_log, text, param.format, static_cast<int>(n)); break;
        case ArgKind::Int64: CLogInterface::FormatString(m_log, text, param.format, n); break;
        case ArgKind::Pointer:
            CLogInterface::FormatString(m_log, text, param.format, reinterpret_cast<void*>(static_cast<uintptr_t>(n)));
            break;
        default: return false;
        }
    } else if (param.type == FT_FLOAT || param.type == FT_DOUBLE) {
        // A float is four bytes in memory, so it is read as a float first and then widened to the
        // double that printf formats expect.
        double d = param.type == FT_FLOAT ? static_cast<double>(*static_cast<const float*>(v))
                                          : *static_cast<const double*>(v);
        if (kind == ArgKind::Double) CLogInterface::FormatString(m_log, text, param.format, d);
        else if (kind == ArgKind::None) CLogInterface::FormatString(m_log, text, param.format);
        else return false;
    } else if (param.type == FT_WSTRING) {
        const std::wstring* s = static_cast<const std::wstring*>(v);
        if (kind == ArgKind::WideString) CLogInterface::FormatString(m_log, text, param.format, s->c_str());
        else if (kind == ArgKind::None) CLogInterface::FormatString(m_log, text, param.format);
        else return false;
    } else {  // FT_WSZ: the pointer-sized value itself
        // The stored address is that of the caller's pointer variable, so this reads what the
        // function left there. A numeric format prints the pointer bits, cut to 32 for Int32.
        const void* p = *static_cast<const void* const*>(v);
        switch (kind) {
        case ArgKind::None: CLogInterface::FormatString(m_log, text, param.format); break;
        case ArgKind::WideString:
            CLogInterface::FormatString(m_log, text, param.format, p ? static_cast<const wchar_t*>(p) : L"(null)");
            break;
        case ArgKind::Int32:
            CLogInterface::FormatString(m_log, text, param.format, static_cast<int>(reinterpret_cast<uintptr_t>(p)));
            break;
        case ArgKind::Int64:
            CLogInterface::FormatString(m_log, text, param.format, static_cast<long long>(reinterpret_cast<uintptr_t>(p)));
            break;
        case ArgKind::Pointer: CLogInterface::FormatString(m_log, text, param.format, p); break;
        default: return false;
        }
    }
    line += text;
    return true;
}

// Appends the first bound result in this order, so only one is shown. With 0x80004005 bound as
// HRESULT, "Open Exited" becomes "Open Exited: (0x80004005)"; with nothing bound it becomes "Open
// Exited."
void CFuncTrace::AppendReturn(std::wstring& line) {
    std::wstring suffix;
    if (m_pHR) {
        CLogInterface::FormatString(m_log, suffix, L": (0x%08X)", static_cast<unsigned>(*m_pHR));
    } else if (m_pBool) {
        // Read as a byte: a bool variable written through other means may hold 2.
        unsigned char raw;
        memcpy(&raw, m_pBool, 1);
        CLogInterface::FormatString(m_log, suffix, L": (%s)", raw ? L"TRUE" : L"FALSE");
    } else if (m_pInt) {
        CLogInterface::FormatString(m_log, suffix, L": (%d)", *m_pInt);
    } else if (m_pString) {
        CLogInterface::FormatString(m_log, suffix, L": (%s)", m_pString->c_str());
    } else if (m_pPtr) {
        // The whole pointer: its low half alone would mislead on 64-bit builds.
        CLogInterface::FormatString(m_log, suffix, L": (0x%8IX)", reinterpret_cast<uintptr_t>(*m_pPtr));
    } else if (m_pDword) {
        CLogInterface::FormatString(m_log, suffix, L": (0x%8X)", static_cast<unsigned>(*m_pDword));
    } else {
        suffix = L".";
    }
    line += suffix;
}

// Runs when the traced scope ends, while results and output variables declared before the trace
// still exist. The output parameter line comes first, the exit line last.
CFuncTrace::~CFuncTrace() {
    if (DataTracing() && !m_outputParams.empty()) {
        std::wstring line = std::wstring(m_functionName) + L": ";
        bool printed = false, failed = false;
        // AppendParam may throw, for instance when memory runs out, and an exception leaving a
        // destructor would terminate the process.
        try {
            for (int key = 0; key < static_cast<int>(m_outputParams.size()); ++key) {
                auto found = m_outputParams.find(key);
                if (found == m_outputParams.end()) continue;
                if (printed) line += L", ";
                if (!AppendParam(line, found->second)) {
                    failed = true;
                    break;
                }
                printed = true;
            }
        } catch (...) {
            failed = true;
        }
        if (failed) {
            try {
                // The values printed so far are kept: if the second parameter is refused after
                // "a=1", the line reads "Open: a=1, " followed by this text.
                line += L" Exception Caught.";
                Write(LEC_ERROR, m_dataFeatureName, line);
            } catch (...) {
                try {
                    Write(LEC_ERROR, m_featureName, L"Unhandled exception while trying to log output paramters");
                } catch (...) {
                }
            }
        } else if (printed) {
            Write(LEC_INFO, m_dataFeatureName, line);
        }
    }
    std::wstring line = std::wstring(m_functionName) + L" Exited";
    try {
        AppendReturn(line);
    } catch (...) {
        try {
            Write(LEC_ERROR, m_featureName, L"Unhandled exception while trying to log return code");
        } catch (...) {
        }
    }
    // The exit line is written even when the result could not be formatted; it then ends after
    // "Exited".
    try {
        Write(LEC_INFO, m_featureName, line);
    } catch (...) {
    }
    m_outputParams.clear();
}
