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
  # Windows stay unseen even where a display is set, and private to the test process; the
  # presenter's and the desktop's own tests choose theirs. A parameterised case keeps the name gtest
  # gives it (every table names its cases): a table row printed is its bytes, pointers included.
  gtest_discover_tests(${T_NAME} NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${label} TIMEOUT 300
                       ENVIRONMENT BK_PRESENTER=none
                       ENVIRONMENT_MODIFICATION BK_DESKTOP=set:none)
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
  file(STRINGS ${manifest} lines)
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
    foreach(value IN ITEMS "${type}" "${name}")
      if(value MATCHES "^[0-9]+$" AND value GREATER 65535)
        message(FATAL_ERROR "${manifest}: id above 65535: ${line}")
      endif()
    endforeach()
    _bk_add_resource(${target} "${type}" "${name}" ${path})
  endforeach()
  if(makers)
    list(REMOVE_DUPLICATES makers)
    add_dependencies(${target} ${makers})
  endif()
endfunction()

# bk_version_info(<target> [VERSION <major.minor.patch[.build]>] [STRINGS <name>=<value>...])
# Gives an executable its version block (resource 1 of type RT_VERSION, 16), made at build time:
# the version (the project's by default) as file and product version, and the texts of
# "\StringFileInfo\000004b0": FileVersion and ProductVersion (the version, unless STRINGS gives
# them) and every other STRINGS entry.
function(bk_version_info target)
  cmake_parse_arguments(V "" "VERSION" "STRINGS" ${ARGN})
  if(NOT V_VERSION)
    set(V_VERSION ${PROJECT_VERSION})
  endif()
  if(NOT V_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+(\\.[0-9]+)?$")
    message(FATAL_ERROR "bk_version_info(${target}): VERSION must be major.minor.patch[.build]: '${V_VERSION}'")
  endif()
  set(strings ${V_STRINGS})
  foreach(name FileVersion ProductVersion)
    if(NOT strings MATCHES "(^|;)${name}=")
      list(APPEND strings "${name}=${V_VERSION}")
    endif()
  endforeach()
  string(MAKE_C_IDENTIFIER "${target}" id)
  set(block ${CMAKE_CURRENT_BINARY_DIR}/${id}_version_info.bin)
  add_custom_command(OUTPUT ${block}
    COMMAND bk_make_version_info ${block} ${V_VERSION} ${strings}
    DEPENDS bk_make_version_info
    COMMENT "Making the version block of ${target}"
    VERBATIM)
  _bk_add_resource(${target} 16 1 ${block})
endfunction()

# One resource of a target; the table is written once, when the directory's CMakeLists.txt has
# been read, so that resources may come from several calls.
function(_bk_add_resource target type name path)
  set_property(TARGET ${target} APPEND PROPERTY BK_RESOURCE_TYPES "${type}")
  set_property(TARGET ${target} APPEND PROPERTY BK_RESOURCE_NAMES "${name}")
  set_property(TARGET ${target} APPEND PROPERTY BK_RESOURCE_FILES "${path}")
  get_property(scheduled TARGET ${target} PROPERTY BK_RESOURCE_TABLE_SCHEDULED)
  if(NOT scheduled)
    set_property(TARGET ${target} PROPERTY BK_RESOURCE_TABLE_SCHEDULED TRUE)
    # A deferred call reads its arguments when it runs: pass the target's name as written now.
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _bk_write_resource_table [[${target}]])")
  endif()
endfunction()

function(_bk_write_resource_table target)
  get_property(types TARGET ${target} PROPERTY BK_RESOURCE_TYPES)
  get_property(names TARGET ${target} PROPERTY BK_RESOURCE_NAMES)
  get_property(files TARGET ${target} PROPERTY BK_RESOURCE_FILES)
  string(MAKE_C_IDENTIFIER "bk_res_${target}" prefix)
  set(declarations "")
  set(entries "")
  set(index 0)
  set(linkedPaths "")
  set(linkedSymbols "")
  foreach(type name path IN ZIP_LISTS types names files)
    set(fieldsC "")
    foreach(value IN ITEMS "${type}" "${name}")
      if(value MATCHES "^[0-9]+$")
        string(APPEND fieldsC "nullptr, ${value}, ")
      else()
        string(TOUPPER "${value}" value)
        string(REPLACE "\\" "\\\\" value "${value}")
        string(REPLACE "\"" "\\\"" value "${value}")
        string(APPEND fieldsC "\"${value}\", 0, ")
      endif()
    endforeach()
    # A file listed under several names is linked once: its entries share the bytes, in the
    # program and in memory.
    list(FIND linkedPaths "${path}" linked)
    if(linked GREATER_EQUAL 0)
      list(GET linkedSymbols ${linked} symbol)
    else()
      set(symbol ${prefix}_${index})
      bk_link_blob(${target} ${symbol} ${path})
      string(APPEND declarations "extern \"C\" const unsigned char ${symbol}[], ${symbol}_end[];\n")
      list(APPEND linkedPaths "${path}")
      list(APPEND linkedSymbols ${symbol})
    endif()
    string(APPEND entries "    {${fieldsC}${symbol}, ${symbol}_end},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  if(index EQUAL 0)
    set(entries "    {nullptr, 0, nullptr, 0, nullptr, nullptr},\n")
  endif()
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${prefix}_table.cpp)
  file(CONFIGURE OUTPUT ${source} @ONLY CONTENT
"// Generated by bk_add_resources and bk_version_info.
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
