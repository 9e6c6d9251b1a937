# File versions and compiled-in resources for the programs and libraries of
# the system, read back with GetFileVersionInfoW/VerQueryValueW and
# FindResourceW/LoadResource.
#
#   platform_target_version(<target> VERSION a.b.c.d [PRODUCT_VERSION a.b.c.d]
#       [COMPANY text] [PRODUCT text] [DESCRIPTION text] [COPYRIGHT text]
#       [INTERNAL_NAME text] [ORIGINAL_FILENAME text])
#     Puts the version record into the ELF section ".platform_version", where
#     it is read from the file without loading it.
#
#   platform_target_resources(<target> RESOURCE <type> <id-or-name> <file>
#       [RESOURCE <type> <id-or-name> <file>] ...)
#     Compiles each file's bytes into the target. A type or name made of
#     digits is an id (MAKEINTRESOURCE); anything else is a string such as
#     REGISTRY. The target must link the platform library.

include_guard(GLOBAL)

# Writes content to path only when it differs, so unchanged records do not
# rebuild their targets.
function(_platform_write_if_changed path content)
  file(WRITE "${path}.tmp" "${content}")
  configure_file("${path}.tmp" "${path}" COPYONLY)
endfunction()

function(_platform_c_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# "a.b.c.d" -> the two DWORDs of VS_FIXEDFILEINFO.
function(_platform_version_words version out_ms out_ls)
  string(REPLACE "." ";" parts "${version}")
  list(LENGTH parts n)
  if(n GREATER 4 OR NOT version MATCHES "^[0-9]+(\\.[0-9]+)*$")
    message(FATAL_ERROR "platform_target_version: bad version '${version}'")
  endif()
  while(n LESS 4)
    list(APPEND parts 0)
    math(EXPR n "${n} + 1")
  endwhile()
  list(GET parts 0 a)
  list(GET parts 1 b)
  list(GET parts 2 c)
  list(GET parts 3 d)
  math(EXPR ms "(${a} << 16) | ${b}" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR ls "(${c} << 16) | ${d}" OUTPUT_FORMAT HEXADECIMAL)
  set(${out_ms} ${ms} PARENT_SCOPE)
  set(${out_ls} ${ls} PARENT_SCOPE)
endfunction()

function(platform_target_version target)
  cmake_parse_arguments(PARSE_ARGV 1 V ""
    "VERSION;PRODUCT_VERSION;COMPANY;PRODUCT;DESCRIPTION;COPYRIGHT;INTERNAL_NAME;ORIGINAL_FILENAME" "")
  if(NOT V_VERSION)
    message(FATAL_ERROR "platform_target_version(${target}): VERSION is required")
  endif()
  if(NOT V_PRODUCT_VERSION)
    set(V_PRODUCT_VERSION ${V_VERSION})
  endif()
  _platform_version_words(${V_VERSION} file_ms file_ls)
  _platform_version_words(${V_PRODUCT_VERSION} product_ms product_ls)

  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(file_type 1)
  elseif(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
    set(file_type 2)
  else()
    set(file_type 0)
  endif()

  set(strings "")
  foreach(pair "CompanyName;COMPANY" "FileDescription;DESCRIPTION" "FileVersion;VERSION"
               "InternalName;INTERNAL_NAME" "LegalCopyright;COPYRIGHT" "OriginalFilename;ORIGINAL_FILENAME"
               "ProductName;PRODUCT" "ProductVersion;PRODUCT_VERSION")
    list(GET pair 0 key)
    list(GET pair 1 option)
    if(DEFINED V_${option})
      _platform_c_string(value "${V_${option}}")
      string(APPEND strings "    \"${key}\" \"\\0\" ${value} \"\\0\"\n")
    endif()
  endforeach()

  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_platform_version.cpp")
  _platform_write_if_changed("${out}" "// Generated: the file version record of ${target}.
#include <cstdint>

namespace {
struct PlatformVersionRecord {
    char magic[8];
    uint32_t fixed[13];
    uint32_t translation;
    char strings[sizeof(
${strings}    \"\")];
};

__attribute__((section(\".platform_version\"), used)) const PlatformVersionRecord platform_version_record = {
    {'P', 'L', 'A', 'T', 'V', 'E', 'R', '1'},
    {0xFEEF04BDu, 0x00010000u, ${file_ms}u, ${file_ls}u, ${product_ms}u, ${product_ls}u,
     0x3Fu, 0u, 0x00040004u, ${file_type}u, 0u, 0u, 0u},
    0x04B00409u,  // U.S. English, Unicode
${strings}    \"\"};
}  // namespace
")
  target_sources(${target} PRIVATE "${out}")
endfunction()

function(platform_target_resources target)
  set(args ${ARGN})
  set(arrays "")
  set(rows "")
  set(index 0)
  list(LENGTH args n)
  set(i 0)
  while(i LESS n)
    list(GET args ${i} word)
    math(EXPR left "${n} - ${i}")
    if(NOT word STREQUAL "RESOURCE" OR left LESS 4)
      message(FATAL_ERROR "platform_target_resources(${target}): expected RESOURCE <type> <id-or-name> <file>")
    endif()
    math(EXPR i1 "${i} + 1")
    math(EXPR i2 "${i} + 2")
    math(EXPR i3 "${i} + 3")
    list(GET args ${i1} type)
    list(GET args ${i2} name)
    list(GET args ${i3} file)
    math(EXPR i "${i} + 4")
    get_filename_component(file "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")

    file(READ "${file}" hex HEX)
    string(LENGTH "${hex}" hex_len)
    math(EXPR size "${hex_len} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    # Kept terminated: text resources can then be read as strings too.
    string(APPEND arrays "alignas(8) const unsigned char resource_${index}[${size} + 1] = {${bytes}0};\n")

    foreach(part type name)
      set(value "${${part}}")
      if(value MATCHES "^[0-9]+$")
        set(${part}_text "nullptr")
        set(${part}_id ${value})
      else()
        _platform_c_string(quoted "${value}")
        set(${part}_text "L${quoted}")
        set(${part}_id 0)
      endif()
    endforeach()
    string(APPEND rows "    {${type_text}, ${type_id}, ${name_text}, ${name_id}, resource_${index}, ${size}},\n")
    math(EXPR index "${index} + 1")
  endwhile()

  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_platform_resources.cpp")
  _platform_write_if_changed("${out}" "// Generated: the compiled-in resources of ${target}.
#include <platform/modules.h>

namespace {
${arrays}
const PLATFORM_RESOURCE_ENTRY resource_table[] = {
${rows}};

__attribute__((constructor)) void register_resources() {
    PlatformRegisterResources(resource_table, sizeof(resource_table) / sizeof(resource_table[0]));
}
__attribute__((destructor)) void unregister_resources() { PlatformUnregisterResources(resource_table); }
}  // namespace
")
  target_sources(${target} PRIVATE "${out}")
endfunction()

#   platform_target_typelib(<target> <description> [OUTPUT <file.tlb>]
#       [IMPORTS <custom target>...] [HEADERS <header>...])
#     Compiles the type library description (an IDL subset, see
#     platform/typelib.h) at build time and gives the target the library as
#     its TYPELIB resource 1. OUTPUT names the .tlb file also written (by
#     default <target>.tlb in the current binary folder). importlib() finds
#     libraries in the build's bin folder; IMPORTS names the targets of
#     platform_typelib_file that make them. HEADERS names the C++ headers that
#     declare the library's interfaces (found with the target's include
#     folders): the target is then built only after a check that the headers
#     declare each interface exactly as described (names, order, types).
# A cross build (the 32-bit one) cannot run the compiler it builds: it runs
# the host build's, from PLATFORM_HOST_TOOLS_DIR (the 64-bit build's bin).
set(PLATFORM_HOST_TOOLS_DIR "" CACHE PATH "A host build's bin folder, whose tools a cross build runs")
function(platform_typelibc_command out_command out_depends)
  if(CMAKE_CROSSCOMPILING AND PLATFORM_HOST_TOOLS_DIR)
    set(${out_command} "${PLATFORM_HOST_TOOLS_DIR}/typelibc" PARENT_SCOPE)
    set(${out_depends} "${PLATFORM_HOST_TOOLS_DIR}/typelibc" PARENT_SCOPE)
  else()
    set(${out_command} platform_typelibc PARENT_SCOPE)
    set(${out_depends} platform_typelibc PARENT_SCOPE)
  endif()
endfunction()

function(platform_target_typelib target description)
  cmake_parse_arguments(PARSE_ARGV 2 T "" "OUTPUT" "IMPORTS;HEADERS")
  get_filename_component(description "${description}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT T_OUTPUT)
    set(T_OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${target}.tlb")
  endif()
  set(source "${CMAKE_CURRENT_BINARY_DIR}/${target}_typelib.cpp")
  set(check_args "")
  set(check_source "")
  if(T_HEADERS)
    set(check_source "${CMAKE_CURRENT_BINARY_DIR}/${target}_typelib_check.cpp")
    set(check_args --check "${check_source}")
    foreach(header IN LISTS T_HEADERS)
      list(APPEND check_args --header "${header}")
    endforeach()
  endif()
  platform_typelibc_command(typelibc typelibc_depends)
  add_custom_command(
    OUTPUT "${source}" "${T_OUTPUT}" ${check_source}
    COMMAND ${typelibc} -I "${CMAKE_BINARY_DIR}/bin" ${check_args} "${description}" "${T_OUTPUT}" "${source}" 1
    DEPENDS ${typelibc_depends} "${description}" ${T_IMPORTS}
    COMMENT "Compiling the type library of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${source}")
  if(T_HEADERS)
    _platform_typelib_check(${target} "${check_source}" "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
  endif()
endfunction()

# The declaration check of a library's interfaces: a program that does not
# compile when a declaration differs in name or types, and that fails when run
# (right after it is linked) when one differs in vtable order; <target> is
# built only after it passed.
function(_platform_typelib_check target check_source include_dirs)
  add_executable(${target}_typelib_check "${check_source}")
  target_include_directories(${target}_typelib_check PRIVATE ${include_dirs} "${CMAKE_CURRENT_SOURCE_DIR}")
  target_link_libraries(${target}_typelib_check PRIVATE platform)
  set_target_properties(${target}_typelib_check PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  # A cross build compiles the check (names and types in its own layout) but
  # cannot run it: the host build runs the vtable-order half.
  if(NOT CMAKE_CROSSCOMPILING)
    add_custom_command(TARGET ${target}_typelib_check POST_BUILD
      COMMAND ${target}_typelib_check
      COMMENT "Checking the interface declarations of ${target} against its type library"
      VERBATIM)
  endif()
  add_dependencies(${target} ${target}_typelib_check)
endfunction()

#   platform_typelib_file(<name> <description> <file.tlb> [HEADERS <header>...])
#     A stand-alone .tlb file, built by the custom target <name>; HEADERS as
#     for platform_target_typelib (the headers may use the platform's).
function(platform_typelib_file name description output)
  cmake_parse_arguments(PARSE_ARGV 3 T "" "" "HEADERS")
  get_filename_component(description "${description}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  set(check_args "")
  set(check_source "")
  if(T_HEADERS)
    set(check_source "${CMAKE_CURRENT_BINARY_DIR}/${name}_typelib_check.cpp")
    set(check_args --check "${check_source}")
    foreach(header IN LISTS T_HEADERS)
      get_filename_component(header "${header}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      list(APPEND check_args --header "${header}")
    endforeach()
  endif()
  platform_typelibc_command(typelibc typelibc_depends)
  add_custom_command(
    OUTPUT "${output}" ${check_source}
    COMMAND ${typelibc} ${check_args} "${description}" "${output}"
    DEPENDS ${typelibc_depends} "${description}"
    COMMENT "Compiling the type library ${output}"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${output}")
  if(T_HEADERS)
    _platform_typelib_check(${name} "${check_source}" "")
  endif()
endfunction()
