// The JPEG wrapper's contexts, error manager and progress monitor.
// libjpeg is C: an error must not unwind through its frames as a C++
// exception. The error exit and the wrapper's own managers therefore
// longjmp back to the wrapper function that called into the library, which
// turns the text into a thrown JPEGError (set-up) or a FALSE answer (strips).
// The functions that hold a setjmp keep no C++ objects with destructors.
#include "jpeg_internal.h"

#include <algorithm>
#include <cstring>

namespace {

// libjpeg requires that error_exit not return. The message is formatted into a local buffer, and
// JPEGFail copies it into the error manager before jumping. The cast from cinfo->err works only
// while pub is the first member of JPEGErrorManager.
void ErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JPEGErrorManager*>(cinfo->err);
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    JPEGFail(err, text);
}

// The library's default would print to stderr. With both handlers empty, warnings about damaged
// data are dropped and not counted either, since the default emit_message does the counting.
void OutputMessage(j_common_ptr) {}
void EmitMessage(j_common_ptr, int) {}

// The library calls this during its passes. A callback that answers FALSE cancels the work:
// JPEGFail jumps out, and the caller sees "Process canceled" like any other library error.
void ProgressMonitor(j_common_ptr cinfo) {
    auto* ext = reinterpret_cast<JPEGProgress*>(cinfo->progress);
    if (!ext->callback) return;
    const long limit = ext->pub.pass_limit;
    const long done = ext->pub.pass_counter;
    int percent = 0, remainder = 0;
    if (limit > 0) {
        // With counter 3 of limit 8 the callback gets 300 / 8 = 37 percent and remainder 300 % 8 =
        // 4. A limit of zero reports 0 and 0 instead of dividing.
        percent = static_cast<int>(100L * done / limit);
        remainder = static_cast<int>(100L * done % limit);
    }
    if (!ext->callback(percent, remainder)) JPEGFail(ext->err, "Process canceled");
}

// Must run after jpeg_create_*, which clears the library struct apart from its error manager and
// client data and would wipe the progress pointer.
void InstallErrorAndProgress(j_common_ptr cinfo, JPEGErrorManager* err, JPEGProgress* progress,
                             JPEGProgressCallback callback) {
    err->text[0] = '\0';
    progress->pub.progress_monitor = ProgressMonitor;
    progress->callback = callback;
    progress->err = err;
    cinfo->progress = &progress->pub;
}

void SetUpErrorManager(JPEGErrorManager* err) {
    // Fills in every default handler, so the replacements below have to come after it.
    jpeg_std_error(&err->pub);
    err->pub.error_exit = ErrorExit;
    err->pub.output_message = OutputMessage;
    err->pub.emit_message = EmitMessage;
    err->text[0] = '\0';
}

void CopyErrorText(const char* text, wchar_t* error) {
    if (!error) return;
    size_t i = 0;
    // Stops one short of the buffer to leave room for the terminator, so the caller's array must
    // hold kJPEGErrorTextChars characters. Going through unsigned char keeps bytes above 127 from
    // being sign-extended into wrong wide characters.
    for (; i + 1 < kJPEGErrorTextChars && text[i]; ++i) error[i] = static_cast<unsigned char>(text[i]);
    error[i] = L'\0';
}

// Huffman tables from the parameter block into the library's slots.
bool CopyHuffTables(j_common_ptr cinfo, JHUFF_TBL** dcSlots, JHUFF_TBL** acSlots, JPEGHuffTable* const* dc,
                    JPEGHuffTable* const* ac) {
    for (int i = 0; i < 4; ++i) {
        // All four pairs must be present. A gap at a later index is found only after the earlier
        // slots have been overwritten, so the caller has to give up the image on false.
        if (!dc[i] || !ac[i]) return false;
        for (int k = 0; k < 2; ++k) {
            JHUFF_TBL*& slot = k == 0 ? dcSlots[i] : acSlots[i];
            const JPEGHuffTable* table = k == 0 ? dc[i] : ac[i];
            // A slot filled for an earlier image is reused; new tables belong to the library
            // context and go when it is destroyed.
            if (!slot) slot = jpeg_alloc_huff_table(cinfo);
            std::memcpy(slot->bits, table->bits, sizeof(slot->bits));
            std::memcpy(slot->huffval, table->values, sizeof(slot->huffval));
        }
    }
    return true;
}

