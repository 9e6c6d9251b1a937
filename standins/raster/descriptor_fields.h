// Every integer property of IKirnRasterDescriptor as a get and put operation,
// in declaration order, for code that walks them all.
#pragma once
#include <KirnRaster.h>

namespace kirnraster {

// Turns one list of property names into two tables of member pointers, so that a loop can reach
// each property by index. The same list generates the accessors in DescriptorMethods.
inline constexpr int kDescriptorFieldCount = 25;

using FieldGetter = HRESULT (STDMETHODCALLTYPE IKirnRasterDescriptor::*)(LONG*);
using FieldPutter = HRESULT (STDMETHODCALLTYPE IKirnRasterDescriptor::*)(LONG);

// The order must match the Field enum, as read_fields uses a Field value as the index: Compression
// comes first, so kFieldGetters[0] fills values[kCompression].
#define KIRN_EACH_DESCRIPTOR_FIELD(X)                                                                          \
    X(Compression) X(Pixels) X(Interleave) X(Alignment) X(LineOrder) X(PixelOrder) X(PixelGender) X(BitOrder) \
    X(BytesPerLine) X(Page) X(Image) X(Side) X(LineOffset) X(NumberOfLines) X(Left) X(Top) X(Width) X(Length) \
    X(XResolution) X(YResolution) X(ErrorCode) X(SessionBoundary) X(BitsPerPixel) X(LinesPerSide) X(SideOrder)

#define KIRN_FIELD_GETTER(Name) &IKirnRasterDescriptor::get_##Name,
#define KIRN_FIELD_PUTTER(Name) &IKirnRasterDescriptor::put_##Name,
// A name beyond the count fails to compile, but a missing one would leave a null pointer at the
// end.
inline constexpr FieldGetter kFieldGetters[kDescriptorFieldCount] = {KIRN_EACH_DESCRIPTOR_FIELD(KIRN_FIELD_GETTER)};
inline constexpr FieldPutter kFieldPutters[kDescriptorFieldCount] = {KIRN_EACH_DESCRIPTOR_FIELD(KIRN_FIELD_PUTTER)};
#undef KIRN_FIELD_GETTER
#undef KIRN_FIELD_PUTTER

}  // namespace kirnraster
