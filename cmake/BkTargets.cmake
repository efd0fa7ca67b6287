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
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(label unit)
  if(T_THREADED)
    set(label threaded)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${label} TIMEOUT 300)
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