// The library refuses more than this for one image instead of trying it.
constexpr long kMaxLibraryMemory = 1L << 30;

// Returns null on success, else the error text (kept in info).
const char* InitCompressC(JPEGCompressInfo* info, void** handle, const JPEGParams* p, JPEGProgressCallback cb) {
    j_compress_ptr cinfo = &info->cinfo;
    // The error manager has to be in place before jpeg_create_compress, because creation itself
    // can fail through error_exit. A reused context keeps the one it has.
    if (!info->created) {
        SetUpErrorManager(&info->err);
        cinfo->err = &info->err.pub;
    }
    info->err.text[0] = '\0';
    // Any library error from here on lands on this line a second time and returns the stored text.
    if (setjmp(info->err.jump)) return info->err.text;
    if (!info->created) {
        jpeg_create_compress(cinfo);
        // Set only once creation has returned, so a failed creation is not followed by a destroy
        // in JPEGFreeCompressInfo.
        info->created = true;
    } else {
        // Drops whatever is left of the previous image but keeps the context, so one info can code
        // several images in turn.
        jpeg_abort_compress(cinfo);
    }
    cinfo->mem->max_memory_to_use = kMaxLibraryMemory;
    InstallErrorAndProgress(reinterpret_cast<j_common_ptr>(cinfo), &info->err, &info->progress, cb);
    JPEGInstallDestination(info, handle);
    info->finished = false;

    // Negative sizes become 0 instead of huge unsigned values; jpeg_start_compress then refuses
    // the empty image through the jump above.
    cinfo->image_width = static_cast<JDIMENSION>(std::max(p->width, 0));
    cinfo->image_height = static_cast<JDIMENSION>(std::max(p->height, 0));
    cinfo->input_components = p->components;
    cinfo->in_color_space = static_cast<J_COLOR_SPACE>(p->colorSpace);
    // Reads the input colour space set just above and resets the coding parameters, so every
    // optional override has to follow it.
    jpeg_set_defaults(cinfo);
    const DWORD f = p->flags;
    // Comes before the sampling factors because jpeg_set_colorspace rewrites the component table,
    // factors included.
    if (f & JPF_JPEGCOLORSPACE) jpeg_set_colorspace(cinfo, static_cast<J_COLOR_SPACE>(p->jpegColorSpace));
    if (f & JPF_SAMPLING) {
        for (int i = 0; i < cinfo->num_components && i < 4; ++i) {
            cinfo->comp_info[i].h_samp_factor = p->hSampling[i];
            cinfo->comp_info[i].v_samp_factor = p->vSampling[i];
        }
    }
    if (f & JPF_SMOOTHING) cinfo->smoothing_factor = p->smoothing;
    if (f & JPF_ENCODER) cinfo->restart_interval = static_cast<unsigned>(std::max(p->restartInterval, 0));
    if (f & JPF_QUANTTABLES) {
        for (int i = 0; i < 4; ++i) {
            const JPEGQuantTable* q = p->quantTables[i];
            if (!q) return "Invalid parameter: null Quant table pointer";
            unsigned values[64];
            for (int k = 0; k < 64; ++k) values[k] = q->values[k];
            // Scale 100 takes the values unchanged, and the mask keeps the table number within the
            // library's four slots.
            jpeg_add_quant_table(cinfo, q->tableNumber & 3, values, 100, p->forceBaseline);
        }
    }
    if ((f & JPF_HUFFTABLES) &&
        !CopyHuffTables(reinterpret_cast<j_common_ptr>(cinfo), cinfo->dc_huff_tbl_ptrs, cinfo->ac_huff_tbl_ptrs,
                        p->dcHuffTables, p->acHuffTables))
        return "Invalid parameter: null Huffman table pointer";
    // Rewrites quantization tables 0 and 1, so when both flags are set the quality wins over
    // caller tables in those slots.
    if (f & JPF_QUALITY) jpeg_set_quality(cinfo, p->quality, p->forceBaseline);
    // The scan script depends on the component count and the JPEG colour space, so both must be
    // settled by now.
    if (f & JPF_PROGRESSIVE) jpeg_simple_progression(cinfo);
    if (f & JPF_DCTMETHOD) cinfo->dct_method = static_cast<J_DCT_METHOD>(p->dctMethod);
    if (f & JPF_OPTIMIZE) cinfo->optimize_coding = p->optimize ? TRUE : FALSE;
    if (f & JPF_ARITHMETIC) cinfo->arith_code = p->arithmetic ? TRUE : FALSE;
    if (f & JPF_MARKER) {
        // Marker 0 writes the JFIF header, 1 the Adobe marker, any other value neither.
        cinfo->write_JFIF_header = p->marker == 0 ? TRUE : FALSE;
        cinfo->write_Adobe_marker = p->marker == 1 ? TRUE : FALSE;
    }
    // Density is stored in the JFIF header, so this test must follow the marker choice.
    if ((f & JPF_DENSITY) && cinfo->write_JFIF_header) {
        cinfo->density_unit = p->densityUnit;
        cinfo->X_density = p->xDensity;
        cinfo->Y_density = p->yDensity;
    }
    // TRUE writes all tables into the stream, so it decodes on its own even when the context was
    // used before.
    jpeg_start_compress(cinfo, TRUE);
    return nullptr;
}

