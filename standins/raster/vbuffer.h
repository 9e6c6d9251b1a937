// The named buffer: a paging-file section with a unique name that any
// process of the machine may open, mapped in views at arbitrary offsets.
#pragma once
#include <KirnRaster.h>

#include <platform/comhelpers.h>
#include <platform/windows.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace kirnraster {

class VBuffer final : public platform::ComObject<VBuffer, platform::WithoutTypeInfo<IKirnVBuffer>,
                                                 platform::WithoutTypeInfo<IKirnVBufferInfo>> {
public:
    VBuffer() = default;
    ~VBuffer();

    // IKirnVBuffer
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override;
    HRESULT STDMETHODCALLTYPE Open(BSTR name) override;
    HRESULT STDMETHODCALLTYPE Create(LONGLONG size, BSTR name) override;
    HRESULT STDMETHODCALLTYPE Map(LONGLONG offset, LONGLONG size, BYTE** address) override;
    HRESULT STDMETHODCALLTYPE Unmap(BYTE* address) override;
    HRESULT STDMETHODCALLTYPE get_Size(LONGLONG* size) override;
    HRESULT STDMETHODCALLTYPE GetMappedSize(BYTE* address, LONGLONG* size) override;
    // IKirnVBufferInfo
    HRESULT STDMETHODCALLTYPE get_BufferName(BSTR* name) override { return get_Name(name); }
    // Operations of both interfaces that nothing calls.
    HRESULT STDMETHODCALLTYPE _Reserved1() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE _Reserved2() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE _Reserved3() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE _Reserved4() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE _Reserved5() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE _Reserved6() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE _Reserved7() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE _Reserved8() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE _Reserved9() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE _Reserved10() override { return E_NOTIMPL; }

    // Create for the buffers this process makes and drops by the hundred (a
    // raster block pool per read): a section of this size and name that an
    // earlier such buffer of this process left, made private to this
    // account as this one would be, is taken back, mapped and faulted in as
    // it was, with its name; else a new one is made. Such a buffer's section
    // is kept for the next one when the last reference goes (see
    // kept_sections.h), unless it was made open to every account: that
    // section's name is known to the client it was made for, so it never
    // comes back, neither as a private buffer nor for another client.
    HRESULT CreateReusable(LONGLONG size, BSTR name);
    // Map for a caller that fills a range: in a buffer opened by name,
    // another process's section, the view is a copy of the range's bytes in
    // this process's own memory, written back into the section at Unmap, so
    // that none of the section's pages is mapped in here (mapping and
    // faulting them in, for every pool a client cycles through, cost more
    // than the bytes themselves). The buffer's maker gets a view as Map gives.
    HRESULT MapCopy(LONGLONG offset, LONGLONG size, BYTE** address);

private:
    // A new section of room bytes for a buffer of size.
    HRESULT make_section(LONGLONG size, BSTR name, uint64_t room);
    // Create from a spare section of this process (see spare_sections.h).
    bool take_spare_section(LONGLONG size, const std::wstring& asked, const std::string& root, uint32_t owner);

    // With mu_ held: makes what an earlier buffer left on the section read
    // as zeros, before anyone can see it.
    void clear_stale();

    // The caller's view that holds p; views_.end() when none.
    std::multimap<uintptr_t, uint64_t>::iterator find_view(const BYTE* p);
    // A copied view (MapCopy): where its bytes go in the caller's range.
    struct CopiedView {
        uint64_t offset = 0;
        uint64_t size = 0;
        BYTE* bytes = nullptr;
        size_t room = 0;  // what the memory holding the bytes can take
    };
    // Whether [offset, offset + size) is a non-empty range of the caller's bytes.
    bool holds(LONGLONG offset, LONGLONG size) const;
    // With mu_ held: writes a copied view's bytes back into the section and
    // lets its memory go; false when they could not all be written.
    bool write_back(CopiedView& copy);

    std::mutex mu_;
    HANDLE mapping_ = nullptr;
    std::wstring name_;
    uint64_t size_ = 0;
    // The whole section, mapped once at the first Map: every view the caller
    // asks for is a range of it, so a view costs no system call and its pages
    // stay present for the next one.
    BYTE* section_ = nullptr;
    std::multimap<uintptr_t, uint64_t> views_;  // the caller's views: address, size
    std::map<uintptr_t, CopiedView> copies_;    // the caller's copied views, by address
    bool open_to_all_ = false;  // made while serving another process's call
    bool created_ = false;      // made by Create and not mapped whole by its maker yet
    bool opened_ = false;       // opened by name: another process's section (see resident_sections.h)
    std::wstring reuse_as_;     // the name asked for, when the section may be kept for the next such buffer
    std::string root_;          // the machine root the section was made in, when it may be kept
    uint32_t owner_ = 0;        // the account it was made for, when it may be kept
    // Made by Create for this process itself: its section is spare when the
    // buffer goes, unless its name left it (someone may hold the section open
    // by that name) or a view of it is still mapped.
    bool spare_ = false;
    bool named_ = false;  // its name was given out
    uint64_t room_ = 0;   // the caller's bytes the section holds, at least size_
    uint64_t used_ = 0;   // the most of them a buffer on the section had, when spare_
    // The caller's bytes, from the start, that still hold what the section's
    // last buffer left: cleared when the buffer is first mapped or named, so
    // that a buffer nobody maps (a band whose producer points it at its own
    // bytes) costs no clearing.
    uint64_t stale_ = 0;
};

}  // namespace kirnraster
