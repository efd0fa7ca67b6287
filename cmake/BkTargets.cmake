# Warnings are errors in the project's own code.
function(bk_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# bk_test(NAME <name> SOURCES <dir-or-files...> LIBS <libs...> [THREADED])
# One executable per library's tests; THREADED labels its tests for the ThreadSanitizer run.
function(bk_test)
  cmake_parse_arguments(T "THREADED" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT T_SOURCES)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  bk_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} bk_platform_testing GTest::gtest GTest::gmock
                        GTest::gtest_main)
  set(label unit)
  if(T_THREADED)
    set(label threaded)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${label} TIMEOUT 300)
endfunction()

# bk_include_root(<target> <folder>)
# The target's users include its headers as "<folder>/..." from a root that holds nothing but
# that folder, so a library cannot reach into the repository beyond what it links.
function(bk_include_root target folder)
  set(root ${CMAKE_BINARY_DIR}/include-roots/${folder})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# bk_link_blob(<target> <symbol> <file>)
# Links the bytes of <file> into the target's read-only data between <symbol> and <symbol>_end,
# through the assembler's .incbin, so large blobs never pass through the compiler. A <file> made
# by a custom command of the same directory is made before the target is built.
function(bk_link_blob target symbol file)
  set(asm ${CMAKE_CURRENT_BINARY_DIR}/${symbol}.S)
  file(CONFIGURE OUTPUT ${asm} @ONLY CONTENT
"    .section .rodata.@symbol@,\"a\"
    .balign 16
    .globl @symbol@
    .type @symbol@, @object
@symbol@:
    .incbin \"@file@\"
    .globl @symbol@_end
@symbol@_end:
    .size @symbol@, @symbol@_end - @symbol@
    .section .note.GNU-stack,\"\",@progbits
")
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS ${file})
  target_sources(${target} PRIVATE ${asm})
endfunction()

# bk_made_resources(<maker> <file>...)
# Declares files that the target <maker> makes at build time, so that a manifest may list them
# (as ${build}/...) before they exist.
function(bk_made_resources maker)
  foreach(file IN LISTS ARGN)
    get_filename_component(file ${file} ABSOLUTE)
    set_property(GLOBAL PROPERTY BK_RESOURCE_MAKER:${file} ${maker})
  endforeach()
endfunction()

# bk_add_resources(<target> <manifest>)
# Links the files a manifest lists into an executable as its resources (FindResourceA/W,
# LoadResource, SizeofResource, LockResource), each through bk_link_blob, and generates the
# table that names them. One resource a line, three fields separated by blanks:
#     <type> <name> <file>
# A type or name of decimal digits is an integer id, any other is a text (found whatever its
# case); a field with blanks is quoted ("..."). The file is relative to the manifest's folder;
# one written ${build}/<path> is <path> in that folder's build folder, made at build time by a
# target that bk_made_resources declared, which the executable then waits for.
# Blank lines and lines starting with '#' are skipped.
function(bk_add_resources target manifest)
  get_filename_component(manifest ${manifest} ABSOLUTE)
  get_filename_component(base ${manifest} DIRECTORY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${manifest})
  string(MAKE_C_IDENTIFIER "bk_res_${target}" prefix)
  file(STRINGS ${manifest} lines)
  set(declarations "")
  set(entries "")
  set(index 0)
  set(makers "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    separate_arguments(fields UNIX_COMMAND "${line}")
    list(LENGTH fields count)
    if(NOT count EQUAL 3)
      message(FATAL_ERROR "${manifest}: expected <type> <name> <file>: ${line}")
    endif()
    list(GET fields 0 type)
    list(GET fields 1 name)
    list(GET fields 2 path)
    if(path MATCHES "^\\$\\{build\\}/(.+)$")
      get_property(binaryBase DIRECTORY ${base} PROPERTY BINARY_DIR)
      get_filename_component(path ${CMAKE_MATCH_1} ABSOLUTE BASE_DIR ${binaryBase})
      get_property(maker GLOBAL PROPERTY BK_RESOURCE_MAKER:${path})
      if(NOT maker)
        message(FATAL_ERROR "${manifest}: no target makes ${path} (bk_made_resources)")
      endif()
      list(APPEND makers ${maker})
    else()
      get_filename_component(path ${path} ABSOLUTE BASE_DIR ${base})
      if(NOT EXISTS ${path})
        message(FATAL_ERROR "${manifest}: no such file: ${path}")
      endif()
    endif()
    set(fieldsC "")
    foreach(value IN ITEMS "${type}" "${name}")
      if(value MATCHES "^[0-9]+$")
        if(value GREATER 65535)
          message(FATAL_ERROR "${manifest}: id above 65535: ${line}")
        endif()
        string(APPEND fieldsC "nullptr, ${value}, ")
      else()
        string(TOUPPER "${value}" value)
        string(REPLACE "\\" "\\\\" value "${value}")
        string(REPLACE "\"" "\\\"" value "${value}")
        string(APPEND fieldsC "\"${value}\", 0, ")
      endif()
    endforeach()
    set(symbol ${prefix}_${index})
    bk_link_blob(${target} ${symbol} ${path})
    string(APPEND declarations "extern \"C\" const unsigned char ${symbol}[], ${symbol}_end[];\n")
    string(APPEND entries "    {${fieldsC}${symbol}, ${symbol}_end},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  if(makers)
    list(REMOVE_DUPLICATES makers)
    add_dependencies(${target} ${makers})
  endif()
  if(index EQUAL 0)
    set(entries "    {nullptr, 0, nullptr, 0, nullptr, nullptr},\n")
  endif()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${prefix}_table.cpp)
  file(CONFIGURE OUTPUT ${source} @ONLY CONTENT
"// Generated by bk_add_resources from @manifest@.
#include \"core/resource_table.h\"

@declarations@
namespace {
const BkResourceEntry entries[] = {
@entries@};
} // namespace

extern \"C\" const BkResourceTable bk_resource_table = {entries, @index@};
")
  # The table's layout is the platform layer's own business: only this file sees its header.
  set_source_files_properties(${source} PROPERTIES INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR}/platform/src)
  target_sources(${target} PRIVATE ${source})
endfunction()

# bk_fuzz_targets(LIB <library> NAMES <name>...)
# One libFuzzer executable fuzz_<name> from fuzz_<name>.cpp per name (clang only; scripts/fuzz.sh).
function(bk_fuzz_targets)
  cmake_parse_arguments(F "" "LIB" "NAMES" ${ARGN})
  foreach(name ${F_NAMES})
    add_executable(fuzz_${name} fuzz_${name}.cpp)
    bk_warnings(fuzz_${name})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${name} PRIVATE ${F_LIB})
  endforeach()
endfunction()