// Returns null on success, else the error text.
const char* CompressLinesC(JPEGCompressInfo* info, const BYTE* data, size_t lines, size_t bytesPerLine,
                           JPEGProgressCallback cb) {
    j_compress_ptr cinfo = &info->cinfo;
    info->err.text[0] = '\0';
    info->progress.callback = cb;
    // The jump buffer must be armed again in each call: the one set by InitCompressC belongs to a
    // frame that has returned, and jumping there would be undefined.
    if (setjmp(info->err.jump)) return info->err.text;
    // The library reads width times components bytes from each row whatever the stride says. At
    // width 100 with 3 components a stride of 304 passes and 299 is refused, as it would read past
    // the last line.
    if (!info->finished && cinfo->global_state != 0 &&
        bytesPerLine < static_cast<size_t>(cinfo->image_width) * static_cast<size_t>(cinfo->input_components))
        return "Line shorter than the image width";
    // Lines beyond the declared height are ignored without an error. With height 100 and 96 lines
    // written, a strip of 8 adds 4 and then ends the stream.
    for (size_t done = 0; done < lines && cinfo->next_scanline < cinfo->image_height; ++done) {
        JSAMPROW row = const_cast<JSAMPROW>(data + done * bytesPerLine);
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    if (!info->finished && cinfo->next_scanline >= cinfo->image_height) {
        // The library reports an error if this is called before all lines are in, and it may run
        // only once per image; the finished flag ensures that. Later calls then write nothing and
        // still succeed.
        jpeg_finish_compress(cinfo);
        info->finished = true;
        // The answer to this last report is not looked at: the stream is already complete and can
        // no longer be cancelled.
        if (cb) cb(100, 0);
    }
    return nullptr;
}

const char* InitDecompressC(JPEGDecompressInfo* info, void** handle, const JPEGDecompressParams* p,
                            JPEGProgressCallback cb, BOOL buffered) {
    j_decompress_ptr cinfo = &info->cinfo;
    if (!info->created) {
        SetUpErrorManager(&info->err);
        cinfo->err = &info->err.pub;
    }
    info->err.text[0] = '\0';
    if (setjmp(info->err.jump)) return info->err.text;
    if (!info->created) {
        jpeg_create_decompress(cinfo);
        info->created = true;
    } else {
        jpeg_abort_decompress(cinfo);
    }
    cinfo->mem->max_memory_to_use = kMaxLibraryMemory;
    InstallErrorAndProgress(reinterpret_cast<j_common_ptr>(cinfo), &info->err, &info->progress, cb);
    JPEGInstallSource(info, handle);
    // TRUE makes a stream holding only tables an error. The header also sets the library's
    // decoding defaults, so all the settings below must come after it.
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK) return "Bad input data, cannot read JPEG header";
    // Only a stream with several scans gains from buffered mode; a single-scan one is decoded
    // directly even when buffering was asked for.
    info->buffered = buffered && jpeg_has_multiple_scans(cinfo);
    cinfo->buffered_image = info->buffered ? TRUE : FALSE;
    // RGB at full size is what a null parameter block gets; the flags below can change it.
    cinfo->out_color_space = JCS_RGB;
    cinfo->scale_num = 1;
    cinfo->scale_denom = 1;
    if (p) {
        const DWORD f = p->flags;
        if (f & JPD_OUTCOLORSPACE) cinfo->out_color_space = static_cast<J_COLOR_SPACE>(p->outColorSpace);
        if (f & JPD_SCALE) {
            cinfo->scale_num = p->scaleNum;
            cinfo->scale_denom = p->scaleDenom;
        }
        if (f & JPD_QUANTIZE) {
            cinfo->quantize_colors = TRUE;
            cinfo->desired_number_of_colors = p->desiredColors;
            cinfo->dither_mode = static_cast<J_DITHER_MODE>(p->ditherMode);
            cinfo->two_pass_quantize = p->twoPass ? TRUE : FALSE;
        }
        if (f & JPD_DCTMETHOD) cinfo->dct_method = static_cast<J_DCT_METHOD>(p->dctMethod);
        if (f & JPD_FANCYUPSAMPLING) cinfo->do_fancy_upsampling = p->fancyUpsampling ? TRUE : FALSE;
        if (f & JPD_BLOCKSMOOTHING) cinfo->do_block_smoothing = p->blockSmoothing ? TRUE : FALSE;
        if (f & JPD_GAMMA) cinfo->output_gamma = p->outputGamma;
        // By now the tables ahead of the first scan have been read, so these replace them.
        if ((f & JPD_HUFFTABLES) &&
            !CopyHuffTables(reinterpret_cast<j_common_ptr>(cinfo), cinfo->dc_huff_tbl_ptrs,
                            cinfo->ac_huff_tbl_ptrs, p->dcHuffTables, p->acHuffTables))
            return "Invalid parameter: null Huffman table pointer";
    }
    jpeg_calc_output_dimensions(cinfo);
    // Reset here because the info may have decoded another image before.
    info->linesRead = 0;
    info->outputStarted = false;
    if (!jpeg_start_decompress(cinfo)) return "Bad input file";
    return nullptr;
}

const char* DecompressLinesC(JPEGDecompressInfo* info, BYTE* data, size_t lines, size_t bytesPerLine,
                             JPEGProgressCallback cb) {
    j_decompress_ptr cinfo = &info->cinfo;
    info->err.text[0] = '\0';
    info->progress.callback = cb;
    if (setjmp(info->err.jump)) {
        if (info->buffered) jpeg_abort_decompress(cinfo);
        return info->err.text;
    }
    if (cinfo->global_state == 0) return "Decompression was not started";
    // Checked before any row is read, since the library writes a full output row without knowing
    // the destination's stride.
    if (static_cast<size_t>(cinfo->output_width) * static_cast<size_t>(cinfo->output_components) > bytesPerLine)
        return "Decoded line wider than the destination line";
    if (info->buffered && !info->outputStarted) {
        // The whole stream is in memory: take in every scan first and decode
        // the final one, once, over all strips.
        int state;
        do state = jpeg_consume_input(cinfo);
        while (state != JPEG_REACHED_EOI && state != JPEG_SUSPENDED);
        // After the loop, input_scan_number is the last scan taken in, so the output uses the
        // coefficients as refined by all of them.
        jpeg_start_output(cinfo, cinfo->input_scan_number);
        info->outputStarted = true;
    }
    size_t done = 0;
    // Stops at the bottom of the image. If the caller asks for more lines than are left, the rest
    // of its buffer stays untouched and the call still succeeds.
    while (done < lines && cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = data + done * bytesPerLine;
        if (jpeg_read_scanlines(cinfo, &row, 1) != 1) return "Decoding stopped before the end of the image";
        ++done;
        // Counts across strips and is kept when a later row fails, so JPEGLinesRead tells how far
        // decoding got.
        ++info->linesRead;
    }
    if (info->buffered && info->outputStarted && cinfo->output_scanline >= cinfo->output_height) {
        jpeg_finish_output(cinfo);
        info->outputStarted = false;
    }
    return nullptr;
}

// Writes the stream in *source again as an image of the given height into
// *target: the coefficients of the rows kept are carried over as they are,
// so the kept rows decode exactly as before. Both contexts must be fresh.
const char* TrimHeightC(JPEGDecompressInfo* in, JPEGCompressInfo* out, void** source, void** target,
                        JDIMENSION lines) {
    j_decompress_ptr d = &in->cinfo;
    j_compress_ptr c = &out->cinfo;
    SetUpErrorManager(&in->err);
    d->err = &in->err.pub;
    SetUpErrorManager(&out->err);
    c->err = &out->err.pub;
    // Each context has its own jump buffer, so both are armed before either one is created. Both
    // jumps land in this frame, which stays active for all the library work below.
    if (setjmp(in->err.jump)) return in->err.text;
    if (setjmp(out->err.jump)) return out->err.text;
    jpeg_create_decompress(d);
    in->created = true;
    d->mem->max_memory_to_use = kMaxLibraryMemory;
    JPEGInstallSource(in, source);
    if (jpeg_read_header(d, TRUE) != JPEG_HEADER_OK) return "Bad input data, cannot read JPEG header";
    // The height can only be kept or reduced; there are no coefficients for lines beyond the
    // source's end.
    if (lines > d->image_height) return "The image has fewer lines than asked for";
    // Reads the whole stream into coefficient arrays owned by the decompressor, without decoding
    // to samples. They must stay alive until the output is finished.
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(d);
    jpeg_create_compress(c);
    out->created = true;
    c->mem->max_memory_to_use = kMaxLibraryMemory;
    JPEGInstallDestination(out, target);
    jpeg_copy_critical_parameters(d, c);
    // Overrides the height just copied and must precede jpeg_write_coefficients, which works out
    // the block rows from it. With 16-line MCU rows, 40 lines keep 3 rows; the last one holds 48
    // lines' worth and decoders show only the first 40.
    c->image_height = lines;
    if (d->saw_JFIF_marker) {
        c->density_unit = d->density_unit;
        c->X_density = d->X_density;
        c->Y_density = d->Y_density;
    }
    jpeg_write_coefficients(c, coefficients);
    // The coefficients are actually written here, not by jpeg_write_coefficients, so the
    // decompressor is finished only afterwards.
    jpeg_finish_compress(c);
    out->finished = true;
    jpeg_finish_decompress(d);
    return nullptr;
}

}  // namespace

// Call this only while the wrapper function that armed err->jump is still running. The text is
// copied first because it may lie in a stack frame that the jump discards.
void JPEGFail(JPEGErrorManager* err, const char* text) {
    std::strncpy(err->text, text, sizeof(err->text) - 1);
    // strncpy leaves no terminator when it cuts a long text.
    err->text[sizeof(err->text) - 1] = '\0';
    longjmp(err->jump, 1);
}

// Gives null when memory runs out. The library context itself is built later, by the first
// JPEGInitCompress.
JPEGCompressInfo* JPEGAllocCompressInfo() { return new (std::nothrow) JPEGCompressInfo(); }

// Releases the library context but not the stream behind the caller's handle, which has to be
// freed separately.
void JPEGFreeCompressInfo(JPEGCompressInfo* info) {
    if (!info) return;
    if (info->created) jpeg_destroy_compress(&info->cinfo);
    delete info;
}

int JPEGInitCompress(JPEGCompressInfo* info, void** handle, const JPEGParams* params, JPEGProgressCallback progress) {
    if (!info || !handle || !params) throw JPEGError("Invalid parameter");
    // Throwing is possible here because InitCompressC has already returned, so no C frames of the
    // library are left to unwind through.
    if (const char* failure = InitCompressC(info, handle, params, progress)) throw JPEGError(failure);
    return 1;
}

BOOL JPEGCompressLines(JPEGCompressInfo* info, const BYTE* data, size_t byteCount, size_t bytesPerLine,
                       const JPEGParams*, JPEGProgressCallback progress, wchar_t* error) {
    if (!info || !info->created || (!data && byteCount) || bytesPerLine == 0) {
        if (error) std::wcscpy(error, L"Invalid parameter");
        return FALSE;
    }
    // Only whole lines count: 1000 bytes at 300 per line code 3 lines and leave the last 100 bytes
    // out. The parameter block is not read; the settings given to JPEGInitCompress stay in force.
    if (const char* failure = CompressLinesC(info, data, byteCount / bytesPerLine, bytesPerLine, progress)) {
        CopyErrorText(failure, error);
        return FALSE;
    }
    return TRUE;
}

// Turns true once the declared number of lines is in and the stream has been closed;
// ImageCoder::Finish relies on it to stop repeating the last line.
bool JPEGCompressComplete(const JPEGCompressInfo* info) { return info && info->finished; }

// Builds the shorter image in a block of its own and swaps it in only on success, so after a
// failure *handle still holds the original stream.
BOOL JPEGTrimHeight(void** handle, int lines, wchar_t* error) {
    if (!handle || !*handle || lines <= 0) {
        if (error) std::wcscpy(error, L"Invalid parameter");
        return FALSE;
    }
    JPEGDecompressInfo* in = JPEGAllocDecompressInfo();
    JPEGCompressInfo* out = JPEGAllocCompressInfo();
    void* trimmed = nullptr;
    const char* failure = in && out ? TrimHeightC(in, out, handle, &trimmed, static_cast<JDIMENSION>(lines))
                                    : "Not enough free memory for operation";
    // The text may point into one of the two contexts, so it must be copied before they are freed.
    if (failure) CopyErrorText(failure, error);
    JPEGFreeCompressInfo(out);
    JPEGFreeDecompressInfo(in);
    if (failure) {
        JPEGFreeBlock(trimmed);
        return FALSE;
    }
    // The old block goes only now, after the context that was reading from it has been freed.
    JPEGFreeBlock(*handle);
    *handle = trimmed;
    return TRUE;
}

JPEGDecompressInfo* JPEGAllocDecompressInfo() { return new (std::nothrow) JPEGDecompressInfo(); }

void JPEGFreeDecompressInfo(JPEGDecompressInfo* info) {
    if (!info) return;
    if (info->created) jpeg_destroy_decompress(&info->cinfo);
    delete info;
}

int JPEGInitDecompress(JPEGDecompressInfo* info, void** handle, const JPEGDecompressParams* params,
                       JPEGProgressCallback progress, BOOL buffered) {
    // Unlike in JPEGInitCompress, params may be null here; the image is then decoded to RGB at
    // full size.
    if (!info || !handle) throw JPEGError("Invalid parameter");
    if (const char* failure = InitDecompressC(info, handle, params, progress, buffered)) throw JPEGError(failure);
    return 1;
}

BOOL JPEGDecompressLines(JPEGDecompressInfo* info, BYTE* data, size_t byteCount, size_t bytesPerLine,
                         const JPEGDecompressParams*, JPEGProgressCallback progress, wchar_t* error) {
    if (!info || !info->created || (!data && byteCount) || bytesPerLine == 0) {
        if (error) std::wcscpy(error, L"Invalid parameter");
        return FALSE;
    }
    // Successive calls carry on where the last one stopped, so strips must be asked for from top
    // to bottom. A remainder shorter than one line is not filled.
    if (const char* failure = DecompressLinesC(info, data, byteCount / bytesPerLine, bytesPerLine, progress)) {
        CopyErrorText(failure, error);
        return FALSE;
    }
    return TRUE;
}

// This and the next two getters describe the decoded output after scaling and colour conversion,
// not the stream's header, so ask only after JPEGInitDecompress has succeeded.
int JPEGOutputWidth(const JPEGDecompressInfo* info) { return info ? static_cast<int>(info->cinfo.output_width) : 0; }
int JPEGOutputHeight(const JPEGDecompressInfo* info) {
    return info ? static_cast<int>(info->cinfo.output_height) : 0;
}
int JPEGOutputComponents(const JPEGDecompressInfo* info) { return info ? info->cinfo.output_components : 0; }
int JPEGLinesRead(const JPEGDecompressInfo* info) { return info ? info->linesRead : 0; }
